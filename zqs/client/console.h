// The command console: the frame in which console-mode sessions show their
// text window. One per terminal, made by the first terminal set-up.
#pragma once

#include "zqs/client/mainframe.h"

namespace zq::client {

class CommandConsole : public BaseFrame {
public:
    CommandConsole(const wxPoint& position, const wxSize& size, int options);
    ~CommandConsole() override;
    void resizeClientArea(const wxSize& size) override;
    void focusTextWindow() override;
    StatusLine* statusLine() const { return m_statusLine; }

private:
    void onSavePlacements(wxCommandEvent& event);
    StatusLine* m_statusLine = nullptr;
};

CommandConsole* commandConsole();
void setCommandConsole(CommandConsole* console);

// Loads the "CommandConsole" placement (with the terminal font name);
// FRAME_MAXIMIZED when it was saved maximised, else 0.
int loadCommandConsolePlacement(wxPoint& position, wxSize& size);

} // namespace zq::client
