#include "zqs/client/buttonrow.h"

#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/colours.h"

#include <wx/dcscreen.h>

#include <algorithm>
#include <cstring>

namespace zq::client {
namespace {

constexpr std::size_t MAX_CAPTION = 80;

int verticalPixelsPerInch()
{
    const int ppi = wxScreenDC().GetPPI().GetHeight();
    return ppi > 0 ? ppi : 96;
}

wxRect toRect(const ButtonPixels& r) { return wxRect(r.x, r.y, r.width, r.height); }

} // namespace

ButtonRowButton::ButtonRowButton(wxWindow* parent, const ButtonSpan& span, const AttributeEntry& attribute,
                                 const std::string& caption, int keyCode)
    : wxButton(parent, wxID_ANY, wxString(codePageToWide(caption.c_str()))), m_span(span), m_attribute(attribute),
      m_caption(caption), m_keyCode(keyCode)
{
    if (colourTableBuilt()) {
        SetForegroundColour(getForegroundColour(attribute));
        SetBackgroundColour(getBackgroundColour(attribute));
    }
    // A click only queues the key: the keyboard stays with the screen, or
    // Enter would press the button again.
    SetCanFocus(false);
    Bind(wxEVT_BUTTON, &ButtonRowButton::onClick, this);
}

void ButtonRowButton::onClick(wxCommandEvent&) { enqueueKey(m_keyCode, nullptr); }

ButtonRowWindow::ButtonRowWindow(wxWindow* parent, int rows, int columns)
    : BaseWindow(parent, wxID_ANY, "ButtonRowWindow", wxDefaultPosition, wxDefaultSize, 0),
      m_rows(std::max(rows, 0)), m_columns(columns), m_metrics(buttonRowMetrics(verticalPixelsPerInch()))
{
    if (m_rows == 0)
        Hide();
}

void ButtonRowWindow::placeButton(int row, int column, int width, const AttributeEntry& attribute,
                                  const char* caption, int keyCode, bool disabled)
{
    const ButtonSpan span{row, column, width};
    std::vector<ButtonSpan> placed;
    for (const ButtonRowButton* b : m_buttons)
        placed.push_back(b->span());
    const std::vector<std::size_t> gone = displacedButtons(placed, span);
    for (auto i = gone.rbegin(); i != gone.rend(); ++i) {
        m_buttons[*i]->Destroy();
        m_buttons.erase(m_buttons.begin() + std::ptrdiff_t(*i));
    }
    if (!caption || !*caption)
        return;
    auto* button = new ButtonRowButton(this, span, attribute, caption, keyCode);
    const int rowWidth = m_layoutWidth >= 0 ? m_layoutWidth : GetClientSize().GetWidth();
    button->SetSize(toRect(buttonRect(span, rowWidth, m_columns, m_metrics)));
    if (disabled)
        button->Disable();
    m_buttons.push_back(button);
    queueMainAreaPlacement();
}

// A frame sized by the window manager while its area was laid out can
// leave the area waiting for a size its parents no longer know it needs:
// a button made below it then stays unplaced and undrawn. Placing the
// area again once the buttons of a request are made gives them their
// place; one placement serves a burst of buttons.
void ButtonRowWindow::queueMainAreaPlacement()
{
    if (m_placementQueued)
        return;
    m_placementQueued = true;
    CallAfter([this] {
        m_placementQueued = false;
        if (BaseFrame* frame = mainWinTerm(); frame && !frame->IsBeingDeleted())
            frame->placeMainAreaWindows();
    });
}

void ButtonRowWindow::layoutButtons(int width)
{
    m_layoutWidth = width;
    for (ButtonRowButton* b : m_buttons)
        b->SetSize(toRect(buttonRect(b->span(), width, m_columns, m_metrics)));
}

void addButtonRowButton(int row, int column, int width, const AttributeEntry& attribute, const char* caption,
                        int keyCode, bool disabled)
{
    ScreenChain* chain = currentScreenChain();
    if (!chain || !chain->buttonRow)
        return;
    std::string text = caption ? std::string(caption, strnlen(caption, MAX_CAPTION)) : std::string();
    chain->buttonRow->placeButton(row, column, width, attribute, text.c_str(), keyCode, disabled);
}

int getButtonRowCount()
{
    const ScreenChain* chain = currentScreenChain();
    return chain && chain->buttonRow ? chain->buttonRow->rows() : 0;
}

} // namespace zq::client
