/*
 * Builds and runs the text-cell windows of a session. createScreenWindow turns an open
 * specification into one plain window, a tab page window or an outer and inner pair, then sets
 * fonts, caption, picture, attributes and placement in that order. Each window owns its record,
 * and its pixel place is derived from the record's cells and its kind. In a pair the outer part
 * keeps the fonts, caption and origin, while colours, attributes and the picture go to the inner
 * part. Painting and mouse routing treat window 0 separately, because labels painted on the canvas
 * show through it.
 */
#include "zqs/controls/screenwindow.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/paintedcontrol.h"
#include "zqs/controls/tabcontainer.h"
#include "zqs/shared/zqassert.h"
#include "zqs/windows/colours.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cctype>

namespace zq::client {

namespace {

// Font group entries the second to fourth font specifications set, by
// control type: labels and windows with grids, lists and choices; entry
// fields and combo boxes; buttons.
constexpr int LABEL_ENTRIES[] = {3, 16, 11, 13, 9, 10};
constexpr int ENTRY_ENTRIES[] = {6, 14, 12, 4};
constexpr int BUTTON_ENTRIES[] = {5};

// A single '&' in a toolkit label marks a mnemonic and is not shown, so "R&D" has to be passed as
// "R&&D".
std::string doubledAmpersands(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

std::unique_ptr<term::ScreenControl> windowRecord(int channel, int type, int number, float row, float column,
                                                  float width, float height, int hotKey)
{
    // The raw record is wrapped at once, so the window built from it becomes its sole owner.
    return std::unique_ptr<term::ScreenControl>(
        term::createCaptionScreenControl(channel, type, number, row, column, width, height, hotKey));
}

} // namespace

zqStaticBox::zqStaticBox(wxWindow* parent, const wxString& label, const wxPoint& position, const wxSize& size,
                         long style)
    : wxStaticBox(parent, wxID_ANY, label, position, size, style, "groupBox")
{
    // Keys and clicks on the border belong to its window.
    auto* owner = dynamic_cast<zqNativeControl*>(parent);
    // When the parent is no native control, or the hook is not set, the event is skipped so that
    // the toolkit still handles it. The lambdas keep a plain pointer to the owner, which is the
    // box's parent and so outlives it.
    Bind(wxEVT_KEY_DOWN, [owner](wxKeyEvent& e) {
        if (owner && controlHooks().keyDown)
            controlHooks().keyDown(e, keySourceOf(owner));
        else
            e.Skip();
    });
    Bind(wxEVT_CHAR, [owner](wxKeyEvent& e) {
        if (owner && controlHooks().charEvent)
            controlHooks().charEvent(e, keySourceOf(owner));
        else
            e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, [owner](wxMouseEvent& e) {
        if (owner && controlHooks().mouse)
            controlHooks().mouse(e, owner);
        else
            e.Skip();
    });
}

// The base class reads *control before the pointer moves into m_own, since bases are initialised
// ahead of members. The record stays at the same address after the move, so references to it
// remain valid.
ScreenWindow::ScreenWindow(SizerWindow* sizer, wxWindow* holder, std::unique_ptr<term::ScreenControl> control,
                           Kind kind, ScreenWindow* outer, const wxPoint* position)
    : zqNativeControl(outer, sizer, *control, false),
      BaseWindow(holder, wxID_ANY, "ScreenWindow", wxPoint(0, 0), wxSize(1, 1), wxCLIP_SIBLINGS),
      m_own(std::move(control)), m_kind(kind), m_outer(outer)
{
    m_number = m_own->screenNum;
    m_own->nativeControl = this;
    // A tab page window sits where its container says, so applyPixelRect takes the size from the
    // cells but the position from here.
    if (position) {
        m_explicitPosition = true;
        m_position = *position;
    }
    bindInput(this, true);
    Bind(wxEVT_PAINT, &ScreenWindow::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ScreenWindow::onErase, this);
    applyPixelRect();
}

ScreenWindow::~ScreenWindow()
{
    // The hook runs first, while the window's members still exist. The record is destroyed with
    // m_own after this body, so its pointer back to the window is cleared beforehand.
    if (controlHooks().screenWindowGone)
        controlHooks().screenWindowGone(this);
    if (m_own)
        m_own->nativeControl = nullptr;
}

// Adjusts the cell rectangle so that the border runs through the middle of the border cells. With
// cells of 8 by 16 pixels, an outer part at x 80, 400 wide and 320 high becomes x 84, 392 wide and
// 312 high. The inner part moves 4 pixels left inside it, which cancels the outer shift and keeps
// the text on the grid.
wxRect ScreenWindow::kindRect() const
{
    const PixelRect& r = rect();
    wxRect out(r.x, r.y, r.width, r.height);
    SizerWindow* sizer = owner();
    const int h = sizer ? sizer->cellWidth() / 2 : 0;
    const int v = sizer ? sizer->cellHeight() / 2 : 0;
    if (m_kind == OUTER) {
        out.x += h;
        out.width -= 2 * h;
        out.height -= v;
    } else if (m_kind == INNER) {
        out.x -= h;
    }
    // Tiny windows or large cells could leave zero or negative sizes after the subtraction, so
    // both are held to at least 1.
    out.width = std::max(out.width, 1);
    out.height = std::max(out.height, 1);
    return out;
}

void ScreenWindow::applyPixelRect()
{
    const wxRect r = kindRect();
    if (m_explicitPosition)
        SetSize(m_position.x, m_position.y, r.width, r.height, wxSIZE_AUTO);
    else
        SetSize(r.x, r.y, r.width, r.height, wxSIZE_AUTO);
    if (m_captionBox)
        m_captionBox->SetSize(0, 0, r.width, r.height);
    if (m_picture && m_picture->hasImage())
        Refresh();
}

// Gives the text area in cells, without the border. A bordered window opened at row 5, column 10
// with 40 columns and 20 rows has an outer record of 4, 9, 42, 22, and this turns it back into 5,
// 10, 40, 20. Child windows are placed relative to this result.
void ScreenWindow::cellRect(float& row, float& column, float& width, float& height) const
{
    const term::ScreenControl* c = m_own.get();
    row = c->row;
    column = c->column;
    width = c->width;
    height = c->height;
    if (m_kind == OUTER) {
        row += 1;
        column += 1;
        width -= 2;
        height -= 2;
    }
}

void ScreenWindow::absoluteCellRect(float& row, float& column, float& width, float& height) const
{
    // The inner record holds 1, 1 relative to the outer part, which is no place in the session, so
    // the outer part answers for both.
    if (m_kind == INNER && m_outer) {
        m_outer->absoluteCellRect(row, column, width, height);
        return;
    }
    cellRect(row, column, width, height);
    // The origin carries what the record lacks: a tab page window's record starts at 0, 0 and its
    // whole position is in the origin.
    row += m_originRow;
    column += m_originColumn;
}

void ScreenWindow::applyFont()
{
    if (!controlHooks().sizedFont)
        return;
    // The font is scaled to the cell size, so nothing is done until the sizer has one; a null font
    // from the hook leaves the current font in place.
    SizerWindow* sizer = owner();
    if (!sizer || sizer->cellWidth() <= 0 || sizer->cellHeight() <= 0)
        return;
    const ReferencedFontID& entry = fontGroup().entry(term::CONTROL_SCREEN_WINDOW);
    if (const wxFont* font =
            controlHooks().sizedFont(term::CONTROL_SCREEN_WINDOW, entry, sizer->cellWidth(), sizer->cellHeight()))
        setFont(*font);
}

void ScreenWindow::setFont(const wxFont& font)
{
    if (m_captionBox)
        m_captionBox->SetFont(font);
}

void ScreenWindow::applyColours(const wxColour& background, const wxColour& foreground)
{
    // The inner part covers the text area, so it takes the colours; the border keeps those set by
    // setBorderCaption.
    if (m_inner)
        m_inner->applyColours(background, foreground);
    else
        applyWindowColours(this, background, foreground);
}

void ScreenWindow::applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute)
{
    if (m_inner) {
        m_inner->applyAttributes(entry, windowAttribute);
        return;
    }
    zqNativeControl::applyAttributes(entry, windowAttribute);
}

void ScreenWindow::destroyControl()
{
    // Both pointers are copied to locals because the members cannot be read once the base call has
    // destroyed this window.
    TabContainerWindow* container = m_tabContainer;
    TabContainerPage* page = m_tabPage;
    if (m_inner) {
        ScreenWindow* inner = m_inner;
        // The link is cleared before the inner part is destroyed, so that contents() cannot return
        // a dying window in the meantime.
        m_inner = nullptr;
        inner->destroyControl();
    }
    zqNativeControl::destroyControl();
    // This window is gone; its page and container may follow.
    if (container && page) {
        container->removePage(page);
        // The container goes with its last page; as long as other pages remain it stays.
        if (container->pageCount() == 0)
            container->destroyControl();
    }
}

// May be called again: the old box is destroyed and a new one built, because border style and
// alignment are given at construction. 'S' in either case selects a double border, other
// characters a simple one.
void ScreenWindow::setBorderCaption(int kind, const std::string& caption, int alignment,
                                    const AttributeEntry& attribute)
{
    if (m_captionBox) {
        m_captionBox->Destroy();
        m_captionBox = nullptr;
    }
    const std::string text = doubledAmpersands(caption);
    const wxRect r = kindRect();
    const long border = std::toupper(kind) == 'S' ? wxBORDER_DOUBLE : wxBORDER_SIMPLE;
    m_captionBox = new zqStaticBox(this, codePageText(text.data(), int(text.size())), wxPoint(0, 0),
                                   wxSize(r.width, r.height), alignment | wxCLIP_SIBLINGS | border);
    // The caption is kept with its single ampersands, so captionText returns what the program
    // gave.
    m_caption = caption;
    // The box must exist by now, since setFont passes the font to it and does nothing without one.
    applyFont();
    applyThemeSetting(m_captionBox, &attribute);
    // The box fills the whole outer part, so it goes to the bottom of the stacking order to leave
    // the inner part uncovered.
    m_captionBox->Lower();
    const wxColour background = getBackgroundColour(attribute);
    const wxColour foreground = getForegroundColour(attribute);
    // The colours are set directly, because applyColours would pass them on to the inner part.
    applyWindowColours(this, background, foreground);
    applyWindowColours(m_captionBox, background, foreground);
}

// The general font goes to the whole group first and the label, entry and button fonts then
// overwrite their own entries, so the order matters. An empty text, or a missing parse hook,
// leaves the entries as they were.
void ScreenWindow::setWindowFonts(const std::string& text, const std::string& label, const std::string& entry,
                                  const std::string& button)
{
    auto parse = [](const std::string& spec, FontFlags& out) {
        if (spec.empty() || !controlHooks().parseFont)
            return false;
        controlHooks().parseFont(out, spec);
        return true;
    };
    FontFlags f;
    if (parse(text, f))
        m_fontGroup.setFont(FONT_GROUP_ALL, f);
    if (parse(label, f))
        for (int n : LABEL_ENTRIES)
            m_fontGroup.setFont(n, f);
    if (parse(entry, f))
        for (int n : ENTRY_ENTRIES)
            m_fontGroup.setFont(n, f);
    if (parse(button, f))
        for (int n : BUTTON_ENTRIES)
            m_fontGroup.setFont(n, f);
}

std::string ScreenWindow::captionText() const
{
    // The caption box belongs to the outer part, so the inner part asks there.
    if (m_outer)
        return m_outer->captionText();
    return m_captionBox ? m_caption : std::string();
}

int ScreenWindow::setBackgroundPicture(const std::string& spec)
{
    if (!m_picture)
        m_picture = std::make_unique<zqNativeImageBase>(this, true);
    return m_picture->loadImage(spec);
}

void ScreenWindow::createLabelMarker()
{
    // Repeated calls keep the first marker, a window of zero size that exists for its place in the
    // stacking order.
    if (!m_labelMarker)
        m_labelMarker = new BaseWindow(this, wxID_ANY, "labelZ order", wxPoint(-1, -1), wxSize(0, 0), 0);
}

void ScreenWindow::selectOwnTabPage()
{
    if (m_tabContainer && m_tabPage)
        m_tabContainer->selectPage(m_tabPage);
}

int ScreenWindow::currentPageWindowNumber() const
{
    // Without a container, or when no page is selected, the window's own number is the answer.
    if (!m_tabContainer)
        return m_number;
    const ScreenWindow* selected = m_tabContainer->selectedWindow();
    return selected ? selected->windowNumber() : m_number;
}

bool ScreenWindow::liesOverSessionArea() const
{
    const wxWindow* canvas = owner() ? owner()->canvas() : nullptr;
    // A window on a tab page fails the parent test, and an inner part is ruled out by its kind, as
    // it lies in its outer part and not on the canvas.
    return m_number == 0 && m_kind != INNER && canvas && GetParent() == canvas;
}

void ScreenWindow::onPaint(wxPaintEvent& event)
{
    // A window hides what lies under it (the controls of the windows opened
    // before it among them); window 0's screen shows the session's area,
    // where the console's channel leaves its labels.
    const bool opaque = !liesOverSessionArea();
    // The background is filled before the picture, and the labels come last, so each layer covers
    // the one before. The block closes this device context before the picture paints for the same
    // event.
    if (opaque) {
        wxPaintDC dc(this);
        fillUpdateRegion(*this, dc);
    }
    if (m_picture)
        m_picture->paint(event);
    // With no labels to draw the work is done; the event is skipped just when nothing was painted
    // here at all, so default handling still runs.
    if (!holdsPaintedControls(*this)) {
        if (!m_picture && !opaque)
            event.Skip();
        return;
    }
    // The labels and line drawings of the window, over its background or
    // picture.
    wxPaintDC dc(this);
    paintPaintedControls(*this, dc);
}

bool ScreenWindow::routeToPaintedControls(wxMouseEvent& event)
{
    wxWindow* canvas = owner() ? owner()->canvas() : nullptr;
    // An ordinary window looks among its own painted controls, and also passes on any tool tip box
    // of window 0 that it covers at this point.
    if (!liesOverSessionArea())
        return routeMouseToPaintedControl(*this, event, windowZeroTipWindowAt(ClientToScreen(event.GetPosition())));
    const auto any = [](const zqPaintedControl&) { return true; };
    const auto ofWindowZero = [](const zqPaintedControl& c) {
        const term::ScreenControl* record = c.screenControl();
        return record && (record->screenNum == 0 || record->screenNum == term::WINDOW_GUI_CONSOLE);
    };
    // The window's own labels win over those on the canvas. The canvas search is limited to
    // records of window 0 and the console, so labels of other windows there are not hit. The point
    // goes through screen coordinates because the two windows have different origins; hit may
    // still be null when it is passed on.
    zqPaintedControl* hit = paintedControlAt(*this, event.GetPosition(), any);
    if (!hit)
        hit = paintedControlAt(*canvas, canvas->ScreenToClient(ClientToScreen(event.GetPosition())), ofWindowZero);
    return routeMouseToPaintedControlAt(*this, event, hit);
}

const wxWindow* ScreenWindow::windowZeroTipWindowAt(const wxPoint& screenPoint) const
{
    const wxWindow* canvas = owner() ? owner()->canvas() : nullptr;
    if (!canvas)
        return nullptr;
    // The first window 0 screen found settles the answer, and later children of the canvas are not
    // looked at.
    for (const wxWindow* child : canvas->GetChildren()) {
        const auto* zero = dynamic_cast<const ScreenWindow*>(child);
        if (!zero || zero->m_number != 0 || zero->m_kind == INNER)
            continue;
        // No tip is looked up when this window is window 0's screen or lies inside it, as it does
        // not cover that screen then.
        if (zero == this || zero->IsDescendant(const_cast<ScreenWindow*>(this)))
            return nullptr;
        // Labels and fields sit in the inner part when there is one, so its children are searched;
        // hidden ones and those without a tool tip are passed over.
        for (const wxWindow* control : zero->contentsConst()->GetChildren())
            if (control->IsShown() && control->GetToolTip() && control->GetScreenRect().Contains(screenPoint))
                return control;
        return nullptr;
    }
    return nullptr;
}

void ScreenWindow::onErase(wxEraseEvent& event)
{
    if (m_picture)
        m_picture->onEraseBackground(event);
    else
        event.Skip();
}

int takeCaptionAlignment(std::string& caption)
{
    // One sign at most is removed: "<Orders" becomes "Orders" aligned left, while "<<Orders" keeps
    // its second '<'. An empty caption is centred.
    if (!caption.empty() && (caption[0] == '<' || caption[0] == '>')) {
        const int alignment = caption[0] == '<' ? CAPTION_LEFT : CAPTION_RIGHT;
        caption.erase(0, 1);
        return alignment;
    }
    return CAPTION_CENTRE;
}

std::vector<ScreenWindow*> screenWindowsOf(SizerWindow* sizer)
{
    std::vector<ScreenWindow*> out;
    if (!sizer)
        return out;
    for (zqSizedArea* area : sizer->areas())
        if (auto* window = dynamic_cast<ScreenWindow*>(area))
            out.push_back(window);
    return out;
}

// Returns null when neither the parent nor the holder supplies a sizer; a parent's sizer takes
// precedence over the holder's. The sizer and wx parents hold the window, so the pointer returned
// carries no ownership.
ScreenWindow* createScreenWindow(const WindowOpenSpec& spec, const WindowHolder& holder)
{
    SizerWindow* sizer = spec.parent ? spec.parent->owner() : holder.sizer;
    if (!sizer)
        return nullptr;
    float row = spec.row, column = spec.column;
    float originRow = 0, originColumn = 0;
    int hotKey = spec.hotKey;
    // A child's position counts from the parent's text area: row 2 in a parent at row 5 becomes
    // row 7. The parent's origin is passed on separately, and its hot key is inherited unless the
    // child has one.
    if (spec.parent) {
        float pr = 0, pc = 0, pw = 0, ph = 0;
        spec.parent->cellRect(pr, pc, pw, ph);
        row += pr;
        column += pc;
        originRow = spec.parent->originRow();
        originColumn = spec.parent->originColumn();
        if (hotKey == 0 && spec.parent->screenControl())
            hotKey = spec.parent->screenControl()->hotKey;
    }
    // Sizes below one cell are raised to 1, so the border arithmetic below starts from a real
    // area.
    const float columns = std::max(spec.columns, 1.0f), rows = std::max(spec.rows, 1.0f);
    const bool tabPage = (spec.options & WINDOW_TAB_PAGE) != 0;
    ScreenWindow* window = nullptr;
    // The tab option is tested first, so a border character has no effect on a tab page. The
    // container takes one more cell on each side: a 40 by 10 page at row 3, column 4 gets a
    // container at 2, 3 of 42 by 12.
    if (tabPage) {
        const int parentNumber = spec.parent ? spec.parent->windowNumber() : spec.number;
        TabContainerWindow* container =
            findOrCreateTabContainer(sizer, spec.channel, parentNumber, row - 1, column - 1, columns + 2, rows + 2,
                                     spec.windowAttribute, spec.hasTabAttribute ? &spec.tabAttribute : nullptr);
        TabContainerPage* page = container->addPage(spec.caption, spec.windowAttribute);
        const wxPoint at = container->pagePlacement(page);
        window = new ScreenWindow(sizer, page,
                                  windowRecord(spec.channel, term::CONTROL_TAB_WINDOW, spec.number, 0, 0, columns,
                                               rows, hotKey),
                                  ScreenWindow::PLAIN, nullptr, &at);
        page->setWindow(window);
        window->setTabPlacement(container, page);
        // The record says 0, 0 inside the page, so the full cell position goes into the origin for
        // absoluteCellRect and for child windows.
        window->setOrigin(originRow + row, originColumn + column);
    } else if (spec.borderKind != 0) {
        // The outer record is one cell larger on each side for the border, and the inner record
        // starts at 1, 1 within it with the size asked for. The inner part carries the special
        // inner number, so the program's window number stays with the outer part.
        auto* outer = new ScreenWindow(sizer, sizer->canvas(),
                                       windowRecord(spec.channel, term::CONTROL_SCREEN_WINDOW, spec.number, row - 1,
                                                    column - 1, columns + 2, rows + 2, hotKey),
                                       ScreenWindow::OUTER);
        auto* inner = new ScreenWindow(sizer, outer,
                                       windowRecord(spec.channel, term::CONTROL_SCREEN_WINDOW,
                                                    term::WINDOW_INNER_PART, 1, 1, columns, rows, hotKey),
                                       ScreenWindow::INNER, outer);
        outer->setInner(inner);
        outer->setOrigin(originRow, originColumn);
        inner->setOrigin(originRow, originColumn);
        window = outer;
    } else {
        window = new ScreenWindow(
            sizer, sizer->canvas(),
            windowRecord(spec.channel, term::CONTROL_SCREEN_WINDOW, spec.number, row, column, columns, rows, hotKey),
            ScreenWindow::PLAIN);
        window->setOrigin(originRow, originColumn);
    }

    const FontFlags base = controlHooks().defaultFont ? controlHooks().defaultFont() : FontFlags();
    // Fonts start from the parent's group, or the default font without a parent, and the
    // specification then overrides them. This comes before the caption, whose font is read from
    // the group.
    window->setFontGroup(spec.parent ? spec.parent->fontGroup() : FontGroup(base));
    window->setWindowFonts(spec.fonts[0], spec.fonts[1], spec.fonts[2], spec.fonts[3]);
    // A tab page has already received its caption through addPage.
    if (!tabPage && spec.borderKind != 0)
        window->setBorderCaption(spec.borderKind, spec.caption, spec.captionAlignment, spec.captionAttribute);
    // The picture and the marker go to the inner part when there is one, so they lie with the
    // contents and not under them in the outer part.
    if (!spec.picture.empty())
        window->contents()->setBackgroundPicture(spec.picture);
    window->contents()->createLabelMarker();
    window->setFrame(holder.frame);
    window->highlighted = false;
    window->setHighlight(false);
    window->applyFieldAttributes(spec.windowAttribute);
    if (!spec.placementName.empty())
        window->setPlacement("Saved Sizes/" + spec.placementName, (spec.options & WINDOW_ABSOLUTE_POSITION) == 0);
    // Sizes are worked out after the border and placement are set, the outer part first and then
    // the inner part within it.
    window->resize();
    if (window->inner())
        window->inner()->resize();
    return window;
}

} // namespace zq::client
