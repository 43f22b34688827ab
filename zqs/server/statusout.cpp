/*
 * Sends status report text to a console or a file, and can also run a report silently to look up
 * values in it. Reports open and close named levels around the text they write, and g_state holds
 * the stack of open levels. During a walk writeStatusText feeds the collectors instead of
 * g_output: queryStatusTree matches levels against a dotted path, while listStatusEnvTree turns
 * levels into printable lines. Outside a walk, text passes the filter and goes to the file buffer
 * or, wrapped and paged, to the console. endStatusOutput must close the sequence, because it
 * flushes that buffer.
 */
#include "zqs/server/statusout.h"

#include "zqs/files/channels.h"
#include "zqs/link/stubs.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listcmd.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace zq {
namespace {

// Bits of KeywordState::mode; 0 means no walk is running. QUERY or COLLECT selects the kind of
// walk and runWalk adds ACTIVE. FOUND and LISTING last only while the matched node is open,
// whereas LIST stays set until the walk ends. PENDING means the matched node still has no value.
constexpr std::uint8_t MODE_ACTIVE = 0x01;
constexpr std::uint8_t MODE_COLLECT = 0x02;
constexpr std::uint8_t MODE_QUERY = 0x04;
constexpr std::uint8_t MODE_FOUND = 0x08;
constexpr std::uint8_t MODE_LINES = 0x10;
constexpr std::uint8_t MODE_LIST = 0x20;
constexpr std::uint8_t MODE_LISTING = 0x40;
constexpr std::uint8_t MODE_PENDING = 0x80;

constexpr int KEY_ATTENTION = 1;
constexpr int KEY_DEBUG_BREAK = 4097;
constexpr int KEY_SHUTDOWN = -2;

struct KeywordState {
    std::uint8_t mode = 0;
    std::string names[MAX_KEYWORD_STACK];
    int depth = 0;
    // A view of the caller's path, which must therefore outlive the walk.
    std::string_view path;
    // Number of leading path segments matched by the open levels. Only a level at depth matched +
    // 1 is compared with the next segment.
    int matched = 0;
    char* result = nullptr;
    std::int32_t capacity = 0;
    std::int32_t* resultLength = nullptr;
    int code = ERR_TERMINAL_NOT_AVAILABLE;
    std::vector<std::string>* lines = nullptr;
    const StatusQueryFilter* filter = nullptr;
    // Collect mode: per depth the index of the line still waiting for its
    // value (-1: none), and the lines in the order their levels opened.
    int pending[MAX_KEYWORD_STACK + 1];
    std::vector<std::optional<std::string>> collected;
};

KeywordState g_state;
// Nonzero makes writeStatusText refuse further text. It outlives endStatusOutput, so callers can
// still read it there, and beginStatusOutput clears it.
int s_statusOutError = 0;

struct Output {
    int fd = -1;
    std::string pending;  // file output not yet written
    StatusPageCounter pager;
    std::optional<StatusQueryFilter> filter;
};
Output g_output;

void defaultSink(const std::string& line) { writeConsoleLine(line); }
StatusConsoleSink g_sink = defaultSink;

// Needed after each reset of g_state before a walk: a fresh KeywordState has zeros here, and 0 is
// a valid index into collected.
void resetPending()
{
    for (int& p : g_state.pending)
        p = -1;
}

// Stores the found node's value into the caller's buffer.
void storeQueryValue(std::string_view value)
{
    // A value that does not fit is not cut: only the code changes and the length stays as it was.
    // The copy has no terminating zero, so the caller relies on the length.
    if (value.size() > static_cast<std::size_t>(g_state.capacity)) {
        g_state.code = ERR_ENV_VALUE_TOO_LONG;
        return;
    }
    if (g_state.result && !value.empty())
        std::memcpy(g_state.result, value.data(), value.size());
    if (g_state.resultLength)
        *g_state.resultLength = static_cast<std::int32_t>(value.size());
}

// Gives text to whatever still waits for a value; the first non-empty line wins. popStatusKeyword
// passes "" to say that a level closes without having received any.
void deliverPending(std::string_view text)
{
    // Empty text settles the query only when the matched node itself closes. A child closing
    // without text leaves it waiting for later lines.
    if ((g_state.mode & MODE_PENDING) && (!text.empty() || g_state.depth == g_state.matched)) {
        g_state.mode &= static_cast<std::uint8_t>(~MODE_PENDING);
        storeQueryValue(text);
    }
    if (g_state.mode & MODE_COLLECT) {
        for (int d = 0; d <= g_state.depth && d <= MAX_KEYWORD_STACK; ++d) {
            const int slot = g_state.pending[d];
            // Real text serves each open level still waiting: with A and A.B open and no value
            // yet, the line "x" becomes the value of both. Empty text serves only the level now
            // closing.
            if (slot < 0 || (text.empty() && d != g_state.depth))
                continue;
            g_state.collected[static_cast<std::size_t>(slot)] = formatStatusEnvLine(d, text);
            g_state.pending[d] = -1;
        }
    }
}

void collectStatusLine(std::string_view line)
{
    // Rejected lines cannot become the value either, so a filtered query returns the first
    // matching line.
    if (g_state.filter && !matchesAllFilters(*g_state.filter, line.data(), line.size()))
        return;
    if (g_state.lines)
        g_state.lines->emplace_back(line);
    if (!line.empty())
        deliverPending(line);
}

void collectLines(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        collectStatusLine(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// The lines of text that pass the output filter.
std::string filtered(std::string_view text)
{
    std::string kept;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (matchesAllFilters(*g_output.filter, line.data(), line.size())) {
            kept.append(line);
            if (end != std::string_view::npos)
                kept.push_back('\n');
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return kept;
}

constexpr std::size_t FILE_CHUNK = 64 * 1024;

int flushFile()
{
    std::string& out = g_output.pending;
    std::size_t done = 0;
    while (done < out.size()) {
        // A write may take only part of the data, so the loop goes on from done. On failure the
        // buffered rest is dropped and the error flag stops later output.
        const ssize_t n = ::write(g_output.fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.clear();
            s_statusOutError = 1;
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    out.clear();
    return 0;
}

// File output is gathered and written in large pieces: a listing of many
// thousand lines is one write per 64 KB, not one per line.
int writeToFile(std::string_view text)
{
    std::string& out = g_output.pending;
    // Line ends become "\r\n" in the file, so the buffer can grow by more than the text's size.
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out.size() >= FILE_CHUNK ? flushFile() : 0;
}

// Pauses a paged console when a page is full: false once the listing is to
// stop.
bool pageLines(int lines)
{
    const int lastRow = consoleRows() - 1;
    if (!g_output.pager.add(lines, lastRow))
        return true;
    const int key = static_cast<int>(server::pauseForKey(static_cast<float>(lastRow), 0));
    return g_output.pager.afterKey(key, lastRow);
}

// Writes on the console window, breaking lines at its width. The pieces go
// out one by one so no text is ever cut.
int writeToConsole(std::string_view text)
{
    const ufcb* console = currentFileChain().head;
    // Without a console entry or a usable column count, 80 is assumed. A line of 170 characters
    // then goes out as 80, 80 and 10, and each piece counts as a line for paging.
    const std::size_t width = console && console->ufcols > 0 ? static_cast<std::size_t>(console->ufcols) : 80;
    // The text's last line without "\n" still goes out as a line: the
    // console writes whole lines.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The body runs at least once, so an empty line is still shown.
        do {
            const std::string_view piece = line.substr(0, width);
            line.remove_prefix(piece.size());
            g_sink(std::string(piece));
            if (!pageLines(1)) {
                s_statusOutError = 1;
                return 1;
            }
        } while (!line.empty());
    }
    return 0;
}

} // namespace

// Counts shown lines and tells when to pause; a counter of 0 turns paging off. With lastRow 23 and
// a start at 1, the first pause comes after 22 lines. The restart at 3 puts the next one 20 lines
// later.
bool StatusPageCounter::add(int lines, int lastRow)
{
    if (counter == 0)
        return false;
    counter += lines;
    if (counter < lastRow)
        return false;
    counter = 3;
    return true;
}

bool StatusPageCounter::afterKey(int key, int lastRow)
{
    if (key == KEY_ATTENTION || key == KEY_DEBUG_BREAK || key == KEY_SHUTDOWN) {
        counter = -1000;
        return false;
    }
    // A digit shortens the next page: '5' with lastRow 23 sets the counter to 18, so five more
    // lines appear before the next pause. Other keys keep the restart value set by add.
    if (key >= '0' && key <= '9')
        counter = lastRow - (key - '0');
    return true;
}

// Returns the previous sink so a caller can put it back; null selects the default one.
StatusConsoleSink setStatusConsoleSink(StatusConsoleSink sink)
{
    StatusConsoleSink old = g_sink;
    g_sink = sink ? sink : defaultSink;
    return old;
}

// A negative fd selects the console. This also discards the filter and any unflushed text, so end
// the previous output first and set a filter only afterwards.
void beginStatusOutput(int fd, bool paging)
{
    g_output = Output{};
    g_output.fd = fd;
    g_output.pager.counter = paging ? 1 : 0;
    s_statusOutError = 0;
}

void setStatusOutputFilter(const StatusQueryFilter* filter)
{
    if (filter)
        g_output.filter = *filter;
    else
        g_output.filter.reset();
}

int statusOutError() { return s_statusOutError; }

void endStatusOutput()
{
    // This last flush can itself fail, so statusOutError is conclusive only after this call. The
    // descriptor is not closed here.
    if (g_output.fd >= 0 && !s_statusOutError)
        flushFile();
    g_output = Output{};
}

int writeStatusText(std::string_view text)
{
    if (s_statusOutError)
        return s_statusOutError;
    const std::uint8_t mode = g_state.mode;
    if (!text.empty() && ((mode & MODE_FOUND) || (mode & (MODE_ACTIVE | MODE_COLLECT)) == (MODE_ACTIVE | MODE_COLLECT)))
        collectLines(text);
    // During a walk nothing reaches the real output, whether or not the text was collected.
    if (mode & MODE_ACTIVE)
        return 0;
    // Declared outside the block because text becomes a view of it and is used until the end of
    // the function.
    std::string kept;
    if (g_output.filter) {
        kept = filtered(text);
        if (kept.empty())
            return 0;
        text = kept;
    }
    if (g_output.fd >= 0)
        return writeToFile(text);
    return writeToConsole(text);
}

int writeStatusFormat(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return writeStatusText("");
    // n excludes the terminating zero, so 2047 characters still fit and 2048 take the second pass.
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return writeStatusText(std::string_view(buffer, static_cast<std::size_t>(n)));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.pop_back();
    return writeStatusText(big);
}

// Opens a level and returns whether the report should bother to produce its content. During a
// walk, false usually still leaves the level on the stack, so it needs its pop; only an earlier
// error or a full stack refuses the push. Outside a walk nothing is pushed and the answer is true.
bool pushStatusKeyword(std::string_view name, const char* value, std::int32_t length, bool hasValue)
{
    KeywordState& s = g_state;
    if (!(s.mode & MODE_ACTIVE))
        return true;
    if (s_statusOutError)
        return false;
    if (s.depth >= MAX_KEYWORD_STACK) {
        ZQ_ASSERT(s.depth < MAX_KEYWORD_STACK);
        return false;
    }
    s.names[s.depth++] = std::string(name);
    const std::string_view valueText = hasValue && value ? std::string_view(value, static_cast<std::size_t>(length))
                                                         : std::string_view();
    if (s.mode & MODE_COLLECT) {
        // The slot is reserved on opening, so a parent's line precedes its children's even when
        // its value arrives later.
        s.collected.emplace_back();
        if (hasValue)
            s.collected.back() = formatStatusEnvLine(s.depth, valueText);
        else
            s.pending[s.depth] = static_cast<int>(s.collected.size() - 1);
        return true;
    }
    if (s.mode & MODE_LIST) {
        // Records the names of direct children only. The first accepted name also becomes the
        // query's value, through collectStatusLine.
        if ((s.mode & MODE_LISTING) && s.depth == s.matched + 1)
            collectStatusLine(name);
        return false;
    }
    if (!(s.mode & MODE_QUERY))
        return true;
    if (!(s.mode & MODE_FOUND) && s.depth == s.matched + 1) {
        // Skips the segments already matched: for path "a.b.c" with matched 1, rest becomes "b.c"
        // and the segment to compare is "b".
        std::string_view rest = s.path;
        for (int i = 0; i < s.matched; ++i) {
            const std::size_t dot = rest.find('.');
            ZQ_ASSERT(dot != std::string_view::npos && "name");
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        }
        const std::size_t dot = rest.find('.');
        const std::string_view segment = rest.substr(0, dot);
        // Equal sizes plus a hit at position 0 amount to equality without regard to case.
        if (segment.size() == name.size() && findNoCase(segment, name) == 0) {
            ++s.matched;
            if (dot != std::string_view::npos) {
                const std::string_view after = rest.substr(dot + 1);
                // LIST counts as a request only as the last segment, directly after a matched
                // node. If that node has no children, closing it delivers an empty value.
                if (after.size() == 4 && findNoCase(after, "LIST") == 0) {
                    s.mode |= MODE_LIST | MODE_LISTING | MODE_PENDING;
                    s.code = 0;
                    return true;
                }
            } else {
                s.code = 0;
                s.mode |= MODE_FOUND;
                if (hasValue)
                    storeQueryValue(valueText);
                else
                    s.mode |= MODE_PENDING;
            }
        }
    }
    // Wanted are nodes on the path, and content below the found node while lines are being
    // gathered or its value is still missing. Other branches can be skipped.
    return s.depth == s.matched || (s.mode & (MODE_FOUND | MODE_LINES)) == (MODE_FOUND | MODE_LINES) ||
           (s.mode & (MODE_FOUND | MODE_PENDING)) == (MODE_FOUND | MODE_PENDING);
}

bool pushStatusKeywordText(std::string_view name, const char* value)
{
    // Null means the value will come from text written inside the level, while "" is a value in
    // its own right.
    return value ? pushStatusKeyword(name, value, static_cast<std::int32_t>(std::strlen(value)), true)
                 : pushStatusKeyword(name, nullptr, 0, false);
}

void popStatusKeyword()
{
    KeywordState& s = g_state;
    if (!(s.mode & MODE_ACTIVE))
        return;
    if (s.depth < 1 || s.depth > MAX_KEYWORD_STACK) {
        ZQ_ASSERT(s.depth >= 1 && s.depth <= MAX_KEYWORD_STACK);
        return;
    }
    // Must precede the decrement, because the closing level's slot and name are found through the
    // current depth.
    deliverPending("");
    --s.depth;
    // Leaving a matched node takes back its match, so its next sibling is compared with the same
    // segment again.
    if (s.depth < s.matched) {
        s.mode &= static_cast<std::uint8_t>(~(MODE_FOUND | MODE_LISTING));
        s.matched = s.depth;
    }
}

void statusKeywordLeaf(std::string_view name, std::string_view value)
{
    pushStatusKeyword(name, value.data(), static_cast<std::int32_t>(value.size()), true);
    popStatusKeyword();
}

int statusKeywordDepth() { return g_state.depth; }

StatusLevel::StatusLevel(std::string_view name)
    : m_depthBefore(g_state.depth)
{
    m_wanted = pushStatusKeyword(name, nullptr, 0, false);
}

StatusLevel::StatusLevel(std::string_view name, std::string_view value)
    : m_depthBefore(g_state.depth)
{
    m_wanted = pushStatusKeyword(name, value.data(), static_cast<std::int32_t>(value.size()), true);
}

StatusLevel::~StatusLevel()
{
    // Pops only if the constructor's push really added a level; outside a walk or on a full stack
    // the depth did not change.
    if (g_state.depth > m_depthBefore)
        popStatusKeyword();
}

// Adds comma-separated words to filter, with a leading '~' negating a word. "a, ~ b,,c" gives a,
// negated b and c, since blanks are trimmed and empty pieces skipped. On ERR_SYNTAX the words
// already added remain.
int parseStatusFilter(std::string_view text, StatusQueryFilter& filter)
{
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (filter.count == StatusQueryFilter::MAX_WORDS)
            return ERR_SYNTAX;
        while (!piece.empty() && piece.front() == ' ')
            piece.remove_prefix(1);
        bool negate = false;
        if (!piece.empty() && piece.front() == '~') {
            negate = true;
            piece.remove_prefix(1);
            while (!piece.empty() && piece.front() == ' ')
                piece.remove_prefix(1);
        }
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        if (piece.empty())
            continue;
        filter.words[filter.count].text = std::string(piece);
        filter.words[filter.count].negate = negate;
        ++filter.count;
    }
    return 0;
}

namespace {

// Clears the error flag because pushStatusKeyword refuses levels while it is set. Both callers
// save the flag before and restore it after.
void runWalk(StatusTreeWalk walk)
{
    g_state.mode |= MODE_ACTIVE;
    g_state.depth = 0;
    s_statusOutError = 0;
    walk();
    ZQ_ASSERT(s_statusOutError || g_state.depth == 0);
    g_state.depth = 0;
    g_state.mode = 0;
}

} // namespace

// length is the buffer's capacity on entry and the value's size on return, 0 if nothing was
// stored. If no level matches the whole path, the initial code ERR_TERMINAL_NOT_AVAILABLE is
// returned.
int queryStatusTree(std::string_view path, char* output, std::int32_t& length, std::vector<std::string>* lines,
                    const StatusQueryFilter* filter, StatusTreeWalk walk)
{
    if (g_state.mode != 0)
        return ERR_SYNTAX; // a report never starts another walk
    KeywordState& s = g_state;
    s = KeywordState{};
    resetPending();
    const std::int32_t capacity = length;
    length = 0;
    // With LINES set, the found node's subtree stays wanted even after its value is known.
    s.mode = (lines || filter) ? (MODE_QUERY | MODE_LINES) : MODE_QUERY;
    s.path = path;
    s.result = output;
    s.capacity = capacity;
    s.resultLength = &length;
    s.lines = lines;
    s.filter = filter;
    s.code = ERR_TERMINAL_NOT_AVAILABLE;
    const int savedError = s_statusOutError;
    runWalk(walk);
    s_statusOutError = savedError;
    const int code = s.code;
    s = KeywordState{};
    return code;
}

int listStatusEnvTree(StatusTreeWalk walk)
{
    KeywordState& s = g_state;
    s = KeywordState{};
    resetPending();
    s.mode = MODE_COLLECT;
    const int savedError = s_statusOutError;
    runWalk(walk);
    std::vector<std::optional<std::string>> lines = std::move(s.collected);
    s = KeywordState{};
    s_statusOutError = savedError;
    // Printing has to wait until the walk is over: with mode back at 0, writeStatusText sends the
    // lines to the output instead of collecting them.
    for (const std::optional<std::string>& line : lines)
        if (line && writeStatusText(*line) == 1)
            break;
    return s_statusOutError;
}

// Builds the path from the first depth names on the stack, so it must run while those levels are
// open. Names JOB and USER with value "x" give ENV$("JOB.USER") is "x".
std::string formatStatusEnvLine(int depth, std::string_view value)
{
    std::string path;
    for (int i = 0; i < depth && i < MAX_KEYWORD_STACK; ++i) {
        if (i > 0)
            path.push_back('.');
        path += g_state.names[i];
    }
    const std::string_view shown = value.size() >= STATUS_ENV_VALUE_LIMIT ? "VALUE TOO LONG" : value;
    std::string line = "ENV$(\"" + path + "\") is \"";
    line.append(shown);
    line += "\"\n";
    return line;
}

} // namespace zq
