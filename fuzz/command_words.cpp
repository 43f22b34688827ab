// Operating-system command lines split into words for a direct run (no
// shell): any bytes, any quotes, into storage and word tables of any size.
// The split never writes past either, and what it gives is what a plain
// reading of the rules gives: blanks and tabs separate, a quote opens a
// group up to the same quote and is dropped, an open quote at the end or a
// line that does not fit is refused.
//
// Input: byte 0 and 1 the storage size and word table size; the rest is the
// line (up to the first zero byte).
#include "zqs/shared/launcher.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "command words: %s\n", what);
        std::abort();
    }
}

// The rules read plainly; false for an open quote.
bool reference(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string word;
        char quote = 0;
        for (; i < line.size() && (quote || (line[i] != ' ' && line[i] != '\t')); ++i) {
            if (quote && line[i] == quote)
                quote = 0;
            else if (!quote && (line[i] == '"' || line[i] == '\''))
                quote = line[i];
            else
                word += line[i];
        }
        if (quote)
            return false;
        words.push_back(word);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const int storageSize = 1 + data[0];
    const int maxWords = 1 + data[1] % 64;
    const std::string line(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

    // Exact sizes on the heap, so a write past either is seen.
    std::unique_ptr<char[]> storage(new char[static_cast<std::size_t>(storageSize)]);
    std::unique_ptr<char*[]> words(new char*[static_cast<std::size_t>(maxWords)]);
    int count = -1;
    const bool split = zq::splitCommandWords(line.c_str(), storage.get(), storageSize, words.get(), maxWords, &count);

    std::vector<std::string> expected;
    const bool closed = reference(line, expected);
    if (!closed) {
        check(!split, "an open quote was accepted");
        return 0;
    }
    std::size_t needed = 0;
    for (const std::string& w : expected)
        needed += w.size() + 1;
    const bool fits = needed <= static_cast<std::size_t>(storageSize) && expected.size() + 1 <= std::size_t(maxWords);
    if (!split) {
        check(!fits, "a line that fits was refused");
        return 0;
    }
    check(count == static_cast<int>(expected.size()), "the word count differs");
    check(words[count] == nullptr, "the word table does not end with a null");
    for (int i = 0; i < count; ++i)
        check(words[i] >= storage.get() && words[i] < storage.get() + storageSize && expected[i] == words[i],
              "a word differs");
    return 0;
}
