// Text replacement: the process's substitution table (SUBSTITUTE pairs and
// session values such as [WSID]) and StringMap, pairs of counted strings
// applied longest key first (printer types).
//
// SubstitutionTable text: key1 NUL value1 NUL key2 NUL value2 NUL ... NUL
// (an empty key ends it). Keys are kept in upper case by their writers and
// matched against the upper-cased text.
#pragma once

#include "zqs/runtime/values.h"

#include <cstdint>
#include <vector>

namespace zq {

constexpr int SUBSTITUTION_GROWTH = 200;
constexpr int SUBSTITUTION_MAX_TEXT = 512;

class SubstitutionTable {
public:
    SubstitutionTable();
    // Replaces the value of key, or appends the pair; 0, or -1 out of memory.
    int set(const char* key, const char* value);
    // Removes the pair; -1 when the key is absent.
    int remove(const char* key);
    // The value of key, or "" when absent.
    const char* find(const char* key) const;
    // Rewrites text (a buffer of maxLength bytes) in place; -1 when the
    // result would not fit (the replacements made so far stay).
    int apply(char* text, int maxLength) const;

    std::int32_t capacity() const { return static_cast<std::int32_t>(m_text.size()); }
    std::int32_t usedLength() const { return m_used; }
    const char* text() const { return m_text.data(); }
    void clear();

private:
    // Offset of key's pair, or -1.
    std::int32_t locate(const char* key) const;
    bool ensure(std::int64_t needed);

    std::vector<char> m_text;
    std::int32_t m_used = 1;
};

SubstitutionTable& substitutionTable();
int setSubstitution(SubstitutionTable& table, const char* key, const char* value);
int removeSubstitution(SubstitutionTable& table, const char* key);
const char* findSubstitution(const char* key);
int applySubstitutions(char* text, int maxLength);

class StringMap {
public:
    StringMap() = default;
    virtual ~StringMap();
    StringMap(const StringMap&) = delete;
    StringMap& operator=(const StringMap&) = delete;

    // Adds a pair, or replaces the replacement of the key find() finds.
    void set(const CountedString* key, const CountedString* replacement, bool caseSensitive);
    void setText(const char* key, const char* replacement);
    int find(const CountedString* key, bool caseSensitive) const;
    // First pair (insertion order) whose key is a prefix of bytes; -1 none.
    int matchPrefix(const char* bytes, std::int32_t length, bool caseSensitive,
                    const CountedString** key, const CountedString** replacement) const;
    // New heap text (std::free) with the keys replaced, longest key first
    // (the later of equal lengths, case ignored); null when out of memory.
    CountedString* apply(const CountedString* text) const;

    int count() const { return static_cast<int>(m_keys.size()); }
    const CountedString* key(int i) const { return m_keys[static_cast<std::size_t>(i)]; }
    const CountedString* replacement(int i) const { return m_replacements[static_cast<std::size_t>(i)]; }

private:
    std::vector<CountedString*> m_keys;
    std::vector<CountedString*> m_replacements;
};

} // namespace zq
