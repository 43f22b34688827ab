// Window and display information the interpreter asks of the terminal:
// window rectangles and cell sizes, the focus window, the selected tab
// window and the geometry of the displays.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zq::client {

inline constexpr int WINDOW_INFO_OUTER = 1;
inline constexpr int WINDOW_INFO_CONTENT = 2;
inline constexpr int WINDOW_INFO_CELL = 3;

// GET_WINDOW_INFO_CALL: the encoded reply (four values for types 1 and 2,
// cell height and width for type 3), or nothing for an unknown type or a
// window this terminal does not show.
std::optional<std::vector<std::uint8_t>> windowInfoReply(int windowNumber, int type);

// MONITOR_INFO_CALL: code 0 and the display's rectangle, or 10005 and no
// data when the number (from 1) names no display.
struct MonitorReply {
    int code = 0;
    std::vector<std::uint8_t> block;
};
MonitorReply monitorInfoReply(int displayNumber);
int monitorCount();

// CURWINDOW_CALL: the window holding the keyboard focus (0 outside console
// mode), and with activate set the given window takes the focus (416 when
// there is no such window).
struct FocusReply {
    int code = 0;
    int windowNumber = 0;
};
FocusReply focusWindowReply(bool activate, int windowNumber);

// CURTAB_CALL, and the tab change a user made.
int currentTabWindowNumber(int windowNumber, bool select);
void setLastActiveTabWindow(int windowNumber);
int lastActiveTabWindow();

} // namespace zq::client
