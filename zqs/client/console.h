// The command console: the frame in which console-mode sessions show their
// text window. One per terminal, made by the first terminal set-up.
#pragma once

#include "zqs/client/mainframe.h"

#include <wx/weakref.h>

namespace zq::client {

class CommandConsole : public BaseFrame {
public:
    CommandConsole(const wxPoint& position, const wxSize& size, int options);
    ~CommandConsole() override;
    void resizeClientArea(const wxSize& size) override;
    void focusTextWindow() override;
    StatusLine* statusLine() const { return m_statusLine; }
    bool Show(bool show = true) override;
    // Hides the console; the keys the display sent it and those typed
    // after go to the top-level window of `to` (null: the console's go
    // with it), in order.
    void hideHandingKeysTo(wxWindow* to);

private:
    void onSavePlacements(wxCommandEvent& event);
    void onShown(wxShowEvent& event);
    StatusLine* m_statusLine = nullptr;
    // What the terminal asked for last: a window manager that maps the
    // console after it was hidden again (shown and hidden at once) does not
    // get to keep it on the screen.
    bool m_meantShown = false;
    // Where the keys went when it was last hidden with its keys handed on.
    wxWeakRef<wxWindow> m_keysTo;
};

CommandConsole* commandConsole();
void setCommandConsole(CommandConsole* console);

// Loads the "CommandConsole" placement (with the terminal font name);
// FRAME_MAXIMIZED when it was saved maximised, else 0.
int loadCommandConsolePlacement(wxPoint& position, wxSize& size);

} // namespace zq::client
