// Numeric built-in functions: state values, one-string and one-number
// functions, and the functions of several arguments.
#include "zqs/exec/numfuncs.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/envfuncs.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/numsettings.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/exec/splitjoin.h"
#include "zqs/exec/strfuncs.h"
#include "zqs/exec/termfuncs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/log.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

// Shared by TIMER, DATE and DAYS. builtinDateSettings hands out a reference, so a change made
// through it affects the next call of each.
DateSettings g_dateSettings;
// The picture used when a call names none. Whoever writes through defaultDatePicture has room for
// DEFAULT_DATE_PICTURE_MAX characters and the terminator.
char g_defaultPicture[DEFAULT_DATE_PICTURE_MAX + 1] = "Y/M/D";

} // namespace

DateSettings& builtinDateSettings() { return g_dateSettings; }
char* defaultDatePicture() { return g_defaultPicture; }

namespace builtin {

// Pops all arguments at once and keeps m_base at the first one pushed, so entry 0 is the leftmost
// argument. The entries now lie above the top of the stack, so they have to be read before
// pushNumber puts the result there.
int Args::take(int count)
{
    if (count < 0 || t.rpn.depth() < count)
        return ERR_RPN_STACK_EMPTY;
    t.rpn.rpnNext -= count;
    m_base = t.rpn.rpnNext;
    m_count = count;
    // A small slot makes the whole call fail; by then the arguments are already off the stack.
    for (int i = 0; i < count; ++i)
        if (RpnStack::isSmall(m_base[i]))
            return ERR_RPN_STACK_EMPTY;
    return 0;
}

// A string reads as 0 and raises no error, so a caller that must tell the two apart asks isString
// first, as dateOrDays does.
double Args::number(int i) const
{
    DictEntry* e = entry(i);
    if (e->isString())
        return 0.0;
    return execdetail::numberOf(e);
}

// A number, or a string without storage, reads as empty text. The view refers to the entry's own
// characters and has no promised terminator, so callers copy it where a C string is needed.
std::string_view Args::text(int i) const
{
    DictEntry* e = entry(i);
    if (!e->isString())
        return {};
    const CountedString* s = e->stringValue();
    return s ? s->view() : std::string_view();
}

int pushNumber(double value)
{
    DictEntry* e = execdetail::newNumberTemp(value);
    if (!e)
        return ERR_WORK_STACK_FULL;
    return t.rpn.push(e);
}

// A negative value switches the prefix off. Otherwise findText and searchArray ignore case when
// the sought text begins with this byte.
int searchPrefix() { return configSettings().searchChar; }

// Only s is folded, so word has to be given in upper case: "on" matches "ON" but would not match
// "on".
bool sameWord(std::string_view s, const char* word)
{
    if (s.size() != std::strlen(word))
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i])
            return false;
    return true;
}

namespace {

// Folds A to Z alone, whatever the locale, and keeps the length, so positions found in a lowered
// copy hold for the original text.
unsigned char lowerByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::string lowered(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(lowerByte(static_cast<unsigned char>(c)));
    return r;
}

} // namespace

// Gives the position of pattern in s counted from 1, or 0 when it is not found. A positive start
// searches forward from that position, a negative one backward from the end, and 0 counts as 1.
// For "bc" in "abcabc", start 1 gives 2 and start -1 gives 5.
std::int64_t findText(std::string_view s, std::string_view pattern, std::int64_t start)
{
    // Declared out here because s and pattern may become views of these copies and are used until
    // the end.
    std::string ls, lt;
    const int prefix = searchPrefix();
    if (!pattern.empty() && prefix >= 0 && static_cast<unsigned char>(pattern[0]) == prefix) {
        pattern.remove_prefix(1);
        ls = lowered(s);
        lt = lowered(pattern);
        s = ls;
        pattern = lt;
    }
    const auto len = static_cast<std::int64_t>(s.size());
    const auto plen = static_cast<std::int64_t>(pattern.size());
    // Tested after the prefix is removed, so a pattern of the prefix alone finds nothing.
    if (plen == 0 || plen > len)
        return 0;
    if (start == 0)
        start = 1;
    std::size_t at;
    if (start > 0) {
        if (start > len)
            return 0;
        at = s.find(pattern, static_cast<std::size_t>(start - 1));
    } else {
        // Start -1 is the last place where the pattern fits, -2 the one before it. With 6
        // characters and a pattern of 2 these are offsets 4 and 3; start -6 gives -1, which is
        // before the text.
        const std::int64_t from = len - plen + start + 1;
        if (from < 0)
            return 0;
        at = s.rfind(pattern, static_cast<std::size_t>(from));
    }
    return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
}

} // namespace builtin

using namespace builtin;

namespace {

// 0x00 / 0x10: values of the interpreter's state.
int evaluateStateFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    double v = 0;
    switch (code) {
    case fn::NUM_CODE:
        v = completionCode();
        break;
    case fn::NUM_FILENUM:
        v = errorChannel();
        break;
    case fn::NUM_PROCLVL:
        v = procedureLevel();
        break;
    case fn::NUM_PROCIN:
        v = inputFromProcedure() ? 1 : 0;
        break;
    case fn::NUM_CNT:
        v = itemCount();
        break;
    case fn::NUM_CMDKEY:
    case fn::NUM_FKEY:
        // An argument replaces the stored key before it is read, so the call returns the new
        // value. CMDKEY shows keys from 100 on as 0 without changing what is stored.
        if (argCount > 0)
            exec.lastFunctionKey = roundToInt32(a.number(0));
        v = exec.lastFunctionKey;
        if (code == fn::NUM_CMDKEY && v >= 100)
            v = 0;
        break;
    case fn::NUM_INF:
        v = 1e307;
        break;
    case fn::NUM_PI:
        v = 3.14159265358979;
        break;
    case fn::NUM_SHIFT:
        v = 0;
        break;
    // Each value is the seed of the next, so the same seed repeats the same sequence. RND(4) takes
    // the fraction of 100 * 2 + 0.131313, about 0.131313. A negative argument gives 0 and leaves
    // the seed alone.
    case fn::NUM_RND: {
        double x = argCount > 0 ? a.number(0) : exec.randomSeed;
        if (x < 0) {
            v = 0;
            break;
        }
        double r = 100.0 * std::sqrt(x) + 0.131313;
        v = r - std::floor(r);
        exec.randomSeed = v;
        break;
    }
    case fn::NUM_TIMER:
        v = server::currentTimeSeconds() + static_cast<double>(g_dateSettings.clockOffset);
        break;
    case fn::NUM_SYSERR:
        v = lastSystemError();
        break;
    case fn::NUM_SCR_FREEZE:
    case fn::NUM_SCR_THAW: {
        // Nothing can be sent before the terminal's version is known.
        if (versionMatched()) {
            server::StubCall call;
            call.action = code == fn::NUM_SCR_FREEZE ? FREEZE_ASYNC : THAW_ASYNC;
            server::sendStubCall(call);
        }
        v = 0;
        break;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return pushNumber(v);
}

// 0x20: one string argument.
int evaluateStringArgFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    // Has to come before text(0), which would otherwise read a slot that is not part of this call.
    if (argCount < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    std::string_view s = a.text(0);
    double v = 0;
    switch (code) {
    // setenvFunction gets the whole argument list, not just s; on success the result is 0.
    case fn::NUM_SETENV:
        if (int e = setenvFunction(a))
            return e;
        break;
    case fn::NUM_LEN:
        v = static_cast<double>(s.size());
        break;
    case fn::NUM_VAL: {
        const NumberSettings ns = programNumberSettings();
        if (server::textToNumber(s, v, ns) != 0)
            return ERR_CONVERSION;
        break;
    }
    // Only the first byte counts, and empty text gives 0. When the program has a collation the
    // result is the byte's entry in the collating table instead of its own value.
    case fn::NUM_ORD:
        if (!s.empty()) {
            auto c = static_cast<unsigned char>(s[0]);
            v = (t.curpcb && t.curpcb->collation) ? t.collatingTable[c] : c;
        }
        break;
    case fn::NUM_EXISTS: {
        // 0 for names that cannot be resolved; 1 a directory, 2 a readable file.
        if (s.size() >= static_cast<std::size_t>(PATH_BUFFER))
            break;
        const std::string name(s);
        char qualified[PATH_BUFFER * 2];
        char os[PATH_BUFFER];
        if (qualifyFileName(name.c_str(), qualified, PATH_BUFFER) != 0 || !languageToOsName(qualified, os, false))
            break;
        struct stat st {};
        if (::stat(os, &st) != 0)
            break;
        // A file that exists but may not be read leaves the result at 0, the same as a missing
        // one.
        if (S_ISDIR(st.st_mode))
            v = 1;
        else if (::access(os, R_OK) == 0)
            v = 2;
        break;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return pushNumber(v);
}

// 0x30: one numeric argument.
int evaluateMathFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    if (argCount < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    const double x = a.number(0);
    const double tol = t.tolerance;
    double v = 0;
    switch (code) {
    // The tolerance keeps a tiny excess from raising the result: with 0.00001, 3.000001 gives 3
    // while 3.1 gives 4.
    case fn::NUM_CEIL:
        v = std::ceil(x - tol);
        break;
    case fn::NUM_IP:
        // The tolerance is added away from zero, so a value just short of a whole number reaches
        // it: with 0.00001, 2.999999 gives 3 and -2.999999 gives -3.
        v = x > 0 ? std::trunc(x + tol) : std::trunc(x - tol);
        break;
    case fn::NUM_FP:
        v = x - std::trunc(x);
        break;
    case fn::NUM_EXP:
        v = std::exp(x);
        break;
    case fn::NUM_LOG:
        // Refused here because std::log would return minus infinity or NaN instead of an error.
        if (x <= 0)
            return ERR_LOG_ARGUMENT;
        v = std::log(x);
        break;
    case fn::NUM_COS:
        v = std::cos(x);
        break;
    case fn::NUM_SIN:
        v = std::sin(x);
        break;
    case fn::NUM_ATN:
        v = std::atan(x);
        break;
    case fn::NUM_SQR:
        if (x < 0)
            return ERR_SQR_ARGUMENT;
        v = std::sqrt(x);
        break;
    case fn::NUM_TAN:
        v = std::tan(x);
        break;
    case fn::NUM_SLEEP:
        if (int e = sleepPollingKeys(x))
            return e;
        // The result is the argument itself, not a measured time.
        v = x;
        break;
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return pushNumber(v);
}

// Scales x so that the wanted digit is the last whole one, adds about a half, takes the floor and
// scales back. A negative n rounds left of the point: roundTo(1234, -2) goes from 12.34 to 12.84,
// then 12, then 1200.
double roundTo(double x, int n)
{
    // The power is taken from the size of n, so a negative n divides by a whole number and no
    // inexact fraction such as 0.01 enters.
    const double p = std::pow(10.0, n < 0 ? -n : n);
    // The small excess lifts a positive tie that scaling left just short: 2.345 to two places
    // becomes about 234.5, then 235 and 2.35. Below zero the smaller half sends ties away from
    // zero: -2.5 + 0.4999999 is -2.0000001, whose floor is -3.
    const double add = x > 0 ? 0.5000001 : 0.4999999;
    if (n >= 0)
        return std::floor(x * p + add) / p;
    return std::floor(x / p + add) * p;
}

// Highest subscript of one dimension, the first unless a second argument names another. curDims
// counts elements, so 10 elements end at 9 with array base 0 and at 10 otherwise. Errors come back
// negated, and the UDIM case turns them positive again.
int upperBound(const Args& a)
{
    DictEntry* arr = a.entry(0);
    int d = 1;
    if (a.count() > 1) {
        DictEntry* de = a.entry(1);
        if (de->dimensions() > 0 || de->isString())
            return -ERR_PARAMETER_TYPE;
        d = roundToInt32(a.number(1));
    }
    if (d < 1 || d > arr->dimensions())
        return -ERR_ARRAY_REFERENCE;
    return arr->curDims[d - 1] - (t.arrayBase == 0 ? 1 : 0);
}

// Sets result to the subscript of the first matching element; the return value is only an error
// code. Elements are scanned in storage order, so an array of several dimensions is searched as
// one long row and the subscript counts along it.
int searchArray(const Args& a, double& result)
{
    DictEntry* arr = a.entry(0);
    DictEntry* val = a.entry(1);
    if (arr->isString() != val->isString())
        return ERR_PARAMETER_TYPE;
    if (arr->dimensions() == 0)
        return ERR_NOT_AN_ARRAY;
    const int base = t.arrayBase;
    std::int64_t from = 0;
    if (a.count() > 2) {
        std::int64_t s = roundToInt32(a.number(2));
        // Turns the start subscript into an offset: with base 1, start 3 becomes 2, while 0 means
        // the first element just as 1 does. Negative starts also begin at the first element, and a
        // start past the end finds nothing.
        from = (base == 1 && s != 0) ? s - 1 : s;
        if (from < 0)
            from = 0;
    }
    Storage st = arr->getStorage();
    // The answer for not found, set before any return that reports no error. With base 0 it has to
    // be -1, since 0 is a valid subscript there; options[56] selects -1 for the other base too.
    result = (base == 0 || configSettings().options[56]) ? -1 : 0;
    if (!st.data)
        return 0;
    if (arr->isString()) {
        std::string_view want = val->stringValue()->view();
        const int prefix = searchPrefix();
        const bool fold = !want.empty() && prefix >= 0 && static_cast<unsigned char>(want[0]) == prefix;
        // The prefix is dropped before lengths are compared, because an element has to match the
        // whole text and not just contain it.
        if (fold)
            want.remove_prefix(1);
        for (std::int64_t i = from; i < st.elementCount; ++i) {
            auto* cs = reinterpret_cast<const CountedString*>(st.data + i * st.elementSize);
            std::string_view el = cs->view();
            bool eq = el.size() == want.size();
            if (eq && fold) {
                for (std::size_t k = 0; k < el.size() && eq; ++k)
                    eq = std::tolower(static_cast<unsigned char>(el[k])) ==
                         std::tolower(static_cast<unsigned char>(want[k]));
            } else if (eq) {
                eq = el == want;
            }
            if (eq) {
                result = static_cast<double>(i + base);
                return 0;
            }
        }
        return 0;
    }
    const double want = execdetail::numberOf(val);
    auto* nums = reinterpret_cast<const double*>(st.data);
    // Numbers match when they differ by no more than the tolerance, so a computed 0.1 + 0.2 is
    // found when 0.3 is sought.
    for (std::int64_t i = from; i < st.elementCount; ++i)
        if (std::fabs(nums[i] - want) <= t.tolerance) {
            result = static_cast<double>(i + base);
            return 0;
        }
    return 0;
}

// Prepares the picture in out. A negative index means that no picture was given and passes null,
// while an empty argument passes an empty string, which keeps the two cases distinct.
int datePicture(const Args& a, int index, char* out)
{
    if (index < 0)
        return prepareDatePicture(nullptr, 0, g_defaultPicture, out, nullptr);
    std::string_view p = a.text(index);
    return prepareDatePicture(p.data() ? p.data() : "", static_cast<int>(p.size()), g_defaultPicture, out,
                              nullptr);
}

int dateOrDays(int code, const Args& a, double& v)
{
    char picture[DATE_PICTURE_SIZE];
    const int n = a.count();
    if (code == fn::NUM_DATE) {
        // DATE, DATE(picture), DATE(day), DATE(day, picture)
        int pic = -1;
        bool haveDay = false;
        double day = 0;
        // The type of the first argument decides its role: a string is the picture and whatever
        // follows it is ignored, a number is the day.
        if (n >= 1 && a.isString(0))
            pic = 0;
        else if (n >= 1) {
            haveDay = true;
            day = a.number(0);
            if (n >= 2)
                pic = 1;
        }
        if (int e = datePicture(a, pic, picture))
            return e;
        // A null day stands for none given, so that day 0 can still be asked for.
        return dateFunctionNumber(g_dateSettings, haveDay ? &day : nullptr, picture, &v);
    }
    if (n < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    if (int e = datePicture(a, n >= 2 ? 1 : -1, picture))
        return e;
    // Text is read as a date by the picture; a number goes to the function for numeric dates.
    if (a.isString(0))
        return daysFunctionText(g_dateSettings, a.text(0), picture, &v);
    return daysFunctionNumber(g_dateSettings, a.number(0), picture, &v);
}

// 0x60 / 0x70: several arguments.
int evaluateMultiArgumentFunction(int code, int argCount)
{
    // Handed on before take, because evaluateSplitOrJoin is given only the count and needs the
    // arguments still on the stack.
    if (code == fn::NUM_STR2MAT || code == fn::NUM_MAT2STR)
        return evaluateSplitOrJoin(code, argCount);
    Args a;
    if (int e = a.take(argCount))
        return e;
    const int n = a.count();
    double v = 0;
    switch (code) {
    case fn::NUM_MIN:
    case fn::NUM_MAX:
        if (n < 1)
            return ERR_FUNCTION_NOT_DEFINED;
        v = a.number(0);
        for (int i = 1; i < n; ++i) {
            const double x = a.number(i);
            v = code == fn::NUM_MIN ? std::min(v, x) : std::max(v, x);
        }
        break;
    case fn::NUM_ROUND:
        if (n < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        v = roundTo(a.number(0), roundToInt32(a.number(1)));
        break;
    case fn::NUM_REM:
    case fn::NUM_MOD: {
        if (n < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        const double x = a.number(0), y = a.number(1);
        // A zero divisor gives 0 instead of a division. REM cuts the quotient toward zero and MOD
        // takes its floor, so they differ when the signs do: for -7 and 3, REM gives -1 and MOD
        // gives 2.
        if (y == 0)
            v = 0;
        else
            v = x - y * (code == fn::NUM_REM ? std::trunc(x / y) : std::floor(x / y));
        break;
    }
    case fn::NUM_POS:
        if (n < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        // A start left out is passed as 0, which findText takes as position 1.
        v = static_cast<double>(findText(a.text(0), a.text(1), n > 2 ? roundToInt32(a.number(2)) : 0));
        break;
    case fn::NUM_DATE:
    case fn::NUM_DAYS:
        if (int e = dateOrDays(code, a, v))
            return e;
        break;
    case fn::NUM_MSGBOX: {
        if (n < 1)
            return ERR_FUNCTION_NOT_DEFINED;
        // An argument left out travels as no text: the terminal takes its
        // default (OK, the information icon) for it, not an empty code.
        std::string texts[4];
        // The pointers refer to the strings in texts, which stay unchanged until the call returns.
        // Arguments after the fourth are ignored.
        const char* sent[4] = {};
        for (int i = 0; i < n && i < 4; ++i) {
            texts[i] = std::string(a.text(i));
            sent[i] = texts[i].c_str();
        }
        std::int32_t pressed = 0;
        if (int e = server::showMessageBox(sent[0], sent[1], sent[2], sent[3], pressed))
            return e;
        v = pressed;
        break;
    }
    case fn::NUM_DEBUG_STR: {
        if (n < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        const int level = std::clamp(roundToInt32(a.number(0)), 0, 10);
        const std::string text(a.text(1));
        // The text goes in as an argument and not as the format, so percent signs in it are logged
        // as they are.
        logMessage(level, "%s", text.c_str());
        v = 0;
        break;
    }
    case fn::NUM_UDIM: {
        if (n < 1)
            return ERR_FUNCTION_NOT_DEFINED;
        const int r = upperBound(a);
        // A first argument that is no array is reported as such, even when upperBound stopped
        // earlier at the type of the second argument.
        if (r < 0 && a.entry(0)->dimensions() == 0)
            return ERR_ARRAY_REFERENCE;
        if (r < 0)
            return -r;
        v = r;
        break;
    }
    case fn::NUM_SRCH:
        if (n < 2)
            return ERR_FUNCTION_NOT_DEFINED;
        if (int e = searchArray(a, v))
            return e;
        break;
    case fn::NUM_SUM: {
        if (n < 1)
            return ERR_FUNCTION_NOT_DEFINED;
        DictEntry* arr = a.entry(0);
        if (arr->dimensions() == 0 || arr->isString())
            return ERR_NOT_AN_ARRAY;
        Storage st = arr->getStorage();
        auto* nums = reinterpret_cast<const double*>(st.data);
        // Adds the elements of every dimension; an array without storage sums to 0.
        for (std::int64_t i = 0; nums && i < st.elementCount; ++i)
            v += nums[i];
        break;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return pushNumber(v);
}

} // namespace

// Terminal functions are picked out first, by their full code. For the rest the bits above the low
// four choose the family, so 0x35 goes to the functions of one number.
int evaluateNumericFunction(int code, int argCount)
{
    if (isTerminalFunction(code))
        return evaluateTerminalFunction(code, argCount);
    switch (code >> 4) {
    case 0x0:
    case 0x1:
        return evaluateStateFunction(code, argCount);
    case 0x2:
        return evaluateStringArgFunction(code, argCount);
    case 0x3:
        return evaluateMathFunction(code, argCount);
    case 0x4:
        return evaluateChannelFunction(code, argCount);
    case 0x6:
    case 0x7:
        return evaluateMultiArgumentFunction(code, argCount);
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
}

void registerBuiltinFunctions()
{
    installEnvConfigHook();
    // Family 0x8 has no case in evaluateNumericFunction: its codes work only when
    // isTerminalFunction accepts them, and otherwise end as not defined. A family added to that
    // switch has to be added to this list as well.
    for (int family : {0x0, 0x1, 0x2, 0x3, 0x4, 0x6, 0x7, 0x8})
        setNumericFunctionFamily(family, &evaluateNumericFunction);
    for (int family = 0x0; family <= 0x7; ++family)
        setStringFunctionFamily(family, &evaluateStringFunction);
}

} // namespace zq
