// Process entry: make the standard streams safe to use, ignore SIGPIPE, then
// hand over to run().
#include "lib/process_start.hpp"
#include "lib/run.hpp"

int main() {
    zelk::prepare_process();
    zelk::run();
}
