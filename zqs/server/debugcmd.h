// The DEBUG command: CONNECT, CONSOLE, DISCONNECT, INTERNAL, LISTEN, LOG,
// PROFILE and STEP.
#pragma once

#include <string>

namespace zq {

// text: what follows the command word. 0 or the error; errorPos the
// offset in text of the word it concerns. startRun is set when STEP asks
// command mode to go on with the program (as GO).
int debugCommand(const std::string& text, bool& startRun, int& errorPos);

} // namespace zq
