// LOAD, SAVE and REPLACE of program files and program source text from the
// console, and the load behind RUN name and CHAIN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

struct PCB;

inline constexpr int STATUS_NAME_TAIL = 28;

// Removes a final program extension (zq, zqo, zqs, qv, qvo, qvs in any case)
// unless the last "." belongs to a directory.
std::string stripProgramExtension(const std::string& name);

// The backup name of a file: everything from the last "." of the file name
// replaced by ".bak", or ".bak" appended.
std::string backupFileName(const std::string& osPath);

// The handlers take the command text after the command word. 0 or a
// language error number; errorPos receives the offset (in args) of the
// word at fault.
int loadCommand(const std::string& args, int& errorPos);
// The words of a LOAD without loading anything: 0 or the error LOAD would
// give for them or for a file that is not there; resident tells whether
// RESIDENT was given.
int checkLoadArguments(const std::string& args, int& errorPos, bool& resident);
int saveCommand(const std::string& args, bool replace, int& errorPos);

// Loads the program named by the first word of text (RUN name, CHAIN) as
// the main program, trying the compiled kinds in the CHAINDFLT order; used
// receives the length of text taken by the name. 0 or the error; a failed
// load keeps the current program.
int loadProgramForRun(const std::string& text, int& used);

// Status-line field 1: the last 28 characters of a program's name.
void showProgramNameField(const std::string& name);

// Writes bytes over an existing file so that a failure at any step leaves
// the old file in place: the new text goes to a work file beside it first,
// the old file is copied to its .bak name when keepBackup is set, and only
// then is the work file renamed over the old one. 0 or the language error.
int replaceFileSafely(const std::string& osPath, const std::vector<std::uint8_t>& bytes, bool keepBackup);

// Steps of replaceFileSafely that a test can make fail.
inline constexpr int REPLACE_STEP_WORK_FILE = 1;
inline constexpr int REPLACE_STEP_BACKUP = 2;
inline constexpr int REPLACE_STEP_RENAME = 3;
// hook(step) returning nonzero makes that step fail with the number it
// returns. Returns the previous hook.
using ReplaceFaultHook = int (*)(int step);
ReplaceFaultHook setReplaceFaultHook(ReplaceFaultHook hook);

} // namespace zq
