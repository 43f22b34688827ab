// Line input: LINPUT and line-mode INPUT read one line typed at the bottom of
// a window. The input area is one character field that ends on the window's
// last row and wraps over whole rows above it; the field editor runs on it
// and the cursor moves between its rows when the editor ends at a row edge.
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

// What the loop does after the editor ended with endCode at cursor p.
struct LineInputStep {
    enum Action { EDIT_AGAIN, FINISH, END_UNCHANGED, ASK_HELP } action = FINISH;
    int cursor = 0;
};
LineInputStep lineInputStep(char endCode, int lineType, int p, int columns, int length);

// The field being edited: code page bytes, the cursor and where it sits.
struct LineField {
    std::string text;     // exactly length bytes
    int length = 0;
    int row = 0;          // window row of the first character
    int column = 0;
    int columns = 0;      // window width
    int lineType = 1;
};

// The field editor of INPUT FIELDS runs on the field from cursor p and
// leaves its end code and final cursor; it returns 0 or an error. The
// input-fields unit installs the full editor; the library carries a small
// one that edits on the terminal's text canvas.
typedef int (*LineFieldEditor)(LineField& field, int cursor, int option, char& endCode, int& finalCursor);
void setLineFieldEditor(LineFieldEditor editor);

// The LINPUT_CALL handler. text holds the default text (capacity bytes at
// most) and gets the entered one; window.values[0] low 7 bits keep the end
// code (the window's status).
int handleLineInput(WindowBlock& window, InputState& state, int lineType, int requested, int startCursor,
                    int capacity, std::string& text, int option, int& outLength);

// The number of the function key that ended the last line input, else 0.
int lineInputFunctionKey();

// CTRL-Y help of line type 1: the server's answer (0 edits again).
typedef int (*HelpRequester)();
void setHelpRequester(HelpRequester requester);

} // namespace zq::client
