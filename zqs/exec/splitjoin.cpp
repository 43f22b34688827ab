// STR2MAT and MAT2STR. Both build their result in a MemoryBuffer, so the
// work is linear in the size of the text or array.
#include "zqs/exec/splitjoin.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/memorybuffer.h"
#include "zqs/shared/errnums.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

using namespace builtin;

namespace {

// Limit on the laid-out result in splitText, not on the source text. With a maximum element length
// of 18 each element takes 22 bytes whatever it holds, so 12201611 elements still fit and one more
// gives ERR_VARIABLE_TOO_BIG.
constexpr std::int64_t MAX_SPLIT_BYTES = 268435456;

// The values are bits: isQuote tests them with &, so QUOTE_BOTH must stay the sum of the other
// two.
enum Quotes { QUOTE_NONE = 0, QUOTE_DOUBLE = 1, QUOTE_SINGLE = 2, QUOTE_BOTH = 3 };

struct Flags {
    int quotes = QUOTE_NONE;
    bool leading = false;
    bool trailing = false;
};

// Reads items separated by colons, in either order, with at most one quote item and one trim item.
// "Q:LTRM" gives QUOTE_BOTH and leading. An empty text keeps the defaults, but an empty item is an
// error, so "Q:" fails: after its colon the next item starts at the end of the text and is empty.
int parseFlags(std::string_view text, Flags& flags)
{
    if (text.empty())
        return 0;
    bool haveQuote = false, haveTrim = false;
    std::size_t at = 0;
    while (true) {
        const std::size_t colon = text.find(':', at);
        std::string_view item = text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
        if (item.empty())
            return ERR_BAD_SPLIT_FLAGS;
        if (item == "\"" || item == "'" || sameWord(item, "Q") || sameWord(item, "QUOTES")) {
            if (haveQuote)
                return ERR_BAD_SPLIT_FLAGS;
            haveQuote = true;
            flags.quotes = item == "\"" ? QUOTE_DOUBLE : item == "'" ? QUOTE_SINGLE : QUOTE_BOTH;
        } else if (sameWord(item, "LTRM") || sameWord(item, "RTRM") || sameWord(item, "TRIM")) {
            if (haveTrim)
                return ERR_BAD_SPLIT_FLAGS;
            haveTrim = true;
            const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
            // The first letter tells the three words apart: L sets leading, R sets trailing, and T
            // sets both.
            flags.leading = k == 'L' || k == 'T';
            flags.trailing = k == 'R' || k == 'T';
        } else {
            return ERR_BAD_SPLIT_FLAGS;
        }
        if (colon == std::string_view::npos)
            return 0;
        at = colon + 1;
    }
}

// The separators of the third argument: an array's elements or one text.
std::vector<std::string> separatorList(const Args& a, std::vector<std::string> defaults)
{
    if (a.count() < 3)
        return defaults;
    DictEntry* e = a.entry(2);
    std::vector<std::string> list;
    // A scalar is one separator taken whole, however many characters it has; only an array gives
    // several alternatives.
    if (e->dimensions() == 0) {
        list.emplace_back(a.text(2));
        return list;
    }
    Storage st = e->getStorage();
    for (std::int64_t i = 0; st.data && i < st.elementCount; ++i)
        list.emplace_back(reinterpret_cast<const CountedString*>(st.data + i * st.elementSize)->view());
    return list;
}

bool isQuote(char c, int quotes)
{
    return (c == '"' && (quotes & QUOTE_DOUBLE)) || (c == '\'' && (quotes & QUOTE_SINGLE));
}

// Lays all elements out in the buffer in the array's own storage form, then redimensions the array
// and fills it with one copy. Errors found while splitting therefore return with the array
// unchanged.
int splitText(const Args& a, const Flags& flags)
{
    DictEntry* arr = a.entry(1);
    if (arr->dimensions() == 0)
        return ERR_NOT_AN_ARRAY;
    if (arr->dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    if (!arr->isString())
        return ERR_PARAMETER_TYPE;
    // The text may be an element of the array that is about to change.
    const std::string text(a.text(0));
    std::vector<std::string> seps = separatorList(a, {"\r", "\n"});
    // Tried last element first.
    std::vector<std::string_view> order;
    // Empty separators are dropped because one would match at every position without moving pos
    // on. The views point into seps, which must stay unchanged while order is in use.
    for (auto it = seps.rbegin(); it != seps.rend(); ++it)
        if (!it->empty())
            order.emplace_back(*it);
    const std::int32_t maxLen = arr->curMaxLen;
    // A slot is a 4-byte length followed by room for the longest element.
    const std::int64_t slot = std::int64_t(maxLen) + 4;
    const bool cut = isSoflowIgnored();

    MemoryBuffer buffer;
    std::int64_t count = 0;
    std::string element;
    std::vector<char> used(order.size());
    const std::size_t n = text.size();
    std::size_t pos = 0;
    // Near the end of the text compare sees fewer characters than the separator has, so a partial
    // separator doesn't match.
    auto matchAt = [&](std::size_t p) -> int {
        for (std::size_t k = 0; k < order.size(); ++k)
            if (text.compare(p, order[k].size(), order[k]) == 0)
                return static_cast<int>(k);
        return -1;
    };
    while (pos < n) {
        element.clear();
        if (flags.leading)
            while (pos < n && text[pos] == ' ')
                ++pos;
        // Separators inside quotes don't split, and a doubled quote stands for one: "a""b" gives
        // a"b. Without a closing quote the element runs to the end of the text. Characters between
        // the closing quote and the next separator are still added below.
        if (flags.quotes && pos < n && isQuote(text[pos], flags.quotes)) {
            const char q = text[pos++];
            while (pos < n) {
                if (text[pos] == q) {
                    if (pos + 1 < n && text[pos + 1] == q) {
                        element.push_back(q);
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                element.push_back(text[pos++]);
            }
        }
        // Trailing blanks are trimmed only from here on, so blanks inside the quotes survive.
        const std::size_t restStart = pos;
        std::size_t brk = pos;
        while (brk < n && matchAt(brk) < 0)
            ++brk;
        std::size_t restEnd = brk;
        if (flags.trailing)
            while (restEnd > restStart && text[restEnd - 1] == ' ')
                --restEnd;
        element.append(text, restStart, restEnd - restStart);
        // A run of different separators is one break.
        std::size_t next = brk;
        if (brk < n) {
            // Each separator counts once per break. With CR and LF as separators, CR LF is one
            // break, while LF LF is two with an empty element between them. A separator that ends
            // the text adds no empty element, since the outer loop then stops.
            std::fill(used.begin(), used.end(), 0);
            bool found = true;
            while (found && next < n) {
                found = false;
                for (std::size_t k = 0; k < order.size(); ++k)
                    if (!used[k] && text.compare(next, order[k].size(), order[k]) == 0) {
                        used[k] = 1;
                        next += order[k].size();
                        found = true;
                        break;
                    }
            }
        }
        std::int32_t len = static_cast<std::int32_t>(element.size());
        if (element.size() > static_cast<std::size_t>(maxLen)) {
            if (!cut)
                return ERR_STRING_OVERFLOW_58;
            len = maxLen;
        }
        if (buffer.length() + slot > MAX_SPLIT_BYTES)
            return ERR_VARIABLE_TOO_BIG;
        buffer.append(&len, 4);
        buffer.append(element.data(), len);
        // Fills the slot to its full size so that the next element starts at a multiple of slot:
        // for "abc" and maxLen 18 that is 4 + 3 + 15 = 22 bytes.
        buffer.append(nullptr, slot - 4 - len);
        ++count;
        pos = next;
    }
    if (int e = redimVector(*arr, count))
        return e;
    // Storage is fetched after the redimensioning. The block copy relies on its elementSize being
    // equal to slot.
    Storage st = arr->getStorage();
    if (count > 0 && st.data)
        buffer.copyOut(st.data, count * st.elementSize);
    return pushNumber(static_cast<double>(count));
}

// Joins in storage order and writes the target only at the end, so an overflow error leaves it
// unchanged.
int joinArray(const Args& a, const Flags& flags)
{
    DictEntry* arr = a.entry(0);
    if (arr->dimensions() == 0)
        return ERR_NOT_AN_ARRAY;
    DictEntry* target = a.entry(1);
    if (!arr->isString() || !target->isString() || target->dimensions() != 0 || !target->valuePointer())
        return ERR_PARAMETER_TYPE;
    std::vector<std::string> seps = separatorList(a, {"\r\n"});
    // Keeps seps.size() - 1 below from wrapping around when the separator array has no elements.
    if (seps.empty())
        seps.emplace_back();
    const int dims = arr->dimensions();
    // Element counts at which each level's separator applies.
    std::int64_t products[MAX_ARRAY_DIMENSIONS] = {};
    std::int64_t product = 1;
    for (int d = 0; d < dims; ++d) {
        // products[d] is the number of elements in one block of the first d dimensions: 1, 2, 6
        // for curDims 2, 3, 4.
        products[d] = product;
        product *= arr->curDims[d];
    }
    const char quote = flags.quotes == QUOTE_SINGLE ? '\'' : '"';
    const std::int64_t maxLen = target->curMaxLen;
    const bool cut = isSoflowIgnored();
    Storage st = arr->getStorage();
    MemoryBuffer buffer;
    std::string quoted;
    for (std::int64_t i = 0; st.data && i < st.elementCount; ++i) {
        std::string_view s = reinterpret_cast<const CountedString*>(st.data + i * st.elementSize)->view();
        if (flags.leading)
            while (!s.empty() && s.front() == ' ')
                s.remove_prefix(1);
        if (flags.trailing)
            while (!s.empty() && s.back() == ' ')
                s.remove_suffix(1);
        if (flags.quotes) {
            // Quotes inside the element are doubled, the form splitText turns back into one.
            // Trimming came first, so no trimmed blank ends up inside the quotes.
            quoted.assign(1, quote);
            for (char c : s) {
                quoted.push_back(c);
                if (c == quote)
                    quoted.push_back(c);
            }
            quoted.push_back(quote);
            buffer.append(quoted.data(), static_cast<std::int64_t>(quoted.size()));
        } else {
            buffer.append(s.data(), static_cast<std::int64_t>(s.size()));
        }
        if (i + 1 < st.elementCount) {
            int level = 0;
            // The highest level whose block ends here wins. With products 1, 2, 6, level 1 applies
            // after elements 2 and 4, level 2 after element 6, and level 0 after element 3.
            for (int d = dims - 1; d > 0; --d)
                if ((i + 1) % products[d] == 0) {
                    level = d;
                    break;
                }
            // Levels beyond the list use its last separator, so a single separator serves
            // everywhere.
            const std::string& sep = seps[std::min<std::size_t>(level, seps.size() - 1)];
            buffer.append(sep.data(), static_cast<std::int64_t>(sep.size()));
        }
        // Once past maxLen, later elements could not show in the target, so the loop ends and the
        // copy below cuts to maxLen.
        if (buffer.length() > maxLen) {
            if (!cut)
                return ERR_STRING_OVERFLOW_58;
            break;
        }
    }
    CountedString* out = target->stringValue();
    const std::int64_t len = std::min(buffer.length(), maxLen);
    buffer.copyOut(out->bytes(), len);
    out->length = static_cast<std::int32_t>(len);
    // The count covers the whole array, even when the text was cut.
    return pushNumber(static_cast<double>(st.elementCount));
}

} // namespace

int evaluateSplitOrJoin(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    if (argCount < 2)
        return ERR_FUNCTION_NOT_DEFINED;
    Flags flags;
    // Flags are parsed before either function starts, so a bad flag changes no variable.
    if (argCount > 3)
        if (int e = parseFlags(a.text(3), flags))
            return e;
    return code == fn::NUM_STR2MAT ? splitText(a, flags) : joinArray(a, flags);
}

} // namespace zq
