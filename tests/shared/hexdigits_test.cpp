#include "zqs/shared/hexdigits.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

// Digits of both cases, the characters beside each range, and bytes with
// the high bit set (negative as char) that must not wrap into a digit.
TEST(HexDigits, ValuesOfDigitsAndOfTheirNeighbours)
{
    struct Case {
        char c;
        int either;
        int upperOnly;
    };
    const Case cases[] = {
        {'0', 0, 0},     {'9', 9, 9},     {'a', 10, -1},   {'f', 15, -1},   {'A', 10, 10},  {'F', 15, 15},
        {'/', -1, -1},   {':', -1, -1},   {'@', -1, -1},   {'G', -1, -1},   {'`', -1, -1},  {'g', -1, -1},
        {'\0', -1, -1},  {' ', -1, -1},   {'\xC1', -1, -1}, {'\xE1', -1, -1}, {'\xB0', -1, -1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(hexDigitValue(k.c), k.either) << "character " << int(static_cast<unsigned char>(k.c));
        EXPECT_EQ(upperHexDigitValue(k.c), k.upperOnly) << "character " << int(static_cast<unsigned char>(k.c));
    }
}

} // namespace
} // namespace zq
