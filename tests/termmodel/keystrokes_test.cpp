// Keystroke texts of MSG cut into the pieces that are typed in turn.
#include "zqs/termmodel/keystrokes.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zq::client {
namespace {

// Pieces as text: special keys as "<keysym+>" (press), "<keysym->"
// (release) or "<keysym>" (both).
class Recorder : public KeystrokeSink {
public:
    // Text pieces are recorded and accepted at once; only special keys can fail. The piece is
    // stored before the check, so failAt counts from 1 and includes the failing piece, while 0
    // never matches.
    int type(const KeystrokePiece& piece) override
    {
        if (!piece.key) {
            pieces.emplace_back(piece.text);
            return 0;
        }
        const char* mark = piece.key->motion == KeyMotion::PRESS     ? "+"
                           : piece.key->motion == KeyMotion::RELEASE ? "-"
                                                                     : "";
        pieces.push_back("<" + std::string(piece.key->keysym) + mark + ">");
        return failAt == int(pieces.size()) ? 77 : 0;
    }
    std::vector<std::string> pieces;
    int failAt = 0;
};

TEST(Keystrokes, TextsCutIntoPieces)
{
    using P = std::vector<std::string>;
    // Three bars end the text, so "def" is dropped. An unknown name between bars is typed as it
    // stands, bars included. An unclosed bar fails after the text before it was typed. Sixteen
    // characters between bars still count as text; seventeen give -1.
    struct Case {
        const char* text;
        int result;
        P pieces;
    } cases[] = {
        {"abc|||def", 0, {"abc"}},
        {"a|tab|b", 0, {"a", "<Tab>", "b"}},
        {"|xyz|", 0, {"|xyz|"}},
        {"||", 0, {"||"}},
        {"|ALT+|f|ALT-|", 0, {"<Alt_L+>", "f", "<Alt_L->"}},
        {"|ctrlr+|c|CtrlR-|", 0, {"<Control_R+>", "c", "<Control_R->"}},
        {"|SHIFT+||F10||SHIFT-|", 0, {"<Shift_L+>", "<F10>", "<Shift_L->"}},
        {"|num,||NUM#||snap|", 0, {"<KP_Separator>", "<KP_Decimal>", "<Print>"}},
        {"ok|ret", ERR_MSG_SPECIAL_KEY, {"ok"}},
        {"ok|abcdefghijklmnopq|x", -1, {"ok"}},
        {"|abcdefghijklmnop|", 0, {"|abcdefghijklmnop|"}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_EQ(cutKeystrokes(c.text, r), c.result) << c.text;
        EXPECT_EQ(r.pieces, c.pieces) << c.text;
    }
}

TEST(Keystrokes, LongTextsGoInPiecesOf1023)
{
    // 2500 characters make 1023, 1023 and 454: the last piece takes what the two full ones leave.
    const std::string text(2500, 'a');
    Recorder r;
    EXPECT_EQ(cutKeystrokes(text, r), 0);
    ASSERT_EQ(r.pieces.size(), 3u);
    EXPECT_EQ(r.pieces[0].size(), 1023u);
    EXPECT_EQ(r.pieces[2].size(), 2500u - 2046u);
}

TEST(Keystrokes, ASinkFailureEndsTheText)
{
    Recorder r;
    // The first piece fails, so the sink's own 77 comes back and "later" is never handed over.
    r.failAt = 1;
    EXPECT_EQ(cutKeystrokes("|TAB|later", r), 77);
    EXPECT_EQ(r.pieces, std::vector<std::string>{"<Tab>"});
}

TEST(Keystrokes, TheTableHasItsSeventyDistinctTokens)
{
    std::set<std::string> tokens;
    int pressOnly = 0;
    for (const SpecialKey& k : specialKeys()) {
        tokens.insert(k.token);
        // Comparing addresses proves that each token finds its own entry; a duplicate would find
        // the other one.
        EXPECT_EQ(findSpecialKey(k.token), &k);
        pressOnly += k.motion == KeyMotion::PRESS ? 1 : 0;
    }
    EXPECT_EQ(tokens.size(), 70u);
    EXPECT_EQ(pressOnly, 9);
    // Lookup ignores case, as the lower case token shows.
    EXPECT_EQ(findSpecialKey("|f12|")->keysym, std::string("F12"));
    EXPECT_EQ(findSpecialKey("|F13|"), nullptr);
}

} // namespace
} // namespace zq::client
