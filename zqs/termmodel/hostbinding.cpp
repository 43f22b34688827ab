/*
 * Holds the process-wide host binding and takes a fatal error from its text to the end of the
 * client. Failed assertions and direct reports both go through reportClientFatal, which picks one
 * place to show the text and then calls exitClient. That hands over to the host's exit hook or,
 * without one, ends the process.
 */
#include "zqs/termmodel/hostbinding.h"

#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace zq::client {
namespace {

HostBinding g_host;
bool g_fatalInProgress = false;

void defaultErrorBox(const char* text)
{
    std::fprintf(stderr, "Error: %s\n", text);
}

ErrorBoxHandler g_errorBox = defaultErrorBox;
ConnectionErrorReport g_connectionReport = nullptr;
ZQ_HOOK_SLOT(ConnectionErrorReport, g_connectionReport,
             "filled by the terminal's initClient; the interpreter has no connection dialog, its fatal path shows "
             "the box",
             HOOKS_IN_INTERPRETER);
ZQ_HOOK_SLOT_FILLED(ErrorBoxHandler, ErrorBoxHandler, g_errorBox != defaultErrorBox);

void clientAssertion(const char* text)
{
    reportClientFatal(text);
}

} // namespace

HostBinding& host()
{
    return g_host;
}

void exitClient(int code)
{
    if (g_host.exitHook) {
        g_host.exitHook(g_host.exitHookContext, code);
        return;
    }
    // _exit runs no exit handlers and flushes no streams, so buffered output would be lost without
    // this flush. The mask keeps the low byte: -1 ends the process with status 255.
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

void reportClientFatal(const char* text)
{
    if (g_fatalInProgress) {
        exitClient(-1);
        return;
    }
    g_fatalInProgress = true;
    if (g_host.unattended)
        std::fprintf(stderr, "Error: %s\n", text);
    else if (!g_connectionReport || g_connectionReport(text) != 0)
        g_errorBox(text);
    exitClient(-1);
    // A hook that returns hands control back to the failing export.
    g_fatalInProgress = false;
}

bool clientFatalInProgress()
{
    return g_fatalInProgress;
}

ErrorBoxHandler setFatalErrorBoxHandler(ErrorBoxHandler handler)
{
    ErrorBoxHandler old = g_errorBox;
    // Null puts the standard error box back, so g_errorBox can be called without a check.
    g_errorBox = handler ? handler : defaultErrorBox;
    return old;
}

ConnectionErrorReport setConnectionErrorReport(ConnectionErrorReport report)
{
    ConnectionErrorReport old = g_connectionReport;
    g_connectionReport = report;
    return old;
}

void offerFatalErrorBoxHandler(ErrorBoxHandler handler)
{
    if (g_errorBox == defaultErrorBox && handler)
        g_errorBox = handler;
}

void installClientAssertionHandler()
{
    setAssertionHandler(clientAssertion);
}

void resetHostBindingForTest()
{
    // Installed error box and connection report handlers stay in place.
    g_host = HostBinding{};
    g_fatalInProgress = false;
}

} // namespace zq::client
