// Value forms of the client settings (placements, insert modes, session id,
// saved-session slots), kept free of the GUI toolkit so they test without a
// display. The store itself is in settings.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zq {

inline constexpr int SAVED_SESSION_SLOTS = 9;       // sessions 1 to 9
inline constexpr int RESTORED_FRAME_WIDTH = 700;    // size of a frame saved maximised
inline constexpr int RESTORED_FRAME_HEIGHT = 500;
inline constexpr int DEFAULT_PREVIEW_ZOOM = 150;
inline constexpr int MAX_CONFIG_NAME = 100;

// "A-x,y" or "M-x,y".
std::string formatWindowPosition(bool maximised, int x, int y);
bool parseWindowPosition(const std::string& text, bool& maximised, int& x, int& y);

// "WIDTHxHEIGHT".
std::string formatWindowSize(int width, int height);
bool parseWindowSize(const std::string& text, int& width, int& height);

// "x,y" of the dialog positions.
std::string formatPoint(int x, int y);
bool parsePoint(const std::string& text, int& x, int& y);

// Insert modes 1 (D), 2 (F), 3 (T). Any other mode formats as the empty text;
// any text not starting with D, F or T parses as 1.
std::string formatInsertMode(int mode);
int parseInsertMode(const std::string& text);

// The 16-byte session id as 32 lower-case hex digits. Parsing fails (and
// leaves the bytes alone) unless the text holds 32 hex digits.
std::string formatSessionId(const std::array<std::uint8_t, 16>& id);
bool parseSessionId(const std::string& text, std::array<std::uint8_t, 16>& id);

// A name that comes from a program, made safe as one component of a settings
// path: letters, digits, blank, '-' and '_' stay, every other byte becomes
// '_', and the result is cut to MAX_CONFIG_NAME characters.
std::string sanitizeConfigName(const std::string& name);

// One saved-session slot: the process that runs the session's main window,
// recognised by process id plus the process start time (so a recycled id
// does not count as live).
struct SavedSessionSlot {
    std::int32_t processId = 0;
    std::int32_t workstationId = 0;
    std::string startTime;          // text form of the process start time
};
using SavedSessionTable = std::array<SavedSessionSlot, SAVED_SESSION_SLOTS>;

// Start time of a process as text (from /proc), empty when it is not running.
std::string processStartTime(int processId);

// Counts the live slots; firstWorkstationId gets the first live slot's id (-1
// without one) and mask bit (i + 1) marks slot i live. liveCheck answers
// whether (process id, start time) is still running.
template <typename LiveCheck>
int countLiveSessions(const SavedSessionTable& table, int& firstWorkstationId, int& mask,
                      LiveCheck&& liveCheck)
{
    int count = 0;
    firstWorkstationId = -1;
    mask = 0;
    for (int i = 0; i < SAVED_SESSION_SLOTS; ++i) {
        const SavedSessionSlot& slot = table[static_cast<std::size_t>(i)];
        if (slot.processId == 0 || slot.startTime.empty())
            continue;
        if (!liveCheck(slot.processId, slot.startTime))
            continue;
        ++count;
        mask |= 1 << (i + 1);
        if (firstWorkstationId == -1)
            firstWorkstationId = slot.workstationId;
    }
    return count;
}

} // namespace zq
