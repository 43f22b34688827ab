// The console commands that end the session or drop the program in memory:
// SYSTEM (exit code, LOGOFF) and CLEAR.
#pragma once

#include <string>

namespace zq {

// SYSTEM [code | LOGOFF | os-command]. args is the text after the command
// word. 0 when the session ends (the main state is then 50 and the session
// exit code set); otherwise a language error, errorPos its offset in args.
int systemCommand(const std::string& args, bool typed, int& errorPos);

// CLEAR with its option words. 0 or a language error (errorPos as above).
// When a suspended program must end first, deferLetter (when given)
// receives the continuation letter ("a" ALL, "c" the main program, "p"
// PROC) and nothing more is done yet; without deferLetter that case is
// refused with 2108.
int clearCommand(const std::string& args, int& errorPos, char* deferLetter = nullptr);

// The rest of a CLEAR after the run ended: "a" everything, "c" the main
// program, "p" nothing, "b" the library named in rest, "r" the same but the
// block keeps its name (reset for reuse). 0 or an error (9990 for a letter
// that names nothing).
int continueClear(char letter, const std::string& rest);

// Replaces the current program by an empty, unnamed one. 0 or an error.
int clearMainProgram();

} // namespace zq
