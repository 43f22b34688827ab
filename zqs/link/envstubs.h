// The requests behind ENV$ and SETENV that the terminal answers: its
// environment values (the clipboard, colours, fonts), a window's fonts, a
// monitor's geometry, saving its frame placements, and the clipboard text a
// program sets. Each stub splits in build...() (the call, for frame checks)
// and the stub that sends it and reads the reply.
#pragma once

#include "zqs/link/stubs.h"

#include <cstdint>

namespace zq::server {

// A request's result when the terminal did not answer (the link is gone).
inline constexpr int TERMINAL_NO_ANSWER = -1;

StubCall buildEnvValue(std::int32_t kind, std::int32_t capacity);
StubCall buildWindowFont(std::int32_t windowNumber, std::int32_t kind, std::int32_t capacity);
StubCall buildMonitorInfo(std::int32_t monitor);
StubCall buildSavePlacements();
StubCall buildClipboardText(const char* text);

// GET_ENV_VALUE_CALL of kind: the terminal's code; with 0 its value (no
// terminator) stands in buffer, length bytes of at most capacity.
int requestEnvValue(std::int32_t kind, char* buffer, std::int32_t capacity, std::int32_t& length);
// GET_ENV_OPEN_CALL: the font text of a window's labels, text or buttons,
// as requestEnvValue.
int requestWindowFont(std::int32_t windowNumber, std::int32_t kind, char* buffer, std::int32_t capacity,
                      std::int32_t& length);
// MONITOR_INFO_CALL of monitor (from 1): the code; with 0 the monitor's x,
// y, width and height.
int requestMonitorGeometry(std::int32_t monitor, std::int64_t (&geometry)[4]);
// FONT_SIZE_POSN_CALL: the terminal saves its frames' placements; its code.
int requestSavePlacements();
// SET_ENV_VALUE_ASYNC: the text for the terminal's clipboard (null: none).
void sendClipboardText(const char* text);

} // namespace zq::server
