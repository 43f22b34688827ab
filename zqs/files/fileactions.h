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
    // Before an existing file is opened, copied, renamed, emptied or deleted
    // (block.osHandle is its open handle, with a share lock held): changes a
    // killed writer left in the file's journal are made first. 0, or the
    // error that refuses the file (a journal that cannot be trusted, or
    // changes this user cannot make).
    int (*settleJournal)(fcb& block) = nullptr;
    // A file was renamed (to non-empty: its journal goes with it) or is gone
    // or replaced (to empty: its journal goes). OS paths, or "@:" names of
    // files on the terminal's machine (whose journals go in every case).
    void (*journalFollows)(const char* fromOs, const char* toOs) = nullptr;
};
void setKeyEngineHooks(const KeyEngineHooks& hooks);
const KeyEngineHooks& keyEngineHooks();

// How printer channels plug in (the spooling layer installs them). Unset,
// a printer name is opened as a device through the handle routes (9308
// without a printer there).
struct PrinterChannelHooks {
    // Opens the printer of a new block for channel u: 0 and the handle the
    // channel writes to, or an error (nothing is left open then).
    int (*open)(ufcb& u, fcb& block, int& handle) = nullptr;
    // Finishes the print (cancel: abandon it) and closes the block's handle:
    // 0 or an error. u is the channel that owned the block, if still known.
    int (*close)(ufcb* u, fcb& block, bool cancel) = nullptr;
};
void setPrinterChannelHooks(const PrinterChannelHooks& hooks);
// Whether a block is a printer: a printer channel's spool file, or a block
// shown under a printer name.
bool isPrinterFileBlock(const fcb& block);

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
