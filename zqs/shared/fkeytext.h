// Function-key texts of hot keys and FKEY= values: an optional "F" and a
// number (0-512 or 1000-10000; the key code is the number times 256, 0
// standing for 10000), "X" with four or two hexadecimal digits (the key code
// itself), or "-1". Both sides read them alike.
#pragma once

namespace zq {

// Looks at the first 9 characters at most. Returns 0 with the key code and
// the characters used, or 853.
int parseFkeyValue(const char* text, int length, int& code, int& used);

} // namespace zq
