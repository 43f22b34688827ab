/*
 * Routes the utilities' console, keyboard, status and work-file requests through one table of
 * function pointers shared by the whole process. Each wrapper tests its pointer at the moment of
 * the call and falls back to doing nothing, to 0 or to a default. Work files can also be created
 * here directly, and CopyActive brackets a stretch of work with an on call and an off call.
 */
#include "zqs/keyed/utilityhooks.h"

#include "zqs/keyed/mappedfile.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zq::keyed {

namespace {
UtilityHooks g_hooks;
ZQ_HOOK_TABLE(UtilityHooks, g_hooks, ZQ_HOOK(clearConsole), ZQ_HOOK(showText), ZQ_HOOK(scrollUp), ZQ_HOOK(statusMessage),
              ZQ_HOOK(pollKey), ZQ_HOOK(waitKey), ZQ_HOOK(ignoresAttention), ZQ_HOOK(setCopyActive),
              ZQ_HOOK(upkeep),
              ZQ_HOOK(createWorkFile), ZQ_HOOK(sessionFileTag), ZQ_HOOK(maxSortMemory), ZQ_HOOK(readProcedureLine));
constexpr int KEY_ATTENTION = 1;
constexpr int KEY_DEBUGGER_BREAK = 4097;
constexpr int KEY_SHUTDOWN = -2;
constexpr int DEFAULT_SORT_MEMORY = 8;
} // namespace

// The whole table is replaced, so an entry unset in hooks also drops the one installed before.
void setUtilityHooks(const UtilityHooks& hooks) { g_hooks = hooks; }
const UtilityHooks& utilityHooks() { return g_hooks; }

void utilityClear()
{
    if (g_hooks.clearConsole)
        g_hooks.clearConsole();
}

void utilityText(int row, int column, const std::string& text)
{
    if (g_hooks.showText)
        g_hooks.showText(row, column, text.c_str());
}

void utilityScroll()
{
    if (g_hooks.scrollUp)
        g_hooks.scrollUp();
}

void utilityStatus(const std::string& text)
{
    if (g_hooks.statusMessage)
        g_hooks.statusMessage(text.c_str());
}

int utilityWaitKey() { return g_hooks.waitKey ? g_hooks.waitKey() : 0; }

bool utilityProcedureLine(std::string& line)
{
    return g_hooks.readProcedureLine && g_hooks.readProcedureLine(line);
}

int utilityUpkeep() { return g_hooks.upkeep ? g_hooks.upkeep() : 0; }

int utilitySortMemory() { return g_hooks.maxSortMemory ? g_hooks.maxSortMemory() : DEFAULT_SORT_MEMORY; }

int utilityInterrupt()
{
    if (!g_hooks.pollKey)
        return 0;
    const int key = g_hooks.pollKey();
    // With ignoresAttention unset the attention key still ends the run; only a hook that answers
    // true suppresses it.
    if (key == KEY_ATTENTION)
        return g_hooks.ignoresAttention && g_hooks.ignoresAttention() ? 0 : key;
    if (key == KEY_DEBUGGER_BREAK || key == KEY_SHUTDOWN)
        return key;
    return 0;
}

int createUtilityWorkFile(const std::string& prefix, const std::string& folder, std::string& path, int* error)
{
    const std::string name = prefix + (g_hooks.sessionFileTag ? g_hooks.sessionFileTag() : std::string()) + ".WRK";
    // A given folder bypasses the hook. With neither folder nor hook the file goes into the
    // current directory.
    if (folder.empty() && g_hooks.createWorkFile)
        return g_hooks.createWorkFile(name.c_str(), path, error);
    std::string dir = folder.empty() ? std::string(".") : folder;
    if (dir.back() != '/')
        dir += '/';
    // A name left by a session that ended abruptly is not reused: the next
    // free one is taken.
    constexpr int ATTEMPTS = 100;
    for (int n = 1; n <= ATTEMPTS; ++n) {
        // The suffix goes before the four characters of ".WRK": A1.WRK is tried first, then
        // A1-2.WRK, up to A1-100.WRK.
        path = dir + (n == 1 ? name : name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".WRK");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // Only a taken name justifies another try. Any other failure leaves the loop with errno
        // still set for the conversion below, as does running out of attempts.
        if (errno != EEXIST)
            break;
    }
    if (error)
        *error = languageErrorFromErrno(errno);
    path.clear();
    return -1;
}

CopyActive::CopyActive()
{
    if (g_hooks.setCopyActive)
        g_hooks.setCopyActive(true);
}

CopyActive::~CopyActive()
{
    if (g_hooks.setCopyActive)
        g_hooks.setCopyActive(false);
}

} // namespace zq::keyed
