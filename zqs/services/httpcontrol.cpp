/*
 * Turns the text of a control file into an HttpClientControlFile. loadHttpControlFile reads the
 * file whole, cuts it into lines and hands each to parseControlLine, which looks up the keyword,
 * refuses forbidden repeats by means of the seen bits and lets storeValue fill in the field. The
 * first bad line ends the work, so a caller gets the settings of a completely accepted file or
 * none.
 */
#include "zqs/services/httpcontrol.h"

#include "zqs/files/handles.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cctype>
#include <memory>

namespace zq {

namespace {

enum class ValueKind { FILE_NAME, OS_FILE_NAME, TEXT, NONE };

// Each value is also a bit number in the seen mask, so the list must not outgrow the bits of an
// unsigned.
enum KeywordId {
    KW_LOG, KW_USER_AGENT, KW_REFERER, KW_COOKIE_FILE, KW_COOKIE_JAR, KW_COOKIE, KW_DATA, KW_HEADER,
    KW_DUMP_HEADERS, KW_SSLV2, KW_SSLV3, KW_NO_VERIFY, KW_RESULT,
};

struct ControlKeyword {
    // Must be in capitals: beginsWithWord raises only the letters of the line.
    const char* word;
    KeywordId id;
    ValueKind value;
    // Whether a second line with this keyword is accepted.
    bool repeats;
};

// Tested in this order: the first whose word begins the line is taken
// (COOKIE-FILE before COOKIE).
constexpr ControlKeyword KEYWORDS[] = {
    {"LOG", KW_LOG, ValueKind::FILE_NAME, false},
    {"USER-AGENT", KW_USER_AGENT, ValueKind::TEXT, false},
    {"REFERER", KW_REFERER, ValueKind::TEXT, false},
    {"COOKIE-FILE", KW_COOKIE_FILE, ValueKind::OS_FILE_NAME, false},
    {"COOKIE-JAR", KW_COOKIE_JAR, ValueKind::OS_FILE_NAME, false},
    {"COOKIE", KW_COOKIE, ValueKind::TEXT, true},
    {"DATA", KW_DATA, ValueKind::FILE_NAME, false},
    {"HEADER", KW_HEADER, ValueKind::TEXT, true},
    {"DUMP-HEADERS", KW_DUMP_HEADERS, ValueKind::FILE_NAME, true},
    {"SSLV2", KW_SSLV2, ValueKind::NONE, false},
    {"SSLV3", KW_SSLV3, ValueKind::NONE, false},
    {"SSL-NO-VERIFY", KW_NO_VERIFY, ValueKind::NONE, false},
    {"RESULT", KW_RESULT, ValueKind::TEXT, false},
};

// Nothing is asked of the character after the word: "LOG out.txt" and "LOGout.txt" both match LOG
// and give the value "out.txt".
bool beginsWithWord(std::string_view line, const char* word)
{
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (i >= line.size() || std::toupper(static_cast<unsigned char>(line[i])) != word[i])
            return false;
    return true;
}

// An empty line matches no word and gives null, so blank lines in a control file are refused like
// unknown keywords.
const ControlKeyword* findKeyword(std::string_view line)
{
    for (const ControlKeyword& k : KEYWORDS)
        if (beginsWithWord(line, k.word))
            return &k;
    return nullptr;
}

// The bit that marks a keyword as seen; SSLV2 and SSLV3 share one.
unsigned seenBit(KeywordId id) { return 1u << (id == KW_SSLV3 ? KW_SSLV2 : id); }

// One file-name word of the value, qualified (and for the library's own
// files made an OS path): 0 or an error.
int fileNameValue(std::string_view value, bool osPath, std::string& out)
{
    std::string text(value);
    char word[PATH_BUFFER];
    int used = 0;
    // A keyword without its file name ends here, as does an empty name.
    if (text.empty() || parseFileNameWord(text.c_str(), &used, word) < 0 || word[0] == '\0')
        return ERR_HTTP_CONTROL_KEYWORD;
    char full[PATH_BUFFER];
    if (qualifyFileName(word, full, PATH_BUFFER) < 0)
        return getLastZqError();
    if (!osPath) {
        out = full;
        return 0;
    }
    char os[PATH_BUFFER];
    if (!languageToOsName(full, os))
        return getLastZqError();
    out = os;
    return 0;
}

int storeValue(HttpClientControlFile& c, KeywordId id, std::string_view value)
{
    switch (id) {
    case KW_LOG:
        return fileNameValue(value, false, c.logFile);
    case KW_USER_AGENT:
        c.userAgent = value;
        return 0;
    case KW_REFERER:
        c.referer = value;
        return 0;
    case KW_COOKIE_FILE:
        return fileNameValue(value, true, c.cookieFile);
    case KW_COOKIE_JAR:
        return fileNameValue(value, true, c.cookieJar);
    case KW_COOKIE:
        // The separator goes only between lines: "a=1" and then "b=2" give "a=1;b=2".
        if (!c.cookies.empty())
            c.cookies += ';';
        c.cookies += value;
        return 0;
    case KW_DATA:
        return fileNameValue(value, false, c.dataFile);
    case KW_HEADER:
        if (value.empty())
            return ERR_HTTP_CONTROL_KEYWORD;
        c.headers.emplace_back(value);
        return 0;
    // A repeated line simply overwrites the name stored before.
    case KW_DUMP_HEADERS:
        return fileNameValue(value, false, c.dumpHeaders);
    case KW_SSLV2:
        c.sslVersion = 2;
        return 0;
    case KW_SSLV3:
        c.sslVersion = 3;
        return 0;
    case KW_NO_VERIFY:
        c.noVerify = true;
        return 0;
    case KW_RESULT:
        c.resultTemplate = value;
        return 0;
    }
    return ERR_HTTP_CONTROL_KEYWORD;
}

// The next line of the text from pos (its line feed consumed), without
// carriage returns and trailing blanks and control bytes.
std::string_view nextLine(std::string_view text, std::size_t& pos)
{
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Without a line feed pos moves to the end of the text, which ends the caller's loop. A line
    // feed at the very end does not produce a further empty line.
    pos = end < text.size() ? end + 1 : end;
    // The cast matters where char is signed: bytes from 0x80 up would count as negative and be
    // stripped as if they were blanks.
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ')
        line.remove_suffix(1);
    return line;
}

// What the log shows of a bad line: its first word, never a value (a
// header line may carry a password).
std::string shownPart(std::string_view line)
{
    std::size_t n = 0;
    // At most 40 characters are shown, and a colon ends the word too: of "Authorization: x" only
    // "Authorization" is logged.
    while (n < line.size() && n < 40 && line[n] != ' ' && line[n] != '\t' && line[n] != ':')
        ++n;
    return n ? std::string(line.substr(0, n)) : std::string("an empty line");
}

} // namespace

HttpClientControlFile::~HttpClientControlFile()
{
    // Closes a dump file still open when the settings go; a finished transfer has already set the
    // handle to zero.
    if (dumpHandle > 0)
        zqCloseFile(dumpHandle);
}

int parseControlLine(HttpClientControlFile& control, std::string_view line)
{
    const ControlKeyword* k = findKeyword(line);
    if (!k)
        return ERR_HTTP_CONTROL_KEYWORD;
    // SSLV2 and SSLV3 both give 1u << 9, which is 512, so a line with either one refuses a later
    // line with the other.
    const unsigned bit = seenBit(k->id);
    if (!k->repeats && (control.seen & bit))
        return ERR_HTTP_CONTROL_KEYWORD;
    control.seen |= bit;
    // The match has shown that the line is at least as long as the word, so substr stays in range.
    // The value may turn out empty; storeValue decides whether that is allowed.
    std::string_view value = line.substr(std::char_traits<char>::length(k->word));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return storeValue(control, k->id, value);
}

int loadHttpControlFile(const char* name, HttpClientControlFile*& result)
{
    // Cleared first, so the caller finds null after an error. On success the caller owns the
    // object.
    result = nullptr;
    char full[PATH_BUFFER];
    if (qualifyFileName(name, full, PATH_BUFFER) < 0)
        return getLastZqError();
    ZqFileGuard file(zqOpenFile(full, nullptr, 0, OFW_EXISTING));
    if (file.get() <= 0)
        return getLastZqError();
    const std::int64_t size = zqGetFileSize(file.get());
    if (size < 0)
        return getLastZqError();
    // Tested before the load, so an oversized file is not read into memory.
    if (size > HTTP_CONTROL_FILE_MAX) {
        logMessage(1, "Error %i processing HTTP CONTROL file caused by %s", ERR_HTTP_CONTROL_KEYWORD,
                   "its size");
        return ERR_HTTP_CONTROL_KEYWORD;
    }
    server::ByteBuffer bytes;
    if (int e = bytes.loadFile(file.get()))
        return e;
    file.close();
    // The lines are views into bytes, which must therefore stay alive through the loop; storeValue
    // copies what it keeps.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.length()));
    auto control = std::make_unique<HttpClientControlFile>();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string_view line = nextLine(text, pos);
        // The length is taken after trailing blanks are cut: 800 characters pass, 801 do not.
        int e = line.size() > HTTP_CONTROL_LINE_MAX ? ERR_HTTP_CONTROL_KEYWORD : parseControlLine(*control, line);
        if (e) {
            const std::string shown = shownPart(line);
            logMessage(1, "Error %i processing HTTP CONTROL file caused by %s", e, shown.c_str());
            return e;
        }
    }
    // Until this point the unique_ptr owns the settings, so a bad line frees the half-filled
    // object.
    result = control.release();
    return 0;
}

} // namespace zq
