#include "zqs/client/keyboardfocus.h"
#include "zqs/client/lineinput.h"

#include "zqs/client/remote.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/screenactions.h"

#include <wx/frame.h>

#include <algorithm>

namespace zq::client {
namespace {

// Where the window block keeps the window's geometry and status: the first
// position pair is the window's top-left cell on the screen, the second its
// size in rows and columns; the status option byte (ufstatus) keeps a line
// input's end code in its low 7 bits.
constexpr int WINDOW_SIZE_PAIR = 1;
constexpr int WINDOW_ORIGIN_PAIR = 0;
constexpr int WINDOW_STATUS_OPTION = WINDOW_OPTION_STATUS;

// End codes of the small editor (the full field editor has more).
constexpr char END_HELP = 'd';
constexpr char END_ESCAPE = 'e';
constexpr char END_UP = 'f';
constexpr char END_LAST = 'g';
constexpr char END_DOWN = 'h';
constexpr char END_ROW_START = 'p';
constexpr char END_ENTER = 'm';

constexpr int HELP_KEY = 25;  // Ctrl+Y

int requestHelpFromServer()
{
    CallFunctionRemote(CTRLYHELP_CALL, {});
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(CTRLYHELP_RET, {&result}) != 0)
        return 1;
    return result;
}

HelpRequester g_help = requestHelpFromServer;

void showField(const LineField& f)
{
    for (int offset = 0; offset < f.length; offset += f.columns) {
        const int row = f.row + offset / f.columns;
        canvasWrite(row, f.column, f.text.substr(std::size_t(offset), std::size_t(std::min(f.columns, f.length - offset))));
    }
}

void placeCursor(const LineField& f, int p) { canvasSetCursor(f.row + p / f.columns, f.column + p % f.columns); }

// The function key that ended the last line input (0: another key); the
// command prompt gives some of them meanings of its own.
int g_endFunctionKey = 0;

// A small overtype editor on the text canvas.
int canvasEditor(LineField& f, int cursor, int, char& endCode, int& finalCursor)
{
    int p = std::clamp(cursor, 0, std::max(0, f.length - 1));
    g_endFunctionKey = 0;
    showField(f);
    for (;;) {
        placeCursor(f, p);
        const int key = readTerminalKey(false);
        char end = 0;
        switch (key) {
        case KEY_ENTER: end = END_ENTER; break;
        case KEY_ESCAPE:
        case KEY_ABORTED:
        case KEY_WAKE_UP: end = END_ESCAPE; break;
        case KEY_UP: end = END_UP; break;
        case KEY_DOWN: end = END_DOWN; break;
        case KEY_HOME: end = END_ROW_START; break;
        case KEY_END: end = END_LAST; break;
        case HELP_KEY: end = END_HELP; break;
        case KEY_LEFT:
            if (p > 0)
                --p;
            continue;
        case KEY_RIGHT:
            if (p + 1 < f.length)
                ++p;
            continue;
        case KEY_BACKSPACE:
            if (p > 0) {
                --p;
                f.text.erase(std::size_t(p), 1);
                f.text.push_back(' ');
                showField(f);
            }
            continue;
        case KEY_DELETE:
            f.text.erase(std::size_t(p), 1);
            f.text.push_back(' ');
            showField(f);
            continue;
        default:
            if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
                f.text[std::size_t(p)] = char(key);
                showField(f);
                if (p + 1 < f.length)
                    ++p;
                continue;
            }
            if (int number = 0; isFunctionKeyCode(key, &number)) {
                g_endFunctionKey = number;
                end = END_ENTER;
                break;
            }
            continue;
        }
        endCode = end;
        finalCursor = p;
        return 0;
    }
}

LineFieldEditor g_editor = canvasEditor;

} // namespace

int lineInputFunctionKey() { return g_endFunctionKey; }

void setLineFieldEditor(LineFieldEditor editor) { g_editor = editor ? editor : canvasEditor; }
void setHelpRequester(HelpRequester requester) { g_help = requester ? requester : requestHelpFromServer; }

LineInputArea computeLineInputArea(int requested, int rows, int columns, int capacity)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    int n = std::min(requested, rows * columns);
    n = std::max(n, columns);
    n = std::min(n, std::max(capacity, 0));
    LineInputArea area;
    area.length = n;
    const int extraRows = n > 0 ? (n - 1) / columns : 0;
    area.row = std::max(0, rows - 1 - extraRows);
    return area;
}

LineInputStep lineInputStep(char e, int lineType, int p, int c, int n)
{
    using A = LineInputStep;
    const bool type2 = lineType == 2;
    switch (e) {
    case 'd':
        return type2 ? A{A::FINISH, p} : A{A::ASK_HELP, p};
    case 'e':
        return {A::END_UNCHANGED, p};
    case 'f':
    case '|':
        if (p >= c)
            return {A::EDIT_AGAIN, p - c};
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case 'h':
    case 't':
    case '}':
        if (p + c < n)
            return {A::EDIT_AGAIN, p + c};
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case 'i':
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case 'j':
        return {A::EDIT_AGAIN, p};
    case 'p':
        return {A::EDIT_AGAIN, c > 0 && p % c == 0 ? 0 : p - (c > 0 ? p % c : 0)};
    case 'q':
        // Editing goes on where it was unless the cursor is at the start,
        // which wraps to the end of the first row.
        if (p == 0)
            return {A::EDIT_AGAIN, c == 1 ? n - 1 : c - 1};
        return {A::EDIT_AGAIN, p};
    case 'g':
        return {A::EDIT_AGAIN, n - 1};
    default:
        return {A::FINISH, p};
    }
}

int handleLineInput(WindowBlock& window, InputState& state, int lineType, int requested, int startCursor,
                    int capacity, std::string& text, int option, int& outLength)
{
    TerminalSession& session = terminalSession();
    int rows = screenCell(window.geometry[WINDOW_SIZE_PAIR].row);
    int columns = screenCell(window.geometry[WINDOW_SIZE_PAIR].column);
    if (rows <= 0 || columns <= 0) {
        rows = session.rows;
        columns = session.columns;
    }
    showLineInputFrame();

    const LineInputArea area = computeLineInputArea(requested, rows, columns, capacity);
    LineField field;
    field.length = area.length;
    field.columns = columns;
    field.row = screenCell(window.geometry[WINDOW_ORIGIN_PAIR].row) + area.row;
    field.column = screenCell(window.geometry[WINDOW_ORIGIN_PAIR].column);
    field.lineType = lineType;
    field.text = text.substr(0, std::size_t(std::max(area.length, 0)));
    field.text.resize(std::size_t(std::max(area.length, 0)), ' ');
    outLength = 0;
    if (field.length <= 0)
        return 0;

    int p = std::clamp(startCursor, 0, field.length - 1);
    for (;;) {
        state.pair1[0] = 0;
        char e = 0;
        int finalCursor = p;
        const int r = g_editor(field, p, option, e, finalCursor);
        if (r != 0)
            return r;
        p = std::clamp(finalCursor, 0, field.length - 1);
        const LineInputStep step = lineInputStep(e, lineType, p, field.columns, field.length);
        window.options[WINDOW_STATUS_OPTION] =
            std::uint8_t((window.options[WINDOW_STATUS_OPTION] & 0x80) | (std::uint8_t(e) & 0x7F));
        switch (step.action) {
        case LineInputStep::ASK_HELP: {
            const int help = g_help();
            if (help != 0)
                return 10000;
            continue;
        }
        case LineInputStep::END_UNCHANGED:
            state.extra[InputState::EXTRA_CURSOR_POSITION] = p + 1;
            return 0;
        case LineInputStep::EDIT_AGAIN:
            p = std::clamp(step.cursor, 0, field.length - 1);
            continue;
        case LineInputStep::FINISH:
            // The command prompt's copy and paste keys work at the cursor.
            state.extra[InputState::EXTRA_CURSOR_POSITION] = p + 1;
            text = field.text;
            outLength = field.length;
            return 0;
        }
    }
}

} // namespace zq::client
