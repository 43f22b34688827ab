// Keystroke texts of MSG come from the peer. Every piece must be a token
// between bars of at most 18 characters or a run of at most 1023 characters
// without a bar, and the pieces must spell the start of the text.
#include "zqs/termmodel/keystrokes.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

class Checker : public zq::client::KeystrokeSink {
public:
    int type(const zq::client::KeystrokePiece& piece) override
    {
        const std::string_view t = piece.text;
        check(!t.empty());
        if (t.front() == '|') {
            check(t.size() >= 2 && t.back() == '|' && t.size() <= zq::client::MAX_KEY_TOKEN_LENGTH);
            check(t.substr(1, t.size() - 2).find('|') == std::string_view::npos);
            check(!piece.key || zq::client::findSpecialKey(t) == piece.key);
        } else {
            check(!piece.key && t.size() <= zq::client::MAX_TEXT_PIECE_LENGTH && t.find('|') == std::string_view::npos);
        }
        typed += t;
        return 0;
    }
    std::string typed;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Checker c;
    const int r = zq::client::cutKeystrokes(text, c);
    check(r == 0 || r == -1 || r == 419);
    check(text.substr(0, c.typed.size()) == c.typed);
    if (r == 0 && text.find("|||") == std::string_view::npos)
        check(c.typed.size() == text.size());
    return 0;
}
