#include "zqs/client/dialogkeys.h"

#include "zqs/client/keyboard.h"
#include "zqs/windows/latekeys.h"

#include <wx/dialog.h>
#include <wx/utils.h>

namespace zq::client {

void queueKeyForTerminal(wxKeyEvent& event)
{
    KeyEventInfo info = keyEventInfo(event, nullptr);
    // This event names a letter's key by its capital; the character the key
    // types follows Shift and Caps Lock.
    if (info.character >= 'A' && info.character <= 'Z' && info.shift == wxGetKeyState(WXK_CAPITAL))
        info.character += 'a' - 'A';
    // A character has no key-down code: it is queued as its character.
    if (translateKeyDownEvent(info) == KeyVerdict::SKIP)
        translateCharEvent(info);
}

void keepLaterKeysFor(wxWindow& over) { giveKeyboardTo(over); }

int showModalKeepingLaterKeys(wxDialog& dialog, wxWindow& over)
{
    const int answer = dialog.ShowModal();
    // Keys typed at once after the one that ended it reached its window
    // before it was hidden.
    handQueuedKeysOn(dialog, over);
    return answer;
}

} // namespace zq::client
