#include "zqs/server/trace.h"

#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/files/open.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listcmd.h"
#include "zqs/shared/log.h"

#include <cstdio>
#include <string>

namespace zq {

namespace {

constexpr int CONSOLE_CHANNEL = 0;
// Room a line number and its blank need on the channel's line.
constexpr int NUMBER_ROOM = 6;

// The channel the trace writes to (255 is opened on first use); null when
// it cannot be had.
ufcb* traceChannel(int& number)
{
    number = (exec.traceWord & TRACE_PRINTER) ? TRACE_PRINTER_CHANNEL : CONSOLE_CHANNEL;
    ufcb* u = findChannel(number);
    if (!u && number == TRACE_PRINTER_CHANNEL && openChannelByString(TRACE_PRINTER_OPEN, number) == 0)
        u = findChannel(number);
    return u;
}

void traceNumber(int lineNumber)
{
    int channel = 0;
    ufcb* u = traceChannel(channel);
    if (!u || !u->ufbuffer)
        return;
    int error = 0;
    if (u->ufreclen - outputColumn(*u) < NUMBER_ROOM)
        flushOutputLine(*u, 1, error);
    char text[16];
    std::snprintf(text, sizeof text, "%05i", lineNumber);
    const int before = outputColumn(*u);
    appendOutputText(*u, text, 5, error);
    if (channel == CONSOLE_CHANNEL)
        consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(((before + 255) / 256 + 22) % 256),
                             static_cast<float>((before - 1 + 256) % 256), text);
    logMessage(12, "Trace line %s in %s", text, t.curpcb ? t.curpcb->progname : "");
    appendOutputText(*u, " ", 1, error);
}

// Whether a pending step stops here: stepping over or out of a block
// stops only at the depth where the step ends.
bool stepStops()
{
    if (exec.stepFlags & STEP_OVER_LINE)
        return exec.blockDepth == 0;
    if (exec.stepFlags & STEP_OUT)
        return exec.blockDepth == -1;
    return exec.stepFlags == 0;
}

} // namespace

bool traceLine(int lineIndex)
{
    PCB* pc = t.curpcb;
    if (!pc || lineIndex < 0 || lineIndex >= pc->m_lineCount)
        return false;
    if (exec.traceWord & TRACE_NUMBERS)
        traceNumber(pc->line(lineIndex).lineNumber());
    return (exec.traceWord & TRACE_BREAK_PENDING) && stepStops();
}

int printTracedSource(int lineIndex)
{
    PCB* pc = t.curpcb;
    if (!pc || lineIndex < 0 || lineIndex >= pc->m_lineCount)
        return 0;
    std::string text;
    if (formatLineEntry(pc->line(lineIndex), text) < 0 || text.empty())
        return 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
        text.pop_back();
    int channel = 0;
    ufcb* u = traceChannel(channel);
    if (!u || !u->ufbuffer)
        return 0;
    int error = 0;
    if (outputColumn(*u) > 0)
        flushOutputLine(*u, 1, error);
    appendOutputText(*u, text.data(), static_cast<int>(text.size()), error);
    if (error == 0)
        flushOutputLine(*u, 1, error);
    return error;
}

void installTrace() { exec.hooks.traceLine = traceLine; }

} // namespace zq
