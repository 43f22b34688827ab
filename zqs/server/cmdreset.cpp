#include "zqs/server/cmdreset.h"

#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/flowstack.h"
#include "zqs/exec/interp.h"
#include "zqs/shared/zqassert.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zq {

namespace {

constexpr std::uint8_t DECL_DEFAULT_DIMENSIONED = 0x01;
constexpr std::uint8_t DECL_EXPLICIT = 0x02;
constexpr int DEFAULT_VECTOR_SIZE = 10;
constexpr int LINE_TABLE_SLACK = 200;

void emptyInterpreterStacks()
{
    {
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
}

// Zero numbers or empty strings in the entry's current storage.
void clearValue(DictEntry& e)
{
    if (e.onHeap()) {
        if (e.data != nullptr) {
            const std::int64_t bytes = e.elementSize() * e.elementCount();
            std::memset(e.data, 0, static_cast<std::size_t>(bytes > 2 ? bytes : 2));
        }
    } else if (e.isString()) {
        e.inlineString()->length = 0;
    } else {
        e.number = 0.0;
    }
}

// Restores, sizes and clears one variable: 0 or a negative error.
int resetEntry(PCB& p, DictEntry& e)
{
    restoreDeclaredShape(e);
    if (e.dimensions() == 1 && (e.declFlags & DECL_DEFAULT_DIMENSIONED) && !(e.declFlags & DECL_EXPLICIT)) {
        // A vector dimensioned by default follows the program's OPTION BASE.
        if (p.arrayBase == 0 && e.curDims[0] == DEFAULT_VECTOR_SIZE) {
            if (e.data != nullptr && !e.m_stackDict)
                e.freeHeapValue();
            e.curDims[0] = DEFAULT_VECTOR_SIZE + 1;
        } else if (p.arrayBase == 1 && e.curDims[0] == DEFAULT_VECTOR_SIZE + 1) {
            if (e.data != nullptr && !e.m_stackDict)
                e.freeHeapValue();
            e.curDims[0] = DEFAULT_VECTOR_SIZE;
        }
    }
    if (e.onHeap() && e.data == nullptr) {
        const std::int64_t count = e.elementCount();
        if (count < 0 || count > MAX_ARRAY_ELEMENTS)
            return -ERR_TOO_MANY_ELEMENTS;
        if (count * e.elementSize() > MAX_ARRAY_BYTES)
            return -ERR_VARIABLE_TOO_BIG;
        if (!allocateArrayStorage(e))
            return -ERR_OUT_OF_MEMORY;
    }
    clearValue(e);
    return 0;
}

} // namespace

std::int32_t valueElementLength(const DictEntry& e) { return e.isString() ? e.curMaxLen : 8; }

std::int32_t valueElementStride(const DictEntry& e) { return e.isString() ? e.curMaxLen + 4 : 8; }

void* detachHeapValue(DictEntry& e)
{
    ZQ_ASSERT(!e.m_stackDict);
    void* p = e.data;
    e.data = nullptr;
    return p;
}

std::int32_t entryStorageSize(const DictEntry& e)
{
    if (!e.isString() || e.onHeap())
        return DICT_ENTRY_SIZE;
    return (DICT_ENTRY_SIZE + 4 + e.declMaxLen + 3) & ~3;
}

void restoreDeclaredShape(DictEntry& e)
{
    bool changed = e.curMaxLen != e.declMaxLen;
    const std::uint8_t declaredHeap = e.declType & TYPE_HEAP;
    const int declaredDims = e.declType & TYPE_DIMS;
    changed = changed || (e.type & TYPE_HEAP) != declaredHeap || e.dimensions() != declaredDims;
    for (int i = 0; i < declaredDims && !changed; ++i)
        changed = e.curDims[i] != e.declDims[i];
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
    ZQ_ASSERT(e.onHeap());
    std::int64_t bytes = e.elementSize() * e.elementCount();
    if (bytes < 2)
        bytes = 2;
    void* block = std::calloc(1, static_cast<std::size_t>(bytes));
    if (block == nullptr)
        return false;
    e.data = block;
    e.m_stackDict = 0;
    return true;
}

int clearProgramState(PCB& p)
{
    const bool mainProgram = &p == t.pcbList;
    if (mainProgram)
        emptyInterpreterStacks();

    const int first = p.lineptr ? firstLineIndex(p) : -1;
    p.startLine = static_cast<std::int16_t>(first >= 0 ? first : 0);
    p.pendingClause = 0;
    p.errorOffset = 0;
    p.errorLine = -1;
    p.resetOnConditions();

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
            if (e->m_stackDict) {
                e->data = nullptr;
                e->m_stackDict = 0;
            }
            if (int err = resetEntry(p, *e); err != 0)
                return err;
        }
    }
    p.refreshBreakVariables();
    p.refreshDisplayVariables();
    p.flags[1] &= static_cast<std::uint8_t>(~0x40);
    if (mainProgram)
        t.rpn.rpnNext = t.rpn.rpnBase = t.rpn.area;
    return 0;
}

} // namespace zq
