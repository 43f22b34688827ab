/*
 * Turns the compact help entries of a field request into text the user sees. validateFieldHelp
 * walks the elements and notes where each field's entry starts; parseHelpText later splits one
 * entry into lines and placement wishes, and both rely on entryEnd for the syntax. placeHelpWindow
 * is pure cell arithmetic. showFieldHelp picks the target: a named open window, labels in the
 * field's own window, or a separate help window. closeFieldHelp takes down the last two, using the
 * caller's shown flag and the label list shared with showHelpLabels.
 */
#include "zqs/client/fieldhelp.h"

#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldpieces.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/screenactions.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zq::client {
namespace {

bool isEmpty(const AttributeEntry& e) { return e.attribute == 0 && e.foreground == 0 && e.background == 0; }

// A FIELDHELP attribute the configuration left empty draws as the screen's.
AttributeEntry helpAttribute(int which)
{
    const AttributeEntry& e = clientFieldsConfig().fieldHelp[which];
    return isEmpty(e) ? terminalDefaultAttribute() : e;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The end of the help entry starting at p (its level digit), or the error.
int entryEnd(std::string_view s, std::size_t p, std::size_t& end)
{
    // Scans by position, so "2A</Name/" reads level at 0, A at 1, "<" at 2, delimiter at 3 and its
    // match at 8, giving end = 9.
    if (p >= s.size() || s[p] < '1' || s[p] > '4')
        return ERR_FIELD_HELP_LEVEL;
    ++p;
    if (p >= s.size())
        return ERR_FIELD_HELP_TERMINATOR;
    if (isDigit(s[p])) {
        // Digits after the level are always taken as a window number, so a digit can't serve as
        // the delimiter.
        while (p < s.size() && isDigit(s[p]))
            ++p;
        if (p >= s.size())
            return ERR_FIELD_HELP_DELIMITER;
    } else if (s[p] == 'A' || s[p] == 'B' || s[p] == 'L' || s[p] == 'R') {
        const bool above = s[p] == 'A' || s[p] == 'B';
        ++p;
        // After L or R no alignment is read, so a "<" there is taken as the delimiter itself.
        if (above && p < s.size() && (s[p] == '<' || s[p] == '>'))
            ++p;
        if (p >= s.size())
            return ERR_FIELD_HELP_DELIMITER;
    }
    const char delimiter = s[p];
    // This also catches position letters that are not known, such as a lower case "a".
    if (isLetter(delimiter))
        return ERR_FIELD_HELP_DELIMITER;
    // The next occurrence closes the text, so the text can't contain its own delimiter. The end is
    // one past it, where another entry of the same element may start.
    const std::size_t close = s.find(delimiter, p + 1);
    if (close == std::string_view::npos)
        return ERR_FIELD_HELP_DELIMITER;
    end = close + 1;
    return 0;
}

} // namespace

int validateFieldHelp(int fieldCount, const std::vector<std::string>& elements, std::vector<HelpRef>& out)
{
    // Starts with no help for any field; a negative count gives an empty list. After an error the
    // list holds what was resolved up to then.
    out.assign(std::size_t(std::max(fieldCount, 0)), HelpRef());
    int field = 0;
    for (std::size_t e = 0; e < elements.size() && field < fieldCount; ++e) {
        const std::string_view s = elements[e];
        std::size_t p = 0;
        bool any = false;
        for (;;) {
            while (p < s.size() && s[p] == ' ')
                ++p;
            // Entries beyond the last field are left unread, so they raise no error.
            if (p >= s.size() || field >= fieldCount)
                break;
            any = true;
            if (s[p] == '&') {
                std::size_t q = p + 1;
                int n = 0;
                // Stops once n passes fieldCount, so a long run of digits can't keep growing it;
                // the test below then rejects it, as field is smaller than fieldCount.
                while (q < s.size() && isDigit(s[q]) && n <= fieldCount)
                    n = n * 10 + (s[q++] - '0');
                // The field index is 0-based and n 1-based, so n <= field means an earlier field:
                // at the third field (field 2) "&1;" and "&2;" pass and "&3;" fails.
                if (q == p + 1 || n < 1 || n > field || q >= s.size() || s[q] != ';')
                    return ERR_FIELD_HELP_REFERENCE;
                // Copies the already resolved place, so a reference to a reference leads straight
                // to the real entry, and one to an "X" field gives no help.
                out[std::size_t(field)] = out[std::size_t(n - 1)];
                p = q + 1;
            } else if (s[p] == 'X' || s[p] == 'x') {
                ++p;
            } else {
                std::size_t end = 0;
                if (const int r = entryEnd(s, p, end))
                    return r;
                out[std::size_t(field)] = HelpRef{int(e), p};
                p = end;
            }
            ++field;
        }
        // An empty or blank element still uses up one field, which keeps later elements in step
        // with their fields.
        if (!any)
            ++field;
    }
    return 0;
}

// The view may run on past this entry into the next ones; entryEnd sets the limit. The result is
// reset first, so nothing of an earlier text survives a failed parse.
int parseHelpText(std::string_view s, HelpText& out)
{
    out = HelpText();
    std::size_t end = 0;
    if (const int r = entryEnd(s, 0, end))
        return r;
    out.level = s[0] - '0';
    std::size_t p = 1;
    // entryEnd has proved that a delimiter follows, so s[p] needs no bounds check in this part.
    if (isDigit(s[p])) {
        int n = 0;
        while (isDigit(s[p])) {
            // The cap keeps n * 10 within an int however many digits follow.
            n = std::min(n * 10 + (s[p] - '0'), 100000);
            ++p;
        }
        out.window = n;
    } else if (s[p] == 'A' || s[p] == 'B' || s[p] == 'L' || s[p] == 'R') {
        out.position = s[p++];
        if ((out.position == 'A' || out.position == 'B') && (s[p] == '<' || s[p] == '>'))
            out.alignment = s[p++];
    }
    // For "2A</Name/" p is 3 and end is 9, so the text starts at 4 and has 9 - 1 - 4 = 4
    // characters.
    const std::string_view text = s.substr(p + 1, end - 1 - (p + 1));
    std::string line;
    int counted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escapedBreak = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n';
        if (text[i] == '\n' || escapedBreak) {
            out.lines.push_back(line);
            line.clear();
            // Skips the "n" of a written "\n"; the pair counts as one character towards the limit.
            i += escapedBreak ? 1 : 0;
        } else {
            line += text[i];
        }
        // Line breaks count too: 1001 characters pass and the next one fails.
        if (++counted > MAX_HELP_TEXT)
            return ERR_FIELD_HELP_TOO_LONG;
    }
    // Adds the last line even when it is empty, so a parsed text has at least one line, though its
    // width may be 0.
    out.lines.push_back(line);
    for (const std::string& l : out.lines)
        out.width = std::max(out.width, int(l.size()));
    return 0;
}

int placeHelpWindow(const HelpText& text, const HelpArea& a, HelpPlace& out)
{
    // b is the border on one side, m on both sides, and o adds one more for the shadow.
    const int b = a.border ? 1 : 0;
    const int m = 2 * b;
    const int o = a.border && a.shadow ? m + 1 : m;
    const int lines = int(text.lines.size());
    const int width = text.width;
    // Rejects what no position could hold. With a border and last column 79, a width of 77 passes
    // and 78 fails.
    if (a.columns < width + m || a.rows < lines + m)
        return ERR_FIELD_HELP_TOO_LONG;
    const bool oneRow = a.lastRow == a.row;
    // Tells whether the text fits on one side of the field. Left and right are open to one-row
    // fields only, as a taller field has no single row to sit beside.
    auto fits = [&](char where) {
        switch (where) {
        case 'A': return a.row >= lines + o;
        case 'B': return a.rows >= lines + a.lastRow + m;
        case 'L': return oneRow && a.column > width + b + 1;
        case 'R': return oneRow && a.columns > width + a.lastColumn + 1 + b;
        default: return false;
        }
    };
    char chosen = 0;
    // The wanted side comes first, then right, below, left and above; trying the wanted side twice
    // does no harm.
    for (char where : {text.position, 'R', 'B', 'L', 'A'})
        if (fits(where)) {
            chosen = where;
            break;
        }
    if (chosen == 0)
        return ERR_FIELD_HELP_TOO_LONG;
    if (chosen == 'L' || chosen == 'R') {
        // Leaves one blank column next to the field. With a border and lastColumn 19 the text
        // starts at 22: 20 is blank and 21 holds the border.
        out.left = chosen == 'L' ? a.column - 1 - width - b : a.lastColumn + 2 + b;
        // Centres the lines on the field's row, but not above the area. With no border, last row
        // 23, the field in row 23 and 4 lines, this gives 21, which the next step moves up to 20
        // so that the text ends in row 23.
        out.top = std::max(a.row - (lines + o) / 2, b);
        if (lines + out.top - 1 + b > a.rows)
            out.top = a.rows - lines + 1 - b;
        return 0;
    }
    out.top = chosen == 'A' ? a.row - lines - o : a.lastRow + 1 + b;
    // The alignment belongs to the requested side; when the text had to go elsewhere it is
    // dropped.
    const char alignment = text.position == chosen ? text.alignment : 0;
    auto alignStart = [&] {
        // Starts at the field's first column unless the right edge would be passed: column 70,
        // width 20, last column 79 and no border give 60.
        return a.column + width - 1 + m > a.columns ? a.columns - width + 1 - b : a.column + b;
    };
    if (alignment == '<') {
        out.left = alignStart();
    } else if (alignment == '>') {
        // Ends the window at the field's last column, or starts at the left edge when the text is
        // too wide for that.
        out.left = a.lastColumn + 1 - width - m < 0 ? b : a.lastColumn - width + 1 - b;
    } else if (a.lastRow == 0) {
        out.left = alignStart();
    } else {
        // Centres over the field: columns 10 to 29 and width 8 give 10 + 10 - 4 = 16, with 6 cells
        // free on both sides.
        out.left = (a.lastColumn - a.column + 1) / 2 + a.column - width / 2;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        out.left = std::clamp(out.left, b, std::max(b, a.columns - width + 1 - b));
    }
    return 0;
}

std::string helpToolTip(const HelpText& text)
{
    std::string tip;
    for (std::size_t i = 0; i < text.lines.size(); ++i)
        tip += (i ? "\n" : "") + text.lines[i];
    return tip;
}

namespace {

// A line feed after the last line would scroll a one-line window empty.
std::string joinedLines(const HelpText& text) { return helpToolTip(text); }

// The help window with its border from the fields configuration, opened
// like a program's window (text cells, and a screen window in GUI mode).
int openHelpWindow(const HelpText& text, int parent, int top, int left, bool shadow)
{
    const FieldsConfig& config = clientFieldsConfig();
    WindowBlock block;
    block.ufnbr = HELP_WINDOW;
    block.geometry[0].row = float(top);
    block.geometry[0].column = float(left);
    block.geometry[1].row = float(text.lines.size());
    // An empty text has width 0 but still needs a window one cell wide.
    block.geometry[1].column = float(std::max(text.width, 1));
    block.geometry[2] = block.geometry[0];
    block.attribute = helpAttribute(0);
    block.options[WINDOW_OPTION_BORDER_CHAR] = 'S';
    AttributeEntry borderAttribute = helpAttribute(1);
    std::uint8_t spec[9] = {};
    // Copies 8 of the 9 bytes, so the last stays zero; the shadow travels as an argument of its
    // own.
    std::memcpy(spec, config.fieldHelpBorder, 8);
    const bool border = config.fieldHelpBorder[0] != 0;
    auto blockBytes = encodeRecord(block);
    auto attributeBytes = encodeRecord(borderAttribute);
    if (!blockBytes || !attributeBytes)
        return ERR_OUT_OF_MEMORY;
    RemoteArgs args;
    fillRemoteArgs(args, {remoteBytes(blockBytes->data(), std::int32_t(blockBytes->length())), remoteInt(parent),
                          remoteInt(shadow ? 1 : 0),
                          remoteBytes(attributeBytes->data(), std::int32_t(attributeBytes->length())),
                          border ? remoteBytes(spec, 9) : remoteNull(), remoteText("")});
    WindowBlock opened = block;
    screenOpenCall(args, opened);
    // Registered before the text is written, because the text call addresses the window by its
    // number.
    storeWindowChannel(opened);
    const std::string all = joinedLines(text);
    term::displayTextLines(HELP_WINDOW, all.data(), int(all.size()), float(text.width));
    return 0;
}

// GUI mode: the help's lines as labels beside the field in its own window
// (a screen window of its own would take the focus from the field).
std::vector<term::LinkedScreenControl*>& helpLabels()
{
    // Holds the labels now on screen, from showHelpLabels until closeFieldHelp empties it.
    static std::vector<term::LinkedScreenControl*> labels;
    return labels;
}

int showHelpLabels(const HelpText& text, int windowNumber, int top, int left)
{
    term::ControlList* list = term::currentControlList();
    if (!list)
        return 0;
    const AttributeEntry attribute = helpAttribute(0);
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        term::ControlSpec spec;
        spec.channel = spec.screenNum = windowNumber;
        spec.row = float(top + int(i));
        spec.column = float(left);
        spec.width = spec.displayLength = float(std::max(text.width, 1));
        spec.height = 1;
        spec.datalen = std::max(text.width, 1);
        spec.controlType = term::CONTROL_LABEL;
        spec.textPiece = true;
        // Not deleted here: the pointer goes into helpLabels, and closeFieldHelp takes the label
        // out through removeFromSession.
        auto* label = new term::LinkedScreenControl(*list, spec);
        label->setData(text.lines[i].data(), int(text.lines[i].size()));
        label->showControl();
        label->setAttribute(attribute);
        if (label->nativeControl)
            label->nativeControl->applyAttributes(attribute, label->windowFacts().attribute);
        label->displayData();
        helpLabels().push_back(label);
    }
    return 0;
}

} // namespace

int showFieldHelp(const HelpText& text, int windowNumber, float row, float column, float width, bool& shown)
{
    // Into the window the text names while it is open; else beside the field.
    if (text.window >= 0 && findWindowChannel(text.window)) {
        // Leaves shown as it was, so closeFieldHelp does not take this text for a pop-up to
        // remove.
        const std::string all = joinedLines(text);
        term::displayTextLines(text.window, all.data(), int(all.size()), float(text.width));
        return 0;
    }
    ScreenWindowChannel* w = findWindowChannel(windowNumber);
    if (!w)
        return 0;
    // At least 1, because columns is the divisor for lastRow below.
    const int columns = std::max(screenCell(w->columns()), 1);
    const int rows = std::max(screenCell(w->rows()), 1);
    const bool border = clientFieldsConfig().fieldHelpBorder[0] != 0;
    const bool shadow = border && clientFieldsConfig().fieldHelpBorder[9] != 0;
    HelpArea area;
    area.row = int(row);
    area.column = int(column);
    area.lastColumn = std::min(int(column) + int(width) - 1, columns - 1);
    area.lastRow = int(row) + int(width) / columns;
    area.border = border;
    const bool gui = currentScreenChain() && currentScreenChain()->consoleMode();
    HelpPlace place;
    if (gui) {
        // HelpArea takes last indexes, not counts. If the text does not fit in the field's own
        // window, the code goes on to the whole screen.
        area.rows = rows - 1;
        area.columns = columns - 1;
        area.border = false;
        if (placeHelpWindow(text, area, place) == 0)
            return shown = true, showHelpLabels(text, windowNumber, place.top, place.left);
    }
    // On the whole screen (the field moved by its window's origin).
    HelpArea screen = area;
    // Moves the field from window to screen cells: cell 2, 3 in a window at 5, 10 becomes 7, 13.
    const int top = screenCell(w->absRow()), left = screenCell(w->absColumn());
    screen.row += top;
    screen.lastRow += top;
    screen.column += left;
    screen.lastColumn += left;
    screen.shadow = shadow && !gui;
    ScreenWindowChannel* whole = findWindowChannel(0);
    // Without a window 0 the screen is taken as 24 by 80, so the last indexes are 23 and 79.
    screen.rows = (whole ? std::max(screenCell(whole->rows()), 1) : 24) - 1;
    screen.columns = (whole ? std::max(screenCell(whole->columns()), 1) : 80) - 1;
    if (const int r = placeHelpWindow(text, screen, place))
        return r;
    shown = true;
    return openHelpWindow(text, gui ? 0 : -1, place.top, place.left, screen.shadow);
}

void closeFieldHelp(bool& shown)
{
    if (!shown)
        return;
    // Cleared before the clean-up, so a second call returns at once.
    shown = false;
    term::ControlList* list = term::currentControlList();
    for (term::LinkedScreenControl* label : helpLabels())
        if (list && list->contains(label))
            label->removeFromSession();
    helpLabels().clear();
    if (ScreenWindowChannel* w = findWindowChannel(HELP_WINDOW)) {
        // The request works on a copy, not on the channel's own block.
        WindowBlock block = w->block;
        ScreenActionArgs close;
        close.action = SCREEN_CLOSE_WINDOW;
        screenCallRequest(&block, close);
    }
    removeWindowChannel(HELP_WINDOW);
}

} // namespace zq::client
