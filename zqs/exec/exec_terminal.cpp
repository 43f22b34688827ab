// What the executor tells the terminal and the debugger: the fields
// configuration when the program's separators or array base change, a
// saved console screen, the end of a run, the alert of an unhandled error,
// and function breaks.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/profiler.h"

#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"

#include <cctype>

namespace zq {

namespace {

constexpr int SCREEN_OP_ALERT = 80;
// Keyboard request kinds: the pending key, and taking it from the queue.
constexpr int KEY_WAIT_PEEK = 10;
constexpr int KEY_WAIT_TAKE = 11;

// Requests made before the terminal has been matched would be refused by
// the link (tests, start-up).
bool terminalReady() { return versionMatched(); }

// The executor's table lives in exec.cpp, whose loop stays free of this.
constexpr const char* REAL_REQUEST = "unset: the real request to the terminal (tests install recorders)";
ZQ_HOOK_TABLE(ExecHooks, exec.hooks, ZQ_HOOK(pollKey), ZQ_HOOK(pollQuiet),
              ZQ_HOOK(checkBreaks),
              ZQ_HOOK(traceLine),
              ZQ_HOOK(endProgramRun), ZQ_HOOK(restoreCurrentProgram), ZQ_HOOK(runStatusChanged),
              ZQ_HOOK(reportError, "an extra listener: the executor's own report (status line and console alert) "
                                   "is the whole report, so none is installed"),
              ZQ_HOOK(libraryStatement), ZQ_HOOK(ioStatement), ZQ_HOOK(showStoppedLine),
              ZQ_HOOK(sendFieldsConfig, REAL_REQUEST), ZQ_HOOK(restoreScreen, REAL_REQUEST),
              ZQ_HOOK(menuNonRetained, REAL_REQUEST), ZQ_HOOK(consoleAlert, REAL_REQUEST),
              ZQ_HOOK(debuggerConnected), ZQ_HOOK(debuggerNotify));

int consoleWindowNumber()
{
    const auto& hooks = server::stubHooks();
    WindowBlock* console = hooks.consoleWindow ? hooks.consoleWindow() : nullptr;
    return console ? console->ufnbr : 0;
}

} // namespace

namespace execdetail {

void syncFieldsConfig(const PCB& pc)
{
    exec.decimalPoint = pc.decimalComma ? ',' : '.';
    exec.thousandsSeparator = pc.decimalComma ? '.' : ',';
    FieldsConfig& fc = server::fieldsConfig();
    // The terminal starts out with base 1, the base of every new program.
    static std::uint8_t sentBase = 1;
    const auto base = static_cast<std::uint8_t>(pc.arrayBase);
    if (fc.separator1 == static_cast<std::uint8_t>(exec.thousandsSeparator) &&
        fc.separator2 == static_cast<std::uint8_t>(exec.decimalPoint) && sentBase == base)
        return;
    fc.separator1 = static_cast<std::uint8_t>(exec.thousandsSeparator);
    fc.separator2 = static_cast<std::uint8_t>(exec.decimalPoint);
    fc.executorSetting = base;
    sentBase = base;
    if (exec.hooks.sendFieldsConfig)
        exec.hooks.sendFieldsConfig();
    else if (terminalReady())
        server::sendFieldsConfig();
}

void restoreSavedScreen(std::int32_t handle)
{
    const int window = consoleWindowNumber();
    if (exec.hooks.restoreScreen)
        exec.hooks.restoreScreen(window, handle);
    else if (terminalReady())
        server::CallFunctionRemote(RESTORE_SCREEN_ASYNC, {remoteInt(window), remoteInt(handle)});
}

void removeNonRetainedMenus()
{
    if (exec.hooks.menuNonRetained)
        exec.hooks.menuNonRetained();
    else if (terminalReady())
        server::CallFunctionRemote(MENUNONRETAINED_ASYNC, {});
}

void soundConsoleAlert()
{
    if (exec.hooks.consoleAlert) {
        exec.hooks.consoleAlert();
        return;
    }
    if (!terminalReady())
        return;
    const auto& hooks = server::stubHooks();
    server::ScreenArgs args;
    args.operation = SCREEN_OP_ALERT;
    server::screenRequest(args, hooks.consoleWindow ? hooks.consoleWindow() : nullptr);
}

void takeFunctionKey(int key)
{
    // Keys of a test's own hook are not queued anywhere. The terminal drops
    // its type-ahead up to and including this key; keys typed after it stay.
    if (exec.hooks.pollKey == pollTerminalForKey && terminalReady())
        server::waitKeyboardSkipRefresh(KEY_WAIT_TAKE, key);
}

bool debuggerConnected() { return exec.hooks.debuggerConnected && exec.hooks.debuggerConnected(); }

void notifyDebugger(int type, const char* name)
{
    if (exec.hooks.debuggerNotify)
        exec.hooks.debuggerNotify(type, name);
}

} // namespace execdetail

int pollTerminalForKey()
{
    endIfAsked();
    if (profileSampleDue()) [[unlikely]]
        takeProfileSample();
    // Between the terminal's announcements the events are served only every
    // few milliseconds: a poll in between costs a clock read.
    if (!terminalReady() || server::keyboardPollQuiet())
        return -1;
    // Asks only when the terminal has announced a key (KEYBOARD_MOUSE_ASYNC).
    const std::int32_t key = server::requestKeyboard(KEY_WAIT_PEEK, KEYBOARD_NO_WAIT);
    return key >= 1 ? key : -1;
}

bool terminalPollQuiet()
{
    return !profileSampleDue() && (!terminalReady() || server::keyboardPollQuiet());
}

bool checkFunctionBreak(PCB& callee, const unsigned char* countedName)
{
    if (!countedName || callee.breakVariables.empty())
        return false;
    const int length = countedName[0];
    for (const auto& watched : callee.breakVariables) {
        const int d = watched ? watched->dictNumber : 0;
        if (d >= DICTIONARY_OFFSET + callee.dictcnt || !callee.dictNamePointer.contains(d))
            continue;
        const unsigned char* name = callee.dictNamePointer[d];
        if (!name || name[0] != length)
            continue;
        bool same = true;
        for (int i = 1; i <= length && same; ++i)
            same = std::toupper(name[i]) == std::toupper(countedName[i]);
        if (!same)
            continue;
        if (execdetail::debuggerConnected()) {
            const std::string text(reinterpret_cast<const char*>(countedName + 1), static_cast<std::size_t>(length));
            execdetail::notifyDebugger(DEBUG_FUNCTION_BREAK, text.c_str());
            logMessage(5, "ZQ - DEBUG_FUNCTION_BREAK");
        }
        return true;
    }
    return false;
}

} // namespace zq
