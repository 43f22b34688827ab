/*
 * Both entry points collect the sizer windows of the current session and pass that list on, one to
 * mark wanted states, the other to apply colours. The list is built afresh on each call, so no
 * window pointers are kept here in between.
 */
#include "zqs/client/fieldactive.h"

#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/controls/nativecontrol.h"

#include <vector>

namespace zq::client {
namespace {

// The sizer windows of the current session's main frame and other frames.
std::vector<SizerWindow*> sessionSizers()
{
    ScreenChain* chain = currentScreenChain();
    if (!chain || !chain->consoleMode())
        return {};
    std::vector<SizerWindow*> sizers{chain->fixedWindow};
    // Both pointers can name the same window, which must not be listed twice.
    if (chain->secondFixedWindow != chain->fixedWindow)
        sizers.push_back(chain->secondFixedWindow);
    for (BaseFrame* frame : chain->frames)
        if (auto* other = dynamic_cast<AlternateTerm*>(frame))
            sizers.push_back(other->fixedWindow());
    return sizers;
}

} // namespace

void settleActiveControls() { markActiveControls(sessionSizers()); }

void showActiveControls() { applyActiveControlColours(sessionSizers()); }

} // namespace zq::client
