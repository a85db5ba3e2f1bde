/*
 * Signal handlers only set a flag that interruptRequested reads; each handler restores the default
 * action, so a second signal of that kind ends the program.
 */
#include "cli/InterruptFlag.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int signal) {
    interrupted = 1;
    std::signal(signal, SIG_DFL);
}

} // namespace

namespace console {

void catchInterrupt() {
    std::signal(SIGINT, onInterrupt);
}

void catchTermination() {
    catchInterrupt();
    std::signal(SIGTERM, onInterrupt);
}

bool interruptRequested() {
    return interrupted != 0;
}

} // namespace console
