// The console commands that end the session or drop the program in memory:
// SYSTEM (exit code, LOGOFF) and CLEAR.
#pragma once

#include <string>

namespace zq {

inline constexpr int ERR_BAD_OS_FUNCTION = 4501;
inline constexpr int ERR_EXCLUSIVE_SYSTEM_FLAGS = 2222;
inline constexpr int ERR_LIBRARY_NOT_FOUND = 2270;
inline constexpr int ERR_RESIDENT_KEYWORD = 2290;

// SYSTEM [code | LOGOFF | os-command]. args is the text after the command
// word. 0 when the session ends (the main state is then 50 and the session
// exit code set); otherwise a language error, errorPos its offset in args.
int systemCommand(const std::string& args, bool typed, int& errorPos);

// CLEAR with its option words. 0 or a language error (errorPos as above).
int clearCommand(const std::string& args, int& errorPos);

// Replaces the current program by an empty, unnamed one. 0 or an error.
int clearMainProgram();

} // namespace zq
