// What INDEX and SORT need from the layers above them: the console, the
// status line, the keyboard and the session's work files. The server installs
// the table at start-up; unset entries do nothing (tests run without them).
#pragma once

#include <string>

namespace zq::keyed {

struct UtilityHooks {
    void (*clearConsole)() = nullptr;
    // Text at a row and column of the console (0-based).
    void (*showText)(int row, int column, const char* text) = nullptr;
    // The console scrolls up one row.
    void (*scrollUp)() = nullptr;
    // Status-line field 1.
    void (*statusMessage)(const char* text) = nullptr;
    // A key waiting at the terminal, taken without waiting: 1 the attention
    // key, 4097 a debugger break, -2 a shutdown, another key, or 0 for none.
    int (*pollKey)() = nullptr;
    // Waits for a key and returns it.
    int (*waitKey)() = nullptr;
    // Whether the program ignores the attention key.
    bool (*ignoresAttention)() = nullptr;
    // The copy-active state (the transport keeps a quiet link up).
    void (*setCopyActive)(bool on) = nullptr;
    // The connection upkeep between long steps: 0 or an error.
    int (*upkeep)() = nullptr;
    // A new work file of that name in the session's private folder: a
    // read-write descriptor, or -1 with *error set.
    int (*createWorkFile)(const char* name, std::string& path, int* error) = nullptr;
    // The session file tag that names per-session files.
    std::string (*sessionFileTag)() = nullptr;
    // The sort memory setting in megabytes (MAX_SORT_MEMORY).
    int (*maxSortMemory)() = nullptr;
    // The next line of the running procedure, as data: false when none is
    // running or its file has ended.
    bool (*readProcedureLine)(std::string& line) = nullptr;
};

void setUtilityHooks(const UtilityHooks& hooks);
const UtilityHooks& utilityHooks();

// Helpers that skip unset hooks.
void utilityClear();
void utilityText(int row, int column, const std::string& text);
void utilityScroll();
void utilityStatus(const std::string& text);
int utilityWaitKey();
int utilitySortMemory();
bool utilityProcedureLine(std::string& line);
// The connection upkeep (keep-alive, the terminal's and the debugger's
// sockets) between steps of a long run: 0 or an error that ends it.
int utilityUpkeep();
// The interrupt an INDEX or SORT run must stop for: 0, or the key (1, 4097
// or -2) that ends it. Other keys are dropped.
int utilityInterrupt();

// A work file "<prefix><tag>.WRK": in folder when one is given (an OS path;
// created new and exclusive), else in the session's private folder. The
// descriptor, or -1 with *error set.
int createUtilityWorkFile(const std::string& prefix, const std::string& folder, std::string& path, int* error);

// Copy-active state for as long as the object lives.
class CopyActive {
public:
    CopyActive();
    ~CopyActive();
    CopyActive(const CopyActive&) = delete;
    CopyActive& operator=(const CopyActive&) = delete;
};

} // namespace zq::keyed
