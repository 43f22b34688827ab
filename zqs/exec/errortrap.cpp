// Error handling: which condition an error raises, the error clauses of a
// statement and the ON conditions that trap it (findErrorHandler), the
// error step of a run (handleError: a handler line, a GOSUB to one, an
// ignored error or a stop with its report), the function keys a poll finds,
// and what the program reads back of its last error.
#include "zqs/exec/runregs.h"

#include "zqs/link/statusline.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace zq {

using namespace execdetail;

namespace {

constexpr int HANDLER_GOSUB = 32;

const void* g_notedErrorValue = nullptr;
const std::uint8_t* g_notedErrorClause = nullptr;

const std::uint8_t* statementOf(const std::uint8_t* clauseStart)
{
    CodeCursor c{clauseStart};
    c.skipClauseHeader();
    return c.p;
}

bool isIoStatement(int code) { return (code >= 16 && code <= 31) || code == ST_EXECUTE; }

// Whether an error of condition at statement falls under the I/O
// conditions (IOERR, and the I/O slot of ON).
bool ioConditionsApply(const std::uint8_t* statement, int condition)
{
    const int code = statement ? (*statement & 0x3F) : -1;
    if (!isIoStatement(code))
        return false;
    return !(exec.ioErrorsOption23 &&
             (condition == COND_SOFLOW || condition == COND_CONV || condition == COND_OFLOW));
}

// The ON condition's handler for an error of condition that its own
// statement does not trap: the slot chosen by the error's kind, else the
// I/O slot or ON ERROR where the program left that one to the system.
int onConditionHandler(int slot, int condition, bool io)
{
    const OnCondition* on = t.curpcb->onConditions;
    if (condition != COND_HELP) {
        if (io && (on[slot].lineIndex == ON_SYSTEM || condition == COND_ERROR))
            slot = on[6].lineIndex != ON_SYSTEM ? 6 : 8;
        else if (condition != COND_ATTN && on[slot].lineIndex == ON_SYSTEM)
            slot = 8;
    }
    const OnCondition& c = on[slot];
    if (c.lineIndex < 0)
        return c.lineIndex;
    return c.lineIndex | (c.gosub ? HANDLER_GOSUB << 16 : 0);
}

// The clause that failed last as its code reads: where its statement starts,
// where the clause ends, and what its own error clauses say to the error
// seen last there. An error raised again and again at one place (a full
// page on every PRINT of a report) is then not decoded each time; the code
// epoch and the clause's bytes tell when the answer no longer holds. The
// ON conditions are looked at afresh every time.
struct FailedClause {
    const PCB* pc = nullptr;
    const std::uint8_t* clauseStart = nullptr; // null: nothing kept
    std::uint32_t epoch = 0;
    int length = 0;
    std::uint8_t bytes[MAX_LINE_CODE] = {};
    const std::uint8_t* statement = nullptr;
    const std::uint8_t* end = nullptr;
    int error = 0; // 0: no answer kept
    bool io = false;
    bool trapped = false;
    int target = 0;
};

FailedClause g_failed;

FailedClause& failedClause(const std::uint8_t* clauseStart)
{
    FailedClause& f = g_failed;
    const std::uint32_t epoch = codeEpoch();
    if (f.clauseStart == clauseStart && f.pc == t.curpcb && f.epoch == epoch &&
        std::memcmp(clauseStart, f.bytes, static_cast<std::size_t>(f.length)) == 0)
        return f;
    f.clauseStart = nullptr;
    f.error = 0;
    CodeCursor c{clauseStart};
    c.skipClauseHeader();
    f.statement = c.p;
    c.skipOperands();
    f.end = c.p;
    const auto length = f.end - clauseStart;
    if (length > 0 && length <= MAX_LINE_CODE) {
        f.length = static_cast<int>(length);
        std::memcpy(f.bytes, clauseStart, static_cast<std::size_t>(length));
        f.pc = t.curpcb;
        f.epoch = epoch;
        f.clauseStart = clauseStart;
    }
    return f;
}

// The handler for error raised by the clause f (findErrorHandler's answer).
int handlerAt(FailedClause& f, int error)
{
    switch (error) {
    case ERR_CONNECTION_FAILURE:
    case ERR_ATTENTION:
    case ERR_TRIGGER_HELP:
    case ERR_TRIGGER_FKEY:
        return findErrorHandler(error, f.statement);
    default:
        break;
    }
    const int condition = errorCondition(error);
    const bool io = ioConditionsApply(f.statement, condition);
    if (f.error != error || f.io != io) {
        f.trapped = findTrapClause(io, f.statement, condition, error, f.target);
        f.error = error;
        f.io = io;
    }
    if (f.trapped)
        return f.target;
    return onConditionHandler(conditionSlot(condition), condition, io);
}

} // namespace

int errorCondition(int error)
{
    switch (error) {
    case 4: case 58: return COND_SOFLOW;
    case 2: case 726: return COND_CONV;
    case 3: return COND_OFLOW;
    case 5: return COND_HELP;
    case 6: return COND_ZDIV;
    case 9999: return COND_ATTN;
    case 1: return COND_EVENT;
    case 61: case 4148: return COND_LOCKED;
    case 54: case 4239: case 4270: return COND_EOF;
    case 4272: case 4273: return COND_NOKEY;
    case 57: return COND_NOREC;
    case 53: return COND_DUPREC;
    case ERR_PAGE_OVERFLOW: return COND_PAGEOFLOW;
    case 4145: return COND_TIMEOUT;
    default: return COND_ERROR;
    }
}

int conditionSlot(int condition)
{
    switch (condition) {
    case COND_SOFLOW: return 0;
    case COND_CONV: return 1;
    case COND_OFLOW: return 2;
    case COND_HELP: return 3;
    case COND_ZDIV: return 4;
    case COND_PAGEOFLOW: return 5;
    case COND_EOF: case COND_IOERR: case COND_NOKEY: case COND_NOREC: case COND_DUPREC: return 6;
    case COND_ATTN: return 7;
    case COND_ERROR: return 8;
    case COND_LOCKED: case COND_TIMEOUT: return 9;
    case COND_EVENT: return 10;
    default: return -1;
    }
}

bool findTrapClause(bool io, const std::uint8_t* statement, int condition, int error, int& target)
{
    const std::uint8_t* p = statement;
    for (int hops = 0; hops < 4; ++hops) {
        int n = prefixCount(p);
        if (n < 0)
            return false;
        p += 2 * n;
        bool followed = false;
        while ((*p & PREFIX_MASK) != PREFIX_FINAL) {
            const int code = *p & 0x3F;
            n = prefixCount(p);
            if (n == 1) {
                const int value = read16(p);
                if (code == COND_EXIT) {
                    // The error clauses of a named EXIT line.
                    if (!validLine(t.curpcb, value)) {
                        target = -ERR_NOT_EXIT_LINE;
                        return true;
                    }
                    const std::uint8_t* code2 = t.curpcb->lineptr[value].codePointer;
                    const std::uint8_t* stmt = statementOf(code2);
                    if ((*stmt & 0x3F) != ST_EXIT) {
                        target = -ERR_NOT_EXIT_LINE;
                        return true;
                    }
                    p = stmt;
                    followed = true;
                    break;
                }
                const bool any = (code == COND_ERROR || (io && code == COND_IOERR)) && error != ERR_PAGE_OVERFLOW;
                if (code == condition || any) {
                    target = value;
                    return true;
                }
            }
            p += 2 * (n > 0 ? n : 0);
        }
        if (!followed)
            return false;
    }
    return false;
}

int findErrorHandler(int error, const std::uint8_t* statement)
{
    switch (error) {
    case ERR_CONNECTION_FAILURE: return onConditionHandler(0, 0, false);
    case ERR_ATTENTION: return onConditionHandler(7, COND_ATTN, false);
    case ERR_TRIGGER_HELP: return onConditionHandler(3, COND_HELP, false);
    case ERR_TRIGGER_FKEY: return onConditionHandler(8, 0, false);
    default: break;
    }
    const int condition = errorCondition(error);
    const bool io = ioConditionsApply(statement, condition);
    int target = 0;
    if (statement && findTrapClause(io, statement, condition, error, target))
        return target;
    return onConditionHandler(conditionSlot(condition), condition, io);
}

bool isSoflowIgnored()
{
    PCB* pc = t.curpcb;
    if (!pc)
        return t.soflowIgnored;
    const OnCondition* on = pc->onConditions;
    if (exec.soflowOption70)
        return on[0].lineIndex == ON_IGNORE;
    if (t.soflowIgnored)
        return true;
    if (exec.clauseStart) {
        const std::uint8_t* stmt = statementOf(exec.clauseStart);
        int target = 0;
        if (findTrapClause(false, stmt, COND_SOFLOW, ERR_STRING_OVERFLOW, target) && target != -ERR_NOT_EXIT_LINE)
            return target == TARGET_IGNORE;
    }
    return on[0].lineIndex == ON_IGNORE || (on[0].lineIndex == ON_SYSTEM && on[8].lineIndex == ON_IGNORE);
}

int currentStatementByte() { return exec.clauseStart ? *statementOf(exec.clauseStart) : 0; }

const std::uint8_t* skipClause(const std::uint8_t* code)
{
    CodeCursor c{code};
    c.skipClauseHeader();
    c.skipOperands();
    return c.p;
}

bool markFailedExecute(int error)
{
    FlowStackEntry* ie = t.flow.lastFlowInterrupt;
    if (!ie || ie->runStatus != RUNSTAT_EXEC || !ie->flow_pcb || error == 0)
        return false;
    PCB* pc = ie->flow_pcb;
    if (ie->clauseOffset < 0 || !validLine(pc, ie->lineIndex))
        return false;
    pc->lastError = static_cast<std::int16_t>(error < 0 ? -error : error);
    pc->pendingClause = static_cast<std::int16_t>(-ie->clauseOffset - 1);
    return true;
}

void noteErrorValue(const void* address)
{
    g_notedErrorValue = address;
    g_notedErrorClause = exec.clauseStart;
}

int lastErrorNumber() { return t.curpcb ? t.curpcb->lastError : 0; }

int lastErrorLineNumber()
{
    PCB* pc = t.curpcb;
    if (!pc || pc->errorLine < 0 || pc->errorLine >= pc->m_lineCount)
        return 0;
    return pc->lineptr[pc->errorLine].lineNumber();
}

namespace {

// Report of an unhandled error: status line fields 2 and 3, then the hook.
void reportError(Regs& r, int error)
{
    // A statement typed while a program waits at EXECUTE: command mode
    // reports its error.
    const FlowStackEntry* ie = t.flow.lastFlowInterrupt;
    if (inTransientLine(r) && ie && ie->runStatus == RUNSTAT_EXEC)
        return;
    soundConsoleAlert();
    const int number = r.pc->line(r.lineIndex).lineNumber();
    showStatusLineError(t.defaultAttributes, error);
    char where[32];
    std::snprintf(where, sizeof where, "%05i:%02i", number, 1);
    updateStatusLineField(3, t.defaultAttributes, where);
    if (exec.hooks.reportError)
        exec.hooks.reportError(error, number,
                               clauseNumberAt(r.code, r.code[-1], static_cast<int>(r.clauseStart - r.code)));
}

// The value the failing clause worked on, taken before the operand stack
// is emptied: a statement's own note, else the top operand when it is a
// variable or an element of one. Literals, temporaries, functions and
// whole arrays count as calculated.
const void* failingValue(const Regs& r)
{
    if (g_notedErrorClause) {
        const bool mine = g_notedErrorClause == r.clauseStart;
        g_notedErrorClause = nullptr;
        if (mine)
            return g_notedErrorValue;
    }
    if (t.rpn.rpnNext <= t.rpn.rpnBase)
        return nullptr;
    const RpnSlot top = t.rpn.rpnNext[-1];
    if (RpnStack::isSmall(top))
        return nullptr;
    DictEntry* e = slotEntry(top);
    if (e->isLiteral() || e->isFunction() || e->dimensions() != 0)
        return nullptr;
    const char* p = static_cast<const char*>(e->valuePointer());
    if (p == nullptr || (p >= t.work.area && p <= t.work.end))
        return nullptr;
    return p;
}

void recordError(Regs& r, int error)
{
    setErrorAddress(r.errorValue);
    r.pc->lastError = static_cast<std::int16_t>(error);
    r.pc->errorOffset = static_cast<std::int16_t>(r.clauseStart - r.code);
    r.pc->errorLine = static_cast<std::int16_t>(r.lineIndex);
}

} // namespace

namespace execdetail {

bool pageOverflowIgnored(Regs& r, int error)
{
    if (error != ERR_PAGE_OVERFLOW || inTransientLine(r))
        return false;
    if (handlerAt(failedClause(r.clauseStart), error) != TARGET_IGNORE)
        return false;
    g_notedErrorClause = nullptr; // as the error step leaves it
    return true;
}

// The error step: where execution goes after a clause failed with error.
Flow handleError(Regs& r, int error)
{
    r.errorValue = failingValue(r);
    t.rpn.rpnNext = t.rpn.rpnBase;
    if (error < 0)
        error = -error;
    r.stopOffset = static_cast<int>(r.clauseStart - r.code);
    if (error == ERR_INPUT_DURING_SLEEP || error == ERR_INPUT_DURING_FIELDS) {
        // The statement saw a key while it waited: act on it here. Without a
        // handler a field input runs again and a wait is stepped over.
        const std::uint8_t* resume = error == ERR_INPUT_DURING_FIELDS ? r.clauseStart : skipClause(r.clauseStart);
        // Field input has already read its key; only a waiting statement's
        // key is still in the terminal's queue.
        const bool queued = error == ERR_INPUT_DURING_SLEEP;
        const int raised =
            exec.pendingKey >= 0 ? dispatchKey(r, exec.pendingKey, static_cast<int>(resume - r.code), queued) : 0;
        if (raised == -1)
            return F_LINE;
        if (raised > 0)
            return handleError(r, raised);
        r.cursor = resume;
        return F_CURSOR;
    }
    if (inTransientLine(r)) {
        recordError(r, error);
        setStatus(RUNSTAT_ERROR);
        reportError(r, error);
        r.stopStatus = RUNSTAT_ERROR;
        r.pushInterrupt = false;
        return F_STOP;
    }
    if (error == ERR_DEBUGGER_BREAK) {
        r.stopStatus = RUNSTAT_ATTN;
        return F_STOP;
    }
    if (error == ERR_CONNECTION_FAILURE) {
        // Each function on the call stack gets one chance to handle it.
        if (exec.connectionFailureDepth < 0) {
            exec.connectionFailureDepth = static_cast<int>(t.flow.depth());
        } else {
            if (--exec.connectionFailureDepth < 0) {
                logMessage(0, "All functions on the call stack have processed the connection failure error.  Exiting.");
                exitNormally(-1);
                r.stopStatus = RUNSTAT_ERROR;
                r.pushInterrupt = false;
                return F_STOP;
            }
            FlowResume out;
            unwindFlowStack(POP_DISCARD, exec.connectionFailureDepth, out);
            loadProgram(r);
            if (out.pcb && validLine(r, out.lineIndex)) {
                r.lineIndex = out.lineIndex;
                r.code = r.pc->line(r.lineIndex).codePointer;
                r.nextLine = r.pc->line(r.lineIndex).nextLine;
                r.clauseStart = r.code + out.clauseOffset;
                r.stopOffset = out.clauseOffset;
            }
        }
    }
    if (error == ERR_INVALID_RPN_ENTRIES || error == ERR_FUNCTION_ERROR || error == ERR_BAD_ON_CONDITION ||
        error == ERR_CORRUPT_PROGRAM_FILE) {
        recordError(r, error);
        reportError(r, error);
        r.stopStatus = RUNSTAT_SYSERR;
        return F_STOP;
    }
    if (error == ERR_TRIGGER_HELP)
        error = ERR_HELP_KEY;
    FailedClause& clause = failedClause(r.clauseStart);
    int target = handlerAt(clause, error == ERR_HELP_KEY ? ERR_TRIGGER_HELP : error);
    if (target == -ERR_NOT_EXIT_LINE) {
        error = ERR_NOT_EXIT_LINE;
        target = TARGET_SYSTEM;
    }
    if (error == ERR_ATTENTION && target == TARGET_SYSTEM) {
        r.stopStatus = RUNSTAT_ATTN;
        return F_STOP;
    }
    if (target == TARGET_IGNORE) {
        r.cursor = clause.end;
        return F_CURSOR;
    }
    if (error != 4273)
        recordError(r, error);
    const int line = target & 0xFFFF;
    if (target < 0 || !validLine(r, line)) {
        setStatus(RUNSTAT_PAUSE);
        setStatus(RUNSTAT_ERROR);
        reportError(r, error);
        r.stopStatus = RUNSTAT_ERROR;
        if (error == ERR_FLOW_STACK_FULL)
            r.pushInterrupt = false;
        return F_STOP;
    }
    if ((target >> 16) & 0xFF) {
        const int offset = static_cast<int>(r.clauseStart - r.code);
        int err = pushReturnPoint(r.lineIndex, offset, offset, true);
        if (err) {
            recordError(r, err);
            setStatus(RUNSTAT_ERROR);
            reportError(r, err);
            r.stopStatus = RUNSTAT_ERROR;
            r.pushInterrupt = false;
            return F_STOP;
        }
        ++exec.blockDepth;
    }
    r.targetLine = line;
    r.targetOffset = 0;
    return F_LINE;
}

// A key found by the poll: 0 nothing to do, else an error for the error
// step or -1 when execution moves to a handler line (r.target*). A queued
// key is taken from the terminal's type-ahead once a handler wants it.
int dispatchKey(Regs& r, int key, int resumeOffset, bool queued)
{
    if (key == 1) {
        if (r.pc->onConditions[7].lineIndex == ON_IGNORE)
            return 0;
        return ERR_ATTENTION;
    }
    if (key == 25)
        return ERR_TRIGGER_HELP;
    if (key == 4097)
        return ERR_DEBUGGER_BREAK;
    if ((key & 0xFF) != 0)
        return 0;
    const int number = key > 2559999 ? 0 : key / 256;
    auto it = r.pc->fkeyHandlers.find(number);
    if (it == r.pc->fkeyHandlers.end())
        return 0;
    exec.lastFunctionKey = number;
    if (queued)
        takeFunctionKey(key);
    const int target = static_cast<std::int16_t>(it->second & 0xFFFF);
    if (target == TARGET_SYSTEM)
        return ERR_TRIGGER_FKEY;
    if (target == TARGET_IGNORE || !validLine(r, target))
        return 0;
    if ((it->second >> 16) & 0xFF) {
        int err = pushReturnPoint(r.lineIndex, resumeOffset, resumeOffset, true);
        if (err)
            return err;
        ++exec.blockDepth;
    }
    r.targetLine = target;
    r.targetOffset = 0;
    return -1;
}

} // namespace execdetail

namespace {

constexpr int MAT_PREFIX = 4; // "MAT "

} // namespace

std::string errorVariableName()
{
    PCB* pc = t.curpcb;
    if (!pc || lastErrorNumber() == 0)
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(errorAddress());
    for (int n = DICTIONARY_OFFSET; at && n < DICTIONARY_OFFSET + pc->dictcnt; ++n) {
        if (!pc->dictEntryPointer.contains(n) || !pc->dictNamePointer.contains(n))
            continue;
        DictEntry* e = pc->dictEntryPointer[n];
        const unsigned char* name = pc->dictNamePointer[n];
        if (!e || !name || name[0] == 0)
            continue;
        Storage st = e->getStorage();
        const auto base = reinterpret_cast<std::uintptr_t>(st.data);
        if (!st.data || st.elementSize <= 0 || at < base)
            continue;
        const auto offset = static_cast<std::int64_t>(at - base);
        if (offset >= st.elementSize * st.elementCount || offset % st.elementSize != 0)
            continue;
        std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
        const int dims = e->dimensions();
        if (dims == 0)
            return text;
        if (text.size() > MAT_PREFIX && text.compare(0, MAT_PREFIX, "MAT ") == 0)
            text.erase(0, MAT_PREFIX);
        // Row-major storage: the last subscript varies fastest.
        std::int64_t index = offset / st.elementSize;
        std::int64_t subscripts[MAX_ARRAY_DIMENSIONS] = {};
        for (int d = dims - 1; d >= 0; --d) {
            const std::int64_t size = e->curDims[d] > 0 ? e->curDims[d] : 1;
            subscripts[d] = index % size;
            index /= size;
        }
        text.push_back('(');
        for (int d = 0; d < dims; ++d) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%lld,", static_cast<long long>(subscripts[d] + t.arrayBase));
            text += buf;
        }
        text.back() = ')';
        return text;
    }
    return "*CALCULATED";
}

} // namespace zq
