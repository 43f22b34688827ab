/*
 * Turns stored program records back into text and carries out the LIST and DEL commands.
 * parseListRequest reads the words of both commands into one ListRequest. listCommand gathers
 * records from the current program or another file, narrows them to a range or a window, and sends
 * each through formatProgramLine to the console, a file or a printer. With automatic indentation
 * the formatter carries its level from line to line in a ListIndent, so lines must be formatted in
 * program order or be given the level saved for them. Changing a line's source builds a complete
 * new block before the old one is freed.
 */
#include "zqs/server/listcmd.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/keywords.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/files/channels.h"
#include "zqs/files/printout.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listingchannel.h"
#include "zqs/runtime/config.h"
#include "zqs/server/loadsave.h"
#include "zqs/server/proccmds.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/log.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"

#include <algorithm>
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

// The largest number that fits the five digits printed before each line.
constexpr int MAX_LINE_NUMBER = 99999;

// Bounded writer into the caller's line buffer; `full` once anything did
// not fit.
struct LineWriter {
    char* out;
    int size;
    int length = 0;
    bool full = false;

    // One byte is held back for the terminator, so out[length] is within the buffer at any time.
    // Characters that don't fit are dropped and noted in full, which the formatter turns into an
    // error at its end.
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
        // The walk stops at the first byte below 32, even if n promises more.
        for (int i = 0; i < n && static_cast<unsigned char>(s[i]) >= 32; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            // Either kind of quote protects the text up to its partner; a quote that isn't closed
            // keeps the rest of the text as stored.
            if (quote != 0 || c == '"' || c == '\'') {
                if (quote == 0)
                    quote = static_cast<char>(c);
                else if (c == static_cast<unsigned char>(quote))
                    quote = 0;
                put(static_cast<char>(c));
                wordStart = true;
                continue;
            }
            // Only letters and digits continue a word, so in style M "TOTAL_SUM" becomes
            // "Total_Sum".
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
            // Leading blanks, digits and signs don't use up the sentence start: style S turns "12
            // TOTAL DUE" into "12 Total due".
            if (std::isalpha(c))
                sentenceStart = false;
            wordStart = !wordChar;
        }
    }
    void putStyled(const char* s, char style) { putStyled(s, static_cast<int>(std::strlen(s)), style); }
};

void ensureConsoleWriter()
{
    // Setting a writer is the way to learn which one was there. An existing one is put back at
    // once, so the default stays only where none was installed.
    ConsoleTextWriter previous = setConsoleTextWriter(writeConsoleLine);
    if (previous)
        setConsoleTextWriter(previous);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// END IF: the statement's stored keyword text, then the word IF.
bool endsIf(const unsigned char* s, const unsigned char* end)
{
    // s stands just behind the END token. A second statement token there is taken as the end of a
    // block without a look at its code.
    if (s + 1 < end && *s == SRC_STATEMENT)
        return true;
    if (s + 1 < end && *s == SRC_TEXT)
        s += 2 + s[1];
    while (s < end && *s == ' ')
        ++s;
    // The byte after IF must not be a letter or digit, so a longer name that begins with IF
    // doesn't match.
    return s + 1 < end && std::toupper(s[0]) == 'I' && std::toupper(s[1]) == 'F' &&
           (s + 2 >= end || !std::isalnum(s[2]));
}

// A DEF whose statement text holds "=" before its next token defines its
// function on the line itself: it opens no block.
bool singleLineDef(const unsigned char* s, const unsigned char* end)
{
    for (; s < end && *s != 0; ++s) {
        // Any token other than plain text ends the search, since "=" has to come before it to
        // count.
        if (*s < 8 && *s != SRC_TEXT)
            return false;
        if (*s == SRC_TEXT) {
            const int n = s + 1 < end ? s[1] : 0;
            for (int i = 0; i < n && s + 2 + i < end; ++i)
                if (s[2 + i] == '=')
                    return true;
            // With the loop's own step this passes the type byte, the length byte and the n text
            // bytes.
            s += 1 + n;
            continue;
        }
        if (*s == '=')
            return true;
    }
    return false;
}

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
    // The dot must come after the last backslash, so a dot in a directory name isn't taken for an
    // extension.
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
        // Only a missing file moves on to the next candidate; one that exists but can't be used
        // ends the search with its error.
        if (::stat(os, &st) != 0)
            continue;
        // The size is checked before the whole file is read into memory.
        if (st.st_size > MAX_PROGRAM_FILE_BYTES)
            return ERR_CORRUPT_PROGRAM_FILE;
        std::ifstream in(os, std::ios::binary);
        if (!in)
            return ERR_FILE_NOT_FOUND;
        std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kind byte is at offset 8, so at least nine bytes must be there before it is tested.
        if (image.size() < 9 || image[8] < PROGRAM_KIND_OLDEST || image[8] > PROGRAM_KIND_CURRENT_ALT)
            return ERR_INVALID_FILE_TYPE;
        return readProgramSourceLines(image.data(), image.size(), lines);
    }
    return ERR_FILE_NOT_FOUND;
}

} // namespace

// Lays out a line's memory as one byte of code length, the code, a two-byte record length and the
// record. The record length counts its own two bytes, and must be even and fit 16 bits. Ten bytes
// of code and a 20-byte record take 1 + 10 + 22 = 33 bytes, with the record at offset 13. The line
// itself isn't touched, and a null result means nothing was allocated or kept.
unsigned char* buildLineBlock(const LineEntry& line, const std::string& record)
{
    const std::size_t recordLength = record.size() + 2;
    if (!line.codePointer || recordLength > 0xFFFF || recordLength % 2 != 0)
        return nullptr;
    // The length byte stands directly in front of the code that codePointer points to.
    const int codeLength = line.codePointer[-1];
    unsigned char* block = allocateLineBlock(1 + codeLength + static_cast<std::int64_t>(recordLength));
    if (!block)
        return nullptr;
    block[0] = static_cast<unsigned char>(codeLength);
    std::memcpy(block + 1, line.codePointer, codeLength);
    const auto rl = static_cast<std::uint16_t>(recordLength);
    // Copied as bytes because this offset can be odd, depending on the code's length.
    std::memcpy(block + 1 + codeLength, &rl, 2);
    std::memcpy(block + 1 + codeLength + 2, record.data(), record.size());
    return block;
}

// Hands the block to the line and frees what the line had before. Call it only with a block from
// buildLineBlock, since both pointers are worked out from that layout.
void installLineBlock(PCB& pc, int index, unsigned char* block)
{
    LineEntry& le = pc.line(index);
    const int codeLength = block[0];
    // Number, flags and link are saved around the freeing and put back, so the line keeps its
    // place in the program whatever freeing does to the entry.
    const std::uint32_t numberAndFlags = le.numberAndFlags;
    const std::int16_t next = le.nextLine;
    pc.freeLineCode(index);
    le.numberAndFlags = numberAndFlags;
    le.nextLine = next;
    le.codePointer = block + 1;
    le.lineSourcePointer = reinterpret_cast<char*>(block + 1 + codeLength + 2);
}

// Swaps a line's source and keeps its code. The old block is released only after the new one is
// complete, so a failure leaves the line as it was.
int replaceLineSource(PCB& pc, int index, const std::string& record)
{
    if (index < 0 || index >= pc.m_lineCount || !pc.line(index).codePointer)
        return ERR_LINE_NOT_FOUND;
    unsigned char* block = buildLineBlock(pc.line(index), record);
    if (!block)
        return ERR_OUT_OF_MEMORY;
    installLineBlock(pc, index, block);
    return 0;
}

namespace {

// DEL source: the line keeps its number and code; its text goes.
int dropLineSource(PCB& pc, int index)
{
    const LineEntry& le = pc.line(index);
    std::string record(le.lineSourcePointer, SOURCE_HEADER_LENGTH);
    // The formatter stops at a zero byte, so the line then lists as its number with no statement.
    record.push_back('\0');
    record.push_back('\0');
    return replaceLineSource(pc, index, record);
}

} // namespace

// Console lines of command output go to the console window the way PRINT
// writes there.
void writeConsoleLine(const std::string& line)
{
    ufcb* u = mainFileChain().head;
    // Before there is a console the text goes to the log, so it isn't lost.
    if (!u) {
        logMessage(8, "Console output: %s", line.c_str());
        return;
    }
    int error = 0;
    // Text already standing on the output line is finished first, so the listing line starts in
    // the first column.
    if (outputColumn(*u) > 1)
        flushOutputLine(*u, FLUSH_NORMAL, error);
    appendOutputText(*u, line.data(), static_cast<int>(line.size()), error);
    flushOutputLine(*u, FLUSH_NORMAL, error);
}

// The plain form: no indentation carried between lines, no clause marks and no renumbering.
int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize)
{
    return formatProgramLine(record, recordBytes, displayNumber, out, outSize, ListFormat{});
}

// Writes one record as text in a single pass over its bytes: tokens become keywords or styled
// text, other bytes are copied. Returns the length without the terminator, with CR LF at the end
// of the text, or a negative error. After an error the content of out must not be used as a
// string.
int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize,
                      const ListFormat& format)
{
    if (!record || !out || outSize < 1 || recordBytes < SOURCE_HEADER_LENGTH)
        return -ERR_LINE_TOO_LONG;
    LineWriter w{out, outSize};
    const auto* p = reinterpret_cast<const unsigned char*>(record);
    const unsigned char* end = p + recordBytes;

    int number = displayNumber;
    // Without a number to display, the digits in the record's header are used; a character that
    // isn't a digit counts as 0, so " 0120" reads as 120.
    if (number <= 0) {
        number = 0;
        for (int i = 1; i < SOURCE_HEADER_LENGTH; ++i)
            number = number * 10 + (isDigit(static_cast<char>(p[i])) ? p[i] - '0' : 0);
    }
    char head[16];
    // Five digits and a blank make six characters, which is the 6 that the position tests below
    // count from.
    std::snprintf(head, sizeof head, "%05i ", number);
    w.put(head);

    const unsigned char* s = p + SOURCE_HEADER_LENGTH;
    const StyleSettings& style = configSettings().style;
    ListIndent* automatic = format.indent;
    const int step = automatic ? automatic->step : 0;
    // Stored layout: each line starts at the step (its indent token moves it).
    int indent = automatic ? automatic->current : (style.indentSize > 0 ? style.indentSize : 0);
    int labelWidth = 0;
    bool firstStatement = true;
    int statementCode = -1; // code of the statement being written
    bool skipBlanks = false;
    int statements = 0;       // statement tokens met so far
    int ifRaises = 0;         // IF raises of this line, undone at its end
    bool openBlock = false;   // the line ends inside an IF ... THEN or ELSE block
    bool wroteStatement = false;
    int textLineStart = 0;    // where the current text line of the output began
    // The level stops at 0, so surplus block ends can't push it below the margin.
    auto lower = [&] { indent = std::max(0, indent - step); };
    // A block's last line closes it before it is written.
    auto closesBlock = [&](int code, const unsigned char* next) {
        // An ELSE at the start of a line is stored behind a statement token with code 0, so that
        // pair closes a block as well.
        const bool followedByElse = next + 1 < end && *next == SRC_KEYWORD && next[1] == KW_ELSE;
        return code == ST_NEXT || code == ST_FNEND || code == ST_LOOP || (code == ST_END && endsIf(next, end)) ||
               (code == 0 && followedByElse);
    };

    // Length-prefixed token text, clipped to the record.
    auto tokenText = [&](const unsigned char* t, const char*& text, int& n) {
        n = t + 1 < end ? t[1] : 0;
        // With n cut here, text never reaches past the record, even if the stored length is too
        // large.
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
        // Label text, colon and one blank. This width comes off the indentation: a 4-character
        // label at indent 10 is followed by 4 more blanks, so the statement still starts where it
        // would without a label.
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
            // Two statement tokens side by side, the first being END, form one statement. Its
            // second word must neither close nor open a block by itself. The position test keeps
            // the look back inside the token area.
            const bool secondWordOfEnd =
                s >= p + SOURCE_HEADER_LENGTH + 2 && s[-2] == SRC_STATEMENT && s[-1] == ST_END;
            ++statements;
            s += 2;
            const bool remarkOnly = code == 0 && s < end && *s == SRC_REMARK;
            if (automatic) {
                // Lowering comes before the blanks are written, so the closing line stands level
                // with its opening line: at level 6 with step 3, a NEXT is written at 3.
                if (!secondWordOfEnd && closesBlock(code, s))
                    lower();
                // A statement behind THEN or ELSE on the same line means that no block stays open
                // after this line.
                if (code != 0)
                    openBlock = false;
            }
            if (firstStatement && !remarkOnly) {
                // The stored layout: leading blanks come from the indent token.
                int room = indent - labelWidth;
                // Once something has been written behind the label, the indentation is no longer
                // applied.
                if (room > 0 && w.length > 6 + labelWidth)
                    room = 0;
                // Blanks written by the line itself before the statement count.
                int written = 0;
                for (int i = w.length - 1; i >= 6 + labelWidth && w.out[i] == ' '; --i)
                    ++written;
                // A zero or negative count writes nothing.
                w.blanks(room - written);
            }
            firstStatement = false;
            (void)afterEnd;
            // An assignment written without LET is a statement too.
            if (!remarkOnly)
                wroteStatement = true;
            // Raising comes after this statement's own blanks are written, so it affects the rows
            // that follow and not this one.
            if (automatic && !secondWordOfEnd) {
                if (code == ST_FOR || code == ST_DO) {
                    indent += step;
                } else if (code == ST_DEF && !singleLineDef(s, end)) {
                    indent += step;
                } else if (code == ST_IF) {
                    // This raise serves the rest of the same line and is taken back at its end.
                    // Whether the next lines stand deeper is decided by openBlock alone.
                    indent += step;
                    ++ifRaises;
                    openBlock = true;
                }
            }
            // Clause marks: one backquote before a statement, two before a DEF.
            if (format.clauses) {
                w.put('`');
                if (code == ST_DEF)
                    w.put('`');
            }
            if (code != 0) {
                const char* name = statementName(code);
                const char* stored = nullptr;
                int storedLength = 0;
                if (s < end && *s == SRC_TEXT) {
                    tokenText(s, stored, storedLength);
                    // The stored keyword text is passed over even when the table supplies the
                    // name; it is written, in upper case, only for a code without a name.
                    s += 2 + storedLength;
                }
                if (name && *name)
                    w.putStyled(name, style.keywords);
                else if (stored)
                    for (int i = 0; i < storedLength; ++i)
                        w.put(static_cast<char>(std::toupper(static_cast<unsigned char>(stored[i]))));
                if (s < end && *s != 0 && *s != ':' && *s != SRC_REMARK)
                    w.put(' ');
                // One blank has been written already where it is needed, so blanks stored after
                // the keyword are dropped.
                skipBlanks = true;
            }
            statementCode = code;
            continue;
        }
        if (b == SRC_KEYWORD) {
            int k = s + 1 < end ? s[1] : 0;
            s += 2;
            const char* name = clauseKeywordText(k);
            // Statement codes 32 to 63 have a second set of clause words, 64 places higher, tried
            // when the plain number has no word: clause 5 under statement 40 is looked up as 69.
            // Clauses 11 and 38 are excluded.
            if ((!name || !*name) && statementCode >= 32 && statementCode < 64 && k < 64 && k != 11 && k != 38)
                name = clauseKeywordText(k + 64);
            // An ELSE line closes the block before it and starts at its indentation.
            if (k == KW_ELSE && automatic && firstStatement) {
                lower();
                w.blanks(indent - labelWidth);
            }
            // A keyword stands apart from the text before it.
            if (name && *name && w.length > 6 && w.last() != ' ')
                w.put(' ');
            if (name)
                w.putStyled(name, style.keywords);
            // No blank follows the keyword before a comma, semicolon, colon or the end of the
            // line, nor after a word that ends in "=" or ">".
            const char last = w.last();
            const char next = s < end ? static_cast<char>(*s) : '\0';
            if (next != ',' && next != ';' && next != ':' && last != '=' && last != '>' && next != 0)
                w.put(' ');
            skipBlanks = true;
            if (k == KW_ELSE) {
                wroteStatement = true;
                if (automatic) {
                    // Lowered already: an ELSE line's statement 0 closed the
                    // block, or the line begins with it (above).
                    const bool elseLine = firstStatement || (statementCode == 0 && s - 4 >= p && s[-4] == SRC_STATEMENT);
                    // In ELSE IF the IF token raises the level itself, so a raise here would count
                    // twice.
                    const bool elseIf = s + 1 < end && *s == SRC_STATEMENT && s[1] == ST_IF;
                    if (!elseLine)
                        lower();
                    openBlock = true;
                    // This raise balances the lowering when ELSE stands within a one-line IF. With
                    // step 3, IF raises 0 to 3, ELSE goes down to 0 and up to 3 again, and the end
                    // of the line returns to 0.
                    if (!elseIf && statements >= 2)
                        indent += step;
                }
            }
            if (firstStatement && k == KW_ELSE)
                firstStatement = false;
            continue;
        }
        if (b == SRC_INDENT) {
            const int count = s + 1 < end ? s[1] : 0;
            // The token holds the blanks typed before the statement. With automatic indentation it
            // is ignored, since the level comes from the blocks.
            if (!automatic)
                indent = labelWidth + count;
            s += 2;
            continue;
        }
        // Relies on the token codes in this range being consecutive and on each of them carrying a
        // length byte and text.
        if (b >= SRC_LINE_NUMBER && b <= SRC_REMARK) {
            const char* text;
            int n;
            tokenText(s, text, n);
            // References into the listed range move with it, others stay as written. When 100 to
            // 200 is shown from 1000, the offset is 900: a reference to 150 becomes 1050 and one
            // to 300 is unchanged.
            if (b == SRC_LINE_NUMBER && format.renumberOffset != 0) {
                int target = 0;
                // Six digits at most are read, which keeps the number far from overflow.
                for (int i = 0; i < n && i < 6; ++i)
                    target = target * 10 + (isDigit(text[i]) ? text[i] - '0' : 0);
                if (target >= format.renumberLow && target <= format.renumberHigh) {
                    char digits[16];
                    std::snprintf(digits, sizeof digits, "%i", target + format.renumberOffset);
                    w.put(digits);
                    s += 2 + n;
                    skipBlanks = false;
                    continue;
                }
            }
            if (b == SRC_REMARK && firstStatement) {
                // A remark that opens the line is indented like a statement.
                w.blanks(indent - labelWidth);
                firstStatement = false;
            }
            char textStyle = b == SRC_LABEL ? style.labels : style.expressions;
            if (b == SRC_REMARK) {
                // A remark that starts with "." keeps its case.
                int first = 0;
                while (first < n && (text[first] == ' ' || text[first] == '!'))
                    ++first;
                // C isn't one of the letter cases putStyled knows, so the text comes out as
                // stored.
                textStyle = first < n && text[first] == '.' ? 'C' : style.comments;
                // After a statement the remark starts at the comment column.
                if (automatic && automatic->column > 0 && wroteStatement) {
                    if (textStyle == 'M')
                        textStyle = 'S';
                    // Blanks already written are taken back first, so the distance is measured
                    // from the last visible character.
                    while (w.length > textLineStart && w.out[w.length - 1] == ' ')
                        --w.length;
                    // For column 40, a row of 30 characters gets 9 blanks; a row of 45 is already
                    // past the column and gets one.
                    const int wanted = automatic->column - 1;
                    w.blanks(w.length - textLineStart < wanted ? wanted - (w.length - textLineStart) : 1);
                }
            }
            w.putStyled(text, n, textStyle);
            s += 2 + n;
            skipBlanks = false;
            continue;
        }
        if (b == '\n') {
            // A remark continued on the next text line.
            w.put("\r\n", 2);
            // The comment column is counted from here for the next row, not from the start of the
            // whole line.
            textLineStart = w.length;
            if (automatic) {
                const unsigned char* next = s + 1;
                if (next + 1 < end && *next == SRC_STATEMENT && closesBlock(next[1], next + 2))
                    lower();
            }
            // Continued rows start under the line number's five digits plus the indentation;
            // option 15 leaves the indentation out.
            w.blanks(indent > 0 && !configSettings().options[15] ? indent + 5 : 5);
            skipBlanks = true;
            ++s;
            continue;
        }
        if (b < 8) { // a token this lister does not know: keep the rest out
            break;
        }
        // Only blanks directly behind a keyword or a row's start are dropped; the first other
        // character ends the skipping.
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
    if (automatic) {
        // The raises made by IF are undone first; then one step is added if the line ends in an
        // open block. "IF A THEN" at level 0 with step 3 goes to 3, back to 0, and leaves 3 for
        // the next line.
        for (; ifRaises > 0; --ifRaises)
            lower();
        if (openBlock)
            indent += step;
        // Stored before the test for overflow, so the lines after one that is too long still get
        // the right level.
        automatic->current = indent;
    }
    if (w.full)
        return -ERR_LINE_TOO_LONG;
    out[w.length] = '\0';
    return w.length;
}

// Formats a line of a loaded program. A line without source, or with a record too short for its
// header, gives 0 and an empty text; a negative result is the formatter's error.
int formatLineEntry(const LineEntry& line, std::string& text)
{
    text.clear();
    if (!line.lineSourcePointer)
        return 0;
    std::uint16_t recordLength = 0;
    // The two bytes before the record hold its length and count themselves, hence the 2 taken off
    // below. They are copied out because their address can be odd.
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

namespace {

// One quoted word of LIST. A "~" before the quote asks for lines that do not hold the text.
struct SearchText {
    std::string text;
    bool negated = false;
    bool exact = false; // double quotes: case counts
};

// The words of LIST and DEL.
struct ListRequest {
    // Only the first numberCount entries are valid. Two numbers are a closed range, one number is
    // a single line unless a window flag is set.
    int numbers[2] = {0, 0};
    int numberCount = 0;
    bool windowFrom = false;  // "n-": one window starting at n
    bool windowUpTo = false;  // "-n": one window ending at n
    bool star = false;
    bool pause = false;
    bool sourceOnly = false;
    bool clauses = false;
    bool renumber = false;
    int renumberStart = 0;    // 0: after the current program's last line
    std::string target;       // ">name" or ">>name" as written
    std::string targetName;   // the name alone
    int targetPos = 0;
    bool print = false;       // PRINT: the printer
    bool noEject = false;     // SKIP or NOEJECT
    std::string other;
    bool otherGiven = false;
    std::vector<SearchText> searches;
    bool replaceGiven = false;
    bool replacementGiven = false;
    std::string replacement;
};

// The range last listed on the console from the current program; both are 0 when nothing is
// remembered.
int g_listedFirst = 0;
int g_listedLast = 0;

std::string upperCopy(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isWordEnd(char c) { return c == ' ' || c == ',' || c == '\t'; }

// A quoted text from pos (at the quote): its content; pos moves past the
// closing quote. false when the quote is not closed.
bool takeQuoted(const std::string& a, int& pos, std::string& text)
{
    const char quote = a[pos];
    // The first matching quote closes the text, so a quote of the same kind can't be part of it.
    // On failure pos stays where it was.
    const std::size_t close = a.find(quote, pos + 1);
    if (close == std::string::npos)
        return false;
    text = a.substr(pos + 1, close - pos - 1);
    pos = static_cast<int>(close) + 1;
    return true;
}

// A file name after "<" or ">": quoted, or up to a blank or comma.
std::string takeName(const std::string& a, int& pos)
{
    const int size = static_cast<int>(a.size());
    while (pos < size && a[pos] == ' ')
        ++pos;
    std::string name;
    if (pos < size && (a[pos] == '"' || a[pos] == '\'')) {
        // An unclosed quote gives an empty name, which both callers report as a syntax error.
        if (!takeQuoted(a, pos, name))
            pos = size;
        return name;
    }
    while (pos < size && !isWordEnd(a[pos]))
        name += a[pos++];
    return name;
}

// Reads the words of LIST, or of DEL when del is set, from left to right. Each branch moves pos
// past what it used, and an error returns with errorPos at the word it concerns. The checks that
// need the whole request come after the loop.
int parseListRequest(const std::string& a, bool del, ListRequest& r, int& errorPos)
{
    const int size = static_cast<int>(a.size());
    bool minusBefore = false, minusAfter = false;
    int pos = 0;
    auto fail = [&](int error, int at) {
        errorPos = at;
        return error;
    };
    while (pos < size) {
        const char c = a[pos];
        if (isWordEnd(c)) {
            ++pos;
            continue;
        }
        const int start = pos;
        // The end of this word, for the word forms.
        int end = pos;
        while (end < size && !isWordEnd(a[end]))
            ++end;
        const std::string word = a.substr(start, end - start);
        const std::string up = upperCopy(word);

        // Tested ahead of the numbers, because "-" without a digit is an error there. DEL accepts
        // the word without effect.
        if (up == "-P") {
            r.pause = !del;
            pos = end;
            continue;
        }
        if (c == '"' || c == '\'' || (c == '~' && pos + 1 < size && (a[pos + 1] == '"' || a[pos + 1] == '\''))) {
            if (del)
                return fail(ERR_SYNTAX, start);
            const bool negated = c == '~';
            if (negated)
                ++pos;
            const bool exact = a[pos] == '"';
            std::string text;
            if (!takeQuoted(a, pos, text) || text.empty())
                return fail(ERR_SYNTAX, start);
            // After REPLACE the next quoted text is the replacement and no longer a search. It
            // can't be empty, and only one is taken.
            if (r.replaceGiven) {
                if (negated || r.replacementGiven)
                    return fail(ERR_SYNTAX, start);
                r.replacement = text;
                r.replacementGiven = true;
                continue;
            }
            if (r.searches.size() >= 3)
                return fail(ERR_SYNTAX, start);
            r.searches.push_back({text, negated, exact});
            continue;
        }
        if (c == '>') {
            if (del || !r.target.empty())
                return fail(ERR_SYNTAX, start);
            if (r.print)
                return fail(ERR_FILE_NUMBER_IN_USE, start);
            int q = pos + 1;
            if (q < size && a[q] == '>')
                ++q;
            const std::string name = takeName(a, q);
            if (name.empty())
                return fail(ERR_SYNTAX, start);
            // The target keeps its ">" or ">>" as written, because that is the form passed on when
            // the output is opened; the bare name serves the test for a printer.
            r.target = a.substr(start, q - start);
            r.targetName = name;
            r.targetPos = start;
            pos = q;
            continue;
        }
        if (c == '<') {
            // Another program must be named before any line numbers.
            if (del || r.otherGiven || r.numberCount > 0 || minusBefore)
                return fail(ERR_SYNTAX, start);
            int q = pos + 1;
            r.other = takeName(a, q);
            if (r.other.empty())
                return fail(ERR_SYNTAX, start);
            r.otherGiven = true;
            pos = q;
            continue;
        }
        if (c == '*' && end == pos + 1) {
            if (del)
                return fail(ERR_SYNTAX, start);
            r.star = true;
            pos = end;
            continue;
        }
        if (c == '#') {
            if (del || r.renumber)
                return fail(ERR_SYNTAX, start);
            r.renumber = true;
            int q = pos + 1;
            long value = 0;
            bool digits = false;
            while (q < size && isDigit(a[q])) {
                // The value stops growing once it exceeds the limit, so a long row of digits can't
                // overflow; the remaining digits are still passed over.
                if (value <= MAX_LINE_NUMBER)
                    value = value * 10 + (a[q] - '0');
                digits = true;
                ++q;
            }
            if (q < size && !isWordEnd(a[q]))
                return fail(ERR_SYNTAX, start);
            // "#0" becomes 1, so it can't be mistaken for "#" alone, which leaves 0 and means
            // after the last line.
            if (digits)
                r.renumberStart = static_cast<int>(std::clamp<long>(value, 1, MAX_LINE_NUMBER));
            pos = q;
            continue;
        }
        if (c == '-' || isDigit(c)) {
            bool before = false;
            if (c == '-') {
                before = true;
                ++pos;
                while (pos < size && a[pos] == ' ')
                    ++pos;
                if (pos >= size || !isDigit(a[pos]))
                    return fail(ERR_UNIDENTIFIED, start);
            }
            long value = 0;
            while (pos < size && isDigit(a[pos])) {
                if (value <= MAX_LINE_NUMBER)
                    value = value * 10 + (a[pos] - '0');
                ++pos;
            }
            if (r.numberCount == 2 || value > MAX_LINE_NUMBER ||
                (pos < size && std::isalpha(static_cast<unsigned char>(a[pos]))))
                return fail(ERR_SYNTAX, start);
            if (before) {
                if (r.numberCount == 1 && minusAfter)
                    minusAfter = false; // "n -m": a range
                else if (r.numberCount == 0)
                    minusBefore = true;
                else
                    return fail(ERR_SYNTAX, start);
            }
            r.numbers[r.numberCount++] = static_cast<int>(value);
            // For "100-200" the loop goes on at "200", which becomes the second number. "100-"
            // with no digit behind it marks a window from 100, and a "-" after a second number is
            // an error.
            if (pos < size && a[pos] == '-') {
                ++pos;
                if (pos < size && isDigit(a[pos]) && r.numberCount == 1)
                    continue; // "n-m"
                if (r.numberCount == 1 && !minusBefore)
                    minusAfter = true;
                else
                    return fail(ERR_SYNTAX, start);
            }
            continue;
        }
        if (del && up.size() >= 6 && up.compare(0, 6, "SOURCE") == 0) {
            r.sourceOnly = true;
            pos = end;
            continue;
        }
        if (!del && up == "CLAUSES") {
            r.clauses = true;
            pos = end;
            continue;
        }
        if (!del && up == "REPLACE") {
            // REPLACE needs exactly one search text before it, and a negated one has no text to
            // replace.
            if (r.replaceGiven || r.searches.size() != 1 || r.searches[0].negated)
                return fail(ERR_SYNTAX, start);
            r.replaceGiven = true;
            pos = end;
            continue;
        }
        if (!del && (up == "SKIP" || up == "NOEJECT")) {
            r.noEject = true;
            pos = end;
            continue;
        }
        if (!del && up == "PRINT") {
            if (r.print || !r.target.empty())
                return fail(ERR_FILE_NUMBER_IN_USE, start);
            r.print = true;
            pos = end;
            continue;
        }
        // Labels come after all keywords, so a label named like a keyword isn't reached here. They
        // are looked up in the current program, hence not allowed once another file is named.
        if (!del && std::isalpha(static_cast<unsigned char>(c)) && t.curpcb && !r.otherGiven) {
            // A label reference stands for its line's number; "label-"
            // is one window from it.
            std::string label = up;
            const bool window = label.size() > 1 && label.back() == '-';
            if (window)
                label.pop_back();
            const int index = findLabelLine(*t.curpcb, label);
            if (index < 0 || r.numberCount == 2)
                return fail(ERR_UNIDENTIFIED, start);
            r.numbers[r.numberCount++] = t.curpcb->line(index).lineNumber();
            if (window && r.numberCount == 1)
                minusAfter = true;
            pos = end;
            continue;
        }
        return fail(ERR_UNIDENTIFIED, start);
    }
    if (r.replaceGiven && !r.replacementGiven)
        return fail(ERR_SYNTAX, size);
    // Checked after the loop because either number may have come from a label.
    if (r.numberCount == 2 && r.numbers[1] < r.numbers[0])
        return fail(ERR_REVERSED_RANGE, 0);
    if (r.numberCount == 1) {
        r.windowFrom = minusAfter;
        r.windowUpTo = minusBefore;
        if ((r.windowFrom || r.windowUpTo) && del) {
            // DEL takes "n-" and "-n" as open ranges.
            r.numbers[1] = r.windowFrom ? MAX_LINE_NUMBER : r.numbers[0];
            r.numbers[0] = r.windowFrom ? r.numbers[0] : 0;
            r.numberCount = 2;
            r.windowFrom = r.windowUpTo = false;
        } else if ((r.windowFrom || r.windowUpTo) && r.otherGiven) {
            return fail(ERR_SYNTAX, 0);
        }
    }
    return 0;
}

// Whether text holds needle: exactly, or with letters compared without case.
bool holds(const std::string& text, const SearchText& s)
{
    if (s.exact)
        return text.find(s.text) != std::string::npos;
    return upperCopy(text).find(upperCopy(s.text)) != std::string::npos;
}

// Every occurrence of the search text replaced.
std::string replaced(const std::string& text, const SearchText& s, const std::string& with)
{
    // Positions found in the upper-case copy fit the original because each byte maps to one byte.
    // The text between matches is taken from the original and keeps its case.
    const std::string hay = s.exact ? text : upperCopy(text);
    const std::string needle = s.exact ? s.text : upperCopy(s.text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, from)) {
        out.append(text, from, at - from);
        out += with;
        // The search goes on behind the match, so inserted text isn't searched again. It moves
        // forward only if the search text isn't empty, which the parser makes sure of.
        from = at + needle.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// One line to list: its number and its stored record.
struct ListedLine {
    int number;
    // Points into the program's line memory or into the lines read from another file; nothing is
    // copied, so both must stay unchanged while the list is in use.
    const char* record;
    int bytes;
};

// Console rows a listed text takes.
int rowsOf(const std::string& text)
{
    int rows = 1;
    // The newline at the very end starts no further row: "A\r\nB\r\n" takes 2 rows.
    for (std::size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
        ++rows;
    return rows;
}

} // namespace

void lastListedLines(int& first, int& last)
{
    first = g_listedFirst;
    last = g_listedLast;
}

void forgetListingPosition() { g_listedFirst = g_listedLast = 0; }

// Carries out LIST and returns 0 or an error, with errorPos telling where in the arguments it
// lies. Lines are collected, narrowed to [from, to) and formatted one at a time; being stopped by
// a key isn't an error.
int listCommand(const std::string& arguments, int& errorPos)
{
    errorPos = 0;
    ListRequest r;
    if (int e = parseListRequest(arguments, false, r, errorPos); e != 0)
        return e;

    std::vector<StoredSourceLine> otherLines;
    std::vector<ListedLine> lines;
    PCB* pc = t.curpcb;
    if (r.otherGiven) {
        if (int e = readOtherProgram(r.other, otherLines); e != 0)
            return e;
        for (const StoredSourceLine& sl : otherLines)
            lines.push_back({sl.number, sl.record.data(), static_cast<int>(sl.record.size())});
    } else if (pc) {
        int steps = 0;
        // The step count limits the walk to the number of lines, so a chain that runs in a circle
        // still ends.
        for (int i = firstLineIndex(*pc); i >= 0 && ++steps <= pc->m_lineCount; i = pc->line(i).nextLine) {
            const LineEntry& le = pc->line(i);
            if (!isProgramLine(le))
                continue;
            std::uint16_t recordLength = 0;
            std::memcpy(&recordLength, le.lineSourcePointer - 2, 2);
            if (recordLength >= 2 + SOURCE_HEADER_LENGTH)
                lines.push_back({le.lineNumber(), le.lineSourcePointer, recordLength - 2});
        }
    }
    if (lines.empty())
        return ERR_NO_PROGRAM_LINES;

    // The lines of the range; a window form takes as many as the console
    // shows above the prompt.
    std::size_t from = 0, to = lines.size(); // [from, to)
    if (r.numberCount == 2 || (r.numberCount == 1 && !r.windowFrom && !r.windowUpTo)) {
        // A single number is a range whose ends are equal. If no line matches, the range is empty
        // and the command ends below without output.
        const int low = r.numbers[0], high = r.numberCount == 2 ? r.numbers[1] : r.numbers[0];
        while (from < lines.size() && lines[from].number < low)
            ++from;
        to = from;
        while (to < lines.size() && lines[to].number <= high)
            ++to;
    } else if (r.windowFrom) {
        while (from < lines.size() && lines[from].number < r.numbers[0])
            ++from;
        // The window starts empty at the first line numbered n or higher and grows downwards
        // below.
        to = from;
    } else if (r.windowUpTo) {
        // Here it starts empty behind the last line numbered n or lower and grows upwards.
        while (to > 0 && lines[to - 1].number > r.numbers[0])
            --to;
        from = to;
    }
    const bool window = r.windowFrom || r.windowUpTo;
    const int windowRows = std::max(consoleRows() - 1, 1);

    ListFormat format;
    format.clauses = r.clauses;
    // STYLE INDENT: each line starts at the indentation the lines before it
    // leave, found by one pass in program order (a window is drawn upwards).
    ListIndent indent;
    std::vector<int> indentAt;
    if (configSettings().style.indent) {
        indent.step = configSettings().style.indentSize;
        indent.column = configSettings().style.indentColumn;
        format.indent = &indent;
        char scratch[LIST_LINE_BUFFER];
        for (const ListedLine& l : lines) {
            // The level is noted before the line changes it. All lines are passed through,
            // including those before the range, since they decide how deep the range begins; the
            // text is thrown away.
            indentAt.push_back(indent.current);
            formatProgramLine(l.record, l.bytes, l.number, scratch, sizeof scratch, format);
        }
    }
    auto render = [&](const ListedLine& l, std::string& text) {
        // The index comes from the element's address, so l must be a reference into lines and not
        // a copy.
        if (format.indent)
            indent.current = indentAt[static_cast<std::size_t>(&l - lines.data())];
        char buffer[LIST_LINE_BUFFER];
        int shown = l.number;
        if (format.renumberOffset != 0 && l.number >= format.renumberLow && l.number <= format.renumberHigh)
            shown = l.number + format.renumberOffset;
        const int n = formatProgramLine(l.record, l.bytes, shown, buffer, sizeof buffer, format);
        if (n < 0)
            return -n;
        text.assign(buffer, n);
        return 0;
    };
    if (window) {
        // Grow the window line by line while its rows fit.
        int rows = 0;
        std::string text;
        while (r.windowFrom ? to < lines.size() : from > 0) {
            const ListedLine& l = r.windowFrom ? lines[to] : lines[from - 1];
            if (int e = render(l, text); e != 0)
                return e;
            rows += rowsOf(text);
            // A line too tall for the window is still taken when it is the first one, so the
            // window is never empty if there is a line to show.
            if (rows > windowRows && (to > from))
                break;
            if (r.windowFrom)
                ++to;
            else
                --from;
        }
    }
    if (from >= to) {
        g_listedFirst = g_listedLast = 0;
        return 0;
    }
    if (r.renumber) {
        int start = r.renumberStart;
        if (start == 0) {
            int last = 0;
            if (pc)
                for (int i = firstLineIndex(*pc); i >= 0; i = pc->line(i).nextLine) {
                    if (isProgramLine(pc->line(i)))
                        last = pc->line(i).lineNumber();
                    if (pc->line(i).nextLine < 0)
                        break;
                }
            start = std::min(last + 10, MAX_LINE_NUMBER);
        }
        format.renumberLow = lines[from].number;
        format.renumberHigh = lines[to - 1].number;
        // The whole range moves by one offset and keeps its gaps: 10, 20 and 35 listed with "#100"
        // show as 100, 110 and 125.
        format.renumberOffset = start - format.renumberLow;
        if (format.renumberHigh + format.renumberOffset > MAX_LINE_NUMBER)
            return ERR_RENUM_RANGE;
    }

    ensureConsoleWriter();
    // PRINT and a printer device name go through the listing channel as a
    // program's printer output does; other targets are files.
    const bool toPrinter = r.print || isPrinterName(r.targetName.c_str());
    const bool toConsole = !toPrinter && r.target.empty();
    // The listing status is shown for console output and left out when "*" is given.
    if (!r.star && toConsole)
        showRunStatus(RUNSTAT_LIST);
    ListingOutput output;
    ListingChannel printer;
    if (toPrinter) {
        if (int e = printer.open(r.print ? LISTING_PRINTER : r.targetName, "", true); e != 0) {
            errorPos = r.targetPos;
            return e;
        }
    } else if (int e = output.open(toConsole ? nullptr : r.target.c_str(), false); e < 0) {
        errorPos = r.targetPos;
        return -e;
    }
    // The console writer takes a line without its CR LF; files and printers
    // get their own line end. 0 or the write error.
    auto emit = [&](std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (toPrinter)
            return printer.writeLine(line, 1);
        line.push_back('\n');
        const int e = output.write(line.data(), static_cast<int>(line.size()), false);
        return e < 0 ? -e : 0;
    };
    bool stopped = false; // by a key or at a pause
    int result = 0;
    int firstShown = 0, lastShown = 0;
    // The first pause comes after the first line; from then on pauseForListing says how many lines
    // may follow, and 0 ends the listing.
    int untilPause = 1;
    std::string text;
    for (std::size_t k = from; k < to && result == 0; ++k) {
        result = render(lines[k], text);
        if (result != 0)
            break;
        bool wanted = true;
        // All searches must agree: a plain one rejects a line without its text, a negated one
        // rejects a line that has it. They look at the finished text, so the line number can match
        // too.
        for (const SearchText& s : r.searches)
            if (holds(text, s) == s.negated)
                wanted = false;
        if (!wanted)
            continue;
        // The replacement changes the listed text; the stored program stays as it is.
        if (r.replaceGiven) {
            text = replaced(text, r.searches[0], r.replacement);
            if (text.size() > LIST_LINE_BUFFER) {
                result = ERR_LINE_TOO_LONG;
                break;
            }
        }
        result = emit(text);
        if (firstShown == 0)
            firstShown = lines[k].number;
        lastShown = lines[k].number;
        // The last line leaves the loop here, so there is no pause when nothing more would follow.
        if (result != 0 || k + 1 == to)
            break;
        if (r.pause && --untilPause == 0) {
            untilPause = pauseForListing();
            if (untilPause == 0) {
                stopped = true;
                break;
            }
        } else if (interruptedByKey()) {
            stopped = true;
            break;
        }
    }
    if (toPrinter) {
        // A listing of the program to its end leaves the printer at a new page.
        if (result == 0 && !stopped && to == lines.size() && r.searches.empty() && !r.noEject)
            result = printer.writeLine("\f", FLUSH_NORMAL);
        // The printer is closed after errors too, but an earlier error is kept in preference to
        // one from closing.
        if (int e = printer.close(); e != 0 && result == 0)
            result = e;
    } else if (int e = output.close(); e < 0 && result == 0) {
        result = -e;
    }
    // Only listings of the current program on the console move the remembered position; a listing
    // in which no line matched sets it to 0.
    if (!r.otherGiven && toConsole) {
        g_listedFirst = firstShown;
        g_listedLast = lastShown;
    }
    return result;
}

// Carries out DEL on the current program: whole lines, or with SOURCE just their text. An error
// partway leaves the lines handled before it deleted.
int deleteCommand(const std::string& arguments, int& errorPos)
{
    errorPos = 0;
    ListRequest r;
    if (int e = parseListRequest(arguments, true, r, errorPos); e != 0)
        return e;
    PCB* pc = t.curpcb;
    if (!pc || firstLineIndex(*pc) < 0)
        return ERR_NO_PROGRAM_LINES;
    if (r.numberCount == 0)
        return ERR_BAD_DELETE_LINE;
    const int low = r.numbers[0];
    const int high = r.numberCount == 2 ? r.numbers[1] : r.numbers[0];
    // A single number must name an existing line, while a range needs only one line somewhere
    // within it.
    if (r.numberCount == 1 && findLineIndex(*pc, low) < 0)
        return ERR_BAD_DELETE_LINE;
    // The numbers of the range, in program order.
    std::vector<int> doomed;
    int steps = 0;
    // The indexes are gathered before anything is deleted, because deleting changes the chain this
    // walk follows. The loop below relies on the other indexes staying valid meanwhile.
    for (int i = firstLineIndex(*pc); i >= 0 && ++steps <= pc->m_lineCount; i = pc->line(i).nextLine) {
        const LineEntry& le = pc->line(i);
        if (isProgramLine(le) && le.lineNumber() >= low && le.lineNumber() <= high)
            doomed.push_back(i);
        if (le.nextLine < 0)
            break;
    }
    if (doomed.empty())
        return ERR_BAD_DELETE_LINE;
    if (r.sourceOnly && !(pc->flags[0] & PCB0_FULLY_CHECKED)) {
        // References are resolved from the text: that must happen while
        // the text is still there.
        CheckReport report;
        const int c = checkProgramLines(*pc, CheckOptions{}, &report);
        // An interrupted check ends the command with 0 and before any text has been dropped.
        if (c < 0)
            return c == CHECK_INTERRUPTED ? 0 : -c;
        if (report.error != 0)
            return report.error;
    }
    for (int index : doomed) {
        LineEntry& le = pc->line(index);
        // Read before the deletion, which may clear the entry; it is also needed for the status
        // line if deleting fails.
        const int number = le.lineNumber();
        if (r.sourceOnly) {
            // DATA lines keep their text and are passed over without an error.
            if (!(le.flags() & LINE_DATA))
                if (int e = dropLineSource(*pc, index); e != 0)
                    return e;
            continue;
        }
        if (int e = deleteLine(*pc, number); e != 0) {
            char where[16];
            std::snprintf(where, sizeof where, "%05i:%02i", number % 100000, 1);
            updateStatusLineField(SL_LINE, t.defaultAttributes, where);
            return e;
        }
        pc->forgetErrorPositionAt(index);
    }
    return 0;
}

} // namespace zq
