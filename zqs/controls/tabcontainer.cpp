/*
 * Builds and runs the notebook that lets several screen windows share one rectangle as tabs.
 * findOrCreateTabContainer looks for a matching container among the sizer's areas and makes one if
 * none fits; pages are then added, selected and removed through the container. Every page change
 * ends in onPageChanged, which queues a key and calls the tabSelected hook only while
 * m_programChange is down. That flag starts raised, addPage lowers it for good once a page is in,
 * and ProgramChange raises it again around each change made from code.
 */
#include "zqs/controls/tabcontainer.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/colours.h"

#include <algorithm>

namespace zq::client {

namespace {

// The programmatic-change flag raised for the length of a scope.
class ProgramChange {
public:
    // Keeps the flag's earlier value, so a scope opened while the flag is already up leaves it up
    // at its end instead of lowering it too soon.
    explicit ProgramChange(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~ProgramChange() { m_flag = m_was; }

private:
    bool& m_flag;
    bool m_was;
};

} // namespace

// The parent is cast across to zqNativeControl so that keys typed on the tabs carry the container
// as their source. The cast works inside the container's constructor body because both of its
// bases are complete by then. With a hook set, the hook alone decides whether the event goes
// further; without one, Skip leaves it to the toolkit.
zqEventNotebook::zqEventNotebook(wxWindow* parent, const wxSize& size)
    : wxNotebook(parent, wxID_ANY, wxPoint(0, 0), size, wxCLIP_CHILDREN, "notebook")
{
    auto* container = dynamic_cast<zqNativeControl*>(parent);
    Bind(wxEVT_KEY_DOWN, [container](wxKeyEvent& e) {
        if (container && controlHooks().keyDown)
            controlHooks().keyDown(e, keySourceOf(container));
        else
            e.Skip();
    });
    Bind(wxEVT_CHAR, [container](wxKeyEvent& e) {
        if (container && controlHooks().charEvent)
            controlHooks().charEvent(e, keySourceOf(container));
        else
            e.Skip();
    });
    Bind(wxEVT_MOUSEWHEEL, [](wxMouseEvent& e) {
        if (controlHooks().mouseWheel)
            controlHooks().mouseWheel(e);
        else
            e.Skip();
    });
}

TabContainerPage::TabContainerPage(wxWindow* notebook)
    : BaseWindow(notebook, wxID_ANY, "ZQ Tab Page Container", wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN)
{
}

// The base order matters: zqNativeControl is built first, so rect() can already be used to place
// the wx window. Both bases are done before m_own takes the record, which is why *control is still
// valid in the first of them. Sizes are held to at least 1 pixel.
TabContainerWindow::TabContainerWindow(SizerWindow* sizer, std::unique_ptr<term::ScreenControl> control)
    : zqNativeControl(nullptr, sizer, *control, false),
      ClearBaseWindow(sizer->canvas(), wxID_ANY, "ZQ Tab Container", wxPoint(rect().x, rect().y),
                      wxSize(std::max(rect().width, 1), std::max(rect().height, 1)), wxCLIP_SIBLINGS | wxCLIP_CHILDREN),
      m_own(std::move(control))
{
    m_own->nativeControl = this;
    m_notebook = new zqEventNotebook(this, GetSize());
    applyThemeSetting(m_notebook, &m_own->normalAttribute);
    m_notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &TabContainerWindow::onPageChanged, this);
    bindInput(this, true);
}

TabContainerWindow::~TabContainerWindow()
{
    // The record is freed only after this body, with the members, so its pointer back to the
    // window is cleared first.
    if (m_own)
        m_own->nativeControl = nullptr;
}

void TabContainerWindow::destroyControl()
{
    zqNativeControl::destroyControl();
}

void TabContainerWindow::applyColours(const wxColour& background, const wxColour& foreground)
{
    applyWindowColours(m_notebook, background, foreground);
}

void TabContainerWindow::setFont(const wxFont& font)
{
    m_notebook->SetFont(font);
}

void TabContainerWindow::applyPixelRect()
{
    const PixelRect& r = rect();
    SetSize(r.x, r.y, std::max(r.width, 1), std::max(r.height, 1), wxSIZE_AUTO);
    // The notebook keeps its place inside the container and only follows its size.
    const wxPoint at = m_notebook->GetPosition();
    m_notebook->SetSize(at.x, at.y, std::max(r.width, 1), std::max(r.height, 1));
}

// The page has no ScreenWindow yet; until setWindow is called, selectedWindow gives null for it.
TabContainerPage* TabContainerWindow::addPage(const std::string& caption, const AttributeEntry& attribute)
{
    auto* page = new TabContainerPage(m_notebook);
    page->SetBackgroundColour(getBackgroundColour(attribute));
    page->SetForegroundColour(getForegroundColour(attribute));
    {
        ProgramChange quiet(m_programChange);
        m_notebook->AddPage(page, codePageText(caption.data(), int(caption.size())), false);
    }
    // Until the first page stands every change is the terminal's own.
    m_programChange = false;
    return page;
}

// DeletePage also destroys the page window, so the pointer must not be used afterwards. A page
// that is not in the notebook is left alone. The flag keeps the selection's move to a neighbouring
// page from counting as the user's.
void TabContainerWindow::removePage(TabContainerPage* page)
{
    const int index = m_notebook->FindPage(page);
    if (index == wxNOT_FOUND)
        return;
    ProgramChange quiet(m_programChange);
    m_notebook->DeletePage(std::size_t(index));
}

void TabContainerWindow::selectPage(TabContainerPage* page)
{
    const int index = m_notebook->FindPage(page);
    if (index == wxNOT_FOUND)
        return;
    // SetSelection sends the same page-changed event as a click on a tab, so the flag has to be up
    // around it.
    ProgramChange quiet(m_programChange);
    m_notebook->SetSelection(std::size_t(index));
}

// A result of 0 is also the first page's index, so it does not prove that the page is there.
int TabContainerWindow::indexOf(TabContainerPage* page) const
{
    const int index = m_notebook->FindPage(page);
    return index == wxNOT_FOUND ? 0 : index;
}

int TabContainerWindow::pageCount() const { return int(m_notebook->GetPageCount()); }

// Works in screen coordinates, then gives the point relative to the page, never negative. With the
// notebook at (100, 100), the page at (104, 130) and cells of 8 by 16, x is 100 - 104 + 8 = 4, and
// y is 100 - 130 + 16 = -14, which becomes 0.
wxPoint TabContainerWindow::pagePlacement(TabContainerPage* page) const
{
    const wxSize cell = cellSize();
    const wxPoint notebook = m_notebook->ClientToScreen(wxPoint(0, 0));
    const wxPoint inside = page->ClientToScreen(wxPoint(0, 0));
    return wxPoint(std::max(0, notebook.x - inside.x + cell.GetWidth()),
                   std::max(0, notebook.y - inside.y + cell.GetHeight()));
}

ScreenWindow* TabContainerWindow::selectedWindow() const
{
    const int index = m_notebook->GetSelection();
    if (index == wxNOT_FOUND)
        return nullptr;
    auto* page = dynamic_cast<TabContainerPage*>(m_notebook->GetPage(std::size_t(index)));
    return page ? page->screenWindow() : nullptr;
}

void TabContainerWindow::onPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (m_programChange)
        return;
    // The key is queued before the hook runs, and also when the selected page has no window; the
    // hook needs a window for its number.
    enqueueKey(KEY_TAB_CHANGED, keySourceOf(this));
    if (const ScreenWindow* window = selectedWindow(); window && controlHooks().tabSelected)
        controlHooks().tabSelected(window->windowNumber());
}

TabContainerWindow* findOrCreateTabContainer(SizerWindow* sizer, int channel, int parentNumber, float row,
                                             float column, float width, float height,
                                             const AttributeEntry& windowAttribute,
                                             const AttributeEntry* tabAttribute)
{
    for (zqSizedArea* area : sizer->areas()) {
        auto* container = dynamic_cast<TabContainerWindow*>(area);
        if (!container || container->controlType() != term::CONTROL_TAB_CONTAINER)
            continue;
        // The match is exact, with no tolerance for the float values: a container that differs in
        // any of the four is passed over and a new one is made.
        float r = 0, c = 0, w = 0, h = 0;
        container->cellRect(r, c, w, h);
        if (container->screenControl()->screenNum == parentNumber && r == row && c == column && w == width &&
            h == height) {
            // A container that is found keeps its look when there is no tab attribute; the window
            // attribute serves new ones only.
            if (tabAttribute)
                container->applyFieldAttributes(*tabAttribute);
            return container;
        }
    }
    auto* container = new TabContainerWindow(
        sizer, std::unique_ptr<term::ScreenControl>(term::createCaptionScreenControl(
                   channel, term::CONTROL_TAB_CONTAINER, parentNumber, row, column, width, height, 0)));
    container->applyFieldAttributes(tabAttribute ? *tabAttribute : windowAttribute);
    container->resize();
    return container;
}

} // namespace zq::client
