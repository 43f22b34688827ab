#include "zqs/client/lineinput.h"

#include "zqs/client/fieldhelp.h"
#include "zqs/client/fieldview.h"
#include "zqs/client/keyboardfocus.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termsetup.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/controlwatch.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/screenactions.h"

#include <wx/frame.h>

#include <algorithm>
#include <memory>

namespace zq::client {
namespace {

// Where the window block keeps the window's geometry: the second position
// pair is its size in rows and columns.
constexpr int WINDOW_SIZE_PAIR = 1;

// End codes the loop acts on: the editor's action codes, which read as the
// letters "d" to "}".
namespace fa = term::fieldaction;
constexpr int END_HELP = fa::HELP;                 // "d" Ctrl+Y
constexpr int END_TIMEOUT = fa::TIMEOUT;           // "e" the wait ran out
constexpr int END_UP = fa::PREVIOUS;               // "f" Up
constexpr int END_LEFT_OUT = fa::LEFT_OUT;         // "g" Left at position 0
constexpr int END_DOWN = fa::NEXT;                 // "h" Down
constexpr int END_SELECT_UP = fa::UP;              // "i" Ctrl+R
constexpr int END_SELECT_DOWN = fa::DOWN;          // "j" Ctrl+T
constexpr int END_HOME = fa::HOME;                 // "p" Home at position 0
constexpr int END_END = fa::END;                   // "q" End at the data end
constexpr int END_CTRL_RIGHT = fa::CTRL_RIGHT;     // "t" Ctrl+Right
constexpr int END_WHEEL_UP = fa::WHEEL_UP;         // "|"
constexpr int END_WHEEL_DOWN = fa::WHEEL_DOWN;     // "}"
// Codes above the 7 bits of the window's status byte: clicks. A click on the
// screen while a line is typed leaves the line being typed.
constexpr int FIRST_UNSTORED_CODE = 128;

int requestHelpFromServer()
{
    CallFunctionRemote(CTRLYHELP_CALL, {});
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(CTRLYHELP_RET, {&result}) != 0)
        return 1;
    return result;
}

HelpRequester g_help = requestHelpFromServer;

// The editor's view for the input area: as INPUT FIELDS has it, and when
// the area grows a row (typing at its end) the window's text goes up one
// line and the area is shown again a row higher.
class LineFieldView : public TerminalFieldView {
public:
    LineFieldView(const int& window, bool& keyRead, bool& helpShown) : TerminalFieldView(window, keyRead, helpShown) {}
    void setControl(term::ScreenControl* control)
    {
        m_control = control;
        m_watch = term::ControlWatch(control);
    }

    void lineFieldGrew(term::FieldRecord& field) override
    {
        if (!m_watch)
            return;
        // The editor has already moved the area up; the scroll moves the
        // window's cell controls up with the text, the area among them
        // (one scrolled out of the window goes).
        m_control->row += 1;
        m_control->cellsMoved();
        windowAction(field.window.number, SCREEN_SCROLL_UP, 0);
        if (m_watch)
            m_control->displayData();
    }

private:
    term::ScreenControl* m_control = nullptr;
    term::ControlWatch m_watch;
};

// The input area: one character field of the window and its control, made
// with the field control code as a field of INPUT FIELDS is: on the
// window's cells, or in a GUI session (whose windows show controls, not
// cells) as a text box.
class LineField {
public:
    LineField(const WindowBlock& window, const LineInputArea& area, int lineType, int growLimit, int rows,
              int columns, bool gui)
        : m_fields(1), m_set(m_fields), m_gui(gui)
    {
        m_set.options.guiMode = gui;
        term::FieldRecord& f = m_fields[0];
        f.format = term::FORMAT_C;
        f.dataType = term::DATATYPE_STRING;
        f.fieldFlags = fieldflag::LINE_EDIT | fieldflag::CHGEXIT | (lineType == 2 ? fieldflag::HOME_END_EXIT : 0);
        f.datalen = area.length;
        f.width = float(area.length);
        f.capacity = std::max(area.length, growLimit);
        f.row = float(area.row);
        f.column = 0;
        f.controlType = gui ? term::CONTROL_TEXT : term::CONTROL_CELLS;
        f.window.number = window.ufnbr;
        f.window.rows = rows;
        f.window.columns = columns;
        f.window.defaultAttribute = window.attribute;
    }
    ~LineField()
    {
        // The line stays in the window as text; its control has served.
        term::ScreenControl* c = control();
        if (!c)
            return;
        if (m_gui && term::controlSurface().writeText) {
            const term::FieldRecord& f = field();
            const std::string shown = text();
            term::controlSurface().writeText(f.window.number, f.row, f.column, shown.data(), int(shown.size()), 0);
        }
        if (auto* linked = dynamic_cast<term::LinkedScreenControl*>(c))
            linked->removeFromSession();
    }
    LineField(const LineField&) = delete;
    LineField& operator=(const LineField&) = delete;

    // Makes and shows the control with the text; 0 or the control's error.
    int show(const std::string& text)
    {
        if (const int r = createInitScreenControl(m_set, 0, !m_gui))
            return r;
        term::ScreenControl* c = m_set.controls[0];
        m_watch = term::ControlWatch(c);
        if (!m_watch)
            return 0;
        // Blanks that only fill the default text out are room to type in.
        // Showing them may scroll the window and the control out of it
        // (control() is null then).
        c->setData(text.data(), term::trimmedLength(text.data(), std::min(int(text.size()), field().datalen)));
        if (m_watch)
            c->setAttribute(field().attribute);
        if (m_watch)
            c->displayData();
        if (m_watch)
            c->setCursorPosition(0);
        return 0;
    }

    term::FieldRecord& field() { return m_fields[0]; }
    // Null once something else took the control out of the session.
    term::ScreenControl* control()
    {
        if (!m_watch)
            return nullptr;
        term::ScreenControl* c = m_set.controls[0];
        term::ControlList* list = term::currentControlList();
        auto* linked = dynamic_cast<term::LinkedScreenControl*>(c);
        return linked && list && list->contains(linked) ? c : nullptr;
    }
    // The field's text blank-filled to its length.
    std::string text()
    {
        const term::FieldRecord& f = field();
        std::string out(std::size_t(std::max(f.datalen, 0)), ' ');
        if (term::ScreenControl* c = control())
            std::copy_n(c->data.bytes(), std::min(c->data.length(), f.datalen), out.begin());
        return out;
    }

    bool gui() const { return m_gui; }

private:
    std::vector<term::FieldRecord> m_fields;
    FieldControlSet m_set;
    term::ControlWatch m_watch;
    bool m_gui;
};

} // namespace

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

LineInputStep lineInputStep(int e, int lineType, int p, int c, int n)
{
    using A = LineInputStep;
    const bool type2 = lineType == 2;
    switch (e) {
    case END_HELP:
        return type2 ? A{A::FINISH, p} : A{A::ASK_HELP, p};
    case END_TIMEOUT:
        return {A::END_UNCHANGED, p};
    case END_UP:
    case END_WHEEL_UP:
        if (p >= c)
            return {A::EDIT_AGAIN, p - c};
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case END_DOWN:
    case END_CTRL_RIGHT:
    case END_WHEEL_DOWN:
        if (p + c < n)
            return {A::EDIT_AGAIN, p + c};
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case END_SELECT_UP:
        return type2 ? A{A::FINISH, p} : A{A::EDIT_AGAIN, p};
    case END_SELECT_DOWN:
        return {A::EDIT_AGAIN, p};
    case END_HOME:
        return {A::EDIT_AGAIN, c > 0 && p % c == 0 ? 0 : p - (c > 0 ? p % c : 0)};
    case END_END:
        // Editing goes on where it was unless the cursor is at the start,
        // which wraps to the end of the first row.
        if (p == 0)
            return {A::EDIT_AGAIN, c == 1 ? n - 1 : c - 1};
        return {A::EDIT_AGAIN, p};
    case END_LEFT_OUT:
        return {A::EDIT_AGAIN, n - 1};
    default:
        if (e >= FIRST_UNSTORED_CODE)
            return {A::EDIT_AGAIN, p};
        return {A::FINISH, p};
    }
}

int handleLineInput(WindowBlock& window, InputState& state, int lineType, int requested, int startCursor,
                    int capacity, std::string& text, int option, int& outLength, int& endKey)
{
    TerminalSession& session = terminalSession();
    int rows = screenCell(window.geometry[WINDOW_SIZE_PAIR].row);
    int columns = screenCell(window.geometry[WINDOW_SIZE_PAIR].column);
    if (rows <= 0 || columns <= 0) {
        rows = session.rows;
        columns = session.columns;
    }
    // No window holds more cells than a screen: the product below stays an int.
    rows = std::min(rows, MAX_SCREEN_CELLS);
    columns = std::min(columns, MAX_SCREEN_CELLS);
    // A window the program opened in a GUI session shows a text box; the
    // console's lines (READY, or a program that opened no screen of its own)
    // are typed on the console's cells, where they stay as text. A box's
    // frame comes to the front when the box takes the keys.
    ScreenChain* chain = currentScreenChain();
    const bool box = chain && chain->consoleMode() && findGuiScreenWindow(window.ufnbr);
    if (!box)
        showLineInputFrame();
    outLength = 0;
    endKey = 0;
    const LineInputArea area = computeLineInputArea(requested, rows, columns, capacity);
    if (area.length <= 0)
        return 0;
    // Typing at the end of the area makes it a row longer, up to what the
    // interpreter asked for and the window holds.
    const int growLimit = std::min(std::max(requested, 0), rows * columns);
    auto line = std::make_unique<LineField>(window, area, lineType, growLimit, rows, columns, box);
    if (const int r = line->show(text))
        return r;

    int windowNumber = window.ufnbr;
    bool keyRead = false;
    bool helpShown = false;
    LineFieldView view(windowNumber, keyRead, helpShown);
    term::FieldsState fields;
    fields.mode = term::FIELDS_MODE_FIELDS;
    term::FieldFormatContext format;
    format.config = &clientFieldsConfig();
    format.state = &fields;

    int p = std::clamp(startCursor, 0, area.length - 1);
    for (;;) {
        term::ScreenControl* control = line->control();
        if (!control)
            return 0;
        view.setControl(control);
        state.pair1[0] = 0;
        term::FieldEditRequest edit;
        edit.field = &line->field();
        edit.control = control;
        edit.state = &fields;
        edit.config = &clientFieldsConfig();
        edit.view = &view;
        edit.wait = std::max(option, 0);
        edit.helpShown = &helpShown;
        edit.startPosition = p;
        edit.guiControls = line->gui();
        edit.format = format;
        int e = 0;
        int r = 0;
        {
            LineBoxInputScope keys(line->gui());
            TextLineInputScope onText(!line->gui());
            r = term::prepareFieldForInput(edit, e);
        }
        closeFieldHelp(helpShown);
        if (r != 0)
            return r;
        const int n = line->field().datalen;
        p = std::clamp(line->field().cursor, 0, std::max(n - 1, 0));
        const LineInputStep step = lineInputStep(e, lineType, p, columns, n);
        if (e < FIRST_UNSTORED_CODE)
            window.options[WINDOW_OPTION_STATUS] =
                std::uint8_t((window.options[WINDOW_OPTION_STATUS] & 0x80) | (std::uint8_t(e) & 0x7F));
        switch (step.action) {
        case LineInputStep::ASK_HELP: {
            // The help viewer reads its own lines on the console, in place
            // of this one: the text typed so far is kept here, and the line
            // comes back with it where the viewer took its place.
            const std::string typed = line->text();
            const LineInputArea shown{n, int(line->field().row)};
            if (g_help() != 0)
                return ERR_TRIGGER_HELP;
            if (!line->control()) {
                line.reset();
                line = std::make_unique<LineField>(window, shown, lineType, growLimit, rows, columns, box);
                if (const int r = line->show(typed))
                    return r;
            }
            continue;
        }
        case LineInputStep::END_UNCHANGED:
            state.extra[InputState::EXTRA_CURSOR_POSITION] = p + 1;
            endKey = e;
            return 0;
        case LineInputStep::EDIT_AGAIN:
            p = std::clamp(step.cursor, 0, std::max(n - 1, 0));
            continue;
        case LineInputStep::FINISH:
            // The command prompt's copy and paste keys work at the cursor.
            state.extra[InputState::EXTRA_CURSOR_POSITION] = p + 1;
            text = line->text();
            outLength = n;
            endKey = e;
            return 0;
        }
    }
}

} // namespace zq::client
