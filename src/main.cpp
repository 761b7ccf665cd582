#include "lib/run.h"

int main() {
    tavimor::run();
    return 0;
}
