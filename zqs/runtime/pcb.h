// Program control blocks: one per program held in memory (the main program
// first, then libraries, newest library second), each with its line table
// and its dictionary tables indexed from DICTIONARY_OFFSET.
#pragma once

#include "zqs/runtime/values.h"
#include "zqs/shared/records.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zq {

struct FileChain;  // the set of open channels of a program (libraries)
class LineForms;  // decoded lines, the executor's own
// The executor makes the forms and hands over how to free them with them.
using LineFormsHolder = std::unique_ptr<LineForms, void (*)(LineForms*)>;
struct PCB;

// Line-table entry. The reported size of an entry stays LINE_ENTRY_SIZE.
struct LineEntry {
    std::uint32_t numberAndFlags;      // bits 0-23 line number, 24-31 LINE_*
    char* lineSourcePointer;           // stored source text
    unsigned char* codePointer;        // clause code; the byte before is its length
    std::int16_t nextLine;             // index, or NEXT_* below
    std::int16_t spare;

    int lineNumber() const { return static_cast<int>(numberAndFlags & 0xFFFFFF); }
    std::uint8_t flags() const { return static_cast<std::uint8_t>(numberAndFlags >> 24); }
    void setFlag(std::uint8_t f) { numberAndFlags |= static_cast<std::uint32_t>(f) << 24; }
    bool isFree() const { return !codePointer && !lineSourcePointer && nextLine == 0; }
};
constexpr int LINE_ENTRY_SIZE = 16;
constexpr std::uint8_t LINE_DEF = 0x01;
constexpr std::uint8_t LINE_DATA = 0x02;
constexpr std::uint8_t LINE_REFERENCED = 0x40;
constexpr std::uint8_t LINE_NOTHING = 0x80;
constexpr std::int16_t NEXT_MISSING = -1;
constexpr std::int16_t NEXT_END = -2;
constexpr std::int16_t NEXT_TRANSIENT = -3;
// A line typed at the prompt: it has no number, and the last (or only)
// line of what was typed ends with NEXT_TRANSIENT; a block typed over
// several lines (FOR ... NEXT) links its lines as a program's are.
inline bool isTransientEntry(const LineEntry& le)
{
    return le.nextLine == NEXT_TRANSIENT || (le.codePointer && le.lineNumber() == 0);
}

// A dictionary table indexed by dictionary number (from DICTIONARY_OFFSET).
template <class T>
class DictTable {
public:
    T& operator[](int dictNumber) { return cells_[dictNumber - DICTIONARY_OFFSET]; }
    const T& operator[](int dictNumber) const { return cells_[dictNumber - DICTIONARY_OFFSET]; }
    bool contains(int dictNumber) const {
        return dictNumber >= DICTIONARY_OFFSET && dictNumber - DICTIONARY_OFFSET < size_;
    }
    bool allocated() const { return cells_ != nullptr; }
    std::int32_t size() const { return size_; }
    // New zeroed table of n cells (old contents kept up to n); false when
    // out of memory (the old table stays).
    bool resize(std::int32_t n) {
        if (n < 0)
            return false;
        std::unique_ptr<T[]> cells(new (std::nothrow) T[n > 0 ? n : 1]());
        if (!cells)
            return false;
        for (std::int32_t i = 0; i < n && i < size_; ++i)
            cells[i] = cells_[i];
        cells_ = std::move(cells);
        size_ = n;
        return true;
    }
    void release() { cells_.reset(); size_ = 0; }

private:
    std::unique_ptr<T[]> cells_;
    std::int32_t size_ = 0;
};

struct LibraryLink {
    PCB* target = nullptr;
    std::int16_t functionDict = 0;     // function's number in the linking program
    std::int32_t defLine = -1;         // DEF line index in the target, -1 unresolved
};

// A line compiled at run time with its own heap block.
struct SourceLineNode {
    SourceLineNode* next = nullptr;
    std::int32_t lineIndex = -1;
    bool keep = false;
    unsigned char* block = nullptr;    // malloc'd: length byte, code, source
    unsigned char* code() const { return block ? block + 1 : nullptr; }
    ~SourceLineNode();
};

struct BreakLine {
    std::int32_t lineNumber;
    std::int32_t clauseNumber;
    bool removeAfterHit;
};

// Variables shown by BREAK and DISPLAY; their owners define what a refresh
// does.
class WatchedVariable {
public:
    virtual ~WatchedVariable() = default;
    virtual void refresh(PCB& pc) = 0;
    std::int32_t dictNumber = 0;       // the variable in its program
};

struct OnCondition {
    std::int16_t lineIndex;            // ON_SYSTEM, ON_IGNORE or a handler line
    std::uint8_t gosub;                // handler entered like GOSUB
    std::uint8_t spare;
};
constexpr int ON_CONDITION_COUNT = 11;
constexpr std::int16_t ON_SYSTEM = -2;
constexpr std::int16_t ON_IGNORE = -3;
constexpr int ON_PAGEOFLOW = 5;

// flags[0..2].
constexpr std::uint8_t PCB0_RESOLVED = 0x80;
constexpr std::uint8_t PCB1_RELOAD_IMAGE = 0x20;
constexpr std::uint8_t PCB2_OWN_CHAIN = 0x20;
constexpr std::uint8_t PCB2_RELEASE_IDLE = 0x40;
constexpr std::uint8_t PCB2_CLEAR_ONLY = 0x80;

// One parameter of a decoded DEF line.
struct DefParam {
    std::int32_t dict;
    std::int32_t maxLen;               // by value: declared length, else 0
    std::uint8_t byValue;
    std::uint8_t optional;
};

// A decoded DEF line kept for later calls. It is used only while the line's
// code bytes equal the copy kept here, so an edited, reloaded or replaced
// line is always decoded again.
constexpr int DEF_CACHE_SLOTS = 4;      // direct-mapped by line index
constexpr int DEF_CACHE_CODE = 64;      // longer DEF lines are not kept
constexpr int DEF_CACHE_PARAMS = 8;
struct DefLayoutCache {
    std::int32_t defLine = -1;
    std::int32_t resultDict = 0;
    std::int32_t paramCount = 0;
    std::uint8_t codeLength = 0;
    std::uint8_t clauseEnd = 0;        // code offset after the DEF clause
    unsigned char code[DEF_CACHE_CODE] = {};
    DefParam params[DEF_CACHE_PARAMS] = {};
};

constexpr int PROGNAME_SIZE = 512;
constexpr int START_NOT_STARTED = -2;
constexpr int MAX_LINE_ENTRIES = 32000;

struct PCB {
    std::uint8_t flags[3] = {0, 0, 0};
    std::uint8_t compileLevel = 38;
    std::uint8_t arrayBase = 1;
    std::uint8_t optionByte = 24;
    std::uint8_t collation = 0;
    std::uint8_t decimalComma = 0;
    std::uint8_t reserved = 0;
    char progname[PROGNAME_SIZE] = {};
    std::int32_t nameLength = 0;
    std::int32_t dictLimit = 0;
    std::int32_t dictcnt = 0;
    std::int32_t lineLimit = 0;
    std::int32_t m_lineCount = 0;
    std::int32_t lastLineIndex = -1;
    std::int32_t linkReferences = 0;
    std::int32_t activeCalls = 0;
    AttributeEntry defaultAttributes;  // the configured default, copied on reset
    std::unique_ptr<LineEntry[]> lineptr;
    std::vector<LibraryLink> links;    // capacity and count are the vector's
    FileChain* ownFileChain = nullptr;
    SourceLineNode* sourceNodes = nullptr;
    std::int32_t sourceNodeCount = 0;
    std::int32_t sourceNodeLimit = 10;
    std::int32_t releaseCounter = 0;
    std::int32_t releaseInterval = 10;
    // Names and entries, in zeroed blocks from calloc: a large entry's pages
    // cost nothing until it is used.
    struct BlockFree {
        void operator()(void* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<std::uint64_t, BlockFree>> nameBlocks;
    std::int64_t nameBlockFree = 0;    // bytes free in the newest block
    std::int64_t entryBytes = 0;       // sum of dictEntrySize of the entries
    std::int64_t nameBytes = 0;
    // Whole-program code and source blocks of a loaded image (malloc'd);
    // lines inside them are not freed one by one.
    std::vector<unsigned char*> imageBlocks;
    std::vector<std::pair<unsigned char*, std::int64_t>> imageRanges;
    std::vector<BreakLine> breakLines;
    std::vector<std::unique_ptr<WatchedVariable>> breakVariables;
    std::vector<std::unique_ptr<WatchedVariable>> displayVariables;
    std::int16_t startLine = START_NOT_STARTED;
    // Negative: the run resumes at code offset -value - 1 of its line and
    // raises lastError there (a failed EXECUTE).
    std::int16_t pendingClause = 0;
    // Negative next-line code (-1, -2, -3) of the line a run stopped on.
    std::int16_t pendingNextLine = 0;
    // Stop before the start line runs (step-style starts, the debugger).
    bool stopAtStart = false;
    // The profile's identifier of this program (0: none yet).
    std::uint16_t profileId = 0;
    std::int16_t dataLine = 0;
    std::int16_t dataOffset = 0;
    std::int16_t lastError = 0;
    OnCondition onConditions[ON_CONDITION_COUNT] = {};
    std::map<int, int> fkeyHandlers;
    DictTable<const unsigned char*> dictNamePointer;  // length byte + name
    DictTable<DictEntry*> dictEntryPointer;
    PCB* next = nullptr;
    std::int16_t errorOffset = 0;
    std::int16_t errorLine = -1;
    DefLayoutCache defLayouts[DEF_CACHE_SLOTS];
    // Made when the program first runs; checked against the code's bytes.
    LineFormsHolder lineForms{nullptr, nullptr};

    PCB();
    ~PCB();
    PCB(const PCB&) = delete;
    PCB& operator=(const PCB&) = delete;

    bool started() const { return startLine != START_NOT_STARTED; }
    LineEntry& line(int index) { return lineptr[index]; }

    void resetState();
    void resetOnConditions();
    void freeTables();
    void releaseLibraryLinks();
    void releaseUnusedLineCode();
    // Hands out a free line entry (index and pointer); null when the table
    // is full (the caller keeps m_lineCount within lineLimit).
    LineEntry* allocateLineEntry(int& index);
    void addSourceLineNode(SourceLineNode* node, int lineIndex, bool keep);
    // Frees a line's code block unless it lies in an image block or a
    // source node, and marks the entry free.
    void freeLineCode(int index);
    // A line that goes away (deleted, replaced, a typed statement freed)
    // takes the error position with it: RETRY and CONTINUE then have
    // nothing to go back to instead of running from an offset in other code.
    void forgetErrorPositionAt(int index);
    // Takes ownership of a loaded image block of the given size.
    void addImageBlock(unsigned char* block, std::int64_t bytes);
    bool lineInImage(const unsigned char* p) const;
    int releaseWhenIdle();

    // Adds a dictionary entry named name (nameLen 0 for a literal) with room
    // for entrySize bytes (dictEntrySize), zeroed; the tables grow as
    // needed. 0 with the new number, 9309 beyond MAX_DICTIONARY_ENTRIES,
    // 4129 for a name over 255 bytes, 9000 out of memory.
    int addDictionaryEntry(const char* name, int nameLen, int entrySize, int& dictNumber);
    // Makes room for n dictionary entries (n <= MAX_DICTIONARY_ENTRIES).
    int growDictionary(std::int32_t n);

    void clearBreakPoints()
    {
        breakLines.clear();
        breakVariables.clear();
        displayVariables.clear();
        stopAtStart = false;
    }
    void clearDisplayVariables() { displayVariables.clear(); }
    void refreshBreakVariables();
    void refreshDisplayVariables();

private:
    void* carve(std::int64_t bytes);
};

// Allocates a line block of n bytes (malloc); null when out of memory.
unsigned char* allocateLineBlock(std::int64_t bytes);

// Builds a block for a program and links it into the list (head when the
// list is empty, else right after the head). 0 with *out set; 4129 for a
// name of 512 characters or more; 9309 for a dictionary limit above
// MAX_DICTIONARY_ENTRIES; 9000 when memory runs out.
int createProgramControlBlock(int lineLimit, int dictLimit, const char* name, PCB** out);
// Allocates the line table and both dictionary tables; 0, 9309 or 9000.
int allocatePCBTables(PCB& pc, int lineLimit, int dictLimit);
// Unlinks and destroys one block (not the current one's caller's job to
// check), or the whole list.
void destroyProgramControlBlock(PCB* pc);
void destroyProgramList();

// Library links.
int addLibraryLink(PCB& pc, PCB* target, int functionDict, int lineIndex);
void unlinkLibraryReferences(PCB* target);

// Length of a program name without its program extension (.zq, .zqo, .qv,
// .qvo in any case); hasProgramExt tells whether it had one, hasPath
// whether a "." belonged to a directory.
struct ProgramNameInfo {
    int length;
    bool programExtension;
    bool otherExtension;
};
ProgramNameInfo programNameLength(const char* name);
// Whether name names pc: the name lengths without a program extension, then
// the text (case matters; prog.zq and prog.qvo name the same program, a
// name with another extension must match whole).
bool programNameMatches(const PCB& pc, const char* name);
// The loaded library program (never the main program) that name names.
PCB* findLoadedProgram(const char* name);

// Frees the heap value of every variable of p that owns one (the pointer is
// cleared); the next reset or set-up gives each fresh storage.
void releaseProgramValues(PCB& p);

} // namespace zq
