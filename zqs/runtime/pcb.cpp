/*
 * Builds, links, searches and destroys program control blocks, each holding a program's line
 * table, dictionary and library links. Blocks hang in one list whose head is the main program;
 * creation adds to it and lookup by name skips the head. Line code can belong to the line, to a
 * source node or to a loaded image, and the freeing code checks which before it releases memory.
 * Each link counts as a reference on its target, so links must be dropped while both programs
 * still exist.
 */
#include "zqs/runtime/pcb.h"

#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {
constexpr std::int64_t NAME_BLOCK_BYTES = 65536;
constexpr int LINK_TABLE_FIRST = 30;
constexpr int LINK_TABLE_STEP = 20;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Both strings must have at least n characters. The casts matter because toupper is undefined for
// negative char values.
bool sameIgnoringCase(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

SourceLineNode::~SourceLineNode() { std::free(block); }

// The block comes from malloc because freeLineCode and the SourceLineNode destructor hand it to
// free.
unsigned char* allocateLineBlock(std::int64_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    return static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
}

PCB::PCB()
{
    resetState();
    resetOnConditions();
}

PCB::~PCB()
{
    freeTables();
}

// Leaves the dictionary and its name blocks alone; freeTables is what drops those.
void PCB::resetState()
{
    errorOffset = 0;
    errorLine = -1;
    lastError = 0;
    while (sourceNodes) {
        SourceLineNode* n = sourceNodes;
        sourceNodes = n->next;
        delete n;
    }
    sourceNodeCount = 0;
    sourceNodeLimit = 10;
    releaseCounter = 0;
    releaseInterval = 10;
    releaseLibraryLinks();
    m_lineCount = 0;
    flags[0] = flags[1] = flags[2] = 0;
    compileLevel = 38;
    arrayBase = 1;
    optionByte = 24;
    collation = t.defaultCollation;
    decimalComma = 0;
    reserved = 0;
    startLine = START_NOT_STARTED;
    defaultAttributes = t.defaultAttributes;
}

void PCB::resetOnConditions()
{
    for (auto& c : onConditions)
        c = OnCondition{ON_SYSTEM, 0, 0};
    // Has to follow the loop, which set this condition to ON_SYSTEM as well.
    onConditions[ON_PAGEOFLOW].lineIndex = ON_IGNORE;
    fkeyHandlers.clear();
}

// Hands out zeroed memory in multiples of 8 bytes, so 13 becomes 16. Single pieces are never given
// back: they live until nameBlocks is cleared. Their addresses stay valid when the vector grows,
// since only the owning pointers move.
void* PCB::carve(std::int64_t bytes)
{
    bytes = (bytes + 7) & ~std::int64_t(7);
    // calloc, not a value-initialised array: a large block comes from fresh
    // pages that are zero already, so an entry declared far larger than the
    // program uses costs no time until it is touched.
    auto zeroed = [](std::int64_t n) {
        return std::unique_ptr<std::uint64_t, BlockFree>(
            static_cast<std::uint64_t*>(std::calloc(static_cast<std::size_t>(n), 1)));
    };
    // The border is 16384 bytes: a request of that size still shares a block, one of 16392 gets
    // its own.
    if (bytes > NAME_BLOCK_BYTES / 4) {
        // Large entries get a block of their own, kept behind the current one.
        auto block = zeroed(bytes);
        if (!block)
            return nullptr;
        void* p = block.get();
        // Inserted at the front because nameBlockFree describes the block at the back.
        nameBlocks.insert(nameBlocks.begin(), std::move(block));
        return p;
    }
    // What is left of the old block stays unused: with 96 bytes free, a request for 200 starts a
    // new block.
    if (nameBlocks.empty() || nameBlockFree < bytes) {
        auto block = zeroed(NAME_BLOCK_BYTES);
        if (!block)
            return nullptr;
        nameBlocks.push_back(std::move(block));
        nameBlockFree = NAME_BLOCK_BYTES;
    }
    char* base = reinterpret_cast<char*>(nameBlocks.back().get());
    // After a first piece of 24 bytes, 65512 are free and the next piece starts at offset 24.
    void* p = base + (NAME_BLOCK_BYTES - nameBlockFree);
    nameBlockFree -= bytes;
    return p;
}

int PCB::growDictionary(std::int32_t n)
{
    if (n < 0 || n > MAX_DICTIONARY_ENTRIES)
        return ERR_CORRUPT_PROGRAM_FILE;
    if (n <= dictLimit && dictEntryPointer.allocated())
        return 0;
    if (!dictNamePointer.resize(n) || !dictEntryPointer.resize(n))
        return ERR_OUT_OF_MEMORY;
    // Raised only after both tables have grown, so a failed resize leaves the old limit in force.
    dictLimit = n;
    return 0;
}

// Sets dictNumber and counts the entry only on success. If the name cannot be stored, the entry
// already carved stays unused in its block until the tables are freed.
int PCB::addDictionaryEntry(const char* name, int nameLen, int entrySize, int& dictNumber)
{
    // The name's length is stored in a single byte, hence the bound of 255.
    if (nameLen < 0 || nameLen > 255)
        return ERR_FILE_NAME_TOO_LONG;
    if (entrySize < DICT_ENTRY_SIZE)
        entrySize = DICT_ENTRY_SIZE;
    if (dictcnt >= MAX_DICTIONARY_ENTRIES)
        return ERR_CORRUPT_PROGRAM_FILE;
    if (dictcnt >= dictLimit || !dictEntryPointer.allocated()) {
        // A limit of 0 grows to 20, then to 40, 80 and so on up to the maximum.
        std::int32_t want = dictLimit < 20 ? dictLimit + 20 : dictLimit * 2;
        if (want > MAX_DICTIONARY_ENTRIES)
            want = MAX_DICTIONARY_ENTRIES;
        // dictcnt is below the maximum here, so this cannot exceed it.
        if (want <= dictcnt)
            want = dictcnt + 1;
        if (int e = growDictionary(want))
            return e;
    }
    auto* entry = static_cast<DictEntry*>(carve(entrySize));
    if (!entry)
        return ERR_OUT_OF_MEMORY;
    entry->link = LINK_UNRESOLVED;
    unsigned char* nameRecord = nullptr;
    if (nameLen > 0) {
        nameRecord = static_cast<unsigned char*>(carve(nameLen + 1));
        if (!nameRecord)
            return ERR_OUT_OF_MEMORY;
        // Counted form: ABC takes 4 bytes, the length 3 and then the letters. An entry without a
        // name keeps a null record.
        nameRecord[0] = static_cast<unsigned char>(nameLen);
        std::memcpy(nameRecord + 1, name, static_cast<std::size_t>(nameLen));
        nameBytes += nameLen + 1;
    }
    dictNumber = DICTIONARY_OFFSET + dictcnt;
    dictEntryPointer[dictNumber] = entry;
    dictNamePointer[dictNumber] = nameRecord;
    entryBytes += entrySize;
    ++dictcnt;
    return 0;
}

// Empties one line and frees its code only if the line owns it. Code held by a source node or
// lying inside an image is left to that owner, or it would be freed twice.
void PCB::freeLineCode(int index)
{
    if (index < 0 || index >= lineLimit || !lineptr)
        return;
    LineEntry& le = lineptr[index];
    if (le.codePointer) {
        // The allocation starts one byte before the code.
        unsigned char* block = le.codePointer - 1;
        bool shared = false;
        for (SourceLineNode* n = sourceNodes; n && !shared; n = n->next)
            shared = n->block == block;
        if (!shared && !lineInImage(le.codePointer))
            std::free(block);
    }
    // These cleared fields are what allocateLineEntry looks for when it reuses a slot.
    le.codePointer = nullptr;
    le.lineSourcePointer = nullptr;
    le.nextLine = 0;
}

void PCB::forgetErrorPositionAt(int index)
{
    if (index >= 0 && errorLine == index) {
        errorLine = -1;
        errorOffset = 0;
    }
}

// The order matters. Source nodes go first, images only after the lines that may point into them,
// and library links and heap values before the dictionary entries through which they are reached.
void PCB::freeTables()
{
    while (sourceNodes) {
        SourceLineNode* n = sourceNodes;
        sourceNodes = n->next;
        // The node's destructor frees the code, so a line still using it must lose its pointer
        // before freeLineCode sees it.
        if (n->lineIndex >= 0 && n->lineIndex < lineLimit && lineptr &&
            lineptr[n->lineIndex].codePointer == n->code())
            lineptr[n->lineIndex].codePointer = nullptr;
        delete n;
    }
    sourceNodeCount = 0;
    sourceNodeLimit = 10;
    releaseCounter = 0;
    releaseInterval = 10;
    if (lineptr) {
        for (int i = 0; i < lineLimit; ++i)
            freeLineCode(i);
    }
    for (unsigned char* img : imageBlocks)
        std::free(img);
    imageBlocks.clear();
    imageRanges.clear();
    lineForms.reset();
    releaseLibraryLinks();
    if (dictEntryPointer.allocated()) {
        for (int i = 0; i < dictcnt && i < dictEntryPointer.size(); ++i) {
            DictEntry* e = dictEntryPointer[DICTIONARY_OFFSET + i];
            if (e && !e->m_stackDict)
                e->freeHeapValue();
        }
    }
    nameBlocks.clear();
    nameBlockFree = 0;
    entryBytes = 0;
    nameBytes = 0;
    dictcnt = 0;
    dataLine = 0;
    dataOffset = 0;
    lineptr.reset();
    lineLimit = 0;
    m_lineCount = 0;
    dictEntryPointer.release();
    dictNamePointer.release();
    dictLimit = 0;
    clearBreakPoints();
    breakVariables.clear();
    clearDisplayVariables();
}

bool PCB::lineInImage(const unsigned char* p) const
{
    for (const auto& r : imageRanges)
        if (p >= r.first && p < r.first + r.second)
            return true;
    return false;
}

// Takes ownership: freeTables passes the block to free, so it must come from malloc. The range
// lets lineInImage recognise code inside it.
void PCB::addImageBlock(unsigned char* block, std::int64_t bytes)
{
    imageBlocks.push_back(block);
    imageRanges.emplace_back(block, bytes);
}

// Drops the links this program holds to others. It writes to each target, so the targets must
// still exist. Repeated calls are harmless because the table is empty afterwards.
void PCB::releaseLibraryLinks()
{
    for (LibraryLink& l : links) {
        if (!l.target)
            continue;
        --l.target->linkReferences;
        // The number must lie in the table and also below the count of entries in use.
        if (dictEntryPointer.contains(l.functionDict) && l.functionDict - DICTIONARY_OFFSET < dictcnt) {
            if (DictEntry* e = dictEntryPointer[l.functionDict])
                e->link = LINK_UNRESOLVED;
        }
        l.target = nullptr;
    }
    links.clear();
    links.shrink_to_fit();
}

// The opposite direction to releaseLibraryLinks: clears what the listed programs hold on target,
// which must happen before target is deleted.
void unlinkLibraryReferences(PCB* target)
{
    for (PCB* pc = t.pcbList; pc; pc = pc->next) {
        for (LibraryLink& l : pc->links) {
            if (l.target != target)
                continue;
            --target->linkReferences;
            if (pc->dictEntryPointer.contains(l.functionDict) &&
                l.functionDict - DICTIONARY_OFFSET < pc->dictcnt) {
                if (DictEntry* e = pc->dictEntryPointer[l.functionDict])
                    e->link = LINK_UNRESOLVED;
            }
            // Blanked rather than erased, so the other links keep their slot numbers and
            // addLibraryLink can reuse this one.
            l = LibraryLink{};
        }
    }
}

// Returns the slot number of the new link, or a negative error. A slot without a target is reused
// before the table grows.
int addLibraryLink(PCB& pc, PCB* target, int functionDict, int lineIndex)
{
    std::size_t slot = pc.links.size();
    for (std::size_t i = 0; i < pc.links.size(); ++i) {
        if (!pc.links[i].target) {
            slot = i;
            break;
        }
    }
    if (slot == pc.links.size()) {
        try {
            // Space is reserved for 30 links first, then for 20 more each time the table is full.
            if (pc.links.capacity() == 0)
                pc.links.reserve(LINK_TABLE_FIRST);
            else if (pc.links.size() == pc.links.capacity())
                pc.links.reserve(pc.links.capacity() + LINK_TABLE_STEP);
            pc.links.emplace_back();
        } catch (const std::bad_alloc&) {
            pc.links.clear();
            pc.links.shrink_to_fit();
            return -ERR_OUT_OF_MEMORY;
        }
    }
    LibraryLink& l = pc.links[slot];
    l.target = target;
    l.functionDict = static_cast<std::int16_t>(functionDict);
    l.defLine = lineIndex;
    // Balanced by the decrement when the link is dropped; releaseWhenIdle keeps a library while
    // this count is above zero, unless its flag says otherwise.
    if (target)
        ++target->linkReferences;
    return static_cast<int>(slot);
}

// Reuses the first emptied slot, otherwise takes the next one behind m_lineCount. Returns null,
// with index unchanged, when there is no table or it is full.
LineEntry* PCB::allocateLineEntry(int& index)
{
    if (!lineptr)
        return nullptr;
    for (int i = 0; i < m_lineCount; ++i) {
        LineEntry& le = lineptr[i];
        if (le.codePointer)
            continue;
        ZQ_ASSERT(!le.lineSourcePointer);
        // A slot without code whose nextLine is not 0 is passed over.
        if (!le.lineSourcePointer && le.nextLine == 0) {
            index = lastLineIndex = i;
            return &le;
        }
    }
    if (m_lineCount >= lineLimit)
        return nullptr;
    index = lastLineIndex = m_lineCount++;
    LineEntry& le = lineptr[index];
    le = LineEntry{};
    return &le;
}

// Takes ownership of the node. The sweep can delete even the node just added, so unless keep is
// set, its line must already point to the node's code.
void PCB::addSourceLineNode(SourceLineNode* node, int lineIndex, bool keep)
{
    node->lineIndex = lineIndex;
    node->keep = keep;
    node->next = sourceNodes;
    sourceNodes = node;
    ++sourceNodeCount;
    if (sourceNodeCount <= sourceNodeLimit)
        return;
    // Walking by the address of the link lets the first node be removed like the others.
    SourceLineNode** link = &sourceNodes;
    while (*link) {
        SourceLineNode* n = *link;
        const bool inUse = n->lineIndex >= 0 && n->lineIndex < lineLimit && lineptr &&
                           lineptr[n->lineIndex].codePointer == n->code();
        if (!n->keep && !inUse) {
            *link = n->next;
            delete n;
            --sourceNodeCount;
        } else {
            link = &n->next;
        }
    }
    // Ten more nodes must arrive before the next sweep: if 4 survive, the limit becomes 14.
    sourceNodeLimit = sourceNodeCount + 10;
}

// Frees the code of transient lines that no flow stack entry returns to. Most calls only count,
// since a scan compares each such line with the whole flow stack.
void PCB::releaseUnusedLineCode()
{
    if (releaseCounter < releaseInterval) {
        ++releaseCounter;
        return;
    }
    int kept = 0;
    for (int i = 0; i < m_lineCount; ++i) {
        LineEntry& le = lineptr[i];
        if (le.nextLine != NEXT_TRANSIENT)
            continue;
        bool referenced = false;
        {
            // Keeps the entries and flowStackNext consistent with the sampling thread during the
            // walk. With no flow stack allocated, the loop ends at once.
            std::lock_guard<std::mutex> lock(flowStackMutex());
            for (FlowStackEntry* f = t.flow.flowStackBase; f && f < t.flow.flowStackNext; ++f)
                if (f->flow_pcb == this && f->lineIndex == i)
                    referenced = true;
        }
        if (referenced) {
            ++kept;
            continue;
        }
        // The slot may be reused for other code, so an error position in it must not survive.
        forgetErrorPositionAt(i);
        freeLineCode(i);
    }
    // With 3 lines kept, the interval is 13 and the counter 4: nine calls count and the tenth
    // scans. The first scan comes on the eleventh call.
    releaseInterval = kept + 10;
    releaseCounter = kept + 1;
}

// Acts only on a started program without active calls. References or the reserved mark keep it
// loaded unless PCB2_RELEASE_IDLE is set. Its own links are dropped before the hook runs, and a
// hook that is not installed counts as success.
int PCB::releaseWhenIdle()
{
    if (!started() || activeCalls > 0)
        return 0;
    if (!(flags[2] & PCB2_RELEASE_IDLE) && (linkReferences > 0 || reserved))
        return 0;
    releaseLibraryLinks();
    if (flags[2] & PCB2_CLEAR_ONLY)
        return t.hooks.clearLibrary ? t.hooks.clearLibrary(*this) : 0;
    return t.hooks.unloadLibrary ? t.hooks.unloadLibrary(*this) : 0;
}

void PCB::refreshBreakVariables()
{
    for (auto& v : breakVariables)
        v->refresh(*this);
}

void PCB::refreshDisplayVariables()
{
    for (auto& v : displayVariables)
        v->refresh(*this);
}

// Builds the tables in locals and moves them in at the end, so on an error pc is unchanged.
int allocatePCBTables(PCB& pc, int lineLimit, int dictLimit)
{
    if (dictLimit < 0 || dictLimit > MAX_DICTIONARY_ENTRIES)
        return ERR_CORRUPT_PROGRAM_FILE;
    if (lineLimit < 0 || lineLimit > MAX_LINE_ENTRIES)
        return ERR_CORRUPT_PROGRAM_FILE;
    // At least one element is allocated, so lineptr is set even for a limit of 0; lineLimit still
    // records the 0.
    std::unique_ptr<LineEntry[]> lines(new (std::nothrow) LineEntry[lineLimit > 0 ? lineLimit : 1]());
    DictTable<const unsigned char*> names;
    DictTable<DictEntry*> entries;
    if (!lines || !names.resize(dictLimit) || !entries.resize(dictLimit))
        return ERR_OUT_OF_MEMORY;
    pc.lineptr = std::move(lines);
    pc.lineLimit = lineLimit;
    pc.dictNamePointer = std::move(names);
    pc.dictEntryPointer = std::move(entries);
    pc.dictLimit = dictLimit;
    return 0;
}

int createProgramControlBlock(int lineLimit, int dictLimit, const char* name, PCB** out)
{
    if (out)
        *out = nullptr;
    const std::size_t len = name ? std::strlen(name) : 0;
    // Refusing a length equal to the size keeps room for the terminating zero copied below.
    if (len >= PROGNAME_SIZE)
        return ERR_FILE_NAME_TOO_LONG;
    auto* pc = new (std::nothrow) PCB;
    if (!pc)
        return ERR_OUT_OF_MEMORY;
    std::memcpy(pc->progname, name ? name : "", len + 1);
    pc->nameLength = programNameLength(pc->progname).length;
    if (int e = allocatePCBTables(*pc, lineLimit, dictLimit)) {
        delete pc;
        return e;
    }
    if (!t.pcbList) {
        t.pcbList = pc;
        makeCurrentProgram(pc);
    } else {
        // New programs go directly behind the head: after A, B and C are created the list reads A,
        // C, B, and A stays the main program.
        pc->next = t.pcbList->next;
        t.pcbList->next = pc;
    }
    if (out)
        *out = pc;
    return 0;
}

// Takes the block out of the list, clears links that point to it, and only then deletes it. If it
// was current, the head of the list takes over. Null is ignored.
void destroyProgramControlBlock(PCB* pc)
{
    if (!pc)
        return;
    for (PCB** link = &t.pcbList; *link; link = &(*link)->next) {
        if (*link == pc) {
            *link = pc->next;
            break;
        }
    }
    unlinkLibraryReferences(pc);
    if (t.curpcb == pc)
        makeCurrentProgram(t.pcbList);
    delete pc;
}

void destroyProgramList()
{
    // Links point between blocks: drop them all before any block goes.
    for (PCB* pc = t.pcbList; pc; pc = pc->next)
        pc->releaseLibraryLinks();
    while (t.pcbList) {
        PCB* pc = t.pcbList;
        t.pcbList = pc->next;
        // The destructor touches no other block here, because the link tables are already empty.
        delete pc;
    }
    t.curpcb = nullptr;
}

// Finds how much of a name counts when programs are compared. lib.qv gives 3 with programExtension
// set, data.txt gives 8 with otherExtension set, and a.b/prog gives 8 with neither.
ProgramNameInfo programNameLength(const char* name)
{
    ProgramNameInfo info{0, false, false};
    const int len = static_cast<int>(std::strlen(name));
    info.length = len;
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return info;
    for (const char* p = dot + 1; *p; ++p)
        if (isSeparator(*p))
            return info;  // the dot belongs to a directory
    const char* ext = dot + 1;
    const int extLen = static_cast<int>(std::strlen(ext));
    static constexpr const char* PROGRAM_EXTENSIONS[] = {"qv", "qvo", "zq", "zqo"};
    for (const char* e : PROGRAM_EXTENSIONS) {
        if (static_cast<int>(std::strlen(e)) == extLen && sameIgnoringCase(ext, e, extLen)) {
            info.length = static_cast<int>(dot - name);
            info.programExtension = true;
            return info;
        }
    }
    info.otherExtension = true;
    return info;
}

// Ignores program extensions, so a loaded lib.qvo matches lib.zq. The rest of the name is compared
// with case, although the extension itself is recognised in either case.
bool programNameMatches(const PCB& pc, const char* name)
{
    const ProgramNameInfo info = programNameLength(name);
    if (pc.nameLength != info.length)
        return false;
    // Names from one directory begin alike, so looking at the last four characters first settles
    // most mismatches early.
    const int tail = info.length < 4 ? info.length : 4;
    if (std::memcmp(pc.progname + info.length - tail, name + info.length - tail,
                    static_cast<std::size_t>(tail)) != 0)
        return false;
    // A loaded data.txt.qv also has length 8 and the same first 8 characters as data.txt; only the
    // full comparison tells them apart.
    if (info.otherExtension)
        return std::strcmp(pc.progname, name) == 0;
    return std::memcmp(pc.progname, name, static_cast<std::size_t>(info.length)) == 0;
}

PCB* findLoadedProgram(const char* name)
{
    if (!t.pcbList)
        return nullptr;
    // Starts behind the head, so the main program is never returned.
    for (PCB* pc = t.pcbList->next; pc; pc = pc->next)
        if (programNameMatches(*pc, name))
            return pc;
    return nullptr;
}

// Frees heap values but keeps the entries and tables, unlike freeTables.
void releaseProgramValues(PCB& p)
{
    if (!p.dictEntryPointer.allocated())
        return;
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + p.dictcnt && p.dictEntryPointer.contains(n); ++n) {
        DictEntry* e = p.dictEntryPointer[n];
        // Work-stack temporaries and function result slots own nothing.
        if (e == nullptr || e->isLiteral() || e->isFunction() || e->m_stackDict)
            continue;
        if (e->onHeap() && e->data != nullptr)
            e->freeHeapValue();
    }
}

} // namespace zq
