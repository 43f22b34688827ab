// Short copies, fills and comparisons at every length around their word
// sizes: each byte is reached, none beyond.
#include "zqs/shared/shortcopy.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zq
