// The configuration reader: zqconfig.sys (or qvconfig.sys) read once at
// start-up, and single directives typed later at the CONFIG command. One
// reader serves both (processConfigStatement); the directive handlers live in
// config_system.cpp (files, paths, stacks, logging, drives, databases, web
// server), config_screen.cpp (fields configuration and display) and
// config_option.cpp (OPTION n, printers, spooling, SUBSTITUTE). What it reads
// is kept in the settings of runtime/config.h.
//
// Line syntax (file mode):
//   @RELEASE <op> <release> rest   rest only when the running release compares
//   @WINDOWS rest                  rest always
//   @<login name> rest             rest only for that user (case ignored)
//   %NAME%                         environment variable (left alone when unset)
//   [LOGIN_NAME$]                  the session's login name
//   text ! comment                 "\!" keeps a literal "!"
//   DIRECTIVE arguments            whole directive words in a file; unique
//                                  abbreviations at the CONFIG command
//   INCLUDE file                   up to 10 files open at once, 256 in all;
//                                  never a file that is being read already
// A bad line is reported with its first 100 characters and the trail
// "\n\tat <file>:<line>" / "\n\tincluded from <file>:<line>", and skipped.
#pragma once

#include "zqs/runtime/config.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

constexpr int CONFIG_LINE_MAX = 800;
constexpr int CONFIG_MAX_LEVELS = 10;
// Files one reading (start-up, or one CONFIG command) includes in all.
constexpr int CONFIG_MAX_INCLUDES = 256;
constexpr int CONFIG_PATH_MAX = 512;
constexpr int CONFIG_ERROR_TEXT_MAX = 5000;
constexpr int CONFIG_VALUE_MAX = 2000;

// Statement results of processConfigStatement besides 0 and language errors.
constexpr int CONFIG_REJECTED = 1;

// The configuration work record start-up hands to the reader: two equal
// halves; the first 26 words hold the state of each drive letter for DRIVE
// (0 untouched, -1 defined in this pass).
struct ConfigWorkRecord {
    std::int32_t driveState[26] = {};
    std::int32_t spare[26] = {};
};
static_assert(sizeof(ConfigWorkRecord) == 208);

// Back to the defaults, the reader's state too (tests; a process reads its
// configuration once).
void resetConfigSettings();

// ---- the reader -------------------------------------------------------------

// Start-up entry: creates the substitution table, resets the built-in
// substitutions and reads the file (fileName from the command line, or null
// or empty to search for zqconfig.sys / qvconfig.sys beside the executable
// and in the working directory). Runs the end processing (default drive,
// client directory, BTREE_VERIFY list) even when no file is found. work is
// the caller's zeroed work record (null: the reader uses its own). Returns 0.
int readConfigFile(const char* fileName, ConfigWorkRecord* work = nullptr);

// One directive typed at the CONFIG command: 0 when accepted, CONFIG_REJECTED
// for a line that is not, or the language error DATABASE reports.
int processConfigStatement(const char* text);

// Hands the settings that units keep in their own state to them: the
// executor and the date functions (BREAK, BASEYEAR, OPTION 19, 21, 23, 65
// and 70), display output (OPTION 4) and OS commands (SHELL LIMIT); run
// after the file and after every CONFIG command.
void applyUnitSettings();

// True while the start-up pass reads its files.
bool configFileMode();
// The main file's path as found (":" + OS path), empty when none was read.
const std::string& configFilePath();

// Empties the substitution table but keeps [WSID], [SESSION], [SPOOLPATH],
// [REMOTESPOOLPATH] (default "@::.") and CON: (the terminal's console name).
void resetSubstitutions();

// Puts the server-owned members of the fields configuration to their
// defaults (start-up, after the terminal sent the record).
void resetFieldsConfigDefaults(FieldsConfig& config);

// Finds an INCLUDE file: through the drive table, or beside the including
// file, the executable and the working directory. Returns a handle of the
// file layer or -1; path receives the name that opened.
int findIncludeFile(const char* name, const char* includer, std::string& path, bool throughDrives);
int checkIncludeFile(const char* path, const char* name, std::string& found);

// A line as it may be shown or logged anywhere (log, configuration echo,
// start-up messages, history, procedure echo): the values of PASSWORD=,
// PASSWORDD= and PWD= (any case, anywhere) and the key of OPTION 66 replaced
// by "****". A value ends as the DATABASE parser ends it: a quoted text at
// its closing quote (or the end of the line), any other at the next blank or
// comma; a key inside a quoted text (a connect string) masks up to that
// text's end. found (optional) tells whether anything was masked.
std::string maskSecrets(std::string_view line, bool* found = nullptr);

// Escape texts of printer strings and filter delimiters: hexadecimal pairs,
// quoted texts with backslash escapes, "HP" (when allowed) for the PJL
// prefix; ends at the end or at "!". 0 with the bytes, or -1 when invalid or
// longer than maxBytes.
int parseEscapeText(std::string_view text, bool allowHp, int maxBytes, std::string& out);

} // namespace zq
