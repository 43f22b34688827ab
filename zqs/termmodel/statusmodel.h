// The terminal's copy of the status line: the interpreter's record (fields
// 0-7, the whole-line message 9 and their attribute entries), which of the
// two the bars show, the text each field shows, and the pixel layout of the
// eight fields. The bars in the frames draw from here; every change bumps a
// counter so they redraw only what changed. GUI thread only.
#pragma once

#include "zqs/shared/records.h"

#include <array>
#include <cstdint>
#include <string>

namespace zq::client {

// What the main frame's bar shows. The command console always shows the
// eight fields.
enum class StatusLineMode : std::uint8_t { FIELDS = 1, MESSAGE = 2 };

inline constexpr int STATUS_FIELDS_SHOWN = 8;
inline constexpr int STATUS_MESSAGE_FIELD = 9;

struct StatusLineModel {
    StatusLineRecord record;
    StatusLineMode mode = StatusLineMode::FIELDS;
    // Raised by every change a bar must show.
    std::uint32_t generation = 0;
};

StatusLineModel& statusLineModel();
void resetStatusLineModel();

// SLUPDATE_PART_ASYNC: field 0-9 gets the text, cut to its length - 1
// characters (a field of length 0 keeps none), and the attribute. False when
// the field is out of range.
bool setStatusLineText(int field, const AttributeEntry& attribute, const char* text);
// SLUPDATE_ALL_ASYNC: the whole record. A record in message mode with a
// message shows it across the line; otherwise the fields are shown.
void applyStatusLineRecord(const StatusLineRecord& record);
// Screen actions 544 (message, or back to the fields when it is empty) and
// 560 (the fields).
void showStatusLineMessage(const char* text);
void showStatusLineFields();

// The text field n shows: one blank, then the field's text.
std::string statusFieldLabel(int field);

// The eight texts as the text terminal renders them: one line of 80
// columns, the print-screen key's last row.
std::string formatStatusLineText();

// Pixel widths of the eight fields of a bar whose client width is given;
// field 1 takes what is left and is given as -1.
std::array<int, STATUS_FIELDS_SHOWN> statusFieldWidths(int clientWidth);

} // namespace zq::client
