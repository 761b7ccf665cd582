// run(): the process's composition root. Assembles the desktop shell and the
// command handler (the command library), builds the application context on
// a thread with an 8 MiB stack, and runs the event loop until the user quits.
// Does not come back: the process ends with the exit status of the request
// that ended the loop (0 for Quit), 101 on a fatal start-up failure, or 2 for
// a command-line argument it does not take.
#pragma once

namespace tavimor {

[[noreturn]] void run(int argc, char** argv);

}  // namespace tavimor
