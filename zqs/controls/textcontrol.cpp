/*
 * Shows a field's text in a toolkit text box and answers questions about positions in it.
 * displayText turns new text into the smallest single replacement, and the width functions decide
 * how far a one-row box must grow past its cells, with applyPixelRect setting the result.
 * Measurements are cached by font and content because they are repeated at each update.
 * translateKeystroke works out where a vertical move lands, using endOfLineIndex and textWidth.
 * commitText adds an end marker to the shown text, which stays until the focus goes, new text is
 * shown or the box is reattached.
 */
#include "zqs/controls/textcontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fieldrecord.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace zq::client {

namespace {

// Terminal key codes of the vertical moves.
constexpr int KEY_PAGE_UP = 2;
constexpr int KEY_END = 5;
constexpr int KEY_PAGE_DOWN = 6;
constexpr int KEY_DOWN = 10;
constexpr int KEY_UP = 11;
constexpr int KEY_HOME = 23;
// Set by applyAttributes on top of the attribute bits of the entry it is given.
constexpr std::uint32_t SYSTEM_WINDOW_COLOURS = 0x100;
const wxString END_MARKER = "<";
// The theme's entries keep wide inner margins (8 pixels a side in the
// usual theme) that a box of character cells has no room for. The theme
// also animates every change of style: a new box taking its field's font
// would be laid out again at every frame for a fifth of a second.
constexpr const char* NARROW_ENTRY_STYLE = "entry { padding-left: 2px; padding-right: 2px; transition: none; }";
// What a box needs beside its text: those margins, the theme's one-pixel
// borders and room for the caret after the last character. (The toolkit's
// own measure depends on the size the box has at the time.)
constexpr int ENTRY_OVERHEAD = 2 * 2 + 2 * 1 + 2;

bool singleLine(long style) { return (style & wxTE_MULTILINE) == 0; }

} // namespace

// Depends on the record alone, because kindFor uses it to tell whether an existing box can serve
// another field. Any height above 1, even a fraction, makes a multi-line box, and only a one-row
// box asks for Enter. The record's alignment value is used directly as wx style bits, and
// wxHSCROLL is the same bit as wxTE_DONTWRAP.
long zqNativeTextControl::fieldStyle(const term::ScreenControl& c)
{
    long style = wxWANTS_CHARS | wxTE_PROCESS_TAB | c.alignment;
    style |= c.height > 1 ? wxTE_MULTILINE : wxTE_PROCESS_ENTER;
    if (c.normalAttribute.attribute & term::ATTRIBUTE_INVISIBLE)
        style |= wxTE_PASSWORD;
    if (c.noWrap)
        style |= wxHSCROLL;
    return style;
}

// zqNativeControl comes first among the bases, so the parent window and rect() are ready for the
// wxTextCtrl. The style is kept in m_style because the box is later matched and measured by it.
zqNativeTextControl::zqNativeTextControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, true),
      wxTextCtrl(parentClientWindow(), wxID_ANY, wxEmptyString, wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), fieldStyle(control)),
      m_style(fieldStyle(control))
{
    if (singleLine(m_style))
        GTKApplyCssStyle(NARROW_ENTRY_STYLE);
    applyTextThemeSetting(this);
    applyThemeSetting(this, &control.normalAttribute);
    bindInput(this, false);
    const wxEventTypeTag<wxMouseEvent> mouseEvents[] = {
        wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
        wxEVT_MOUSEWHEEL,
    };
    for (const auto& type : mouseEvents)
        Bind(type, &zqNativeTextControl::onMouseEvent, this);
    Bind(wxEVT_KILL_FOCUS, &zqNativeTextControl::onFocusLost, this);
    // Its font now, as a reused box has it: a field whose attribute names
    // no font, in a window without a font group of its own, would get it
    // only at the next layout, and show and measure its text in the
    // toolkit's font until then.
    applyFont();
}

// The holder places and sizes this box. m_style stays 0, which reads as one row, so the code that
// widens one-row boxes also tests m_kind to leave grid editors alone.
zqNativeTextControl::zqNativeTextControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control,
                                         wxWindow* holder, wxWindowID id)
    : zqNativeControl(parent, sizer, control, true),
      wxTextCtrl(holder, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxWANTS_CHARS | wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxBORDER_NONE),
      m_kind(GRID_EDITOR)
{
    applyTextThemeSetting(this);
    bindInput(this, false);
}

WidgetKind zqNativeTextControl::widgetKind() const
{
    // A derived box could not serve a plain field.
    if (m_kind != FIELD || typeid(*this) != typeid(zqNativeTextControl))
        return {};
    // Must stay the same pair as kindFor returns, or a box would never match the field it could
    // serve.
    return {2, m_style};
}

void zqNativeTextControl::reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    // The text stays: displayText changes only what differs.
    if (m_endMarked) {
        // The marker belonged to the previous field. The length test covers an empty value, and
        // ChangeValue sends no text event, so the removal is not taken for typing.
        const wxString value = GetValue();
        ChangeValue(value.Left(value.length() ? value.length() - 1 : 0));
        m_endMarked = false;
    }
    m_dragAnchor = -1;
    zqNativeControl::reattach(parent, sizer, control);
    // As after the text of a new box is written: caret at the end, nothing
    // selected.
    SetInsertionPointEnd();
}

// Negative positions become 0. This also keeps setSelection(-1, -1) from reaching the toolkit,
// where that pair means the whole text.
long zqNativeTextControl::controlPositionOf(int index) const { return std::max(index, 0); }

int zqNativeTextControl::dataIndexOf(long position) const { return int(std::max(position, 0L)); }

// While the field is marked, the record's moving end of the mark counts as the position, not the
// toolkit's caret. setInsertionPoint and the drag anchor both rely on this.
int zqNativeTextControl::currentPosition() const
{
    const term::ScreenControl* c = screenControl();
    if (c && c->isMarked())
        return c->markOther;
    return dataIndexOf(GetInsertionPoint());
}

// Finds the common start and end of the two texts and replaces only what lies between. From
// "12345" to "12945" both prefix and suffix are 2, so positions 2 to 3 become "9". An end marker
// still shown counts as a difference and goes the same way: "abc<" to "abc" deletes positions 3 to
// 4. Equal texts leave the box untouched.
int zqNativeTextControl::displayText(const char* text, int length)
{
    const wxString wanted = codePageText(text, length);
    const wxString shown = GetValue();
    m_endMarked = false;
    if (wanted == shown)
        return 0;
    const std::size_t common = std::min(wanted.length(), shown.length());
    std::size_t prefix = 0;
    while (prefix < common && wanted[prefix] == shown[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix, or repeated characters would be counted twice:
    // from "aa" to "aaa" the prefix is 2, the suffix stays 0 and one "a" is inserted at 2.
    while (suffix < common - prefix && wanted[wanted.length() - 1 - suffix] == shown[shown.length() - 1 - suffix])
        ++suffix;
    Replace(controlPositionOf(int(prefix)), controlPositionOf(int(shown.length() - suffix)),
            wanted.Mid(prefix, wanted.length() - prefix - suffix));
    // (Compared with the width last set: the toolkit may keep a box wider.)
    if (m_kind == FIELD && singleLine(m_style) && screenControl() &&
        m_appliedWidth != std::max(rect().width, widthForValue(int(screenControl()->displayLength))))
        applyPixelRect();
    return 0;
}

void zqNativeTextControl::setInsertionPoint(int position)
{
    // A caret that is already there is not set again, which leaves the selection as it is.
    if (position == currentPosition())
        return;
    SetInsertionPoint(controlPositionOf(position));
}

void zqNativeTextControl::setSelection(int from, int to)
{
    SetSelection(controlPositionOf(from), controlPositionOf(to));
}

void zqNativeTextControl::refreshSelection()
{
    long from = 0, to = 0;
    GetSelection(&from, &to);
    SetSelection(from, to);
}

bool zqNativeTextControl::isAlwaysActive() const
{
    const term::ScreenControl* c = screenControl();
    return c && c->controlType == term::CONTROL_TEXT_OUTPUT && !c->protectedField;
}

// The marker goes into the shown text only, not into the record, so GetValue has one character
// more while m_endMarked is set. The flag keeps a second call from adding another. The caret is
// put back because replacing the value moves it.
void zqNativeTextControl::commitText()
{
    if (m_endMarked)
        return;
    const long at = GetInsertionPoint();
    ChangeValue(GetValue() + END_MARKER);
    SetInsertionPoint(at);
    m_endMarked = true;
}

void zqNativeTextControl::SetFocus()
{
    // Read before the base call, since taking the focus is what changes the selection.
    const EntrySelection kept = entrySelection(*this);
    wxTextCtrl::SetFocus();
    restoreEntrySelection(*this, kept);
}

void zqNativeTextControl::onFocusLost(wxFocusEvent& event)
{
    if (!m_endMarked) {
        event.Skip();
        return;
    }
    const long at = GetInsertionPoint();
    const wxString value = GetValue();
    ChangeValue(value.Left(value.length() ? value.length() - 1 : 0));
    // A caret behind the marker would now be past the end: in "abc<" it may stand at 4, and goes
    // to 3 once the marker is gone.
    SetInsertionPoint(std::min(at, GetLastPosition()));
    m_endMarked = false;
}

void zqNativeTextControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute)
{
    // Works on a copy, so the caller's entry does not get the extra bit.
    AttributeEntry withWindowColours = entry;
    withWindowColours.attribute |= SYSTEM_WINDOW_COLOURS;
    zqNativeControl::applyAttributes(withWindowColours, windowAttribute);
}

void zqNativeTextControl::setFont(const wxFont& font)
{
    // An equal font stops here, which saves a new layout and measurement.
    if (font.IsSameAs(GetFont()))
        return;
    zqNativeControl::setFont(font);
    SetMargins(0, 0);
    // The width a whole value needs follows the font.
    applyPixelRect();
}

// Measures a row of zeros and adds the overhead: 10 characters at 8 pixels give 80 + 8 = 88. A
// count of 0 gives 0, without overhead. Each new measurement also refreshes m_fitFont and
// m_widestGlyph, which widthForValue reads, so that method must call this one first.
int zqNativeTextControl::widthForCharacters(int characters)
{
    const wxFont font = GetFont();
    if (characters == m_fitCharacters && font.IsSameAs(m_fitFont))
        return m_fitWidth;
    int width = 0;
    if (characters > 0) {
        width = GetTextExtent(wxString(std::size_t(characters), '0')).GetWidth() + ENTRY_OVERHEAD;
    }
    m_fitFont = font;
    m_fitCharacters = characters;
    m_fitWidth = width;
    m_widestGlyph = GetTextExtent("W").GetWidth();
    return width;
}

// Uses the width of "W" as a quick upper estimate. With a least width of 88 and a "W" of 12, six
// characters need at most 72 + 8 = 80 and are not measured; seven could need 92, so the real text
// is measured. The result is never below the least width.
int zqNativeTextControl::widthForValue(int characters)
{
    const int least = widthForCharacters(characters);
    const wxString value = GetValue();
    // Measured only when it could need more than the least width.
    if (int(value.length()) * m_widestGlyph + ENTRY_OVERHEAD <= least)
        return least;
    // Before the first measurement m_measuredWidth is -1, which forces one; later only a new value
    // or font does.
    if (m_measuredWidth < 0 || value != m_measuredValue || !m_fitFont.IsSameAs(m_measuredFont)) {
        m_measuredValue = value;
        m_measuredFont = m_fitFont;
        m_measuredWidth = GetTextExtent(value).GetWidth();
    }
    return std::max(least, m_measuredWidth + ENTRY_OVERHEAD);
}

// Widens a copy of the cell rectangle, so rect() itself keeps the field's cells. A box at x 100
// that grows from 80 to 88 pixels moves to 92 when right-aligned, keeping its right edge, and to
// 96 when centred. displayText compares m_appliedWidth with the width it needs to see whether this
// must run again.
void zqNativeTextControl::applyPixelRect()
{
    PixelRect r = rect();
    const term::ScreenControl* c = screenControl();
    if (m_kind == FIELD && singleLine(m_style) && c) {
        const int wanted = widthForValue(int(c->displayLength));
        if (wanted > r.width) {
            const int growth = wanted - r.width;
            r.width = wanted;
            if (c->alignment == term::ALIGN_RIGHT)
                r.x -= growth;
            else if (c->alignment == term::ALIGN_CENTRE || c->alignment == term::TEXT_ALIGN_CENTRE)
                r.x -= growth / 2;
        }
    }
    m_appliedWidth = r.width;
    SetSize(r.x, r.y, r.width, r.height, wxSIZE_AUTO);
}

int zqNativeTextControl::textWidth(int from, int to) const
{
    const wxString value = GetValue();
    if (to <= from)
        return 0;
    int width = 0, height = 0;
    GetTextExtent(value.Mid(std::size_t(from), std::size_t(to - from)), &width, &height);
    return width;
}

// Searches by halves for the last position that is still on the same line. In "ab", a line break
// and "cd", starting from 0 with an end of 5, it tries 3 (next line), then 2 (same line), then 3
// again, and stops with 2. A position the control cannot place comes back unchanged.
int zqNativeTextControl::endOfLineIndex(int position) const
{
    long x = 0, line = 0;
    if (!PositionToXY(controlPositionOf(position), &x, &line))
        return position;
    const term::ScreenControl* c = screenControl();
    int lo = position, hi = c ? c->data.length() : int(GetLastPosition());
    while (lo < hi) {
        // Rounded up, so that lo moves forward even when only two positions are left.
        const int mid = lo + (hi - lo + 1) / 2;
        long mx = 0, midLine = 0;
        if (!PositionToXY(controlPositionOf(mid), &mx, &midLine))
            break;
        if (midLine == line)
            lo = mid;
        else if (hi == mid)
            break;
        else
            hi = mid;
    }
    return lo;
}

int zqNativeTextControl::translateKeystroke(int position, int key)
{
    long column = 0, line = 0;
    if (!PositionToXY(controlPositionOf(position), &column, &line))
        return position;
    if (key == KEY_END)
        return endOfLineIndex(position);
    if (key == KEY_HOME) {
        const long start = XYToPosition(0, line);
        return start < 0 ? position : dataIndexOf(start);
    }
    const term::ScreenControl* c = screenControl();
    const float rows = c ? c->height : 1;
    long target = 0;
    switch (key) {
    case KEY_PAGE_UP: target = std::max(long(float(line) - rows), 0L); break;
    case KEY_PAGE_DOWN: target = std::min(long(float(line) + rows), long(GetNumberOfLines()) - 1); break;
    case KEY_DOWN: target = line + 1; break;
    case KEY_UP: target = line - 1; break;
    default:
        ZQ_ASSERT(!"invalid keystroke for text position");
        return position;
    }
    const long lineStart = XYToPosition(0, line);
    // Up from the first line gives target -1, and down from the last a line XYToPosition does not
    // know; both leave the position as it was.
    const long targetStart = target < 0 ? -1 : XYToPosition(0, target);
    if (lineStart < 0 || targetStart < 0)
        return position;
    // The column is kept in pixels, not characters, because glyph widths may differ between the
    // two lines.
    const int x = textWidth(dataIndexOf(lineStart), position);
    const int s = dataIndexOf(targetStart);
    const int e = endOfLineIndex(s);
    int lo = s, hi = e, wlo = 0, whi = 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        const int w = textWidth(s, mid);
        if (w <= x) {
            lo = mid;
            wlo = w;
        } else {
            whi = w;
            if (hi == mid)
                break;
            hi = mid;
        }
    }
    // Takes the nearer of the two neighbouring positions, the right one on a tie. With x at 50 and
    // widths of 45 and 53 it picks the second, 3 pixels off instead of 5. On a target line too
    // short for x, lo and hi are both its end.
    return std::abs(wlo - x) < std::abs(whi - x) ? lo : hi;
}

void zqNativeTextControl::onMouseEvent(wxMouseEvent& event)
{
    // The anchor is set at the first drag event after a press, and -1 means none yet. This happens
    // before the hook is called, so the hook can already read dragAnchor().
    if (event.GetEventType() == wxEVT_LEFT_DOWN)
        m_dragAnchor = -1;
    else if (event.Dragging() && m_dragAnchor == -1)
        m_dragAnchor = currentPosition();
    if (controlHooks().mouse)
        controlHooks().mouse(event, this);
    else
        event.Skip();
}

} // namespace zq::client
