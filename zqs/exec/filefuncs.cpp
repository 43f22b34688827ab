// FILE$ and the SQL timestamp texts.
#include "zqs/exec/filefuncs.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/files/channels.h"
#include "zqs/services/httpclient.h"
#include "zqs/services/webserver.h"
#include "zqs/shared/errnums.h"

#include <cmath>
#include <cstring>

namespace zq {

using namespace builtin;

namespace {


// Only text is folded to capitals, so word must be given in capitals. Whatever follows the word is
// ignored: "last_key" and "LAST_KEYS" both begin with "LAST_KEY".
bool beginsWith(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return true;
}

// The key of the channel's record: its key segments copied out of the
// record buffer, each cut to the record.
std::string lastKey(const ufcb& u)
{
    // Stays empty when the channel has no key description, no segment table or no record buffer.
    std::string key;
    const fcb* keys = u.ufkbfcb;
    if (!keys || !keys->segmentTable || !u.ufbuffer)
        return key;
    const int segments = keys->segCount < MAX_KEY_SEGMENTS ? keys->segCount : MAX_KEY_SEGMENTS;
    // The record's bytes start after the buffer's length word, and segment positions count from
    // there.
    const std::uint8_t* record = u.ufbuffer + LENGTH_WORD;
    const int size = u.ufreclen > 0 ? u.ufreclen : 0;
    for (int i = 0; i < segments; ++i) {
        const KeySegment& s = keys->segmentTable[i];
        // Positions count from 1. In a 20-byte record a segment at position 18 with length 5
        // starts at offset 17 and is cut to 3 bytes; one at position 25 is skipped, and the
        // segments after it are still added.
        const int from = s.position - 1;
        if (from < 0 || from >= size)
            continue;
        const int n = s.length < size - from ? s.length : size - from;
        key.append(reinterpret_cast<const char*>(record + from), static_cast<std::size_t>(n));
    }
    return key;
}

// The web and key kinds of FILE$(channel, kind).
int channelInformation(const ufcb& u, std::string_view kind, std::string& out)
{
    if (beginsWith(kind, "HTTPINFO"))
        return httpResponseHeaders(u, out);
    struct RequestKind {
        const char* word;
        WebInfo info;
    };
    // In this order: a kind is the first whose word begins it.
    static constexpr RequestKind REQUEST_KINDS[] = {
        {"PAGE-URL", WebInfo::PAGE_URL},         {"PAGE-AUTH", WebInfo::PAGE_AUTH},
        {"PAGE-COOKIE", WebInfo::PAGE_COOKIE},   {"REFERRER", WebInfo::REFERRER},
        {"CLIENT-IP", WebInfo::CLIENT_IP},       {"METHOD", WebInfo::METHOD},
        {"PROTOCOL", WebInfo::PROTOCOL},         {"CONTENT-TYPE", WebInfo::CONTENT_TYPE},
        {"POST-VAR-", WebInfo::POST_VAR},        {"REDIRECT-TO-", WebInfo::REDIRECT_TO},
        {"HOST", WebInfo::HOST},                 {"PAGE-FLUSH", WebInfo::PAGE_FLUSH},
    };
    // The whole kind is passed on, not just the matched word, because entries such as POST-VAR-
    // are prefixes with more text behind them.
    for (const RequestKind& k : REQUEST_KINDS)
        if (beginsWith(kind, k.word))
            return webRequestInfo(u, k.info, kind, out);
    if (beginsWith(kind, "LAST_KEY")) {
        out = lastKey(u);
        return 0;
    }
    return ERR_BAD_INFORMATION_KIND;
}

} // namespace

// The argument count picks the form. The text is cleared first, so a channel that isn't open
// leaves it empty along with the error. Only the form with a kind looks the channel up here; with
// the number alone, channelFileName decides.
int fileText(const Args& a, std::string& out)
{
    out.clear();
    if (a.count() == 0) {
        out = recordedFileName();
        return 0;
    }
    const int number = roundToInt32(a.number(0));
    if (a.count() == 1)
        return channelFileName(number, out);
    const ufcb* u = findChannel(number);
    if (!u)
        return ERR_FILE_NOT_OPEN;
    return channelInformation(*u, a.text(1), out);
}

// Both directions share the picture: SQL_DATE$ reads its date text by it, while any other code
// decodes a timestamp and writes the day by it. The result is assigned only on success, so after
// an error the caller's text is unchanged.
int sqlDateText(int code, const Args& a, std::string& out)
{
    if (a.count() < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    char picture[DATE_PICTURE_SIZE];
    int e;
    if (a.count() > 1) {
        std::string_view p = a.text(1);
        // A view may hold a null data pointer, and null is what the call without a picture passes,
        // so a picture that was given never goes in as null.
        e = prepareDatePicture(p.data() ? p.data() : "", static_cast<int>(p.size()), defaultDatePicture(), picture,
                               nullptr);
    } else {
        e = prepareDatePicture(nullptr, 0, defaultDatePicture(), picture, nullptr);
    }
    // A bad picture is reported before the first argument is looked at.
    if (e)
        return e;
    if (code == fn::STR_SQL_DATE) {
        DayNumber days = 0;
        if (int r = textDateToDays(builtinDateSettings(), picture, a.text(0), &days))
            return r;
        out = encodeSqlTimestamp(days);
        return 0;
    }
    DayNumber days = 0;
    if (int r = decodeSqlTimestamp(a.text(0), days))
        return r;
    char text[DATE_PICTURE_SIZE * 4];
    int length = 0;
    if (int r = dateFunctionText(builtinDateSettings(), &days, picture, text, text + sizeof text, &length))
        return r;
    out.assign(text, static_cast<std::size_t>(length));
    return 0;
}

} // namespace zq
