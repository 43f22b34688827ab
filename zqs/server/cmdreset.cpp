/*
 * Puts a program's variables and run position back to their declared start, and carries CHAIN
 * values across that reset. addChainArgument makes private copies in one process-wide list;
 * clearProgramState later walks the dictionary, gives a variable the passed value of the same name
 * and kind or else a zeroed one, then drops the list. Arguments must therefore be added before the
 * new program is cleared. A heap block has one owner at a time: it is moved by pointer and the
 * source is nulled, and a value marked m_stackDict is let go without being freed.
 * prepareProgramData is the milder variant, filling in storage only where there is none.
 */
#include "zqs/server/cmdreset.h"

#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zq {

namespace {

// Bits of declFlags: resetEntry resizes a vector only when the first is set and the second is
// clear.
constexpr std::uint8_t DECL_DEFAULT_DIMENSIONED = 0x01;
constexpr std::uint8_t DECL_EXPLICIT = 0x02;
constexpr int DEFAULT_VECTOR_SIZE = 10;
constexpr int LINE_TABLE_SLACK = 200;
constexpr int INLINE_STRING_OVERHEAD = 4;

// One variable passed by CHAIN: a copy of its entry followed by room for an
// inline string; a heap value is a block of its own that the receiving
// entry takes over.
struct PassedVariable {
    std::string name;
    // Held as 64-bit words so that the DictEntry placed at its start is aligned.
    std::unique_ptr<std::uint64_t[]> block;
    DictEntry* entry() { return reinterpret_cast<DictEntry*>(block.get()); }
};

struct ChainHandover {
    bool active = false;
    std::vector<PassedVariable> variables;
};

ChainHandover& handover()
{
    static ChainHandover h;
    return h;
}

void emptyInterpreterStacks()
{
    {
        // The inner braces end the lock before setLastFlowInterrupt is called; only the move of
        // the flow stack's pointer needs it.
        std::lock_guard<std::mutex> lock(flowStackMutex());
        t.flow.flowStackNext = t.flow.flowStackBase;
    }
    setLastFlowInterrupt(nullptr);
    t.forStack.base = t.forStack.top = t.forStack.area;
    t.work.base = t.work.next = t.work.area;
    exec.stepFlags = 0;
    exec.blockDepth = 0;
    exec.lastFunctionKey = -1;
    exec.pendingKey = -1;
    resetFunctionStateForRun(); // CNT 0, FILENUM -1
}

// Zero numbers or empty strings in the entry's current storage.
void clearValue(DictEntry& e)
{
    // Zero bytes serve both kinds of value: eight of them are the number 0.0, and a zero length
    // makes an empty string. One memset therefore clears numeric and string arrays alike.
    if (e.onHeap()) {
        if (e.data != nullptr) {
            const std::int64_t bytes = e.elementSize() * e.elementCount();
            std::memset(e.data, 0, static_cast<std::size_t>(bytes > 2 ? bytes : 2));
        }
    } else if (e.isString()) {
        // Only the length is reset; the old text bytes stay behind it but no longer count.
        e.inlineString()->length = 0;
    } else {
        e.number = 0.0;
    }
}

// Storage for an entry that has none: 0 or a positive error.
int ensureStorage(DictEntry& e)
{
    if (!e.onHeap() || e.data != nullptr)
        return 0;
    // The count is bounded before it is multiplied, so the byte total is worked out from a sane
    // number.
    const std::int64_t count = e.elementCount();
    if (count < 0 || count > MAX_ARRAY_ELEMENTS)
        return ERR_TOO_MANY_ELEMENTS;
    if (count * e.elementSize() > MAX_ARRAY_BYTES)
        return ERR_VARIABLE_TOO_BIG;
    if (!allocateArrayStorage(e))
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The passed variable named like entry n of p, or null.
PassedVariable* passedFor(PCB& p, int n)
{
    ChainHandover& h = handover();
    if (!h.active || !p.dictNamePointer.allocated() || !p.dictNamePointer.contains(n))
        return nullptr;
    // Dictionary names carry their length in byte 0 and the text from byte 1, so AB is stored as
    // 2, 'A', 'B'. The comparison is byte for byte, so letter case counts, and the first match
    // wins if a name was added twice.
    const unsigned char* name = p.dictNamePointer[n];
    if (name == nullptr || name[0] == 0)
        return nullptr;
    for (PassedVariable& v : h.variables)
        if (v.name.size() == name[0] && std::memcmp(v.name.data(), name + 1, name[0]) == 0 && v.block)
            return &v;
    return nullptr;
}

// The entry takes the passed variable's shape and value: 0 or -9000.
int takePassedValue(DictEntry& e, PassedVariable& passed)
{
    // The caller has already checked that both sides are strings or both are numbers. The entry's
    // old block goes first, since the shape copied below no longer describes it.
    DictEntry& src = *passed.entry();
    if (e.onHeap() && e.data != nullptr && !e.m_stackDict)
        e.freeHeapValue();
    e.data = nullptr;
    e.m_stackDict = 0;
    e.curMaxLen = src.curMaxLen;
    e.type = static_cast<std::uint8_t>((e.type & ~(TYPE_HEAP | TYPE_DIMS)) | (src.type & (TYPE_HEAP | TYPE_DIMS)));
    for (int i = 0; i < MAX_ARRAY_DIMENSIONS; ++i)
        e.curDims[i] = src.curDims[i];
    if (src.onHeap()) {
        // The block changes owner here. With src.data null, freeChainArguments finds nothing to
        // free and the value outlives the list.
        e.data = src.data;
        src.data = nullptr;
        return 0;
    }
    if (!e.isString()) {
        e.number = src.number;
        return 0;
    }
    const CountedString* value = src.inlineString();
    const std::int32_t length = value->length < 0 ? 0 : (value->length > src.curMaxLen ? src.curMaxLen : value->length);
    // Only an entry declared neither heap nor dimensioned has inline bytes, and declMaxLen fixed
    // how many. With a declared length of 18, a passed maximum of 18 stays inline, while a maximum
    // of 30 goes to the heap even for a short text, because curMaxLen now lets it grow to 30.
    const bool inlineRoom = (e.declType & (DECL_HEAP | DECL_DIMS)) == 0;
    if (inlineRoom && src.curMaxLen <= e.declMaxLen) {
        // Fits the entry's own inline room (sized by its declared length).
        e.inlineString()->length = length;
        std::memcpy(e.inlineString()->bytes(), value->bytes(), static_cast<std::size_t>(length));
        return 0;
    }
    // Longer than the entry's room: the value moves to a heap block of its
    // own instead of the entry being replaced in the table.
    void* block = std::calloc(1, static_cast<std::size_t>(src.curMaxLen) + INLINE_STRING_OVERHEAD);
    if (block == nullptr)
        return -ERR_OUT_OF_MEMORY;
    e.type |= TYPE_HEAP;
    e.data = block;
    auto* out = static_cast<CountedString*>(block);
    out->length = length;
    std::memcpy(out->bytes(), value->bytes(), static_cast<std::size_t>(length));
    return 0;
}

// A line table with more than 200 spare entries gives the rest back.
void shrinkLineTable(PCB& p)
{
    if (!p.lineptr || p.lineLimit <= p.m_lineCount + LINE_TABLE_SLACK)
        return;
    // With 50 lines and a limit of 300 the table is cut to 250 entries; a limit of 250 or less is
    // left alone. Only the used entries are copied, and the spare ones start zeroed.
    const int limit = p.m_lineCount + LINE_TABLE_SLACK;
    std::unique_ptr<LineEntry[]> table(new (std::nothrow) LineEntry[limit]());
    if (!table)
        return; // keeping the larger table is harmless
    std::memcpy(table.get(), p.lineptr.get(), sizeof(LineEntry) * static_cast<std::size_t>(p.m_lineCount));
    p.lineptr = std::move(table);
    p.lineLimit = limit;
}

// Restores, sizes and clears one variable: 0 or a negative error.
int resetEntry(PCB& p, DictEntry& e)
{
    // The order matters: the shape decides the size, the size decides the block, and only then is
    // there something to clear.
    restoreDeclaredShape(e);
    if (e.dimensions() == 1 && (e.declFlags & DECL_DEFAULT_DIMENSIONED) && !(e.declFlags & DECL_EXPLICIT)) {
        // A vector dimensioned by default follows the program's OPTION BASE.
        if (p.arrayBase == 0 && e.curDims[0] == DEFAULT_VECTOR_SIZE) {
            // An untouched default vector has 10 elements under base 1 and 11 under base 0, for
            // subscripts 0 to 10. The old block is freed first, so that ensureStorage allocates
            // one for the new count.
            if (e.data != nullptr && !e.m_stackDict)
                e.freeHeapValue();
            e.curDims[0] = DEFAULT_VECTOR_SIZE + 1;
        } else if (p.arrayBase == 1 && e.curDims[0] == DEFAULT_VECTOR_SIZE + 1) {
            if (e.data != nullptr && !e.m_stackDict)
                e.freeHeapValue();
            e.curDims[0] = DEFAULT_VECTOR_SIZE;
        }
    }
    if (int err = ensureStorage(e); err != 0)
        return -err;
    clearValue(e);
    return 0;
}

} // namespace

int prepareProgramData(PCB& p)
{
    if (!p.dictEntryPointer.allocated())
        return 0;
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + p.dictcnt && p.dictEntryPointer.contains(n); ++n) {
        DictEntry* e = p.dictEntryPointer[n];
        if (e == nullptr || e->isLiteral() || e->isFunction() || e->m_stackDict)
            continue;
        if (e->onHeap() && e->data == nullptr) {
            // Leftover dimensions are replaced by the declared ones before the block is sized. The
            // block arrives zero-filled, so no clearing follows.
            restoreDeclaredShape(*e);
            if (int err = ensureStorage(*e); err != 0)
                return err;
        }
    }
    return 0;
}

int addChainArgument(const std::string& name, const DictEntry& value)
{
    // A dictionary name keeps its length in one byte, hence the limit of 255.
    if (name.empty() || name.size() > 255 || value.isLiteral() || value.isFunction())
        return ERR_ILLEGAL_PARAMETER;
    PassedVariable v;
    v.name = name;
    const bool inlineString = value.isString() && !value.onHeap();
    const std::int32_t maxLength = value.curMaxLen < 0 ? 0 : value.curMaxLen;
    const std::size_t bytes = sizeof(DictEntry) + (inlineString ? INLINE_STRING_OVERHEAD + static_cast<std::size_t>(maxLength) : 0);
    // Adding 7 before dividing rounds up to whole words: 61 bytes take 8 words.
    v.block.reset(new (std::nothrow) std::uint64_t[(bytes + 7) / 8]());
    if (!v.block)
        return ERR_OUT_OF_MEMORY;
    DictEntry* e = v.entry();
    // The raw copy brings along the caller's data pointer, which is nulled below so that the copy
    // and the caller do not share a block.
    std::memcpy(e, &value, sizeof(DictEntry));
    e->m_stackDict = 0;
    e->data = nullptr;
    if (value.onHeap()) {
        if (value.data != nullptr) {
            const std::int64_t size = value.elementSize() * value.elementCount();
            if (size < 0 || size > MAX_ARRAY_BYTES)
                return ERR_VARIABLE_TOO_BIG;
            void* copy = std::calloc(1, static_cast<std::size_t>(valueBlockBytes(value, size)));
            if (copy == nullptr)
                return ERR_OUT_OF_MEMORY;
            std::memcpy(copy, value.data, static_cast<std::size_t>(size));
            e->data = copy;
        } else {
            e->type &= static_cast<std::uint8_t>(~TYPE_HEAP);
        }
    } else if (inlineString) {
        const CountedString* s = const_cast<DictEntry&>(value).inlineString();
        const std::int32_t length = s->length < 0 ? 0 : (s->length > maxLength ? maxLength : s->length);
        e->inlineString()->length = length;
        std::memcpy(e->inlineString()->bytes(), s->bytes(), static_cast<std::size_t>(length));
    }
    // The list changes only after the copy is complete, so an error return leaves it as it was.
    ChainHandover& h = handover();
    h.variables.push_back(std::move(v));
    h.active = true;
    return 0;
}

bool chainHandoverActive() { return handover().active; }

int chainArgumentCount() { return static_cast<int>(handover().variables.size()); }

void freeChainArguments()
{
    ChainHandover& h = handover();
    // Values already taken over have a null pointer and are passed by; what is still here was not
    // claimed.
    for (PassedVariable& v : h.variables)
        if (v.block && v.entry()->onHeap() && v.entry()->data != nullptr) {
            std::free(v.entry()->data);
            v.entry()->data = nullptr;
        }
    h.variables.clear();
    h.active = false;
}

std::int32_t valueElementLength(const DictEntry& e) { return e.isString() ? e.curMaxLen : 8; }

// The stride adds the 4-byte length stored with a string: a maximum of 18 gives a length of 18 and
// a stride of 22, while a number has 8 for both.
std::int32_t valueElementStride(const DictEntry& e) { return e.isString() ? e.curMaxLen + 4 : 8; }

// The caller becomes the owner and must free the block. An m_stackDict value is not the entry's to
// give away, hence the assertion.
void* detachHeapValue(DictEntry& e)
{
    ZQ_ASSERT(!e.m_stackDict);
    void* p = e.data;
    e.data = nullptr;
    return p;
}

void restoreDeclaredShape(DictEntry& e)
{
    bool changed = e.curMaxLen != e.declMaxLen;
    const std::uint8_t declaredHeap = e.declType & TYPE_HEAP;
    const int declaredDims = e.declType & TYPE_DIMS;
    changed = changed || (e.type & TYPE_HEAP) != declaredHeap || e.dimensions() != declaredDims;
    for (int i = 0; i < declaredDims && !changed; ++i)
        changed = e.curDims[i] != e.declDims[i];
    // An entry already in its declared shape keeps its block and its value, so callers that want
    // zeros must clear it themselves.
    if (!changed)
        return;
    if (e.onHeap() && e.data != nullptr && !e.m_stackDict)
        e.freeHeapValue();
    e.curMaxLen = e.declMaxLen;
    e.type = static_cast<std::uint8_t>((e.type & ~(TYPE_HEAP | TYPE_DIMS)) | declaredHeap | declaredDims);
    // Arrays always live on the heap.
    if (declaredDims > 0)
        e.type |= TYPE_HEAP;
    for (int i = 0; i < MAX_ARRAY_DIMENSIONS; ++i)
        e.curDims[i] = i < declaredDims ? e.declDims[i] : 0;
}

bool allocateArrayStorage(DictEntry& e)
{
    // The data pointer is overwritten without a free, so the entry must not own a block when this
    // is called.
    ZQ_ASSERT(e.onHeap());
    const std::int64_t bytes = valueBlockBytes(e, e.elementSize() * e.elementCount());
    void* block = std::calloc(1, static_cast<std::size_t>(bytes));
    if (block == nullptr)
        return false;
    e.data = block;
    e.m_stackDict = 0;
    return true;
}

int clearProgramState(PCB& p)
{
    // Only the head of the PCB list resets the interpreter's stacks; doing it for a library would
    // wipe the state of the program that is calling it.
    const bool mainProgram = &p == t.pcbList;
    if (mainProgram)
        emptyInterpreterStacks();

    const int first = p.lineptr ? firstLineIndex(p) : -1;
    p.startLine = static_cast<std::int16_t>(first >= 0 ? first : 0);
    p.pendingClause = 0;
    p.errorOffset = 0;
    p.errorLine = -1;
    // READ starts again at the program's first DATA item.
    p.dataLine = 0;
    p.dataOffset = 0;
    p.resetOnConditions();
    shrinkLineTable(p);

    if (p.dictEntryPointer.allocated()) {
        for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + p.dictcnt; ++n) {
            if (!p.dictEntryPointer.contains(n))
                break;
            DictEntry* e = p.dictEntryPointer[n];
            if (e == nullptr || e->isLiteral())
                continue;
            if (e->isFunction()) {
                // A function's result slot owns nothing between calls.
                e->data = nullptr;
                e->m_stackDict = 1;
                restoreDeclaredShape(*e);
                continue;
            }
            // A borrowed value is dropped, not freed, and the entry then gets storage of its own.
            if (e->m_stackDict) {
                e->data = nullptr;
                e->m_stackDict = 0;
            }
            PassedVariable* passed = passedFor(p, n);
            // A passed value of the other kind is ignored, and the variable starts at zero or
            // empty.
            if (passed && passed->entry()->isString() == e->isString()) {
                if (int err = takePassedValue(*e, *passed); err != 0) {
                    freeChainArguments();
                    return err;
                }
                continue;
            }
            if (int err = resetEntry(p, *e); err != 0) {
                if (err == -ERR_OUT_OF_MEMORY)
                    freeChainArguments();
                return err;
            }
        }
    }
    // Both refreshes follow the walk, which may have replaced the variables' storage.
    p.refreshBreakVariables();
    p.refreshDisplayVariables();
    p.flags[1] &= static_cast<std::uint8_t>(~0x40);
    if (mainProgram)
        t.rpn.rpnNext = t.rpn.rpnBase = t.rpn.area;
    // Values that no variable claimed are released here, so a later run cannot receive them.
    if (handover().active)
        freeChainArguments();
    return 0;
}

} // namespace zq
