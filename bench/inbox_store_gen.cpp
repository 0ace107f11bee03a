// Writes a generated Agent Inbox store for bench/inbox-start.mjs and keeps
// it: `bench_inbox_store_gen FOLDER INBOXES ITEMS`. FOLDER must not exist.
// The first inbox queues 29 items so that a drop has room; the others 30.
#include "bench_store.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_inbox_store_gen FOLDER INBOXES ITEMS\n");
        return 2;
    }
    const int inboxes = std::atoi(argv[2]);
    const int items = std::atoi(argv[3]);
    if (inboxes < 1 || items < 30) {
        std::fprintf(stderr, "at least 1 inbox and 30 items\n");
        return 2;
    }
    bench_store::GeneratedStore store(inboxes, items, argv[1], 29);
    return 0;
}
