// Short copies, fills and comparisons at every length around their word
// sizes: each byte is reached, none beyond.
#include "zqs/shared/shortcopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zq {
namespace {

TEST(ShortCopy, EveryLengthReachesEachByteAndNoneBeyond)
{
    const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    for (std::size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::string copied(48, '.');
        copyBytes(copied.data() + 1, source.data(), n);
        EXPECT_EQ(copied, "." + source.substr(0, n) + std::string(47 - n, '.'));
        std::string filled(48, '.');
        fillBytes(filled.data() + 1, ' ', n);
        EXPECT_EQ(filled, "." + std::string(n, ' ') + std::string(47 - n, '.'));
        std::string other = source;
        EXPECT_TRUE(sameBytes(source.data(), other.data(), n));
        for (std::size_t at = 0; at < n; ++at) {
            other[at] = '#';
            EXPECT_FALSE(sameBytes(source.data(), other.data(), n)) << "differing at " << at;
            other[at] = source[at];
        }
        other[n] = '#'; // just beyond: not compared
        EXPECT_TRUE(sameBytes(source.data(), other.data(), n));
    }
}

// The wide copy at every length through its word ranges and past them,
// and moved by a few bytes either way within one buffer (a field copied
// over itself must come out as a memmove would leave it).
TEST(ShortCopy, WideCopyEveryLengthAndOverlapping)
{
    std::string source;
    for (int k = 0; k < 200; ++k)
        source += static_cast<char>('!' + k % 90);
    for (std::size_t n = 0; n <= 140; ++n) {
        SCOPED_TRACE(n);
        std::string copied(150, '.');
        copyWide(copied.data() + 1, source.data(), n);
        EXPECT_EQ(copied, "." + source.substr(0, n) + std::string(149 - n, '.'));
        for (const int shift : {-17, -3, 5, 16}) {
            SCOPED_TRACE(shift);
            std::string moved = source;
            std::string expected = source;
            std::memmove(expected.data() + 20 + shift, expected.data() + 20, n);
            copyWide(moved.data() + 20 + shift, moved.data() + 20, n);
            EXPECT_EQ(moved, expected);
        }
    }
}

} // namespace
} // namespace zq
