// LOAD, SAVE and REPLACE of compiled program files from the console.
#pragma once

#include <string>

namespace zq {

struct PCB;

inline constexpr int ERR_NO_PROGRAM_TO_SAVE = 2109;
inline constexpr int ERR_PROGRAM_LINKED = 2276;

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
int saveCommand(const std::string& args, bool replace, int& errorPos);

} // namespace zq
