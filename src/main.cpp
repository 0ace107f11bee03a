// Process entry: make the standard streams safe to use, ignore SIGPIPE,
// answer --version, then hand over to run().
#include "lib/process_start.hpp"
#include "lib/run.hpp"
#include "updater/version_flag.hpp"

int main(int argc, char** argv) {
    zelk::prepare_process();
    if (zelk::updater::is_version_request(argc, argv)) return zelk::updater::print_version();
    zelk::run();
}
