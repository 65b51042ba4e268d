/*
 * Hands control to velmar_lib::run() and reports success, 0, once it returns.
 */
#include "shell/run.hpp"

int main() {
    velmar_lib::run();
    return 0;
}
