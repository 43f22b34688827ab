// String built-in functions. Results are written straight into the free
// work-stack area behind their temporary entry; nothing is written past the
// work stack's end.
#include "zqs/exec/strfuncs.h"

#include "zqs/compiler/form.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/cryptfuncs.h"
#include "zqs/exec/envfuncs.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/filefuncs.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/numsettings.h"
#include "zqs/exec/termfuncs.h"
#include "zqs/link/clientlib.h"
#include "zqs/link/remote.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/runtime/utils.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/errtext.h"
#include "zqs/shared/hexdigits.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/version.h"
#include "zqs/services/httpclient.h"

#include <openssl/crypto.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace zq {

using namespace builtin;

namespace {

// The limit counts the argument alone, before compileForm puts "FORM " in front of it. A longer
// text is refused as a bad form without reaching the compiler.
constexpr std::size_t MAX_CFORM_TEXT = 2000;
constexpr std::size_t MAX_CNVRT_TEXT = 100;

// PIC$ and setCurrencySymbol both write this one character, and convertNumber reads it at each
// conversion, so a change shows from the next CNVRT$ result on.
char g_currency = '$';
// Null until setHelpTopicViewer stores a viewer, so helpText tests it before calling through it.
HelpTopicViewer g_helpViewer = nullptr;
ZQ_HOOK_SLOT(HelpTopicViewer, g_helpViewer);

// The result text under construction, directly on the work stack.
class StringResult {
public:
    // Opens the result without reserving space for the text, because its length is not known yet.
    // Handlers write into the free area, and finish claims it afterwards. A handler must therefore
    // take no other work-stack space between begin and finish.
    int begin()
    {
        m_entry = t.work.newTemp();
        if (!m_entry)
            return ERR_WORK_STACK_FULL;
        // The address is rounded up to a multiple of 8, and the text starts 4 bytes behind it.
        // With next at 0x1003 the length field stands at 0x1008 and the first character at 0x100C.
        // It is computed after newTemp because the text lies behind the entry.
        auto p = (reinterpret_cast<std::uintptr_t>(t.work.next) + 7) & ~std::uintptr_t(7);
        m_counted = reinterpret_cast<char*>(p);
        // Rounding up can already pass the end, so that is tested before the remaining distance.
        // The 4 bytes are the length field; a result with no characters still needs them.
        if (m_counted > t.work.end || t.work.end - m_counted < 4)
            return ERR_WORK_STACK_FULL;
        m_start = m_cursor = m_counted + 4;
        m_limit = t.work.end;
        return 0;
    }
    std::int64_t room() const { return m_limit - m_cursor; }
    std::int64_t length() const { return m_cursor - m_start; }
    char* cursor() { return m_cursor; }
    char* limit() { return m_limit; }
    // Moves the cursor without a check. It is for handlers that let another function write at
    // cursor(), and these must have kept that function within room() or limit() first.
    void advance(std::int64_t n) { m_cursor += n; }
    // Puts all of the text or none: if it does not fit, the cursor stays where it was and the
    // caller turns false into an error.
    bool put(const char* p, std::size_t n)
    {
        if (static_cast<std::int64_t>(n) > room())
            return false;
        // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
        if (n)
            std::memcpy(m_cursor, p, n);
        m_cursor += n;
        return true;
    }
    bool put(std::string_view s) { return put(s.data(), s.size()); }
    bool put(char c)
    {
        if (m_cursor >= m_limit)
            return false;
        *m_cursor++ = c;
        return true;
    }
    bool fill(char c, std::int64_t n)
    {
        // A zero or negative count is a success that writes nothing. Padding relies on this when
        // the string is already as long as the wanted width.
        if (n <= 0)
            return true;
        if (n > room())
            return false;
        std::memset(m_cursor, c, static_cast<std::size_t>(n));
        m_cursor += n;
        return true;
    }
    int finish()
    {
        const std::int64_t len = length();
        // Claims the length field and the characters together: "ABC" takes 3 + 4 = 7 bytes.
        char* r = t.work.reserve(len + 4);
        // The characters already stand behind m_counted. If the reservation starts at another
        // address, the length would be written apart from its text, so the result is given up.
        if (r != m_counted)
            return ERR_WORK_STACK_FULL;
        auto* cs = reinterpret_cast<CountedString*>(r);
        cs->length = static_cast<std::int32_t>(len);
        // The entry is filled completely before it goes on the operand stack. Both maximum lengths
        // are set to the actual length, so the temporary claims no more characters than it holds.
        m_entry->type = TYPE_STRING | TYPE_FIXED | TYPE_HEAP;
        m_entry->data = cs;
        m_entry->declMaxLen = m_entry->curMaxLen = static_cast<std::int32_t>(len);
        m_entry->spare = execdetail::FUNCTION_TEXT_MARK;
        return t.rpn.push(m_entry);
    }

private:
    DictEntry* m_entry = nullptr;
    char* m_counted = nullptr;
    char* m_start = nullptr;
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
};

int putOrFull(StringResult& out, std::string_view s) { return out.put(s) ? 0 : ERR_WORK_STACK_FULL; }

// A text made elsewhere, placed as the result.
int putResult(int error, StringResult& out, std::string_view text)
{
    // The error is looked at first, so a text that was partly collected before a failure is
    // dropped and not returned.
    if (error)
        return error;
    return putOrFull(out, text);
}

// The single-character argument: 0 with c set (-1 for none), or 410.
int fillCharacter(const Args& a, int index, int& c)
{
    // A missing argument means a blank. That differs from an empty string, which gives -1 and
    // makes the callers trim or pad nothing.
    c = ' ';
    if (a.count() <= index)
        return 0;
    std::string_view s = a.text(index);
    if (s.size() > 1)
        return ERR_ILLEGAL_PARAMETER;
    // The cast to unsigned char keeps codes from 0x80 up positive. Where char is signed, 0xFF
    // would otherwise become -1 and be taken for an empty argument.
    c = s.empty() ? -1 : static_cast<unsigned char>(s[0]);
    return 0;
}

// A count or length argument: the number plus 0.000001, truncated.
int timeText(StringResult& out)
{
    // The offset is added to the seconds before they are split into hours and minutes, so it
    // carries across midnight: 23:59:50 with an offset of 20 gives 00:00:10.
    std::time_t now = std::time(nullptr) + static_cast<std::time_t>(builtinDateSettings().clockOffset);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return putOrFull(out, std::string_view(buf, 8));
}

// The type of the first argument decides its meaning: a string is the picture, a number is the
// day. With a day the picture may follow as the second argument, and without a picture the default
// one is used.
int dateText(const Args& a, StringResult& out)
{
    // DATE$, DATE$(picture), DATE$(day), DATE$(day, picture)
    const int n = a.count();
    int pic = -1;
    bool haveDay = false;
    double day = 0;
    if (n >= 1 && a.isString(0)) {
        pic = 0;
    } else if (n >= 1) {
        haveDay = true;
        day = a.number(0);
        if (n >= 2)
            pic = 1;
    }
    char picture[DATE_PICTURE_SIZE];
    int e;
    if (pic < 0) {
        e = prepareDatePicture(nullptr, 0, defaultDatePicture(), picture, nullptr);
    } else {
        std::string_view p = a.text(pic);
        // An empty view may have a null data pointer, so an empty literal is passed in its place
        // together with length 0.
        e = prepareDatePicture(p.data() ? p.data() : "", static_cast<int>(p.size()), defaultDatePicture(), picture,
                               nullptr);
    }
    if (e)
        return e;
    int len = 0;
    // The formatter writes a terminating zero: give it the room to the end.
    e = dateFunctionText(builtinDateSettings(), haveDay ? &day : nullptr, picture, out.cursor(), out.limit(), &len);
    if (e)
        return e;
    out.advance(len);
    return 0;
}

// With an argument, the text belongs to that error number. Without one, the kind of the last
// unmapped error decides where the text comes from, and an unlisted kind leaves it empty.
int systemErrorTextResult(const Args& a, StringResult& out)
{
    std::string text;
    if (a.count() > 0) {
        text = systemErrorText(roundToInt32(a.number(0)));
    } else {
        UnmappedError u = unmappedError();
        switch (u.kind) {
        case UNMAPPED_KIND_SYSTEM:
            text = systemErrorText(lastSystemError());
            break;
        case UNMAPPED_KIND_CLIENT:
            text = "CLIENT SYSTEM ERROR";
            break;
        case UNMAPPED_KIND_HTTP:
            text = httpLibraryErrorText(u.code);
            break;
        case UNMAPPED_KIND_TEXT:
            text = storedErrorText();
            break;
        default:
            break;
        }
    }
    // The replacement text is made when a system error number was looked up and gave nothing. For
    // the other kinds an empty text is a valid answer and stays empty.
    if (text.empty() && (a.count() > 0 || unmappedError().kind == UNMAPPED_KIND_SYSTEM)) {
        char buf[64];
        int n = formatMessageFailureText(buf, sizeof buf);
        text.assign(buf, n > 0 ? static_cast<std::size_t>(n) : std::strlen(buf));
    }
    // The text is cut to the free work-stack space.
    std::size_t n = text.size();
    // A text that is too long is shortened here and not reported as an error, so the put that
    // follows has the room it needs.
    if (static_cast<std::int64_t>(n) > out.room())
        n = static_cast<std::size_t>(out.room());
    out.put(text.data(), n);
    return 0;
}

// Compiles "FORM " + spec; 0, 801 for a syntax error, or the compiler's error.
int compileForm(std::string_view spec, CompiledForm& form)
{
    std::string text = "FORM ";
    text.append(spec);
    int r;
    // While a program is current the form is compiled against it; otherwise it is compiled on its
    // own. Both ways report through the same result code.
    if (t.curpcb)
        r = compileFormText(*t.curpcb, text.data(), static_cast<int>(text.size()), form);
    else
        r = compileFormSpec(text.data(), static_cast<int>(text.size()), form, false, nullptr);
    if (r < 0)
        return ERR_BAD_FORM;
    return r;
}

int compiledFormText(std::string_view spec, StringResult& out)
{
    if (spec.size() > MAX_CFORM_TEXT)
        return ERR_BAD_FORM;
    CompiledForm form;
    if (int e = compileForm(spec, form))
        return e;
    // One zero byte precedes the compiled form, so the result is one character longer than the
    // form: 20 compiled bytes give a string of 21.
    if (!out.put('\0') || !out.put(reinterpret_cast<const char*>(form.bytes), static_cast<std::size_t>(form.length)))
        return ERR_WORK_STACK_FULL;
    return 0;
}

bool numericFormCode(int code) { return code == FORM_PIC || (code >= FORM_GF && code <= FORM_DATE && code != 27 && code != 31); }

// CNVRT$ compiles its first argument as a FORM and writes the number with the first item that
// transfers data. Later items in the text are not looked at.
int convertNumber(std::string_view spec, double value, StringResult& out)
{
    if (spec.size() > MAX_CNVRT_TEXT)
        return ERR_BAD_FORM;
    CompiledForm form;
    if (int e = compileForm(spec, form))
        return e;
    FormHeader header;
    if (readFormHeader(form.bytes, form.length, header) != 0)
        return ERR_BAD_FORM;
    FormItem item;
    int at = header.itemsOffset;
    // The first item that transfers data is the conversion.
    while (true) {
        // The item reader returns the offset of the next item. Zero or less ends the search, so a
        // form made of positions, skips and literals alone is a bad form.
        at = readFormItem(form.bytes, form.length, at, item);
        if (at <= 0)
            return ERR_BAD_FORM;
        if (item.code != FORM_POS && item.code != FORM_X && item.code != FORM_SKIP && item.code != FORM_LITERAL)
            break;
    }
    // A repeat count or a length taken from a variable is refused, because CNVRT$ is given just
    // the form text and one value.
    if (!numericFormCode(item.code) || item.countMode == FORM_COUNT_VARIABLE || item.lengthFromVariable)
        return ERR_BAD_FORM;
    NumberSettings ns = programNumberSettings();
    // The program's number settings are the base. The mode, currency symbol and date settings are
    // then filled in from the current configuration and from PIC$'s symbol.
    ns.s36Mode = configSettings().s36Mode != 0;
    ns.currencySymbol = currencySymbol();
    ns.dates = &builtinDateSettings();
    // For a date item, length is the length of its picture text, as its use for the picture below
    // shows. The field width is therefore taken from sampleLength.
    int length = item.code == FORM_DATE ? item.sampleLength : item.length;
    std::string_view picture;
    if ((item.code == FORM_PIC || item.code == FORM_DATE) && item.text)
        picture = std::string_view(item.text, static_cast<std::size_t>(item.length));
    if (item.code == FORM_PIC)
        length = item.length;
    // numberToField writes straight onto the work stack, so the field size has to be compared with
    // the room before the call.
    const int size = formFieldSize(item.code, length, ns);
    if (size > out.room())
        return ERR_WORK_STACK_FULL;
    const int written = numberToField(item.code, out.cursor(), value, item.decimals, length < size ? size : length,
                                      picture, ns, BYTE_ORDER_BIG);
    // The cursor has not moved yet, so a failed conversion leaves no characters in the result.
    if (written <= 0)
        return ERR_CONVERSION;
    out.advance(written);
    return 0;
}

// 0x00 / 0x10: state texts.
int stateText(int code, const Args& a, StringResult& out)
{
    switch (code) {
    case fn::STR_KSTAT: {
        std::string keys;
        const int e = terminalText(code, a, keys);
        return putResult(e, out, keys);
    }
    case fn::STR_VARIABLE:
        return putOrFull(out, errorVariableName());
    case fn::STR_PROGRAM:
        // The name may fill its field without a terminating zero, so the scan is bounded by
        // PROGNAME_SIZE. With no current program the result is an empty string.
        if (t.curpcb)
            return putOrFull(out, std::string_view(t.curpcb->progname,
                                                   ::strnlen(t.curpcb->progname, PROGNAME_SIZE)));
        return 0;
    case fn::STR_QVVERSION:
        return putOrFull(out, VERSION_TEXT);
    case fn::STR_QVPLATFORM: {
        std::string_view text = server::CLIENT_LIBRARY_PLATFORM;
        // The client's platform replaces the built-in one when three things hold: client-server
        // mode is on, the shell does not run on the server, and the client has reported a
        // platform. Trailing blanks are then cut from whichever was chosen.
        const std::string& client = server::clientPlatform().platform;
        if (clientServerMode() && !configSettings().shellOnServer && !client.empty())
            text = client;
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        return putOrFull(out, text);
    }
    case fn::STR_WSID: {
        const FieldsConfig& fc = server::fieldsConfig();
        // With this setting on, WSID$ returns the same text as SESSION$, workstation and session
        // number together.
        if (configSettings().wsidIsSession)
            return putOrFull(out, server::formatWsidSession(fc.wsid, fc.sessionNumber));
        return putOrFull(out, server::formatWsid(fc.wsid));
    }
    case fn::STR_SESSION: {
        const FieldsConfig& fc = server::fieldsConfig();
        return putOrFull(out, server::formatWsidSession(fc.wsid, fc.sessionNumber));
    }
    case fn::STR_LOGIN_NAME: {
        FieldsConfig& fc = server::fieldsConfig();
        if (a.count() > 0) {
            std::string_view name = a.text(0);
            // A name must be shorter than the field so that at least one zero stays behind it. The
            // field is cleared first, or the end of a longer old name would remain after a shorter
            // new one.
            if (name.size() >= sizeof fc.loginName)
                return ERR_STRING_OVERFLOW;
            std::memset(fc.loginName, 0, sizeof fc.loginName);
            std::memcpy(fc.loginName, name.data(), name.size());
        }
        return putOrFull(out, std::string_view(fc.loginName, ::strnlen(fc.loginName, sizeof fc.loginName)));
    }
    case fn::STR_MENU: {
        // Programs count menu entries from 1 and the call counts from 0, so argument 1 becomes 0.
        // No argument sends -2, which stays distinct from argument 0, sent as -1.
        const std::int32_t entry = a.count() > 0 ? roundToInt32(a.number(0)) - 1 : -2;
        const std::int64_t room = out.room();
        return putOrFull(out, server::getMenuData(entry, static_cast<std::int32_t>(room > 0x7FFFFFFF ? 0x7FFFFFFF : room)));
    }
    case fn::STR_BELL:
        return out.put('\x07') ? 0 : ERR_WORK_STACK_FULL;
    case fn::STR_NEWPAGE:
        return out.put('\x0C') ? 0 : ERR_WORK_STACK_FULL;
    case fn::STR_PIC:
        // The new symbol is stored before the result is built, so PIC$ returns the new one. An
        // empty argument gives c = -1 and leaves the symbol as it was.
        if (a.count() > 0) {
            int c = 0;
            if (int e = fillCharacter(a, 0, c))
                return e;
            if (c >= 0)
                g_currency = static_cast<char>(c);
        }
        return out.put(g_currency) ? 0 : ERR_WORK_STACK_FULL;
    case fn::STR_DATE:
        return dateText(a, out);
    case fn::STR_TIME:
        return timeText(out);
    case fn::STR_SYSERR:
        return systemErrorTextResult(a, out);
    case fn::STR_ZQERR: {
        const int number = a.count() > 0 ? roundToInt32(a.number(0)) : lastErrorNumber();
        return putOrFull(out, errorText(number));
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

// Trimming narrows the view and copies nothing until the end. TRIM$("xxabx", "x") drops two
// characters in front and one behind and puts "ab". A string made of the trim character alone
// becomes empty.
int trimText(int code, const Args& a, StringResult& out)
{
    std::string_view s = a.text(0);
    int c = 0;
    if (int e = fillCharacter(a, 1, c))
        return e;
    if (c >= 0) {
        const char ch = static_cast<char>(c);
        if (code == fn::STR_LTRM || code == fn::STR_TRIM)
            while (!s.empty() && s.front() == ch)
                s.remove_prefix(1);
        if (code == fn::STR_RTRM || code == fn::STR_TRIM)
            while (!s.empty() && s.back() == ch)
                s.remove_suffix(1);
    }
    return putOrFull(out, s);
}

// 0x20: one-string transformations.
int textTransform(int code, const Args& a, StringResult& out)
{
    if (a.count() < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    // ENV$ is handled before the first argument is fetched as text, because envFunction reads the
    // arguments itself. It writes at the cursor, and the length it reports moves the cursor on.
    if (code == fn::STR_ENV) {
        std::int64_t length = 0;
        if (int e = envFunction(a, out.cursor(), out.room(), length))
            return e;
        out.advance(length);
        return 0;
    }
    std::string_view s = a.text(0);
    switch (code) {
    case fn::STR_LTRM:
    case fn::STR_RTRM:
    case fn::STR_TRIM:
        return trimText(code, a, out);
    case fn::STR_HEX: {
        static const char digits[] = "0123456789ABCDEF";
        // One test for the doubled length covers the whole loop, which is why the results of the
        // single puts are not looked at. Byte 0x4A becomes the two characters "4A".
        if (static_cast<std::int64_t>(s.size()) * 2 > out.room())
            return ERR_WORK_STACK_FULL;
        for (char ch : s) {
            auto b = static_cast<unsigned char>(ch);
            out.put(digits[b >> 4]);
            out.put(digits[b & 15]);
        }
        return 0;
    }
    case fn::STR_UNHEX: {
        // Trailing blanks are removed before the digits are counted, so a blank-padded value still
        // converts: "4142  " gives "AB". An odd number of digits that remain is an error.
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        if (s.size() % 2)
            return ERR_ILLEGAL_PARAMETER;
        if (static_cast<std::int64_t>(s.size() / 2) > out.room())
            return ERR_WORK_STACK_FULL;
        for (std::size_t i = 0; i < s.size(); i += 2) {
            const int hi = hexDigitValue(s[i]), lo = hexDigitValue(s[i + 1]);
            if (hi < 0 || lo < 0)
                return ERR_ILLEGAL_PARAMETER;
            out.put(static_cast<char>(hi * 16 + lo));
        }
        return 0;
    }
    case fn::STR_CFORM:
        return compiledFormText(s, out);
    // MSG$ works by its side effect: up to 30 characters go to status line field 1 with the
    // attribute already recorded there. Nothing is put, so the result is an empty string.
    case fn::STR_MSG: {
        const std::string text(s.substr(0, 30));
        return updateStatusLineField(1, statusLineRecord().attributes[1], text.c_str());
    }
    case fn::STR_UPRC:
    case fn::STR_LWRC: {
        if (static_cast<std::int64_t>(s.size()) > out.room())
            return ERR_WORK_STACK_FULL;
        for (char ch : s) {
            // Just the letters A to Z and a to z change case. Bytes from 0x80 up pass through
            // unchanged, so accented letters keep their case.
            auto b = static_cast<unsigned char>(ch);
            if (code == fn::STR_UPRC && b >= 'a' && b <= 'z')
                b -= 32;
            else if (code == fn::STR_LWRC && b >= 'A' && b <= 'Z')
                b += 32;
            out.put(static_cast<char>(b));
        }
        return 0;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

// 0x30: number texts.
int numberText(int code, const Args& a, StringResult& out)
{
    if (a.count() < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    switch (code) {
    case fn::STR_STR: {
        const NumberSettings ns = programNumberSettings();
        std::string text;
        if (int e = server::numberToTrimmedText(a.number(0), text, ns))
            return e;
        return putOrFull(out, text);
    }
    case fn::STR_CHR: {
        const std::int32_t v = roundToInt32(a.number(0));
        if (v < 0 || v > 255)
            return ERR_ILLEGAL_PARAMETER;
        unsigned char b = static_cast<unsigned char>(v);
        // With a collation in force, CHR$ looks up the byte whose place in the collating order is
        // v, the first one if several share it. If no byte has that place, the result is the zero
        // byte.
        if (t.curpcb && t.curpcb->collation) {
            b = 0;
            for (int i = 0; i < 256; ++i)
                if (t.collatingTable[i] == v) {
                    b = static_cast<unsigned char>(i);
                    break;
                }
        }
        return out.put(static_cast<char>(b)) ? 0 : ERR_WORK_STACK_FULL;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

// 0x40: channel texts.
int channelText(int code, const Args& a, StringResult& out)
{
    if (code != fn::STR_FILE)
        return ERR_FUNCTION_NOT_DEFINED;
    std::string text;
    const int e = fileText(a, text);
    return putResult(e, out, text);
}

// 0x50: repetition and padding.
int helpText(const Args& a, StringResult& out)
{
    if (a.count() < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    if (!g_helpViewer)
        return ERR_INVALID_DESCRIPTOR;
    std::string answer;
    if (int e = g_helpViewer(a.text(0), a.count() > 1 ? roundToInt32(a.number(1)) : 0, answer))
        return e;
    // A longer answer is cut to MAX_HELP_ANSWER characters and not reported as an error.
    if (answer.size() > MAX_HELP_ANSWER)
        answer.resize(MAX_HELP_ANSWER);
    return putOrFull(out, answer);
}

int repeatOrPad(int code, const Args& a, StringResult& out)
{
    if (code == fn::STR_HELP)
        return helpText(a, out);
    if (a.count() < 2)
        return ERR_FUNCTION_NOT_DEFINED;
    std::string_view s = a.text(0);
    const std::int64_t n = countArgument(a.number(1));
    switch (code) {
    case fn::STR_RPT: {
        // A count below 1 or an empty string gives an empty result. Without the test for an empty
        // string, a large count would loop billions of times and add nothing.
        if (n < 1 || s.empty())
            return 0;
        // The product fits in 64 bits because countArgument holds n to 4e9 and a string's length
        // is a 32-bit number. Ten characters repeated 20,000,000 times make 200,000,000, which is
        // over the limit.
        if (static_cast<std::int64_t>(s.size()) * n > MAX_STRING_RESULT)
            return ERR_RESULT_TOO_LARGE;
        if (static_cast<std::int64_t>(s.size()) * n > out.room())
            return ERR_WORK_STACK_FULL;
        for (std::int64_t i = 0; i < n; ++i)
            out.put(s);
        return 0;
    }
    case fn::STR_LPAD:
    case fn::STR_RPAD: {
        int c = 0;
        if (int e = fillCharacter(a, 2, c))
            return e;
        // The padding is what the string lacks to reach width n: "42" with width 5 and "0" needs
        // 3, so LPAD$ gives "00042". A longer string makes this negative and is returned whole,
        // not cut.
        const std::int64_t pad = (c < 0) ? 0 : n - static_cast<std::int64_t>(s.size());
        if (pad > 0 && pad + static_cast<std::int64_t>(s.size()) > MAX_STRING_RESULT)
            return ERR_RESULT_TOO_LARGE;
        if (code == fn::STR_LPAD && !out.fill(static_cast<char>(c), pad))
            return ERR_WORK_STACK_FULL;
        if (!out.put(s))
            return ERR_WORK_STACK_FULL;
        if (code == fn::STR_RPAD && !out.fill(static_cast<char>(c), pad))
            return ERR_WORK_STACK_FULL;
        return 0;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

int replaceText(const Args& a, StringResult& out)
{
    std::string_view s = a.text(0);
    std::int64_t start = 1;
    std::string_view from, to;
    // With three arguments these are the string, the searched text and the replacement. A fourth
    // puts the start position in second place and moves the other two back by one.
    if (a.count() >= 4) {
        start = roundToInt32(a.number(1));
        from = a.text(2);
        to = a.text(3);
    } else if (a.count() == 3) {
        from = a.text(1);
        to = a.text(2);
    } else {
        return ERR_FUNCTION_NOT_DEFINED;
    }
    if (start < 1)
        start = 1;
    // An empty search text would match at the same place again and again without moving on, so the
    // string is returned unchanged. A start beyond the end does the same.
    if (from.empty() || start > static_cast<std::int64_t>(s.size()))
        return putOrFull(out, s);
    // Start counts from 1. Whatever stands before it is copied without being searched.
    std::size_t at = static_cast<std::size_t>(start - 1);
    if (!out.put(s.substr(0, at)))
        return ERR_WORK_STACK_FULL;
    while (true) {
        std::size_t hit = s.find(from, at);
        if (hit == std::string_view::npos)
            break;
        if (!out.put(s.substr(at, hit - at)) || !out.put(to))
            return ERR_WORK_STACK_FULL;
        if (out.length() > MAX_STRING_RESULT)
            return ERR_RESULT_TOO_LARGE;
        // The search goes on behind the match in the source, so replacement text is not searched
        // again. Replacing "aa" by "a" in "aaa" gives "aa", not "a".
        at = hit + from.size();
    }
    return putOrFull(out, s.substr(at));
}

int translateText(const Args& a, StringResult& out)
{
    std::string_view s = a.text(0);
    std::string_view table = a.text(1);
    // The two conversion names are tested before the argument is used as a table, so these words
    // cannot serve as translation tables themselves.
    if (sameWord(table, "STR2UTF")) {
        // Each byte from 0x80 up takes two bytes in UTF-8, so the exact size is counted first.
        // Both limits are then checked once, and the loop can put without tests.
        std::int64_t size = static_cast<std::int64_t>(s.size());
        for (char ch : s)
            if (static_cast<unsigned char>(ch) >= 0x80)
                ++size;
        if (size > MAX_STRING_RESULT)
            return ERR_RESULT_TOO_LARGE;
        if (size > out.room())
            return ERR_WORK_STACK_FULL;
        for (char ch : s) {
            auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                out.put(ch);
            } else {
                // The upper two bits go into the first byte and the lower six into the second:
                // 0xE9 becomes 0xC3 0xA9.
                out.put(static_cast<char>(0xC0 | (b >> 6)));
                out.put(static_cast<char>(0x80 | (b & 0x3F)));
            }
        }
        return 0;
    }
    if (sameWord(table, "UTF2STR")) {
        if (static_cast<std::int64_t>(s.size()) > out.room())
            return ERR_WORK_STACK_FULL;
        for (std::size_t i = 0; i < s.size(); ++i) {
            auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                out.put(static_cast<char>(b));
                continue;
            }
            // Lead bytes up to 0xC3 stand for characters up to 0xFF. Anything higher would not fit
            // in the single byte that the result has for each character.
            const bool lead = b >= 0xC0 && b <= 0xC3;
            if (!lead || i + 1 >= s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) {
                // The item count tells the program where the conversion stopped: it is the
                // position of the offending byte, counted from 1.
                setItemCount(static_cast<int>(i + 1));
                return ERR_NOT_UTF8;
            }
            // The cast drops the marker bits that the shift pushes above the low byte. For 0xC3
            // 0xA9 the shift leaves 0xC0, and the low six bits 0x29 make it 0xE9.
            out.put(static_cast<char>((b << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            ++i;
        }
        return 0;
    }
    std::int64_t start = a.count() > 2 ? roundToInt32(a.number(2)) : 1;
    if (start < 1)
        start = 1;
    if (static_cast<std::int64_t>(s.size()) > out.room())
        return ERR_WORK_STACK_FULL;
    // The cursor is saved before put moves it on. The translation then changes the copy in the
    // result and leaves the argument as it was.
    char* p = out.cursor();
    out.put(s);
    for (std::size_t i = static_cast<std::size_t>(start - 1); i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        // A byte is the index into the table, and codes beyond the table's end stay unchanged: a
        // table of 66 characters translates codes 0 to 65.
        if (b < table.size())
            p[i] = table[b];
    }
    return 0;
}

// 0x60: editing of strings.
int editText(int code, const Args& a, StringResult& out)
{
    switch (code) {
    case fn::STR_SREP:
        return replaceText(a, out);
    case fn::STR_CNVRT:
        if (a.count() < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        return convertNumber(a.text(0), a.number(1), out);
    case fn::STR_XLATE:
        if (a.count() < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        return translateText(a, out);
    case fn::STR_MIN:
    case fn::STR_MAX: {
        if (a.count() < 1)
            return ERR_PARAMETER_COUNT;
        std::string_view best = a.text(0);
        for (int i = 1; i < a.count(); ++i) {
            std::string_view s = a.text(i);
            // The comparison goes through compareStrings, not through plain byte order. Being
            // strict, it keeps the earliest of several equal strings.
            const int c = compareStrings(s, best);
            if (code == fn::STR_MIN ? c < 0 : c > 0)
                best = s;
        }
        return putOrFull(out, best);
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

// ENCRYPT$ and DECRYPT$. The result is wiped from the heap once it stands on
// the work stack: plain text should stay where the program keeps it.
int encryptionText(bool decrypt, const Args& a, StringResult& out)
{
    std::string_view arguments[4];
    const int count = a.count() < 4 ? a.count() : 4;
    for (int i = 0; i < count; ++i)
        arguments[i] = a.text(i);
    std::string result;
    int e = runEncryptionFunction(decrypt, std::span<const std::string_view>(arguments, count), result);
    if (e == 0)
        e = putOrFull(out, result);
    // The wipe also runs when the function failed or the text did not fit, so returning earlier on
    // an error would leave the heap copy behind.
    OPENSSL_cleanse(result.data(), result.size());
    return e;
}

int failedTranslation()
{
    // The fallback code guarantees a nonzero return, so a failed translation cannot pass for a
    // success when no error was recorded.
    const int e = getLastZqError();
    return e ? e : ERR_FILE_NAME_TOO_LONG;
}

// 0x70: file names.
int fileNameText(int code, const Args& a, StringResult& out)
{
    // These functions share the family code but take no file name, so they are finished before the
    // argument and length checks below, which belong to the two name translations.
    switch (code) {
    case fn::STR_ENCRYPT:
    case fn::STR_DECRYPT:
        return encryptionText(code == fn::STR_DECRYPT, a, out);
    case fn::STR_GET:
    case fn::STR_SET:
    case fn::STR_INVOKE: {
        std::string text;
        const int e = terminalText(code, a, text);
        return putResult(e, out, text);
    }
    case fn::STR_ZQ_DATE:
    case fn::STR_SQL_DATE: {
        std::string text;
        const int e = sqlDateText(code, a, text);
        return putResult(e, out, text);
    }
    default:
        break;
    }
    if (a.count() < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    const std::string name(a.text(0));
    if (name.size() >= static_cast<std::size_t>(PATH_BUFFER))
        return ERR_FILE_NAME_TOO_LONG;
    char result[PATH_BUFFER * 2] = {};
    switch (code) {
    case fn::STR_OS_FILENAME: {
        char qualified[PATH_BUFFER * 2];
        // The name is qualified first, and the qualified form is what gets translated. Note the
        // opposite result conventions: qualifyFileName reports success with 0, languageToOsName
        // with true.
        if (qualifyFileName(name.c_str(), qualified, PATH_BUFFER) != 0)
            return failedTranslation();
        if (!languageToOsName(qualified, result, false))
            return failedTranslation();
        break;
    }
    case fn::STR_ZQ_FILENAME:
        if (osPathToZqPath(name.c_str(), result) != 0)
            return failedTranslation();
        break;
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return putOrFull(out, result);
}

} // namespace

void setHelpTopicViewer(HelpTopicViewer viewer) { g_helpViewer = viewer; }

char currencySymbol() { return g_currency; }
void setCurrencySymbol(char c) { g_currency = c; }

// Takes the arguments, opens the result, lets one handler write it and pushes it. Handlers return
// 0 even if they wrote nothing, which yields an empty string.
int evaluateStringFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    // The upper part of the code selects the handler and the full code goes with it: 0x52 belongs
    // to family 5. Families above 7 are refused before a temporary entry is made.
    const int family = code >> 4;
    if (family > 7)
        return ERR_FUNCTION_NOT_DEFINED;
    StringResult out;
    if (int e = out.begin())
        return e;
    int e;
    switch (family) {
    case 0x0:
    case 0x1:
        e = stateText(code, a, out);
        break;
    case 0x2:
        e = textTransform(code, a, out);
        break;
    case 0x3:
        e = numberText(code, a, out);
        break;
    case 0x4:
        e = channelText(code, a, out);
        break;
    case 0x5:
        e = repeatOrPad(code, a, out);
        break;
    case 0x6:
        e = editText(code, a, out);
        break;
    case 0x7:
        e = fileNameText(code, a, out);
        break;
    default:
        e = ERR_FUNCTION_NOT_DEFINED;
        break;
    }
    // After an error finish is skipped, so no result is pushed and the characters written so far
    // remain in unreserved space.
    if (e)
        return e;
    return out.finish();
}

} // namespace zq
