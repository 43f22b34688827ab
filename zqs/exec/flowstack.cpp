/*
 * Keeps the flow stack, whose entries say where a program goes on after a return point, an
 * interrupt or a function call, and the FOR stack beside it. nextFlowEntry yields the free slot,
 * the slot is filled, and pushFilledEntry then makes it the top. bindFunctionCall swaps arguments
 * into the callee's dictionary, saving the old pointers on the RPN stack, and fills a call entry
 * without pushing it. popFlowEntry takes the top entry off, has returnFromCall undo the binding in
 * reverse order, and reports where to resume. All of them work on the shared run state t.
 */
#include "zqs/exec/flowstack.h"

#include "zqs/exec/interp.h"
#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zq {

namespace {
constexpr int E_PARAMETER_COUNT = 301;
constexpr int E_LITERAL_BY_REFERENCE = 303;
constexpr int E_PARAMETER_TYPE = 304;
constexpr int E_FUNCTION_NOT_FOUND = 2272;
constexpr int E_FUNCTION_NOT_ASSIGNED = 2282;
constexpr int E_INVALID_FUNCTION = 9303;
constexpr int E_DEF_LAYOUT = 9304;
constexpr int E_DEF_STATEMENT = 9305;
constexpr int E_DEF_STACKING = 9306;
constexpr int E_NO_LIBRARIES = 9994;
constexpr int E_LIBRARY_MISSING = 9996;
constexpr int E_FLOW_UNBALANCED = 9997;
constexpr int JUMP_CLAUSE_BYTES = 5;
// Words a call keeps on the RPN stack besides two per parameter.
constexpr int CALL_SAVED_WORDS = 4;
constexpr int CALL_SPARE_SLOTS = 12;

// Reads one byte whose top two bits give the number of 16-bit operands that follow: 0 means none,
// 2 means one, 3 means the next byte's low six bits hold the count, and 1 gives -1, the closing
// byte of a line. -2 means the code ended too soon. For example, C2 03 is code 2 with three
// operands. p is left on the first operand.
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

// Makes no bounds check, so the caller must know that two bytes remain. Bytes 34 12 give 0x1234,
// and p moves past them.
int readOperand(const unsigned char*& p) // 16-bit little-endian, unsigned
{
    int v = p[0] | (p[1] << 8);
    p += 2;
    return v;
}

bool entryInRange(const PCB& pc, int dictNumber)
{
    // Valid numbers run from DICTIONARY_OFFSET to DICTIONARY_OFFSET + dictcnt - 1. The slot may
    // still hold a null pointer, so callers test that separately.
    return dictNumber >= DICTIONARY_OFFSET && dictNumber - DICTIONARY_OFFSET < pc.dictcnt &&
           pc.dictEntryPointer.contains(dictNumber);
}

// A temporary holding a copy of a value, 0 or the empty string (src null),
// shaped for a scalar parameter.
DictEntry* newParameterTemp(bool isString, int maxLen, DictEntry* src, int& err)
{
    // On failure the work stack is not wound back here; the fail step of bindFunctionCall does
    // that by restoring t.work.next.
    DictEntry* temp = t.work.newTemp();
    if (!temp) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    temp->type = TYPE_FIXED | TYPE_HEAP;
    if (!isString) {
        // The value lives inside the temporary itself, so a number needs no further work stack.
        temp->data = &temp->number;
        temp->number = src ? src->numberValue() : 0.0;
        return temp;
    }
    if (maxLen < 0)
        maxLen = 0;
    temp->type |= TYPE_STRING;
    temp->declMaxLen = temp->curMaxLen = maxLen;
    // The four extra bytes hold the length in front of the text. The full maximum is reserved, not
    // just the present length, so the callee can assign a longer string later.
    char* space = t.work.reserve(static_cast<std::int64_t>(maxLen) + 4);
    if (!space) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    auto* cs = reinterpret_cast<CountedString*>(space);
    cs->length = 0;
    temp->data = cs;
    if (src) {
        const CountedString* from = src->stringValue();
        std::int32_t n = from->length;
        if (n > maxLen) {
            // An over-long argument is an error unless the program ignores string overflow. With
            // that set, 30 characters passed to a maximum of 18 keep their first 18.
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
    DictEntry* temp = t.work.newTemp();
    if (!temp) {
        err = ERR_WORK_STACK_FULL;
        return nullptr;
    }
    // The whole entry is copied so that the view has the array's dimensions; only its flags and
    // data pointer are then changed. No elements are copied.
    std::memcpy(temp, src, sizeof(DictEntry));
    temp->type = static_cast<std::uint8_t>(src->type | TYPE_HEAP | TYPE_FIXED);
    temp->type &= static_cast<std::uint8_t>(~TYPE_LITERAL);
    temp->m_stackDict = 1;
    temp->data = src->valuePointer();
    return temp;
}

// The low bit of an entry's address is zero because of alignment, so it can carry the m_stackDict
// flag and save a stack word. unpackEntry must mask it off before the pointer is used.
RpnSlot packEntry(DictEntry* e) { return reinterpret_cast<RpnSlot>(e) | (e->m_stackDict ? 1 : 0); }
DictEntry* unpackEntry(RpnSlot s, bool& stackDict)
{
    stackDict = (s & 1) != 0;
    return reinterpret_cast<DictEntry*>(s & ~RpnSlot(1));
}
} // namespace

std::mutex& flowStackMutex()
{
    // A function-local static is built on first use, so the mutex is ready even for a caller that
    // runs during static initialisation.
    static std::mutex m;
    return m;
}

std::atomic<bool> flowProfilerActiveFlag{false};

void setFlowProfilerActive(bool on)
{
    flowProfilerActiveFlag.store(on, std::memory_order_seq_cst);
}

FlowStackEntry* nextFlowEntry()
{
    // Returns the slot without claiming it: two calls in a row give the same one. Null means that
    // the stack has no storage yet or is full.
    if (!t.flow.flowStackNext || t.flow.full())
        return nullptr;
    return t.flow.flowStackNext;
}

int pushFilledEntry()
{
    if (!t.flow.flowStackNext || t.flow.full())
        return ERR_FLOW_STACK_FULL;
    // The lock is taken only while the profiler is on, which spares ordinary pushes its cost. The
    // entry is filled before the pointer moves past it, so whoever reads the stack under the mutex
    // finds no half-written top entry.
    if (flowProfilerActive()) {
        std::lock_guard<std::mutex> lock(flowStackMutex());
        ++t.flow.flowStackNext;
    } else {
        ++t.flow.flowStackNext;
    }
    return 0;
}

int pushReturnPoint(int lineIndex, int clauseOffset, int resumeOffset, bool errorReturn)
{
    FlowStackEntry* e = nextFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    *e = FlowStackEntry{}; // inline stores, no library call
    // The slot may hold leftovers of an earlier entry, which is why it is cleared before these
    // fields are set. Line and offsets are kept in 16 bits, so larger values would not survive.
    e->kind = FLOW_RETURN;
    e->flow_pcb = t.curpcb;
    e->fileChain = t.currentChain;
    e->lineIndex = static_cast<std::int16_t>(lineIndex);
    e->clauseOffset = static_cast<std::int16_t>(clauseOffset);
    e->resumeOffset = static_cast<std::int16_t>(resumeOffset);
    e->errorReturn = errorReturn ? 1 : 0;
    e->linkSlot = -1;
    return pushFilledEntry();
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
    // Records the address the entry already has; the push after it moves only the stack pointer,
    // so the address stays right.
    setLastFlowInterrupt(e);
    return pushFilledEntry();
}

namespace {
// Whether n bytes at a and b are equal: word compares, the last word
// overlapping the one before, no library call.
bool sameCode(const unsigned char* a, const unsigned char* b, int n)
{
    // Below eight bytes the closing word compare would start before the buffers, so short code is
    // compared separately.
    if (n < 8)
        return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
    std::uint64_t x;
    std::uint64_t y;
    // Stops before the last word, which is compared after the loop. For n = 20 the loop covers
    // bytes 0-7 and 8-15, and the last compare covers 12-19. For n = 8 the loop does not run at
    // all.
    for (int i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

// Decodes a DEF line: a jump clause, then a clause with two operands
// (distance to the statement byte, the function's entry), the DEF statement
// and its parameter groups. params holds room for one entry per code byte.
// 0 or an error number.
int decodeDefLine(const unsigned char* code, const unsigned char* codeEnd, int& resultDict,
                  DefParam* params, int& paramCount)
{
    paramCount = 0;
    // Ten bytes are the least that can be read here: the jump clause (0-4), the byte that must be
    // 2 (5) and two 16-bit operands (6-9).
    if (codeEnd - code < JUMP_CLAUSE_BYTES + 5 || code[JUMP_CLAUSE_BYTES] != 2)
        return E_DEF_LAYOUT;
    const unsigned char* op = code + JUMP_CLAUSE_BYTES + 1;
    const unsigned char* p = op;
    const int distance = readOperand(p);
    resultDict = readOperand(p);
    // The distance counts from the first operand, not from the start of the line: a distance of 5,
    // the smallest accepted, puts the DEF statement at code offset 11.
    const unsigned char* stmt = op + distance;
    if (distance < 5 || stmt >= codeEnd || (*stmt & 0x3F) != STMT_DEF)
        return E_DEF_STATEMENT;

    p = stmt;
    int n = operandCount(p, codeEnd);
    if (n == -2 || codeEnd - p < 2 * std::max(n, 0))
        return E_DEF_STACKING;
    if (n > 0)
        p += 2 * n;  // the statement byte's own operands carry no parameters
    bool optional = false;
    // A count of -1 ends the list. If the statement byte itself gives -1, the loop is skipped and
    // the function has no parameters.
    while (n != -1) {
        if (p >= codeEnd)
            return E_DEF_STACKING;
        const int code6 = *p & 0x3F;
        n = operandCount(p, codeEnd);
        if (n == -2 || codeEnd - p < 2 * std::max(n, 0))
            return E_DEF_STACKING;
        // This group binds nothing itself. It marks every parameter after it as optional, and its
        // own operands are skipped.
        if (code6 == DEF_GROUP_OPTIONAL) {
            optional = true;
            if (n > 0)
                p += 2 * n;
            continue;
        }
        if (n == -1)
            break;  // the final byte
        if (code6 != DEF_GROUP_BY_REFERENCE && code6 != DEF_GROUP_BY_VALUE)
            return E_DEF_STACKING;
        const bool byValue = code6 == DEF_GROUP_BY_VALUE;
        // A by-reference parameter takes one operand, its entry number; a by-value one takes two,
        // the entry number and a maximum length. Four operands are thus four parameters by
        // reference or two by value, and an odd count by value is malformed.
        const int step = byValue ? 2 : 1;
        if (n % step != 0)
            return E_DEF_STACKING;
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

int bindFunctionCall(int& argCount, int funcDict)
{
    // Returns the index of the DEF line, or a negated error number. On success argCount becomes
    // the number of parameters bound, omitted optional ones included: a call with two arguments to
    // a function with a third, optional parameter comes back with 3.
    PCB* caller = t.curpcb;
    if (!caller)
        return -E_INVALID_FUNCTION;
    // Tested before anything is changed, because the call entry is written only at the very end,
    // when the parameters are already swapped.
    if (!nextFlowEntry())
        return -ERR_FLOW_STACK_FULL;
    if (argCount < 0 || t.rpn.depth() < argCount)
        return -ERR_RPN_STACK_EMPTY;
    if (!entryInRange(*caller, funcDict))
        return -ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* fn = caller->dictEntryPointer[funcDict];
    if (!fn || !fn->isFunction())
        return -E_INVALID_FUNCTION;
    if (fn->link < 0)
        return -E_FUNCTION_NOT_ASSIGNED;

    // Find the program and line of the DEF.
    PCB* target = caller;
    // A negative link means no DEF is known, a value below LINK_LIBRARY is a line index in the
    // caller's own program, and anything from LINK_LIBRARY up is a slot in its library links.
    int defLine = fn->link;
    int linkSlot = -1;
    if (fn->link >= LINK_LIBRARY) {
        linkSlot = fn->link - LINK_LIBRARY;
        if (caller->links.empty())
            return -E_NO_LIBRARIES;
        if (linkSlot >= static_cast<int>(caller->links.size()) || !caller->links[linkSlot].target)
            return -E_LIBRARY_MISSING;
        LibraryLink& link = caller->links[linkSlot];
        target = link.target;
        // The DEF is looked up by name only while the link has no line; the result is kept in the
        // link for later calls. returnFromCall sets it back to -1 when it asks for the library's
        // release, and the next call then loads and searches again.
        if (link.defLine < 0) {
            if (!target->started() && t.hooks.loadLibrary) {
                // The hook may report an error with either sign; both are passed on as negative,
                // since a positive result would be taken for a line index.
                int e = t.hooks.loadLibrary(*target);
                if (e < 0)
                    return e;
                if (e > 0)
                    return -e;
            }
            const unsigned char* name = caller->dictNamePointer[funcDict];
            int found = (t.hooks.findFunctionDef && name) ? t.hooks.findFunctionDef(*target, name)
                                                          : -E_FUNCTION_NOT_FOUND;
            if (found < 0)
                return found;
            link.defLine = found;
        }
        defLine = link.defLine;
    }
    if (defLine < 0 || defLine >= target->m_lineCount || !target->lineptr[defLine].codePointer)
        return -E_LIBRARY_MISSING;

    // The DEF line's layout, decoded once while its code stays the same.
    const unsigned char* code = target->lineptr[defLine].codePointer;
    // The length is the single byte in front of the code, so it is at most 255 and the decode
    // buffer of 256 entries cannot overflow.
    const int codeLength = code[-1];
    // Lines whose index has the same low bits share a slot, and the later one replaces the
    // earlier. Masking works as a remainder only while DEF_CACHE_SLOTS is a power of two.
    DefLayoutCache& cached = target->defLayouts[defLine & (DEF_CACHE_SLOTS - 1)];
    DefParam decoded[256]; // a parameter takes at least one code byte
    const DefParam* params = cached.params;
    int paramCount = cached.paramCount;
    int resultDict = cached.resultDict;
    // The lengths are compared first, so sameCode never reads past the cached copy. Comparing the
    // code bytes as well means an edited DEF line is decoded anew.
    if (cached.defLine != defLine || cached.codeLength != codeLength ||
        !sameCode(cached.code, code, codeLength)) {
        int err = decodeDefLine(code, code + codeLength, resultDict, decoded, paramCount);
        if (err)
            return -err;
        params = decoded;
        // A layout too big for the slot is used from the local buffer and decoded again at each
        // call.
        if (codeLength <= DEF_CACHE_CODE && paramCount <= DEF_CACHE_PARAMS) {
            cached.defLine = defLine;
            cached.codeLength = static_cast<std::uint8_t>(codeLength);
            std::memcpy(cached.code, code, static_cast<std::size_t>(codeLength));
            cached.resultDict = resultDict;
            cached.paramCount = paramCount;
            std::copy(decoded, decoded + paramCount, cached.params);
        }
    }
    if (!entryInRange(*target, resultDict) || !target->dictEntryPointer[resultDict])
        return -ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* result = target->dictEntryPointer[resultDict];

    // Arguments, bottom first.
    // Copied aside because the saved parameter slots overwrite them; most
    // calls fit the local buffer and allocate nothing.
    constexpr int LOCAL_ARGS = 16;
    RpnSlot localArgs[LOCAL_ARGS];
    std::vector<RpnSlot> heapArgs;
    RpnSlot* args = localArgs;
    if (argCount > LOCAL_ARGS) {
        heapArgs.resize(static_cast<std::size_t>(argCount));
        args = heapArgs.data();
    }
    for (int i = 0; i < argCount; ++i)
        args[i] = t.rpn.rpnNext[i - argCount];
    RpnSlot* const callStart = t.rpn.rpnNext - argCount;
    char* const workStart = t.work.next;
    t.rpn.rpnNext = callStart;
    if (t.rpn.room() < 2 * static_cast<std::int64_t>(argCount) + CALL_SPARE_SLOTS) {
        t.rpn.rpnNext = callStart + argCount;
        return -ERR_RPN_STACK_FULL;
    }

    int saved = 0;
    auto fail = [&](int err) {
        // Put back the parameter slots saved so far, then the arguments.
        for (int i = saved - 1; i >= 0; --i) {
            RpnSlot* w = callStart + 2 * i;
            target->dictEntryPointer[static_cast<int>(w[1])] = reinterpret_cast<DictEntry*>(w[0]);
        }
        if (argCount > 0)
            std::memcpy(callStart, args, static_cast<std::size_t>(argCount) * sizeof(RpnSlot));
        t.rpn.rpnNext = callStart + argCount;
        t.work.next = workStart;
        return -err;
    };

    int argIndex = 0;
    for (int k = 0; k < paramCount; ++k) {
        const int paramDict = params[k].dict;
        const int maxLen = params[k].maxLen;
        const bool byValue = params[k].byValue != 0;
        if (!entryInRange(*target, paramDict) || !target->dictEntryPointer[paramDict])
            return fail(ERR_CORRUPT_PROGRAM_FILE);
        DictEntry* param = target->dictEntryPointer[paramDict];
        DictEntry* arg = nullptr;
        // A slot that isSmall accepts is not an entry pointer; it counts as an omitted argument,
        // which only an optional parameter allows.
        if (argIndex < argCount && !RpnStack::isSmall(args[argIndex]))
            arg = reinterpret_cast<DictEntry*>(args[argIndex]);
        // Advances for omitted arguments too, so after the loop it equals the parameter count and
        // a smaller value than argCount means too many arguments.
        ++argIndex;
        if (!arg && !params[k].optional)
            return fail(E_PARAMETER_COUNT);
        // Save the slot (entry, number) before changing it.
        *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(param);
        *t.rpn.rpnNext++ = static_cast<RpnSlot>(paramDict);
        ++saved;
        DictEntry* bound = nullptr;
        int err = 0;
        if (arg && !byValue) {
            if (arg->isLiteral())
                return fail(E_LITERAL_BY_REFERENCE);
            if (arg->isString() != param->isString())
                return fail(E_PARAMETER_TYPE);
            // The callee's slot now points to the caller's own entry, so what the function assigns
            // is seen by the caller. A literal has no variable behind it and was turned away
            // above.
            bound = arg;
        } else if (arg) {
            if (arg->isString() != param->isString() || arg->dimensions() != param->dimensions())
                return fail(E_PARAMETER_TYPE);
            // A length given in the DEF wins; 0 falls back to the parameter's own declared
            // maximum.
            bound = arg->dimensions() ? newArrayView(arg, err)
                                      : newParameterTemp(arg->isString(),
                                                         maxLen > 0 ? maxLen : param->declMaxLen, arg, err);
        } else {
            bound = newParameterTemp(param->isString(),
                                     maxLen > 0 ? maxLen : param->declMaxLen, nullptr, err);
        }
        if (!bound)
            return fail(err);
        target->dictEntryPointer[paramDict] = bound;
    }
    if (argIndex < argCount)
        return fail(E_PARAMETER_COUNT);

    // The result slot, shared by the DEF's result variable and the entry
    // the caller reads.
    const std::int64_t resultBytes = result->elementSize();
    char* slot = t.work.reserve(resultBytes);
    if (!slot)
        return fail(ERR_WORK_STACK_FULL);
    if (resultBytes == sizeof(double))
        *reinterpret_cast<double*>(slot) = 0.0; // the usual numeric result, no library call
    else
        std::memset(slot, 0, static_cast<std::size_t>(resultBytes));
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(result->data);
    *t.rpn.rpnNext++ = packEntry(result);
    // The old pointers of result and then fn are on the stack by the time each is changed. Should
    // both be the same entry, fn's saved pointer is already the new slot, so fn has to be restored
    // before result.
    result->data = slot;
    result->m_stackDict = 1;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(fn->data);
    *t.rpn.rpnNext++ = packEntry(fn);
    fn->data = slot;
    fn->m_stackDict = 1;

    // The entry is filled in place and flowStackNext does not move. popFlowEntry can undo this
    // call only once pushFilledEntry has made the entry the top.
    FlowStackEntry* e = t.flow.flowStackNext;
    *e = FlowStackEntry{}; // inline stores, no library call
    e->kind = FLOW_CALL;
    e->flow_pcb = caller;
    e->callee = target;
    e->fileChain = t.currentChain;
    e->function = static_cast<std::int16_t>(funcDict);
    e->paramCount = saved;
    e->linkSlot = static_cast<std::int16_t>(linkSlot);
    e->savedForBase = t.forStack.base;
    e->savedForTop = t.forStack.top;
    e->savedWorkBase = t.work.base;
    // Taken after the temporaries and the result slot were reserved, so going back to this mark on
    // return keeps the result's bytes.
    e->savedWorkNext = t.work.next;
    e->savedRpnBase = t.rpn.rpnBase;
    e->callRpnNext = t.rpn.rpnNext;

    // Raising each base to the current top gives the callee empty stacks of its own: a NEXT in it
    // cannot match a FOR of the caller, and clearing its operands leaves the saved words alone.
    t.forStack.base = t.forStack.top;
    t.work.base = t.work.next;
    t.rpn.rpnBase = t.rpn.rpnNext;
    makeCurrentProgram(target);
    ++target->activeCalls;
    if ((target->flags[2] & PCB2_OWN_CHAIN) && t.hooks.chainForProgram) {
        // The caller's chain is already in the entry, from where popFlowEntry restores it.
        FileChain* chain = t.hooks.chainForProgram(*target);
        if (chain && chain != t.currentChain) {
            t.currentChain = chain;
            if (t.hooks.fileChainSwitched)
                t.hooks.fileChainSwitched(chain);
        }
    }
    argCount = saved;
    return defLine;
}

namespace {
// Undoes what bindFunctionCall changed; pushes the value in modes 0 and 3.
int returnFromCall(const FlowStackEntry& e, int mode)
{
    // Reads downwards from the recorded top, not from rpnNext, so operands the function left
    // behind do no harm. The order mirrors the pushes: fn, result, then the parameters from last
    // to first.
    RpnSlot* w = e.callRpnNext;
    bool stackDict = false;
    DictEntry* fn = unpackEntry(*--w, stackDict);
    // Must be read before fn->data is restored, because no other field holds the address of the
    // result.
    char* slot = static_cast<char*>(fn->data);
    fn->data = reinterpret_cast<void*>(*--w);
    fn->m_stackDict = stackDict ? 1 : 0;
    DictEntry* result = unpackEntry(*--w, stackDict);
    result->data = reinterpret_cast<void*>(*--w);
    result->m_stackDict = stackDict ? 1 : 0;
    PCB* callee = e.callee;
    for (int i = 0; i < e.paramCount; ++i) {
        const int number = static_cast<int>(*--w);
        auto* entry = reinterpret_cast<DictEntry*>(*--w);
        if (callee)
            callee->dictEntryPointer[number] = entry;
    }
    t.rpn.rpnNext = w;
    t.rpn.rpnBase = e.savedRpnBase;
    t.work.base = e.savedWorkBase;
    t.work.next = e.savedWorkNext;
    t.forStack.base = e.savedForBase;
    // Drops the loops the function left open.
    t.forStack.top = e.savedForTop;

    int err = 0;
    if (mode == POP_PUSH_VALUE || mode == POP_RESUME_INTERRUPT) {
        // The temporary is taken above the restored mark and points to the result slot below it,
        // so the returned value is not copied.
        DictEntry* value = t.work.newTemp();
        if (!value) {
            err = ERR_WORK_STACK_FULL;
        } else {
            value->type = static_cast<std::uint8_t>((result->isString() ? TYPE_STRING : 0) | TYPE_HEAP | TYPE_FIXED);
            value->curMaxLen = value->declMaxLen = result->isString() ? result->curMaxLen : 0;
            value->data = slot;
            if (t.rpn.push(value) != 0)
                err = ERR_RPN_STACK_FULL;
        }
    }
    if (callee) {
        --callee->activeCalls;
        // Applies only to calls through a library link. The stored DEF line is forgotten before
        // the release, as it may not hold for a program loaded again.
        if (e.linkSlot >= 0 && (callee->flags[2] & PCB2_RELEASE_IDLE) && e.flow_pcb &&
            e.linkSlot < static_cast<int>(e.flow_pcb->links.size())) {
            e.flow_pcb->links[e.linkSlot].defLine = -1;
            callee->releaseWhenIdle();
        }
    }
    return err;
}
} // namespace

int popFlowEntry(int mode, FlowResume& out)
{
    out = FlowResume{};
    if (!t.flow.flowStackNext || t.flow.flowStackNext <= t.flow.flowStackBase)
        return E_FLOW_UNBALANCED;
    if (flowProfilerActive()) {
        std::lock_guard<std::mutex> lock(flowStackMutex());
        --t.flow.flowStackNext;
    } else {
        --t.flow.flowStackNext;
    }
    // An entry whose pop runs other code is copied first; a return point
    // is read where it stands.
    const FlowStackEntry* top = t.flow.flowStackNext;
    FlowStackEntry copy;
    // Hooks run during the pop could push entries of their own into the slot just freed and
    // overwrite it.
    if (top->kind != FLOW_RETURN) {
        copy = *top;
        top = &copy;
    }
    const FlowStackEntry& e = *top;
    int err = 0;
    if (e.kind == FLOW_INTERRUPT) {
        FlowStackEntry* previous = nullptr;
        // The popped entry is already off the stack, so the search downwards finds the next older
        // interrupt, or null if there is none.
        for (FlowStackEntry* f = t.flow.flowStackNext; f > t.flow.flowStackBase;) {
            --f;
            if (f->kind == FLOW_INTERRUPT) {
                previous = f;
                break;
            }
        }
        setLastFlowInterrupt(previous);
        if (e.savedScreen && t.hooks.deleteSavedScreen)
            t.hooks.deleteSavedScreen(e.savedScreen);
    } else if (e.kind == FLOW_CALL) {
        err = returnFromCall(e, mode);
    }
    // Done even when returnFromCall reported an error, so the caller's program is current again in
    // either case.
    if (e.flow_pcb)
        makeCurrentProgram(e.flow_pcb);
    if (e.fileChain != t.currentChain && e.kind == FLOW_CALL) {
        t.currentChain = e.fileChain;
        if (t.hooks.fileChainSwitched)
            t.hooks.fileChainSwitched(e.fileChain);
    }
    out.pcb = e.flow_pcb;
    out.kind = e.kind;
    out.lineIndex = e.lineIndex;
    out.clauseOffset = e.clauseOffset;
    out.resumeOffset = e.resumeOffset;
    out.errorReturn = e.kind == FLOW_RETURN && e.errorReturn;
    out.nextLineIndex = NEXT_END;
    // The line is checked again because the entry holds only an index; if it no longer fits the
    // program, the next line stays NEXT_END.
    if (e.flow_pcb && e.lineIndex >= 0 && e.lineIndex < e.flow_pcb->m_lineCount && e.flow_pcb->lineptr)
        out.nextLineIndex = e.flow_pcb->lineptr[e.lineIndex].nextLine;
    return err;
}

int unwindFlowStack(int mode, int depth, FlowResume& out)
{
    out = FlowResume{};
    int result = 0;
    while (t.flow.flowStackNext && t.flow.depth() > depth) {
        // Drops the operands of the level being left, including a value that the previous round's
        // pop may have pushed.
        t.rpn.rpnNext = t.rpn.rpnBase;
        int e = popFlowEntry(mode, out);
        // The first error is kept and unwinding goes on. out describes the last entry popped: from
        // depth 5 to 2, that is the third one.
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
    // A step of 0 counts as upwards, so the loop goes on while the control value is at most the
    // limit; with a negative step it goes on while the value is at least the limit.
    f->direction = step >= 0 ? 1 : 0;
    return 0;
}

} // namespace zq
