/*
 * Replaces keys by values in text, in two independent ways. SubstitutionTable packs its pairs into
 * one character block: set, remove, find and apply walk it from the front, and m_used counts the
 * bytes in use including the zero byte that ends the table. One such table serves the whole
 * process through the free functions. StringMap instead owns heap copies of counted strings in two
 * parallel vectors, where index i of one belongs to index i of the other. The table applies its
 * pairs one after another over the whole text, while the map goes through the text once and picks
 * the longest key at each position.
 */
#include "zqs/runtime/subst.h"

#include "zqs/runtime/common.h"
#include "zqs/shared/zqassert.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace zq {

namespace {
// The cast matters: toupper is undefined for a negative char, which bytes above 127 can be.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Both sides must hold n bytes; callers compare or limit the lengths first.
bool sameBytes(const char* a, const char* b, std::int32_t n, bool caseSensitive)
{
    if (caseSensitive)
        return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

CountedString* copyCounted(const CountedString* s)
{
    return newCountedBytes(s->bytes(), s->length);
}
} // namespace

// ---- SubstitutionTable ----

SubstitutionTable::SubstitutionTable() { clear(); }

void SubstitutionTable::clear()
{
    // An empty table is just the ending zero byte, hence a used length of 1.
    m_text.assign(SUBSTITUTION_GROWTH, 0);
    m_used = 1;
}

// Grows in steps of SUBSTITUTION_GROWTH: 401 bytes needed with 200 present gives 600. Growing may
// move the block, so pointers into m_text must be taken again afterwards. When memory runs out,
// the old contents stay.
bool SubstitutionTable::ensure(std::int64_t needed)
{
    std::int64_t cap = static_cast<std::int64_t>(m_text.size());
    if (needed <= cap)
        return true;
    while (cap < needed)
        cap += SUBSTITUTION_GROWTH;
    try {
        m_text.resize(static_cast<std::size_t>(cap), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Hops from pair to pair, so a value that happens to equal the key is not mistaken for one. The
// comparison is exact, case included.
std::int32_t SubstitutionTable::locate(const char* key) const
{
    std::int32_t at = 0;
    while (m_text[static_cast<std::size_t>(at)]) {
        const char* k = &m_text[static_cast<std::size_t>(at)];
        const std::int32_t keyLen = static_cast<std::int32_t>(std::strlen(k));
        if (std::strcmp(k, key) == 0)
            return at;
        const char* v = k + keyLen + 1;
        at += keyLen + 1 + static_cast<std::int32_t>(std::strlen(v)) + 1;
    }
    return -1;
}

int SubstitutionTable::set(const char* key, const char* value)
{
    if (!*key)
        return -1;  // an empty key would end the table
    const std::int64_t valueLen = static_cast<std::int64_t>(std::strlen(value));
    const std::int32_t at = locate(key);
    if (at >= 0) {
        const std::int64_t keyLen = static_cast<std::int64_t>(std::strlen(key));
        const std::int64_t valueAt = at + keyLen + 1;
        const std::int64_t oldLen = static_cast<std::int64_t>(std::strlen(&m_text[static_cast<std::size_t>(valueAt)]));
        // With the pair A, XY the table uses 6 bytes; a new value Z gives 6 - 2 + 1 = 5.
        const std::int64_t newUsed = m_used - oldLen + valueLen;
        if (!ensure(newUsed))
            return -1;
        char* base = m_text.data();
        // Shifts everything behind the old value, starting with its own zero byte, so the later
        // pairs and the table's end stay intact whether the value grows or shrinks. This must come
        // before the copy, or a longer value would overwrite the next pair.
        std::memmove(base + valueAt + valueLen, base + valueAt + oldLen,
                     static_cast<std::size_t>(m_used - (valueAt + oldLen)));
        std::memcpy(base + valueAt, value, static_cast<std::size_t>(valueLen));
        m_used = static_cast<std::int32_t>(newUsed);
        return 0;
    }
    const std::int64_t keyLen = static_cast<std::int64_t>(std::strlen(key));
    // Two zero bytes come with each pair: adding [WSID] with value 07 to an empty table gives 1 +
    // 6 + 1 + 2 + 1 = 11.
    const std::int64_t newUsed = m_used + keyLen + 1 + valueLen + 1;
    if (newUsed > INT32_MAX || !ensure(newUsed))
        return -1;
    // The new key starts on the old end byte, so a new end byte has to be written behind the
    // value.
    char* end = m_text.data() + m_used - 1;  // the final zero byte
    std::memcpy(end, key, static_cast<std::size_t>(keyLen) + 1);
    std::memcpy(end + keyLen + 1, value, static_cast<std::size_t>(valueLen) + 1);
    end[keyLen + 1 + valueLen + 1] = 0;
    m_used = static_cast<std::int32_t>(newUsed);
    return 0;
}

int SubstitutionTable::remove(const char* key)
{
    const std::int32_t at = locate(key);
    if (at < 0)
        return -1;
    char* base = m_text.data();
    const std::int32_t keyLen = static_cast<std::int32_t>(std::strlen(base + at));
    const std::int32_t len = keyLen + 1 + static_cast<std::int32_t>(std::strlen(base + at + keyLen + 1)) + 1;
    ZQ_ASSERT(m_used > len);
    // The bytes moved include the table's end byte. The block keeps its capacity for later pairs.
    std::memmove(base + at, base + at + len, static_cast<std::size_t>(m_used - at - len));
    m_used -= len;
    return 0;
}

// The result points into the table and holds only until the table next changes. A key with an
// empty value looks the same as an absent one.
const char* SubstitutionTable::find(const char* key) const
{
    const std::int32_t at = locate(key);
    if (at < 0)
        return "";
    const char* k = &m_text[static_cast<std::size_t>(at)];
    return k + std::strlen(k) + 1;
}

int SubstitutionTable::apply(char* text, int maxLength) const
{
    // A leading tilde switches replacement off for this text: ~[WSID] becomes [WSID] and is left
    // so. Moving strlen(text) bytes from the second one on takes the ending zero along.
    if (text[0] == '~') {
        std::memmove(text, text + 1, std::strlen(text));
        return 0;
    }
    // The limit counts the ending zero, so with a buffer of 1000 bytes the longest result is still
    // 511 characters.
    const std::size_t limit = static_cast<std::size_t>(maxLength < SUBSTITUTION_MAX_TEXT ? maxLength
                                                                                          : SUBSTITUTION_MAX_TEXT);
    std::string s(text);
    ZQ_ASSERT(s.size() < limit);
    int result = 0;
    // Pairs run in table order, each over the text its predecessors left. With A to B stored
    // before B to C, the text A ends as C; stored the other way round, it ends as B.
    for (std::int32_t at = 0; m_text[static_cast<std::size_t>(at)] && result == 0;) {
        const char* key = &m_text[static_cast<std::size_t>(at)];
        const std::size_t keyLen = std::strlen(key);
        const char* value = key + keyLen + 1;
        const std::size_t valueLen = std::strlen(value);
        at += static_cast<std::int32_t>(keyLen + 1 + valueLen + 1);
        std::size_t pos = 0;
        while (pos + keyLen <= s.size()) {
            bool match = true;
            // Only the text is folded, so a key stored with lower case letters would not match.
            for (std::size_t k = 0; k < keyLen && match; ++k)
                match = upper(s[pos + k]) == static_cast<unsigned char>(key[k]);
            if (!match) {
                ++pos;
                continue;
            }
            // Checked before the replacement, so s always fits the buffer when it is copied back
            // below. Setting result also ends the outer loop.
            if (s.size() - keyLen + valueLen >= limit) {
                result = -1;
                break;
            }
            s.replace(pos, keyLen, value, valueLen);
            pos += valueLen;  // a value holding its own key is not expanded again
        }
    }
    std::memcpy(text, s.c_str(), s.size() + 1);
    return result;
}

SubstitutionTable& substitutionTable()
{
    static SubstitutionTable table;
    return table;
}

int setSubstitution(SubstitutionTable& table, const char* key, const char* value)
{
    return table.set(key, value);
}

int removeSubstitution(SubstitutionTable& table, const char* key) { return table.remove(key); }

const char* findSubstitution(const char* key) { return substitutionTable().find(key); }

int applySubstitutions(char* text, int maxLength) { return substitutionTable().apply(text, maxLength); }

// ---- StringMap ----

StringMap::~StringMap()
{
    for (CountedString* k : m_keys)
        std::free(k);
    for (CountedString* r : m_replacements)
        std::free(r);
}

int StringMap::find(const CountedString* key, bool caseSensitive) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        const CountedString* k = m_keys[i];
        if (k->length == key->length && sameBytes(k->bytes(), key->bytes(), k->length, caseSensitive))
            return static_cast<int>(i);
    }
    return -1;
}

void StringMap::set(const CountedString* key, const CountedString* replacement, bool caseSensitive)
{
    // Copied before the old replacement is freed, so running out of memory leaves the map
    // unchanged and the argument may even be the replacement stored for this key.
    CountedString* r = copyCounted(replacement);
    ZQ_ASSERT(r);
    if (!r)
        return;
    const int i = find(key, caseSensitive);
    if (i >= 0) {
        std::free(m_replacements[static_cast<std::size_t>(i)]);
        // The stored key keeps its old spelling, even when the new one differs in case.
        m_replacements[static_cast<std::size_t>(i)] = r;
        return;
    }
    CountedString* k = copyCounted(key);
    ZQ_ASSERT(k);
    if (!k) {
        std::free(r);
        return;
    }
    m_keys.push_back(k);
    m_replacements.push_back(r);
}

void StringMap::setText(const char* key, const char* replacement)
{
    CountedString* f = newCountedString(key);
    CountedString* t = newCountedString(replacement);
    ZQ_ASSERT(f && t);
    // set makes its own copies, so both temporaries are freed here in every case; free accepts
    // null.
    if (f && t)
        set(f, t, false);
    std::free(f);
    std::free(t);
}

// Takes the first fitting key, not the longest as apply does, and an empty key fits anything. The
// outputs may be null and are written only on a match.
int StringMap::matchPrefix(const char* bytes, std::int32_t length, bool caseSensitive,
                           const CountedString** key, const CountedString** replacement) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        const CountedString* k = m_keys[i];
        if (k->length <= length && sameBytes(k->bytes(), bytes, k->length, caseSensitive)) {
            if (key)
                *key = k;
            if (replacement)
                *replacement = m_replacements[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

CountedString* StringMap::apply(const CountedString* text) const
{
    std::string out;
    const char* p = text->bytes();
    const std::int32_t n = text->length;
    for (std::int32_t at = 0; at < n;) {
        int best = -1;
        std::int32_t bestLen = 0;
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            const CountedString* k = m_keys[i];
            // An empty key would never move the position on, and a key longer than the rest would
            // read past the end. Only shorter keys are passed over, so a later key of equal length
            // wins. With AB to 1 and ABC to 2, abcab becomes 21.
            if (k->length == 0 || k->length > n - at || k->length < bestLen)
                continue;
            if (sameBytes(k->bytes(), p + at, k->length, false)) {
                best = static_cast<int>(i);
                bestLen = k->length;
            }
        }
        if (best >= 0) {
            const CountedString* r = m_replacements[static_cast<std::size_t>(best)];
            // The replacement goes straight to the output and is not searched for keys again.
            out.append(r->bytes(), static_cast<std::size_t>(r->length));
            at += bestLen;
        } else {
            out.push_back(p[at++]);
        }
    }
    if (out.size() > INT32_MAX)
        return nullptr;
    return newCountedBytes(out.data(), static_cast<std::int32_t>(out.size()));
}

} // namespace zq
