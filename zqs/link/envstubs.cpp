/*
 * Asks the terminal for environment values, window fonts and monitor geometry, and has it save
 * placements or take clipboard text. Each request sends the call its builder made and then waits
 * for the matching reply code, so the two must stay paired; the clipboard text alone goes out with
 * no reply read.
 */
#include "zqs/link/envstubs.h"

#include "zqs/link/remote.h"
#include "zqs/shared/envrequests.h"

namespace zq::server {
namespace {

// A value request's reply: code, the value's bytes into buffer, their count.
int receiveValue(std::int32_t replyCode, char* buffer, std::int32_t capacity, std::int32_t& length)
{
    std::int32_t code = 0;
    length = 0;
    if (ReceiveFunctionRemote(replyCode, {outInt(&code), outBytes(buffer, capacity), outInt(&length)}) != 0) {
        length = 0;
        return TERMINAL_NO_ANSWER;
    }
    // With a code other than 0 the length drops to 0, so bytes the reply may have put in buffer do
    // not count as a value: code 5 with 12 bytes comes back as 5 and length 0.
    if (code != 0)
        length = 0;
    return code;
}

} // namespace

StubCall buildEnvValue(std::int32_t kind, std::int32_t capacity) { return stubCall(GET_ENV_VALUE_CALL, kind, capacity); }

StubCall buildWindowFont(std::int32_t windowNumber, std::int32_t kind, std::int32_t capacity)
{
    return stubCall(GET_ENV_OPEN_CALL, windowNumber, kind, capacity);
}

StubCall buildMonitorInfo(std::int32_t monitor) { return stubCall(MONITOR_INFO_CALL, monitor); }
StubCall buildSavePlacements() { return stubCall(FONT_SIZE_POSN_CALL); }
StubCall buildClipboardText(const char* text) { return stubCall(SET_ENV_VALUE_ASYNC, ENV_KIND_CLIPBOARD, text); }

int requestEnvValue(std::int32_t kind, char* buffer, std::int32_t capacity, std::int32_t& length)
{
    sendStubCall(buildEnvValue(kind, capacity));
    return receiveValue(GET_ENV_VALUE_RET, buffer, capacity, length);
}

int requestWindowFont(std::int32_t windowNumber, std::int32_t kind, char* buffer, std::int32_t capacity,
                      std::int32_t& length)
{
    sendStubCall(buildWindowFont(windowNumber, kind, capacity));
    return receiveValue(GET_ENV_OPEN_RET, buffer, capacity, length);
}

int requestMonitorGeometry(std::int32_t monitor, std::int64_t (&geometry)[4])
{
    sendStubCall(buildMonitorInfo(monitor));
    std::int32_t code = 0;
    // Cleared before the wait, so that a failed one does not leave the caller's earlier figures
    // standing as geometry.
    for (auto& value : geometry)
        value = 0;
    if (ReceiveFunctionRemote(MONITOR_INFO_RET, {outInt(&code), outTable(geometry, 4)}) != 0)
        return TERMINAL_NO_ANSWER;
    return code;
}

int requestSavePlacements()
{
    sendStubCall(buildSavePlacements());
    std::int32_t code = 0;
    if (ReceiveFunctionRemote(FONT_SIZE_POSN_RET, {outInt(&code)}) != 0)
        return TERMINAL_NO_ANSWER;
    return code;
}

void sendClipboardText(const char* text)
{
    // Nothing is waited for, so the caller does not learn whether the terminal took the text.
    sendStubCall(buildClipboardText(text));
}

} // namespace zq::server
