// Logs the first C++ exception thrown in the process ("ui.throw") with up to 16 frames.
// The handler itself is our __cxa_throw in first_throw_handler.cpp, which must be linked
// straight into the executable (not through a static library) so it takes the place of the
// run time's; it forwards every throw unchanged.
#pragma once

#include <string>

namespace app {

// Arms the handler; throws before this call are not logged. Once per process.
void InstallFirstThrowHandler();
// Whether the first throw was logged already (tests).
bool FirstThrowLogged();

// The "ui.throw" text for a list of frames: "base=%p frames=%d <frame> <frame> ...".
std::string DescribeThrowFrames(void* const* frames, int count);

}  // namespace app
