// Actions on a file block rather than a channel: open (existing, NEW,
// REPLACE, USE; data or key file), close, empty (DROP) and delete (FREE),
// with the header checks of internal files and the copies of finished
// print files that PRINTDIR asks for.
#pragma once

#include "zqs/files/channels.h"

#include <string>

namespace zq {

// Action codes of the file-block groups.
constexpr int ACTION_OPEN = 16;        // + disposition (0-3)
constexpr int ACTION_OPEN_KEYED = 24;  // + disposition, a file with key segments
constexpr int FCLOSE = 32;
constexpr int KCLOSE = 40;
constexpr int ACTION_DROP = 48;
constexpr int ACTION_DROP_KEY = 56;
constexpr int ACTION_FREE = 64;
constexpr int ACTION_FREE_KEY = 72;

// One of the codes above on a block; 0 or a language error (719 for others).
int fileBlockAction(fcb& block, int code, int shareMode);

// How key engines plug in: unset, a file with key segments cannot be opened
// keyed (4122, no engine for the file's kind).
struct KeyEngineHooks {
    // A key file's header has been read (handle: its open handle): 0 or an error.
    int (*start)(fcb& keyBlock, int handle) = nullptr;
    // A new or emptied B-tree key file gets what follows its header.
    int (*createIndexHeader)(fcb& keyBlock, int handle) = nullptr;
    // Before a block's handle closes or its file is emptied: the engine's
    // state in btreeWork goes.
    void (*stop)(fcb& block) = nullptr;
};
void setKeyEngineHooks(const KeyEngineHooks& hooks);
const KeyEngineHooks& keyEngineHooks();

// PRINTDIR copies.
// The login name with every character outside [A-Za-z0-9._-] made "_";
// "_" when nothing is left.
std::string cleanLoginName(const char* loginName);
// The copy's file name (no folder): base, [-login], [-yyyymmdd], [-hhmm], ".ext".
std::string printCopyFileName(const char* programName, int channel, const char* cleanLogin, int year, int month,
                              int day, int hour, int minute);
// Copies a finished print file into the PRINTDIR folder: 0, or an error of
// the copy (no folder configured or usable: 0, nothing copied). copyName,
// when given, receives the copy's name.
int keepPrintCopy(const char* printFile, int channel, std::string* copyName = nullptr);
// The login name used for print copies (tests and start-up set it).
void setPrintCopyLoginName(const char* loginName);

// Whether printer substitutions apply to output on the channel.
bool printerSubstitutionsApply(const ufcb& u);

} // namespace zq
