#include "zqs/server/utilities.h"

#include "zqs/files/channels.h"
#include "zqs/files/oscmd.h"
#include "zqs/keyed/indexcmd.h"
#include "zqs/keyed/sortcmd.h"
#include "zqs/keyed/utilityhooks.h"
#include "zqs/link/cslink.h"
#include "zqs/link/remote.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/procstate.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/shared/log.h"
#include "zqs/shared/requestshapes.h"
#include "zqs/shared/syserr.h"

namespace zq {

namespace {

constexpr int SCREEN_OP_CLEAR_ALL = 145;
constexpr int KEYBOARD_POLL = 9;
constexpr int KEYBOARD_WAIT = 2;
constexpr int ON_SLOT_ATTENTION = 7;

std::string g_text;
int g_error = 0;

void clearConsole() { consoleScreenRequest(SCREEN_OP_CLEAR_ALL, 0, 0); }
void showText(int row, int column, const char* text)
{
    consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(row), static_cast<float>(column), text);
}
void scrollUp() { consoleLineFeed(); }
void statusMessage(const char* text) { updateStatusLineField(SL_MESSAGE, t.defaultAttributes, text); }
int pollKey()
{
    if (!versionMatched() || !server::keyAvailable())
        return 0;
    return server::requestKeyboard(KEYBOARD_POLL, KEYBOARD_NO_WAIT);
}
int waitKey()
{
    if (!versionMatched())
        return 0;
    return server::requestKeyboard(KEYBOARD_WAIT, 0);
}
void setCopyActive(bool on)
{
    server::terminalSession().longOperationActive = on;
    if (versionMatched())
        server::sendStubCall(server::buildCopySortIndexActive(on ? 1 : 0));
}
int workFile(const char* name, std::string& path, int* error)
{
    const int fd = createWorkFile(name, path);
    if (fd < 0 && error)
        *error = getLastZqError();
    return fd;
}
std::string sessionTag()
{
    return server::formatSessionFileTag(sessionWsid(), sessionNumber(), server::fieldsConfig().loginName,
                                configSettings().loginNamesInFileNames);
}
int maxSortMemory() { return configSettings().maxSortMemory; }

// Between steps of a long INDEX or SORT: a keep-alive when 2 s passed
// without a write (the terminal drops a silent link), then one look at the
// terminal's link (its keep-alives, a break key) and the debugger's socket.
int upkeep()
{
    if (clientServerMode())
        server::sendKeepAliveIfIdle();
    pollEventsOnce();
    return 0;
}

void finish(int error, const char* what)
{
    g_error = error;
    // CODE: 0 when it went through, else the error negated (as a system
    // command that could not run leaves it).
    setCompletionCode(error != 0 ? -error : 0);
    if (error)
        logMessage(6, "%s ended with ZQ error %i", what, error);
    mainState = MAIN_STATE_AFTER_UTILITY;
}

} // namespace

bool programIgnoresAttention()
{
    return t.curpcb && t.curpcb->onConditions[ON_SLOT_ATTENTION].lineIndex == ON_IGNORE;
}

void installUtilityServices()
{
    keyed::UtilityHooks h;
    h.clearConsole = clearConsole;
    h.showText = showText;
    h.scrollUp = scrollUp;
    h.statusMessage = statusMessage;
    h.pollKey = pollKey;
    h.waitKey = waitKey;
    h.ignoresAttention = programIgnoresAttention;
    h.setCopyActive = setCopyActive;
    h.upkeep = upkeep;
    h.createWorkFile = workFile;
    h.sessionFileTag = sessionTag;
    h.maxSortMemory = maxSortMemory;
    h.readProcedureLine = readProcedureData;
    keyed::setUtilityHooks(h);
    keyed::installIndexBuilder();
}

void installShellServices()
{
    ShellHooks h;
    // The same check as INDEX and SORT make between their steps.
    h.pollInterrupt = keyed::utilityInterrupt;
    h.clientServer = clientServerMode;
    h.consoleWindow = [] {
        const ufcb* console = mainFileChain().head;
        return console ? static_cast<int>(console->ufnbr) : 0;
    };
    setShellHooks(h);
}

void setUtilityText(const std::string& text) { g_text = text; }

void runSortUtility()
{
    const std::string text = std::move(g_text);
    g_text.clear();
    finish(keyed::runSortCommand(text), "SORT");
}

void runIndexUtility()
{
    const std::string text = std::move(g_text);
    g_text.clear();
    finish(keyed::runIndexCommand(text), "INDEX");
}

int takeUtilityError()
{
    const int e = g_error;
    g_error = 0;
    return e;
}

} // namespace zq
