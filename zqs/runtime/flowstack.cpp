#include "zqs/runtime/flowstack.h"

#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zq {

namespace {
constexpr int JUMP_CLAUSE_BYTES = 5;
// Words a call keeps on the RPN stack besides two per parameter.
constexpr int CALL_SAVED_WORDS = 4;

[[gnu::always_inline]] inline int operandCount(const unsigned char*& p, const unsigned char* end)
{
    if (p >= end)
        return -2;
    const unsigned char b = *p++;
    switch (b >> 6) {
    case 0: return 0;
    case 2: return 1;
    case 3:
        if (p >= end)
            return -2;
        return *p++ & 0x3F;
    default: return -1;
    }
}

int readOperand(const unsigned char*& p) // 16-bit little-endian, unsigned
{
    int v = p[0] | (p[1] << 8);
    p += 2;
    return v;
}

bool entryInRange(const PCB& pc, int dictNumber)
{
    return dictNumber >= DICTIONARY_OFFSET && dictNumber - DICTIONARY_OFFSET < pc.dictcnt &&
           pc.dictEntryPointer.contains(dictNumber);
}

// A fresh work-stack entry, zeroed with plain stores, header as the work
// stack's own temporaries have it; null when the work stack is full.
[[gnu::always_inline]] inline DictEntry* carveEntry()
{
    char* p = t.work.reserve(sizeof(DictEntry));
    if (!p)
        return nullptr;
    // Sixteen bytes a store; a library call or string store costs more
    // than the whole entry.
    using Wide = std::uint64_t __attribute__((vector_size(16)));
    constexpr Wide zero = {0, 0};
    static_assert(sizeof(DictEntry) % 8 == 0);
    std::size_t i = 0;
    for (; i + sizeof zero <= sizeof(DictEntry); i += sizeof zero)
        std::memcpy(p + i, &zero, sizeof zero);
    if (i < sizeof(DictEntry))
        std::memset(p + i, 0, 8);
    auto* e = reinterpret_cast<DictEntry*>(p);
    e->m_stackDict = 1;
    e->link = LINK_UNRESOLVED;
    return e;
}

// A scalar numeric parameter holding v.
[[gnu::always_inline]] inline DictEntry* newNumberParameter(double v)
{
    DictEntry* temp = carveEntry();
    if (!temp)
        return nullptr;
    temp->type = TYPE_FIXED | TYPE_HEAP;
    temp->data = &temp->number;
    temp->number = v;
    return temp;
}

// A temporary holding a copy of a value, 0 or the empty string (src null),
// shaped for a scalar parameter.
DictEntry* newParameterTemp(bool isString, int maxLen, DictEntry* src, int& err)
{
    if (!isString) {
        // numberOf: a function between calls passed by damaged code reads as 0.
        DictEntry* temp = newNumberParameter(src ? numberOf(src) : 0.0);
        if (!temp)
            err = ERR_WORK_STACK_FULL;
        return temp;
    }
    DictEntry* temp = carveEntry();
    if (!temp) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    if (maxLen < 0)
        maxLen = 0;
    temp->type = TYPE_FIXED | TYPE_HEAP | TYPE_STRING;
    temp->declMaxLen = temp->curMaxLen = maxLen;
    char* space = t.work.reserve(static_cast<std::int64_t>(maxLen) + 4);
    if (!space) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    auto* cs = reinterpret_cast<CountedString*>(space);
    cs->length = 0;
    temp->data = cs;
    // A function between calls (damaged code passing one) has no string.
    if (const CountedString* from = src ? src->stringValue() : nullptr) {
        std::int32_t n = from->length;
        if (n > maxLen) {
            if (!t.soflowIgnored) {
                err = ERR_STRING_OVERFLOW;
                return nullptr;
            }
            n = maxLen;
        }
        std::memcpy(cs->bytes(), from->bytes(), static_cast<std::size_t>(n));
        cs->length = n;
    }
    return temp;
}

// An array argument passed by value: a view on the caller's storage.
DictEntry* newArrayView(DictEntry* src, int& err)
{
    char* p = t.work.reserve(sizeof(DictEntry));
    if (!p) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    auto* temp = reinterpret_cast<DictEntry*>(p);
    std::memcpy(temp, src, sizeof(DictEntry));
    temp->type = static_cast<std::uint8_t>(src->type | TYPE_HEAP | TYPE_FIXED);
    temp->type &= static_cast<std::uint8_t>(~TYPE_LITERAL);
    temp->m_stackDict = 1;
    temp->data = src->valuePointer();
    return temp;
}

RpnSlot packEntry(DictEntry* e) { return reinterpret_cast<RpnSlot>(e) | (e->m_stackDict ? 1 : 0); }
DictEntry* unpackEntry(RpnSlot s, bool& stackDict)
{
    stackDict = (s & 1) != 0;
    return reinterpret_cast<DictEntry*>(s & ~RpnSlot(1));
}
} // namespace

std::mutex& flowStackMutex()
{
    static std::mutex m;
    return m;
}

std::atomic<bool> flowProfilerActiveFlag{false};

void setFlowProfilerActive(bool on)
{
    flowProfilerActiveFlag.store(on, std::memory_order_seq_cst);
}

namespace {
[[gnu::noinline, gnu::cold]] void moveFlowNextLocked(FlowStackEntry* to)
{
    std::lock_guard<std::mutex> lock(flowStackMutex());
    t.flow.flowStackNext = to;
}

// Every move of flowStackNext goes through here (see flowProfilerActive).
[[gnu::always_inline]] inline void moveFlowNext(FlowStackEntry* to)
{
    if (flowProfilerActive()) [[unlikely]]
        moveFlowNextLocked(to);
    else
        t.flow.flowStackNext = to;
}

[[gnu::always_inline]] inline FlowStackEntry* freeFlowEntry()
{
    FlowStackEntry* e = t.flow.flowStackNext;
    if (!e || e >= t.flow.end) [[unlikely]]
        return nullptr;
    return e;
}
} // namespace

FlowStackEntry* nextFlowEntry()
{
    return freeFlowEntry();
}

int pushFilledEntry()
{
    FlowStackEntry* e = freeFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    moveFlowNext(e + 1);
    return 0;
}

int pushReturnPoint(int lineIndex, int clauseOffset, int resumeOffset, bool errorReturn)
{
    FlowStackEntry* e = freeFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    // The fields readers of any entry look at (the position, the programs);
    // the saved stacks and the interrupt status are read for kinds 2 and 3
    // only, which write them.
    e->kind = FLOW_RETURN;
    e->flow_pcb = t.curpcb;
    e->callee = nullptr;
    e->fileChain = t.currentChain;
    e->lineIndex = static_cast<std::int16_t>(lineIndex);
    e->clauseOffset = static_cast<std::int16_t>(clauseOffset);
    e->resumeOffset = static_cast<std::int16_t>(resumeOffset);
    e->function = 0;
    e->paramCount = 0;
    e->errorReturn = errorReturn ? 1 : 0;
    e->linkSlot = -1;
    moveFlowNext(e + 1);
    return 0;
}

void setLastFlowInterrupt(FlowStackEntry* e)
{
    t.flow.lastFlowInterrupt = e;
    if (t.hooks.interruptChanged)
        t.hooks.interruptChanged();
}

int pushInterruptEntry()
{
    FlowStackEntry* e = nextFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    e->kind = FLOW_INTERRUPT;
    setLastFlowInterrupt(e);
    return pushFilledEntry();
}

namespace {
// Whether n bytes at a and b are equal.
bool sameCode(const unsigned char* a, const unsigned char* b, int n)
{
    if (n < 8)
        return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
    return sameWords(a, b, n);
}

// Decodes a DEF line: a jump clause, then a clause with two operands
// (distance to the statement byte, the function's entry), the DEF statement
// and its parameter groups. params holds room for one entry per code byte.
// 0 or an error number.
[[gnu::noinline]] int decodeDefLine(const unsigned char* code, const unsigned char* codeEnd, int& resultDict,
                  DefParam* params, int& paramCount, int& clauseEnd)
{
    paramCount = 0;
    clauseEnd = 0;
    if (codeEnd - code < JUMP_CLAUSE_BYTES + 5 || code[JUMP_CLAUSE_BYTES] != 2)
        return ERR_DEF_LAYOUT;
    const unsigned char* op = code + JUMP_CLAUSE_BYTES + 1;
    const unsigned char* p = op;
    const int distance = readOperand(p);
    resultDict = readOperand(p);
    const unsigned char* stmt = op + distance;
    if (distance < 5 || stmt >= codeEnd || (*stmt & 0x3F) != STMT_DEF)
        return ERR_DEF_STATEMENT;

    p = stmt;
    int n = operandCount(p, codeEnd);
    if (n == -2 || codeEnd - p < 2 * std::max(n, 0))
        return ERR_DEF_STACKING;
    if (n > 0)
        p += 2 * n;  // the statement byte's own operands carry no parameters
    bool optional = false;
    while (n != -1) {
        if (p >= codeEnd)
            return ERR_DEF_STACKING;
        const int code6 = *p & 0x3F;
        n = operandCount(p, codeEnd);
        if (n == -2 || codeEnd - p < 2 * std::max(n, 0))
            return ERR_DEF_STACKING;
        if (code6 == DEF_GROUP_OPTIONAL) {
            optional = true;
            if (n > 0)
                p += 2 * n;
            continue;
        }
        if (n == -1) {
            clauseEnd = static_cast<int>(p - code);
            break;  // the final byte
        }
        if (code6 == DEF_GROUP_LIBRARY && n == 0 && paramCount == 0 && !optional)
            continue;  // DEF LIBRARY's mark

        if (code6 != DEF_GROUP_BY_REFERENCE && code6 != DEF_GROUP_BY_VALUE)
            return ERR_DEF_STACKING;
        const bool byValue = code6 == DEF_GROUP_BY_VALUE;
        const int step = byValue ? 2 : 1;
        if (n % step != 0)
            return ERR_DEF_STACKING;
        for (int k = 0; k < n; k += step) {
            DefParam& d = params[paramCount++];
            d.dict = readOperand(p);
            d.maxLen = byValue ? readOperand(p) : 0;
            d.byValue = byValue ? 1 : 0;
            d.optional = optional ? 1 : 0;
        }
    }
    return 0;
}
} // namespace

namespace {
// The program and DEF line of a library function, found once per link
// (loading the library first when it never ran). The line or a negative
// error.
[[gnu::noinline]] int libraryDefLine(PCB* caller, const DictEntry* fn, int funcDict, PCB*& target, int& linkSlot)
{
    linkSlot = fn->link - LINK_LIBRARY;
    if (caller->links.empty())
        return -ERR_NO_LIBRARIES;
    if (linkSlot >= static_cast<int>(caller->links.size()) || !caller->links[linkSlot].target)
        return -ERR_LIBRARY_MISSING;
    target = caller->links[linkSlot].target;
    if (caller->links[linkSlot].defLine >= 0)
        return caller->links[linkSlot].defLine;
    if (!target->started() && t.hooks.loadLibrary) {
        int e = t.hooks.loadLibrary(*target);
        if (e < 0)
            return e;
        if (e > 0)
            return -e;
    }
    const unsigned char* name = caller->dictNamePointer[funcDict];
    int found = (t.hooks.findFunctionDef && name) ? t.hooks.findFunctionDef(*target, name) : -ERR_FUNCTION_NOT_FOUND;
    if (found < 0)
        return found;
    // The hooks may have added links: look the slot up again.
    if (linkSlot >= static_cast<int>(caller->links.size()) || caller->links[linkSlot].target != target)
        return -ERR_LIBRARY_MISSING;
    caller->links[linkSlot].defLine = found;
    return found;
}
} // namespace

namespace {
// A binding failed: puts back the parameter slots saved below w, then the
// arguments, and frees the work space taken. Returns -err.
[[gnu::noinline]] int undoBinding(PCB* target, RpnSlot* callStart, RpnSlot* w, const RpnSlot* args, int argCount,
                                  char* workStart, int err)
{
    while (w > callStart) {
        w -= 2;
        target->dictEntryPointer[static_cast<int>(w[1])] = reinterpret_cast<DictEntry*>(w[0]);
    }
    for (int i = 0; i < argCount; ++i)
        callStart[i] = args[i];
    t.rpn.rpnNext = callStart + argCount;
    t.work.next = workStart;
    return -err;
}

// What a parameter's slot takes: the entry, or null and the error.
struct Bound {
    DictEntry* entry;
    int err;
};

// Binds a parameter other than a number by value: by reference, a string
// or array by value, or an absent optional one.
[[gnu::noinline]] Bound bindOtherParameter(const DefParam& dp, DictEntry* param, DictEntry* arg)
{
    int err = 0;
    DictEntry* bound = nullptr;
    if (arg && !dp.byValue) {
        if (arg->isLiteral())
            err = ERR_LITERAL_BY_REFERENCE;
        else if (arg->isString() != param->isString())
            err = ERR_PARAMETER_TYPE;
        else
            bound = arg;
        return {bound, err};
    }
    const int maxLen = dp.maxLen > 0 ? dp.maxLen : param->declMaxLen;
    if (!arg)
        bound = newParameterTemp(param->isString(), maxLen, nullptr, err);
    else if (arg->isString() != param->isString() || arg->dimensions() != param->dimensions())
        err = ERR_PARAMETER_TYPE;
    else if (arg->dimensions())
        bound = newArrayView(arg, err);
    else
        bound = newParameterTemp(arg->isString(), maxLen, arg, err);
    return {bound, err};
}

// makeCurrentProgram, skipped when it would change nothing (a GOSUB or a
// function in the same program).
[[gnu::always_inline]] inline void enterProgram(PCB* pc)
{
    if (pc != t.curpcb || t.arrayBase != pc->arrayBase)
        makeCurrentProgram(pc);
}

// Where the caller resumes; push says whether the entry goes on the stack
// at once (enterFunction) or is left at flowStackNext for the executor.
struct CallPosition {
    int lineIndex;
    int clauseOffset;
    int resumeOffset;
    bool push;
};

// The layout of the DEF line defLine (a valid line of target), decoded once
// while its code stays the same: params points into the program's cache,
// or into decoded for a line too long to keep.
[[gnu::always_inline]] inline int defLayout(PCB& target, int defLine, DefParam* decoded, int& resultDict,
                                            const DefParam*& params, int& paramCount, int& clauseEnd)
{
    const unsigned char* code = target.lineptr[defLine].codePointer;
    const int codeLength = code[-1];
    DefLayoutCache& cached = target.defLayouts[defLine & (DEF_CACHE_SLOTS - 1)];
    params = cached.params;
    paramCount = cached.paramCount;
    resultDict = cached.resultDict;
    clauseEnd = cached.clauseEnd;
    if (cached.defLine != defLine || cached.codeLength != codeLength ||
        !sameCode(cached.code, code, codeLength)) [[unlikely]] {
        if (int err = decodeDefLine(code, code + codeLength, resultDict, decoded, paramCount, clauseEnd))
            return err;
        params = decoded;
        if (codeLength <= DEF_CACHE_CODE && paramCount <= DEF_CACHE_PARAMS) {
            cached.defLine = defLine;
            cached.codeLength = static_cast<std::uint8_t>(codeLength);
            std::memcpy(cached.code, code, static_cast<std::size_t>(codeLength));
            cached.resultDict = resultDict;
            cached.paramCount = paramCount;
            cached.clauseEnd = static_cast<std::uint8_t>(clauseEnd);
            std::copy(decoded, decoded + paramCount, cached.params);
            params = cached.params;
        }
    }
    return 0;
}

[[gnu::always_inline]] inline int bindCall(int& argCount, int funcDict, const CallPosition& at)
{
    PCB* const caller = t.curpcb;
    if (!caller)
        return -ERR_INVALID_FUNCTION;
    FlowStackEntry* const e = freeFlowEntry();
    if (!e)
        return -ERR_FLOW_STACK_FULL;
    if (argCount < 0 || t.rpn.depth() < argCount)
        return -ERR_RPN_STACK_EMPTY;
    if (!entryInRange(*caller, funcDict))
        return -ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* fn = caller->dictEntryPointer[funcDict];
    if (!fn || !fn->isFunction())
        return -ERR_INVALID_FUNCTION;
    if (fn->link < 0)
        return -ERR_FUNCTION_NOT_ASSIGNED;

    // Find the program and line of the DEF.
    PCB* target = caller;
    int defLine = fn->link;
    int linkSlot = -1;
    if (fn->link >= LINK_LIBRARY) [[unlikely]] {
        defLine = libraryDefLine(caller, fn, funcDict, target, linkSlot);
        if (defLine < 0)
            return defLine;
    }
    if (defLine >= target->m_lineCount || !target->lineptr[defLine].codePointer)
        return -ERR_LIBRARY_MISSING;

    DefParam decoded[256]; // a parameter takes at least one code byte
    const DefParam* params = nullptr;
    int paramCount = 0;
    int resultDict = 0;
    int clauseEnd = 0;
    if (int err = defLayout(*target, defLine, decoded, resultDict, params, paramCount, clauseEnd))
        return -err;
    // The callee's entries and how many of them the checks admit.
    int cellLimit = std::min(target->dictcnt, target->dictEntryPointer.size());
    if (cellLimit < 0 || !target->dictEntryPointer.allocated())
        cellLimit = 0;
    DictEntry** const cells = cellLimit ? &target->dictEntryPointer[DICTIONARY_OFFSET] : nullptr;
    const auto cellCount = static_cast<unsigned>(cellLimit);
    const auto resultCell = static_cast<unsigned>(resultDict - DICTIONARY_OFFSET);
    DictEntry* const result = resultCell < cellCount ? cells[resultCell] : nullptr;
    if (!result)
        return -ERR_CORRUPT_PROGRAM_FILE;

    // Arguments, bottom first.
    // Copied aside because the saved parameter slots overwrite them (a
    // single argument is read before its slot is written); most calls fit
    // the local buffer and allocate nothing.
    constexpr int LOCAL_ARGS = 16;
    RpnSlot localArgs[LOCAL_ARGS];
    std::unique_ptr<RpnSlot[]> heapArgs;
    RpnSlot* args = localArgs;
    const int given = argCount;
    RpnSlot* const callStart = t.rpn.rpnNext - given;
    if (given == 1) [[likely]] {
        localArgs[0] = callStart[0];
    } else {
        if (given > LOCAL_ARGS) {
            heapArgs.reset(new RpnSlot[static_cast<std::size_t>(given)]);
            args = heapArgs.get();
        }
        for (int i = 0; i < given; ++i)
            args[i] = callStart[i];
    }
    char* const workStart = t.work.next;
    if (t.rpn.end - callStart < 2 * static_cast<std::int64_t>(given) + CALL_SPARE_SLOTS)
        return -ERR_RPN_STACK_FULL;

    // What the entry keeps of the caller, written now so that little stays
    // live through the binding; nobody reads the entry before it is pushed.
    // The interrupt fields are read for kind 3 only.
    e->kind = FLOW_CALL;
    e->flow_pcb = caller;
    e->callee = target;
    e->fileChain = t.currentChain;
    e->lineIndex = static_cast<std::int16_t>(at.lineIndex);
    e->clauseOffset = static_cast<std::int16_t>(at.clauseOffset);
    e->resumeOffset = static_cast<std::int16_t>(at.resumeOffset);
    e->function = static_cast<std::int16_t>(funcDict);
    e->paramCount = paramCount;
    e->errorReturn = 0;
    e->linkSlot = static_cast<std::int16_t>(linkSlot);
    e->savedForBase = t.forStack.base;
    e->savedForTop = t.forStack.top;
    e->savedWorkBase = t.work.base;
    e->savedRpnBase = t.rpn.rpnBase;

    // Parameter k takes argument k; a parameter past the arguments or a
    // small slot has none.
    RpnSlot* w = callStart; // the saved words go here
    int err = 0;
    for (int k = 0; k < paramCount; ++k) {
        const DefParam& dp = params[k];
        const int paramDict = dp.dict;
        const unsigned cell = static_cast<unsigned>(paramDict - DICTIONARY_OFFSET);
        DictEntry* const param = cell < cellCount ? cells[cell] : nullptr;
        if (!param) {
            err = ERR_CORRUPT_PROGRAM_FILE;
            break;
        }
        DictEntry* arg = nullptr;
        if (k < given && !RpnStack::isSmall(args[k]))
            arg = reinterpret_cast<DictEntry*>(args[k]);
        if (!arg && !dp.optional) {
            err = ERR_PARAMETER_COUNT;
            break;
        }
        // Save the slot (entry, number) before changing it.
        w[0] = reinterpret_cast<RpnSlot>(param);
        w[1] = static_cast<RpnSlot>(paramDict);
        w += 2;
        DictEntry* bound;
        if (arg && dp.byValue && ((arg->type | param->type) & (TYPE_STRING | TYPE_DIMS)) == 0) [[likely]] {
            // The usual case: a number by value.
            bound = newNumberParameter(numberOf(arg));
            if (!bound) {
                err = ERR_WORK_STACK_FULL;
                break;
            }
        } else {
            const Bound b = bindOtherParameter(dp, param, arg);
            bound = b.entry;
            if (!bound) {
                err = b.err;
                break;
            }
        }
        cells[cell] = bound;
    }
    if (!err && paramCount < given)
        err = ERR_PARAMETER_COUNT;

    // The result slot, shared by the DEF's result variable and the entry
    // the caller reads.
    const std::int64_t resultBytes = result->elementSize();
    char* slot = err ? nullptr : t.work.reserve(resultBytes);
    if (!slot) [[unlikely]]
        return undoBinding(target, callStart, w, args, given, workStart, err ? err : ERR_WORK_STACK_FULL);
    if (resultBytes == sizeof(double))
        storeNumberAt(slot, 0.0); // the usual numeric result, no library call
    else
        std::memset(slot, 0, static_cast<std::size_t>(resultBytes));
    w[0] = reinterpret_cast<RpnSlot>(result->data);
    w[1] = packEntry(result);
    result->data = slot;
    result->m_stackDict = 1;
    w[2] = reinterpret_cast<RpnSlot>(fn->data);
    w[3] = packEntry(fn);
    fn->data = slot;
    fn->m_stackDict = 1;
    w += CALL_SAVED_WORDS;
    t.rpn.rpnNext = w;
    e->savedWorkNext = t.work.next;
    e->callRpnNext = w;

    t.forStack.base = t.forStack.top;
    t.work.base = t.work.next;
    t.rpn.rpnBase = w;
    enterProgram(target);
    ++target->activeCalls;
    if (at.push)
        moveFlowNext(e + 1);
    if ((target->flags[2] & PCB2_OWN_CHAIN) && t.hooks.chainForProgram) [[unlikely]] {
        FileChain* chain = t.hooks.chainForProgram(*target);
        if (chain && chain != t.currentChain) {
            t.currentChain = chain;
            if (t.hooks.fileChainSwitched)
                t.hooks.fileChainSwitched(chain);
        }
    }
    argCount = paramCount; // every parameter was bound
    return defLine;
}
} // namespace

int bindFunctionCall(int& argCount, int funcDict)
{
    return bindCall(argCount, funcDict, CallPosition{0, 0, 0, false});
}

int enterFunction(int& argCount, int funcDict, int lineIndex, int clauseOffset, int resumeOffset)
{
    return bindCall(argCount, funcDict, CallPosition{lineIndex, clauseOffset, resumeOffset, true});
}

bool functionLayout(PCB& pc, int defLine, int& resultDict, const DefParam*& params, int& paramCount,
                    int& clauseEnd)
{
    if (defLine < 0 || defLine >= pc.m_lineCount || !pc.lineptr || !pc.lineptr[defLine].codePointer)
        return false;
    static thread_local DefParam decoded[256];
    if (defLayout(pc, defLine, decoded, resultDict, params, paramCount, clauseEnd) != 0)
        return false;
    return params != decoded; // only a layout the cache keeps outlives this call
}

namespace {
// The value a returning function leaves for its caller: a temporary on the
// slot its result variable used.
int pushCallValue(const DictEntry* result, char* slot)
{
    DictEntry* value = carveEntry();
    if (!value)
        return ERR_WORK_STACK_FULL;
    const bool isString = result->isString();
    value->type = static_cast<std::uint8_t>((isString ? TYPE_STRING : 0) | TYPE_HEAP | TYPE_FIXED);
    value->curMaxLen = value->declMaxLen = isString ? result->curMaxLen : 0;
    value->data = slot;
    if (t.rpn.rpnNext >= t.rpn.end)
        return ERR_RPN_STACK_FULL;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(value);
    return 0;
}

// Undoes what bindFunctionCall changed; pushes the value in modes 0 and 3.
// The entry is no longer on the stack: everything is read from it before
// any code that could push runs (releasing the library).
[[gnu::always_inline]] inline int returnFromCall(const FlowStackEntry& e, int mode)
{
    PCB* const callee = e.callee;
    PCB* const caller = e.flow_pcb;
    const int linkSlot = e.linkSlot;
    RpnSlot* w = e.callRpnNext;
    bool stackDict = false;
    DictEntry* fn = unpackEntry(w[-1], stackDict);
    char* slot = static_cast<char*>(fn->data);
    fn->data = reinterpret_cast<void*>(w[-2]);
    fn->m_stackDict = stackDict ? 1 : 0;
    DictEntry* result = unpackEntry(w[-3], stackDict);
    result->data = reinterpret_cast<void*>(w[-4]);
    result->m_stackDict = stackDict ? 1 : 0;
    w -= CALL_SAVED_WORDS;
    // Last saved first, so a parameter named twice gets its own entry back.
    for (int i = 0; i < e.paramCount; ++i) {
        w -= 2;
        if (callee)
            callee->dictEntryPointer[static_cast<int>(w[1])] = reinterpret_cast<DictEntry*>(w[0]);
    }
    t.rpn.rpnNext = w;
    t.rpn.rpnBase = e.savedRpnBase;
    t.work.base = e.savedWorkBase;
    t.work.next = e.savedWorkNext;
    t.forStack.base = e.savedForBase;
    t.forStack.top = e.savedForTop;

    int err = 0;
    if (mode == POP_PUSH_VALUE || mode == POP_RESUME_INTERRUPT)
        err = pushCallValue(result, slot);
    if (callee) {
        --callee->activeCalls;
        if (linkSlot >= 0 && (callee->flags[2] & PCB2_RELEASE_IDLE) && caller &&
            linkSlot < static_cast<int>(caller->links.size())) {
            caller->links[linkSlot].defLine = -1;
            callee->releaseWhenIdle();
        }
    }
    return err;
}

[[gnu::noinline]] void popInterruptEntry(std::int32_t savedScreen)
{
    FlowStackEntry* previous = nullptr;
    for (FlowStackEntry* f = t.flow.flowStackNext; f > t.flow.flowStackBase;) {
        --f;
        if (f->kind == FLOW_INTERRUPT) {
            previous = f;
            break;
        }
    }
    setLastFlowInterrupt(previous);
    if (savedScreen && t.hooks.deleteSavedScreen)
        t.hooks.deleteSavedScreen(savedScreen);
}
} // namespace

namespace {
// The rest of a pop for an interrupt entry (or one of no known kind).
[[gnu::noinline]] int popOtherEntry(FlowStackEntry* e)
{
    PCB* const pcb = e->flow_pcb;
    if (e->kind == FLOW_INTERRUPT)
        popInterruptEntry(e->savedScreen);
    if (pcb)
        enterProgram(pcb);
    return 0;
}
} // namespace

const FlowStackEntry* popReturnPoint()
{
    FlowStackEntry* e = t.flow.flowStackNext;
    if (!e || e <= t.flow.flowStackBase || e[-1].kind != FLOW_RETURN)
        return nullptr;
    --e;
    moveFlowNext(e);
    if (e->flow_pcb)
        enterProgram(e->flow_pcb);
    return e;
}

int popFlowEntry(int mode, FlowResume& out)
{
    FlowStackEntry* e = t.flow.flowStackNext;
    if (!e || e <= t.flow.flowStackBase) [[unlikely]] {
        out = FlowResume{};
        return ERR_UNBALANCED;
    }
    --e;
    moveFlowNext(e);
    // The entry is free for the next push from here on: what the caller
    // needs is taken before any other code runs.
    const int kind = e->kind;
    PCB* const pcb = e->flow_pcb;
    const int lineIndex = e->lineIndex;
    out.pcb = pcb;
    out.kind = kind;
    out.lineIndex = lineIndex;
    out.clauseOffset = e->clauseOffset;
    out.resumeOffset = e->resumeOffset;
    out.errorReturn = (kind == FLOW_RETURN) & (e->errorReturn != 0);
    out.nextLineIndex = NEXT_END;
    if (pcb && static_cast<unsigned>(lineIndex) < static_cast<unsigned>(pcb->m_lineCount) && pcb->lineptr)
        out.nextLineIndex = pcb->lineptr[lineIndex].nextLine;

    if (kind == FLOW_RETURN) {
        if (pcb)
            enterProgram(pcb);
        return 0;
    }
    if (kind != FLOW_CALL)
        return popOtherEntry(e);
    FileChain* const chain = e->fileChain;
    const int err = returnFromCall(*e, mode);
    if (pcb)
        enterProgram(pcb);
    if (chain != t.currentChain) [[unlikely]] {
        t.currentChain = chain;
        if (t.hooks.fileChainSwitched)
            t.hooks.fileChainSwitched(chain);
    }
    return err;
}

int unwindFlowStack(int mode, int depth, FlowResume& out)
{
    out = FlowResume{};
    int result = 0;
    while (t.flow.flowStackNext && t.flow.depth() > depth) {
        t.rpn.rpnNext = t.rpn.rpnBase;
        int e = popFlowEntry(mode, out);
        if (e && !result)
            result = e;
    }
    return result;
}

int pushForEntry(DictEntry* control, double step, double limit)
{
    if (!t.forStack.top || t.forStack.top >= t.forStack.end)
        return ERR_FOR_STACK_FULL;
    ForEntry* f = t.forStack.top++;
    f->control = control;
    f->step = step;
    f->limit = limit;
    f->direction = step >= 0 ? 1 : 0;
    return 0;
}

} // namespace zq
