// The STATUS writer and its keyword tree.
//
// Every report of STATUS writes its text through writeStatusText and
// announces its parts as keyword levels (pushStatusKeyword ...
// popStatusKeyword), so the reports together form a tree of keywords: the
// path STATUS.FILES.SERVER names the level SERVER inside FILES inside
// STATUS. The same report code serves three uses:
//
//   listing   (mode 0)  levels cost nothing, text goes to the console
//                       window or the command's output file
//   query     (ENV$)    a walk of the tree that keeps only the value of
//                       the node the path names (or the lines under it)
//   collect   (ENV)     a walk that lists every node as an ENV$ line
//
// A node's value is the value it was opened with, else the first non-empty
// line written inside it (by it or any level below it), else "".
// Interpreter thread only; walks never nest.
#pragma once

#include "zqs/runtime/utils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

using server::StatusQueryFilter;
using server::matchesAllFilters;
using server::findNoCase;

inline constexpr int MAX_KEYWORD_STACK = 10;
// A value of this many characters or more is listed as "VALUE TOO LONG".
inline constexpr std::size_t STATUS_ENV_VALUE_LIMIT = 50;

// ---- the writer ----

// Writes text (lines separated by "\n") to the command's target: 0, or 1
// once the listing is to stop (an interrupted page pause, a failed write).
int writeStatusText(std::string_view text);
// printf-style convenience over writeStatusText.
int writeStatusFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- keyword levels ----

// Opens a level. With hasValue, value (length bytes) is the node's value.
// Returns whether the caller is to produce the level's content.
bool pushStatusKeyword(std::string_view name, const char* value, std::int32_t length, bool hasValue);
// The same with a NUL-terminated value; null opens the level without one.
bool pushStatusKeywordText(std::string_view name, const char* value);
void popStatusKeyword();
// Opens and closes a level with a value.
void statusKeywordLeaf(std::string_view name, std::string_view value);
// Levels open now (0 outside a walk).
int statusKeywordDepth();

// A level for the length of a scope; pops only what its push opened.
class StatusLevel {
public:
    explicit StatusLevel(std::string_view name);
    StatusLevel(std::string_view name, std::string_view value);
    ~StatusLevel();
    StatusLevel(const StatusLevel&) = delete;
    StatusLevel& operator=(const StatusLevel&) = delete;
    // Whether the level's content is wanted.
    explicit operator bool() const { return m_wanted; }

private:
    bool m_wanted;
    int m_depthBefore;
};

// ---- the command's output target ----

// Console output starts (fd < 0) or output to an open file descriptor;
// paging pauses the console every page. The filter (copied) keeps only
// the lines that pass it; none keeps all.
void beginStatusOutput(int fd, bool paging);
// Where console text goes (tests; the real program writes on the console
// window). Returns the previous sink.
using StatusConsoleSink = void (*)(const std::string& line);
StatusConsoleSink setStatusConsoleSink(StatusConsoleSink sink);
void setStatusOutputFilter(const StatusQueryFilter* filter);
// Whether output was stopped (s_statusOutError).
int statusOutError();
void endStatusOutput();

// Lines a paged console shows between pauses (tests of the arithmetic).
struct StatusPageCounter {
    int counter = 0;   // 0: no paging; lines since the last pause
    // Adds lines; true when a pause is due now.
    bool add(int lines, int lastRow);
    // The key that ended the pause; false when the listing is to stop.
    bool afterKey(int key, int lastRow);
};

// ---- walks ----

// The walk of the whole tree (installed by the STATUS command's unit).
using StatusTreeWalk = void (*)();

// Splits a filter text at ","; "~" negates a word, blanks around a word go,
// empty words are skipped. 1006 when a fourth piece follows three words.
int parseStatusFilter(std::string_view text, StatusQueryFilter& filter);

// ENV$ of a STATUS, CLIENT_PLATFORM or SERVER_PLATFORM path: the node's
// value into output (capacity in length, the value's length out), and with
// lines the lines under the node. 0, 10005 (no node), 10006 (too long).
int queryStatusTree(std::string_view path, char* output, std::int32_t& length, std::vector<std::string>* lines,
                    const StatusQueryFilter* filter, StatusTreeWalk walk);
// The ENV report's listing of every node; the error state after it.
int listStatusEnvTree(StatusTreeWalk walk);
// "ENV$(\"<path>\") is \"<value>\"\n" with the first depth names.
std::string formatStatusEnvLine(int depth, std::string_view value);

} // namespace zq
