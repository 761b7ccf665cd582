/*
 * Starts the application with the command line, then exits zero.
 */
#include "app/run.h"

int main(int argc, char** argv) {
    tavimor::run(argc, argv);
    return 0;
}
