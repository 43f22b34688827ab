// The start-up window: the interpreter's picture, the configuration
// messages it sends while it starts, labels it places, and the OK and Wait
// buttons. A timer ends it unless Wait was pressed; OK keeps its position
// for the next start.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>

class wxButton;
class wxIcon;
class wxTextCtrl;

namespace zq::client {

inline constexpr int STARTUP_DIALOG_ID = 5999;
inline constexpr int STARTUP_OK_ID = 6000;
inline constexpr int STARTUP_WAIT_ID = 6001;
inline constexpr int STARTUP_TEXT_ID = 6002;
inline constexpr int STARTUP_TIMER_ID = 6003;
inline constexpr int STARTUP_NO_TIMER = -1;

class StartupFrame : public wxDialog {
public:
    // Built, not shown. The picture comes from the window hooks.
    StartupFrame();
    ~StartupFrame() override;

    // Indent blanks (0 to 9), the text and CR LF.
    int addMessageLine(const std::string& text, int indent);
    // CR LF and the text.
    int appendText(const std::string& text);
    // A label at pixel (x, 3 * y) of the dialog.
    void addLabel(int x, int y, const std::string& text);
    // Shows the current text, the title and (when valid) the icon.
    void refresh(const wxString& title, const wxIcon* icon);
    void showMessages(const wxString& title, const wxIcon* icon);
    // Modal; the timer (unless seconds is STARTUP_NO_TIMER) ends it with 0.
    // 0 when it ended with OK or the timer, else the dialog's result.
    int runModal(int seconds, const wxString& title, const wxIcon* icon);

    const std::string& content() const { return m_content; }
    wxButton* okButton() const { return m_ok; }
    wxButton* waitButton() const { return m_wait; }
    bool timerRunning() const { return m_timer && m_timer->IsRunning(); }

private:
    void onOk(wxCommandEvent&);
    void onWait(wxCommandEvent&);
    void onTimer(wxTimerEvent&);

    std::string m_content;
    wxTextCtrl* m_text = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_wait = nullptr;
    wxTimer* m_timer = nullptr;
};

} // namespace zq::client
