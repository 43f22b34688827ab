/*
 * Shows a field's text on a toolkit button and turns a click on it into a key in the terminal's
 * queue.
 */
#include "zqs/controls/buttoncontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/termmodel/keyqueue.h"

namespace zq::client {

wxString buttonLabelOf(const char* text, int length)
{
    wxString label = stripGraphicCharacters(text, length);
    // A text "R&D" becomes "R&&D", which the toolkit shows as "R&D".
    label.Replace("&", "&&");
    return label;
}

zqNativeButton::zqNativeButton(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, true),
      wxButton(parentClientWindow(), wxID_ANY, wxEmptyString, wxPoint(rect().x, rect().y),
               wxSize(rect().width, rect().height), control.alignment | wxWANTS_CHARS)
{
    applyThemeSetting(this, &control.normalAttribute);
    Raise();
    bindInput(this, false);
    Bind(wxEVT_BUTTON, &zqNativeButton::onClick, this);
}

int zqNativeButton::displayText(const char* text, int length)
{
    SetLabel(buttonLabelOf(text, length));
    return 0;
}

void zqNativeButton::onClick(wxCommandEvent&)
{
    // The key is read at click time, so a changed hotKey counts at once; without a control the
    // click queues nothing.
    if (const term::ScreenControl* c = screenControl())
        enqueueKey(c->hotKey, keySourceOf(this));
}

} // namespace zq::client
