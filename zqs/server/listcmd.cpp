#include "zqs/server/listcmd.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/keywords.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/files/channels.h"
#include "zqs/files/printout.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/runtime/config.h"
#include "zqs/server/loadsave.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/log.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace zq {

namespace {

constexpr int MAX_LINE_NUMBER = 99999;

// Bounded writer into the caller's line buffer; `full` once anything did
// not fit.
struct LineWriter {
    char* out;
    int size;
    int length = 0;
    bool full = false;

    void put(char c)
    {
        if (length + 1 < size)
            out[length++] = c;
        else
            full = true;
    }
    void put(const char* s, int n)
    {
        for (int i = 0; i < n; ++i)
            put(s[i]);
    }
    void put(const char* s) { put(s, static_cast<int>(std::strlen(s))); }
    void blanks(int n)
    {
        for (int i = 0; i < n; ++i)
            put(' ');
    }
    char last() const { return length > 0 ? out[length - 1] : '\0'; }

    // Text in a STYLE letter case: L lower, U upper, M each word's first
    // letter upper and the rest lower, S only the text's first letter upper,
    // anything else as stored. Quoted text stays as written; a control byte
    // ends the text.
    void putStyled(const char* s, int n, char style)
    {
        char quote = 0;
        bool wordStart = true;
        bool sentenceStart = true;
        for (int i = 0; i < n && static_cast<unsigned char>(s[i]) >= 32; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (quote != 0 || c == '"' || c == '\'') {
                if (quote == 0)
                    quote = static_cast<char>(c);
                else if (c == static_cast<unsigned char>(quote))
                    quote = 0;
                put(static_cast<char>(c));
                wordStart = true;
                continue;
            }
            const bool wordChar = std::isalnum(c) != 0;
            bool up = false;
            switch (style) {
            case 'L': up = false; break;
            case 'U': up = true; break;
            case 'M': up = wordStart; break;
            case 'S': up = sentenceStart; break;
            default: put(static_cast<char>(c)); continue;
            }
            put(static_cast<char>(up ? std::toupper(c) : std::tolower(c)));
            if (std::isalpha(c))
                sentenceStart = false;
            wordStart = !wordChar;
        }
    }
    void putStyled(const char* s, char style) { putStyled(s, static_cast<int>(std::strlen(s)), style); }
};

void ensureConsoleWriter()
{
    ConsoleTextWriter previous = setConsoleTextWriter(writeConsoleLine);
    if (previous)
        setConsoleTextWriter(previous);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The source lines of another program file ("LIST <name"): the name as it
// stands when it has an extension, else with "zq", then "qv".
int readOtherProgram(const std::string& name, std::vector<StoredSourceLine>& lines)
{
    char full[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) != 0) {
        const int e = getLastZqError();
        return e != 0 ? e : ERR_FILE_NOT_FOUND;
    }
    const std::string base = stripProgramExtension(full);
    std::vector<std::string> candidates;
    if (base != full || std::strrchr(full, '.') > std::strrchr(full, '\\'))
        candidates.push_back(full);
    else
        candidates = {base + ".zq", base + ".qv"};
    for (const std::string& c : candidates) {
        char os[PATH_BUFFER];
        if (!languageToOsName(c.c_str(), os)) {
            const int e = getLastZqError();
            return e != 0 ? e : ERR_FILE_NOT_FOUND;
        }
        struct stat st {};
        if (::stat(os, &st) != 0)
            continue;
        if (st.st_size > MAX_PROGRAM_FILE_BYTES)
            return ERR_CORRUPT_PROGRAM_FILE;
        std::ifstream in(os, std::ios::binary);
        if (!in)
            return ERR_FILE_NOT_FOUND;
        std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (image.size() < 9 || image[8] < PROGRAM_KIND_OLDEST || image[8] > PROGRAM_KIND_CURRENT_ALT)
            return ERR_INVALID_FILE_TYPE;
        return readProgramSourceLines(image.data(), image.size(), lines);
    }
    return ERR_FILE_NOT_FOUND;
}

} // namespace

// Console lines of command output go to the console window the way PRINT
// writes there.
void writeConsoleLine(const std::string& line)
{
    ufcb* u = mainFileChain().head;
    if (!u) {
        logMessage(8, "Console output: %s", line.c_str());
        return;
    }
    int error = 0;
    if (outputColumn(*u) > 1)
        flushOutputLine(*u, FLUSH_NORMAL, error);
    appendOutputText(*u, line.data(), static_cast<int>(line.size()), error);
    flushOutputLine(*u, FLUSH_NORMAL, error);
}

int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize)
{
    if (!record || !out || outSize < 1 || recordBytes < SOURCE_HEADER_LENGTH)
        return -ERR_LINE_TOO_LONG;
    LineWriter w{out, outSize};
    const auto* p = reinterpret_cast<const unsigned char*>(record);
    const unsigned char* end = p + recordBytes;

    int number = displayNumber;
    if (number <= 0) {
        number = 0;
        for (int i = 1; i < SOURCE_HEADER_LENGTH; ++i)
            number = number * 10 + (isDigit(static_cast<char>(p[i])) ? p[i] - '0' : 0);
    }
    char head[16];
    std::snprintf(head, sizeof head, "%05i ", number);
    w.put(head);

    const unsigned char* s = p + SOURCE_HEADER_LENGTH;
    const StyleSettings& style = configSettings().style;
    int indent = style.indentSize > 0 ? style.indentSize : 0;
    int labelWidth = 0;
    bool firstStatement = true;
    int statementCode = -1; // code of the statement being written
    bool skipBlanks = false;

    // Length-prefixed token text, clipped to the record.
    auto tokenText = [&](const unsigned char* t, const char*& text, int& n) {
        n = t + 1 < end ? t[1] : 0;
        if (t + 2 + n > end)
            n = static_cast<int>(end - (t + 2 < end ? t + 2 : end));
        text = reinterpret_cast<const char*>(t + 2);
    };

    if (s < end && *s == SRC_LABEL) {
        const char* text;
        int n;
        tokenText(s, text, n);
        w.putStyled(text, n, style.labels);
        w.put(':');
        labelWidth = n + 2;
        s += 2 + n;
        if (s < end && *s != ' ' && *s != 0)
            w.put(' ');
    }

    while (s < end && *s != 0) {
        const unsigned char b = *s;
        if (b == SRC_STATEMENT) {
            const int code = s + 1 < end ? s[1] : 0;
            const bool afterEnd = statementCode == ST_END && w.last() == ' ';
            s += 2;
            const bool remarkOnly = code == 0 && s < end && *s == SRC_REMARK;
            if (firstStatement && !remarkOnly) {
                // The stored layout: leading blanks come from the indent token.
                int room = indent - labelWidth;
                if (room > 0 && w.length > 6 + labelWidth)
                    room = 0;
                // Blanks written by the line itself before the statement count.
                int written = 0;
                for (int i = w.length - 1; i >= 6 + labelWidth && w.out[i] == ' '; --i)
                    ++written;
                w.blanks(room - written);
            }
            firstStatement = false;
            (void)afterEnd;
            if (code != 0) {
                const char* name = statementName(code);
                const char* stored = nullptr;
                int storedLength = 0;
                if (s < end && *s == SRC_TEXT) {
                    tokenText(s, stored, storedLength);
                    s += 2 + storedLength;
                }
                if (name && *name)
                    w.putStyled(name, style.keywords);
                else if (stored)
                    for (int i = 0; i < storedLength; ++i)
                        w.put(static_cast<char>(std::toupper(static_cast<unsigned char>(stored[i]))));
                if (s < end && *s != 0 && *s != ':' && *s != SRC_REMARK)
                    w.put(' ');
                skipBlanks = true;
            }
            statementCode = code;
            continue;
        }
        if (b == SRC_KEYWORD) {
            int k = s + 1 < end ? s[1] : 0;
            s += 2;
            const char* name = clauseKeywordText(k);
            if ((!name || !*name) && statementCode >= 32 && statementCode < 64 && k < 64 && k != 11 && k != 38)
                name = clauseKeywordText(k + 64);
            // A keyword stands apart from the text before it.
            if (name && *name && w.length > 6 && w.last() != ' ')
                w.put(' ');
            if (name)
                w.putStyled(name, style.keywords);
            const char last = w.last();
            const char next = s < end ? static_cast<char>(*s) : '\0';
            if (next != ',' && next != ';' && next != ':' && last != '=' && last != '>' && next != 0)
                w.put(' ');
            skipBlanks = true;
            if (firstStatement && k == KW_ELSE)
                firstStatement = false;
            continue;
        }
        if (b == SRC_INDENT) {
            const int count = s + 1 < end ? s[1] : 0;
            indent = labelWidth + count;
            s += 2;
            continue;
        }
        if (b >= SRC_LINE_NUMBER && b <= SRC_REMARK) {
            const char* text;
            int n;
            tokenText(s, text, n);
            if (b == SRC_REMARK && firstStatement) {
                w.blanks(indent - labelWidth);
                firstStatement = false;
            }
            char textStyle = b == SRC_LABEL ? style.labels : style.expressions;
            if (b == SRC_REMARK) {
                // A remark that starts with "." keeps its case.
                int first = 0;
                while (first < n && (text[first] == ' ' || text[first] == '!'))
                    ++first;
                textStyle = first < n && text[first] == '.' ? 'C' : style.comments;
            }
            w.putStyled(text, n, textStyle);
            s += 2 + n;
            skipBlanks = false;
            continue;
        }
        if (b == '\n') {
            // A remark continued on the next text line.
            w.put("\r\n", 2);
            w.blanks(indent > 0 && !configSettings().options[15] ? indent + 5 : 5);
            skipBlanks = true;
            ++s;
            continue;
        }
        if (b < 8) { // a token this lister does not know: keep the rest out
            break;
        }
        if (skipBlanks && b == ' ') {
            ++s;
            continue;
        }
        skipBlanks = false;
        w.put(static_cast<char>(b));
        ++s;
    }
    // Trailing blanks of the stored text carry nothing.
    while (w.length > 6 && w.out[w.length - 1] == ' ')
        --w.length;
    w.put("\r\n", 2);
    if (w.full)
        return -ERR_LINE_TOO_LONG;
    out[w.length] = '\0';
    return w.length;
}

int formatLineEntry(const LineEntry& line, std::string& text)
{
    text.clear();
    if (!line.lineSourcePointer)
        return 0;
    std::uint16_t recordLength = 0;
    std::memcpy(&recordLength, line.lineSourcePointer - 2, 2);
    if (recordLength < 2 + SOURCE_HEADER_LENGTH)
        return 0;
    char buffer[LIST_LINE_BUFFER];
    const int n = formatProgramLine(line.lineSourcePointer, recordLength - 2, line.lineNumber(), buffer, sizeof buffer);
    if (n < 0)
        return n;
    text.assign(buffer, n);
    return n;
}

int listCommand(const std::string& arguments, int& errorPos)
{
    errorPos = 0;
    const int size = static_cast<int>(arguments.size());
    int numbers[2] = {0, 0};
    int numberCount = 0;
    bool minusBefore = false, minusAfter = false;
    std::string target;
    int targetPos = 0;
    std::string other; // "<name": list that program file
    bool otherGiven = false;

    int pos = 0;
    while (pos < size) {
        char c = arguments[pos];
        if (c == ' ' || c == '\t' || c == ',') {
            ++pos;
            continue;
        }
        const int start = pos;
        if (c == '>') {
            if (!target.empty()) {
                errorPos = start;
                return ERR_SYNTAX;
            }
            // The target word: ">" or ">>", then a name, quoted or up to a blank.
            int q = pos + 1;
            if (q < size && arguments[q] == '>')
                ++q;
            while (q < size && arguments[q] == ' ')
                ++q;
            if (q < size && (arguments[q] == '"' || arguments[q] == '\'')) {
                const char quote = arguments[q];
                ++q;
                while (q < size && arguments[q] != quote)
                    ++q;
                if (q < size)
                    ++q;
            } else {
                while (q < size && arguments[q] != ' ' && arguments[q] != ',')
                    ++q;
            }
            target = arguments.substr(start, q - start);
            targetPos = start;
            pos = q;
            continue;
        }
        if (c == '<') {
            // Not after a line range, and only once.
            if (otherGiven || numberCount > 0) {
                errorPos = start;
                return ERR_SYNTAX;
            }
            int q = pos + 1;
            while (q < size && arguments[q] == ' ')
                ++q;
            if (q < size && (arguments[q] == '"' || arguments[q] == '\'')) {
                const char quote = arguments[q++];
                while (q < size && arguments[q] != quote)
                    other += arguments[q++];
                if (q < size)
                    ++q;
            } else {
                while (q < size && arguments[q] != ' ' && arguments[q] != ',')
                    other += arguments[q++];
            }
            if (other.empty()) {
                errorPos = start;
                return ERR_SYNTAX;
            }
            otherGiven = true;
            pos = q;
            continue;
        }
        if (c == '*' ) {
            ++pos;
            continue;
        }
        if (c == '-' || isDigit(c)) {
            bool before = false;
            if (c == '-') {
                before = true;
                ++pos;
                while (pos < size && arguments[pos] == ' ')
                    ++pos;
                if (pos >= size || !isDigit(arguments[pos])) {
                    errorPos = start;
                    return ERR_UNIDENTIFIED;
                }
            }
            long value = 0;
            while (pos < size && isDigit(arguments[pos])) {
                if (value <= MAX_LINE_NUMBER)
                    value = value * 10 + (arguments[pos] - '0');
                ++pos;
            }
            if (numberCount == 2 || value > MAX_LINE_NUMBER || (pos < size && std::isalpha(static_cast<unsigned char>(arguments[pos])))) {
                errorPos = start;
                return ERR_SYNTAX;
            }
            if (before) {
                if (numberCount == 1 && minusAfter) {
                    minusAfter = false; // "n -m": a range
                } else if (numberCount == 0) {
                    minusBefore = true;
                } else {
                    errorPos = start;
                    return ERR_SYNTAX;
                }
            }
            numbers[numberCount++] = static_cast<int>(value);
            if (pos < size && arguments[pos] == '-') {
                ++pos;
                if (pos < size && isDigit(arguments[pos]) && numberCount == 1)
                    continue; // "n-m"
                if (numberCount == 1)
                    minusAfter = true;
                else {
                    errorPos = start;
                    return ERR_SYNTAX;
                }
            }
            continue;
        }
        errorPos = start;
        return ERR_UNIDENTIFIED;
    }

    int first = 1, last = MAX_LINE_NUMBER;
    if (numberCount == 2) {
        first = numbers[0];
        last = numbers[1];
        if (last < first) {
            errorPos = 0;
            return ERR_REVERSED_RANGE;
        }
    } else if (numberCount == 1) {
        // "n-" lists from n on, "-n" up to n.
        if (minusAfter)
            first = numbers[0];
        else if (minusBefore)
            last = numbers[0];
        else
            first = last = numbers[0];
    }

    std::vector<StoredSourceLine> otherLines;
    PCB* pc = t.curpcb;
    if (otherGiven) {
        if (int e = readOtherProgram(other, otherLines); e != 0)
            return e;
        if (otherLines.empty())
            return ERR_NO_PROGRAM_LINES;
    } else if (!pc || firstLineIndex(*pc) < 0) {
        return ERR_NO_PROGRAM_LINES;
    }

    ensureConsoleWriter();
    ListingOutput output;
    if (int e = output.open(target.empty() ? nullptr : target.c_str(), false); e < 0) {
        errorPos = targetPos;
        return -e;
    }
    // The console writer takes a line without its CR LF; files get their own
    // line end. 0 or the write error.
    auto emit = [&output](std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        line.push_back('\n');
        const int e = output.write(line.data(), static_cast<int>(line.size()), false);
        return e < 0 ? -e : 0;
    };
    int result = 0;
    std::string text;
    for (const StoredSourceLine& sl : otherLines) {
        if (sl.number < first)
            continue;
        if (sl.number > last)
            break;
        char buffer[LIST_LINE_BUFFER];
        const int n = formatProgramLine(sl.record.data(), static_cast<int>(sl.record.size()), sl.number, buffer,
                                        sizeof buffer);
        result = n < 0 ? -n : emit(std::string(buffer, n));
        if (result != 0)
            break;
    }
    for (int i = otherGiven ? -1 : firstLineIndex(*pc); i >= 0; i = pc->line(i).nextLine) {
        const LineEntry& le = pc->line(i);
        if (!isProgramLine(le))
            continue;
        const int number = le.lineNumber();
        if (number < first)
            continue;
        if (number > last)
            break;
        const int n = formatLineEntry(le, text);
        if (n == 0)
            continue;
        result = n < 0 ? -n : emit(text);
        if (result != 0)
            break;
    }
    if (int e = output.close(); e < 0 && result == 0)
        result = -e;
    return result;
}

} // namespace zq
