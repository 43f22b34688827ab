// Client settings and saved sessions: frame placements, fonts, insert modes,
// preview zoom, the client/server session id, the date of the last start and
// the table of running sessions of this user.
//
// Store: a wxFileConfig file, "$XDG_CONFIG_HOME/RQT/Veltrane!.conf" (or
// ~/.config/...), created with mode 0600 in a 0700 folder. Paths are
// "/group/key"; a group may itself contain '/'. Names that come from programs
// go through sanitizeConfigName before they become part of a path.
//
// The terminal processes of one user share the file: every operation re-reads
// it, and a write holds an exclusive lock ("...conf.lock") from that read to
// its write-back, so no process overwrites another's change with an old copy.
//
// Every exchange function takes a load flag: true reads into the caller's
// variables (keeping them where a value is missing), false writes them.
// GUI-thread only.
#pragma once

#include "zqs/shared/errnums.h"
#include "zqs/windows/settingsvalues.h"

#include <array>
#include <cstdint>
#include <string>

class wxFileConfig;

namespace zq {

// The settings as last read (read on first use). The folder comes from
// XDG_CONFIG_HOME (else HOME/.config).
wxFileConfig* clientConfig();
std::string clientSettingsPath();
// Drops the in-memory copy (shutdown; tests); everything is written already.
void releaseClientConfig();

// One text value at /group/key. Load: true when found (non-empty); an empty
// value empties text and counts as not found. Write: stores and flushes.
bool exchangeConfigValue(bool load, const std::string& group, const std::string& key, std::string& text);

void loadLastUsedDate(int& year, int& month, int& day);
void storeLastUsedDate(int year, int month, int day);

// "Saved Sizes/" + sanitised name, followed by the session number when asked.
std::string savedSizesKey(const std::string& name, bool withSession);

struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximised = false;
};

// Position, size and optionally the position type ("Relative"/"Absolute").
// Returns 0, or ERR_SETTINGS_VALUE_MISSING when a load did not find every value
// asked for (or a write failed). A load that ends maximised sets the size to
// 700 x 500, the size of the restored frame.
int exchangeWindowPlacement(bool load, const std::string& group, WindowPlacement& placement,
                            bool* relative);

// Placement (and font text when font is not null) of a named frame for the
// current session. A load starts from (10, 10) and 700 x 500.
int exchangeSavedSize(bool load, const std::string& name, WindowPlacement& placement, std::string* font);

void exchangeInsertModes(bool load, int& shortFieldMode, int& longFieldMode);
bool exchangeSessionId(bool load, std::array<std::uint8_t, 16>& id);
bool exchangePasswordDialogPosition(bool load, int& x, int& y);
bool exchangeSplashScreenSetting(bool load, int& x, int& y);
void exchangePreviewZoom(bool load, int& percentage);

void exchangeSavedSessions(SavedSessionTable& table, bool load);
// Records this process as the runner of session 1-9 with the workstation id;
// id 0 clears the slot's process. Writes only when the slot's process changed.
int saveSessionWindow(int session, int workstationId);
// Answers SESSIONID_CALL: number of live sessions, the first one's
// workstation id (-1 without) and the mask (bit n: session n).
int findLiveSessions(int& firstWorkstationId, int& mask);
void clearSavedSessions();

} // namespace zq
