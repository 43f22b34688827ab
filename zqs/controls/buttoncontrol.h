// The push button of a field (control type 5): a click queues the field's
// key with the button as its source. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"

#include <wx/button.h>

namespace zq::client {

class zqNativeButton : public zqNativeControl, public wxButton {
public:
    zqNativeButton(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    int displayText(const char* text, int length) override;

private:
    void onClick(wxCommandEvent& event);
};

// The button label of a field text: graphics as blanks, every "&" doubled
// so that none becomes a mnemonic.
wxString buttonLabelOf(const char* text, int length);

} // namespace zq::client
