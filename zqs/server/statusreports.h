// The reports of STATUS. Each writes its lines through writeStatusText and
// announces its parts as keyword levels, so the same code answers the
// command, ENV$ queries of STATUS paths and the tree listing of ENV.
// Each returns 0, or 1 once output has stopped (some also an error).
#pragma once

#include "zqs/shared/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace zq {


// ---- environment, display, users ----
// filterWord: the word after ENV in the command (null when none); 1006 for
// a fourth filter word.
int reportEnv(const std::string* filterWord);
int reportAttributes();
int reportColors();
int reportKeyboard();
int reportUsers();
int reportFonts();
// The attribute block of one entry with its line prefix.
int reportAttributeEntry(const AttributeEntry& entry, std::string_view prefix);
std::string foregroundColourText(const AttributeEntry& entry);
std::string backgroundColourText(const AttributeEntry& entry);
// "H", "R", "G", "B" for the bits 8, 4, 2, 1; "BLACK" for none.
std::string consoleColourLetters(int bits);
// Bytes shown as quoted runs, backslash escapes and hex pairs: 0, or -1
// when the text was cut (past 997 characters).
int escapeStatusBytes(std::string_view bytes, std::string& out);

// ---- printers, breakpoints, data services ----
int reportPrinter();
int reportBtreeVerify();
int reportBreakpoints();
// DIMS: the line check of the current program with its usage marks (1152
// while a program is suspended, or the check's error), then the lists of
// duplicate, unreferenced and undimmed variables.
int checkDims();
int writeDimsLists();
int reportDims();
int reportEncryption();
int reportDatabase();
int reportSubstitutions();

// ---- files ----
int reportFiles();
int reportDrives();
// Every open channel, or those whose file name equals name (no case).
int reportOpenFiles(const char* name);
int reportIoRetries();
// One workstation holding a file, read from the file's share-lock area.
struct FileUserInfo {
    int wsid = 0;
    int shareType = 0;
    std::string loginName;
    bool sessions[9] = {};
};
// The users of an open handle (0 or 9000); of a named file (an unopenable
// file has none).
int probeFileUsers(int handle, std::vector<FileUserInfo>& users);
int collectFileUsers(const char* name, std::vector<FileUserInfo>& users);
// Who holds the file (its share-lock area).
int reportFileUsers(const char* name);
// A text at most width - 1 characters: the head, "..." and the tail.
std::string shortenForColumn(std::string_view text, int width);
// Drive table column widths from the drives' roots and directories.
void fitDriveColumns(int widths[4], int longestPath);

// ---- stacks ----
int reportStacks(bool reset);

// ---- configuration ----
int reportConfig();

} // namespace zq
