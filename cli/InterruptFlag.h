#pragma once

// Ctrl+C during a download: the signal handler only raises a flag, which the program polls from
// its event loop, so the stop runs as ordinary code. A second Ctrl+C ends the program at once.
namespace console {

void catchInterrupt();
// The same for SIGTERM as well, for a program that runs as a service.
void catchTermination();
bool interruptRequested();

} // namespace console
