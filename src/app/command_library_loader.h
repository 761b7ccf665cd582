// Loads the command library (command_library.h) for the desktop shell.
//
// Why it is loaded late: the library and the libraries only it needs (HTTP
// with TLS, e-mail, the sound server, secrets: about 30 of them) take about
// 35 ms to load, which would delay the window by as much; the window and the
// page need none of them until the page's first command. So the executable
// links only the shell, and the library is loaded on a thread of its own
// once the window is up, with RTLD_LOCAL so that its libraries stay out of
// the global symbol scope. It is found relative to the executable: in the
// private library folder once installed, else beside it (the build tree).
#pragma once

#include "app/command_library.h"

namespace tavimor {

// Starts loading the library on a thread of its own; later calls do nothing.
// A library that cannot be loaded is fatal as soon as that is known ("cannot
// load the commands: ...", status 101). Any thread; does not block.
void start_loading_command_library();

// The library's table, loading it first when start_loading_command_library
// was not called. Any thread; blocks until the library is loaded.
const CommandLibrary& command_library();

// The library's table once it is loaded, else null. Any thread; never blocks.
const CommandLibrary* loaded_command_library();

}  // namespace tavimor
