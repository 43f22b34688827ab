/*
 * Tests the lookup of error texts by number. The first test compares whole texts, including those
 * built for numbers in a range and the fallback for unknown numbers. The second counts the table
 * through hasErrorEntry and errorText, and the third checks how formatErrorText cuts a text to fit
 * a buffer.
 */
#include "zqs/shared/errtext.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const std::string DEPRECATED_TAIL =
    " - This error should never occur in current versions of ZQ.  This description is for historic purposes only.";

struct TextCase {
    int number;
    std::string expected;
};

TEST(ErrorText, EntriesAndFallbacks)
{
    // Several numbers can share a text, as 4 and 58 do. In the system error range the texts
    // contain numbers derived from the code: 4217 gives 17 after subtracting 4200, and 4350 gives
    // both 150 and, after subtracting 4300, 50. The rows 4199, 4400 and 10023 lie just outside
    // known ranges and must fall back.
    const TextCase cases[] = {
        {0, "successful completion no error"},
        {4, "string overflow"},
        {58, "string overflow"},
        {59, "DEPRECATED ERROR: attempt to rewrite over key field" + DEPRECATED_TAIL},
        {2090, "DEPRECATED ERROR: not enough compilation storage - not enough memory" + DEPRECATED_TAIL},
        {2120, "DEPRECATED ERROR: not enough compilation storage - not enough memory" + DEPRECATED_TAIL},
        {9999, "INTERNAL ERROR: signal an ATTN state - This error should never occur."},
        {10022, "INTERNAL ERROR: shutting down the client - This error should never occur."},
        {930, "INPUT FIELDS \"...RANGE\" bad range variables"},
        {4152, "file not found"},
        {4203, "path does not exist or is not a directory"},
        {4217, "DEPRECATED ERROR: DOS/Windows/Novell error 17" + DEPRECATED_TAIL},
        {4200, "DEPRECATED ERROR: DOS/Windows/Novell error 0" + DEPRECATED_TAIL},
        {4298, "DEPRECATED ERROR: DOS/Windows/Novell error 98" + DEPRECATED_TAIL},
        {4350, "DEPRECATED ERROR: DOS/Windows/Novell error 150 or Unix/Xenix error 50" + DEPRECATED_TAIL},
        {4301, "DEPRECATED ERROR: DOS/Windows/Novell error 101 or Unix/Xenix error 1" + DEPRECATED_TAIL},
        {4320, "unknown system error see SYSERR$ function"},
        {4399, "file name is not a UNC path"},
        {-1, "Unknown ZQ error code -1."},
        {1, "Unknown ZQ error code 1."},
        {4199, "Unknown ZQ error code 4199."},
        {4400, "Unknown ZQ error code 4400."},
        {10023, "Unknown ZQ error code 10023."},
        {9500, "DEVELOPMENT ERROR: new errors to be added will start here at 9500 - This error has recently "
                "been added and the final error code has not been assigned yet.  This error code will change."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zq::errorText(c.number), c.expected) << c.number;
}

TEST(ErrorText, TableHas521NumbersAnd516Texts)
{
    int numbers = 0;
    std::set<std::string> texts;
    // The loop runs past both ends of the known numbers, so a stray entry nearby would change the
    // count. The set keeps one copy of equal texts, which is why it is five smaller than the
    // number count.
    for (int n = -10; n <= 11000; ++n) {
        if (zq::hasErrorEntry(n)) {
            ++numbers;
            texts.insert(zq::errorText(n));
        }
    }
    EXPECT_EQ(numbers, 521);
    EXPECT_EQ(texts.size(), 516u);
}

TEST(ErrorText, CutToMaximumLengthLessOne)
{
    char out[64];
    // The size includes the terminator, so 10 leaves nine characters. The cut ignores word ends,
    // and the trailing blank counts in the returned length.
    EXPECT_EQ(zq::formatErrorText(4152, out, 10), 9);
    EXPECT_STREQ(out, "file not ");
    EXPECT_EQ(std::string(out).size(), 9u);

    EXPECT_EQ(zq::formatErrorText(4217, out, 12), 11);
    EXPECT_STREQ(out, "DEPRECATED ");

    // A size of 1 has room for just the terminator, so the text is empty.
    EXPECT_EQ(zq::formatErrorText(123456, out, 1), 0);
    EXPECT_STREQ(out, "");
    // With size 0 not even a terminator may be written. The x would be lost if one were.
    out[0] = 'x';
    EXPECT_EQ(zq::formatErrorText(0, out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(zq::formatErrorText(0, nullptr, 10), 0);
}

} // namespace
