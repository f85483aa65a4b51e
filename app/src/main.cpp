/*
 * Hands the command line to runCommandLine and returns its exit code.
 */
#include "app/runner.hpp"

int main(int argc, char** argv) {
    return pc::app_main::runCommandLine(argc, argv);
}
