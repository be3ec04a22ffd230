#pragma once

namespace patcher {
// The program: builds the application and its windows, starts the background work and runs the
// event loop until the main window closes. Returns the exit status.
int startUp();
}  // namespace patcher
