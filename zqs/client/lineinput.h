// Line input: LINPUT and line-mode INPUT read one line typed at the bottom of
// a window, and the command prompt reads its lines the same way. The input
// area is one character field that ends on the window's last row and wraps
// over whole rows above it; the field editor of INPUT FIELDS edits it (insert
// and overwrite, marks, the clipboard, undo, the field's attributes), and the
// cursor moves between the area's rows when the editor ends at a row edge.
// GUI thread only.
#pragma once

#include "zqs/shared/records.h"

#include <string>

namespace zq::client {

struct LineInputArea {
    int length = 0;   // field length n
    int row = 0;      // first row r inside the window
};
// n: the requested length within rows x columns, at least one row (columns)
// and at most the buffer's capacity; the area ends on the last row.
LineInputArea computeLineInputArea(int requested, int rows, int columns, int capacity);

// What the loop does after the editor ended with the action code endCode
// (its end code, "d" to "}" for the codes 100 to 125) at cursor p, in an
// area of length n on a window of c columns.
struct LineInputStep {
    enum Action { EDIT_AGAIN, FINISH, END_UNCHANGED, ASK_HELP } action = FINISH;
    int cursor = 0;
};
LineInputStep lineInputStep(int endCode, int lineType, int p, int columns, int length);

// The LINPUT_CALL handler. text holds the default text (capacity bytes at
// most) and gets the entered one, blank-filled to the field's length, in
// outLength; window.options[WINDOW_OPTION_STATUS] low 7 bits keep the end
// code; endKey gets the action code that ended the input (0 Enter, a
// function key's number, 99 Esc, 100 help, the row codes of a type 2 line).
// option is the editor's wait in seconds (none when 0 or below). Returns 0
// or the error the editor or the help request ended with.
int handleLineInput(WindowBlock& window, InputState& state, int lineType, int requested, int startCursor,
                    int capacity, std::string& text, int option, int& outLength, int& endKey);

// CTRL-Y help of line type 1: the server's answer (0 edits again).
typedef int (*HelpRequester)();
void setHelpRequester(HelpRequester requester);

} // namespace zq::client
