/*
 * Reads a function-key text by trying three forms in turn: "-1", hexadecimal after an X, then a
 * decimal number. Success may cover only a prefix: used says where reading stopped, and what
 * follows is not judged.
 */
#include "zqs/shared/fkeytext.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hexdigits.h"

#include <algorithm>

namespace zq {

namespace {

bool isValidFkeyNumber(int n)
{
    return (n >= 0 && n <= 512) || (n >= 1000 && n <= 10000);
}

constexpr int MAX_FKEY_TEXT = 9;

} // namespace

int parseFkeyValue(const char* text, int length, int& code, int& used)
{
    const int limit = std::min(length, MAX_FKEY_TEXT);
    used = 0;
    if (text == nullptr || limit <= 0)
        return ERR_BAD_FKEY;
    // "-12" is not taken as "-1": it falls through and fails, since no digit starts it.
    if (limit >= 2 && text[0] == '-' && text[1] == '1' && (limit == 2 || text[2] < '0' || text[2] > '9')) {
        code = -1;
        used = 2;
        return 0;
    }
    if (text[0] == 'X' || text[0] == 'x') {
        // Four digits go first: X0123 gives 0x0123, while X012Z falls back to 0x01 with used 3.
        for (int digits : {4, 2}) {
            if (1 + digits > limit)
                continue;
            int value = 0;
            bool ok = true;
            for (int i = 1; i <= digits && ok; ++i) {
                const int d = hexDigitValue(text[i]);
                ok = d >= 0;
                value = value * 16 + d;
            }
            if (ok) {
                code = value;
                used = 1 + digits;
                return 0;
            }
        }
        return ERR_BAD_FKEY;
    }
    int pos = (text[0] == 'F' || text[0] == 'f') ? 1 : 0;
    const int start = pos;
    int n = 0;
    // Nine characters at most keep n within an int.
    while (pos < limit && text[pos] >= '0' && text[pos] <= '9') {
        n = n * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start || !isValidFkeyNumber(n))
        return ERR_BAD_FKEY;
    code = (n == 0 ? 10000 : n) << 8;
    used = pos;
    return 0;
}

} // namespace zq
