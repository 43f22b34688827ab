/*
 * Gives the runtime's fatal-error code two hooks that reach the terminal: one reports the message
 * and waits for an answer, the other sends without waiting.
 */
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"

namespace zq {

int sendFatalErrorToClient(const char* message, bool retryAllowed)
{
    server::CallFunctionRemote(FATALERROR_CALL, {remoteText(message), remoteInt(retryAllowed ? 1 : 0)});
    std::int32_t answer = 0;
    // A failed wait gives 0, just as an answer of 0 does.
    if (server::ReceiveFunctionRemote(FATALERROR_RET, {server::outInt(&answer)}) != 0)
        return 0;
    return answer;
}

void sendConfigExitAsync() { server::CallFunctionRemote(CONFIG_EXIT_ASYNC); }

void installFatalTerminalHooks()
{
    FatalTerminalHooks hooks;
    hooks.report = sendFatalErrorToClient;
    hooks.configExit = sendConfigExitAsync;
    setFatalTerminalHooks(hooks);
}

} // namespace zq
