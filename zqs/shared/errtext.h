// Language error numbers and their texts.
//
// A number with an entry gives its text; deprecated and internal entries are
// framed ("DEPRECATED ERROR: ... - This error should never occur in current
// versions of ZQ.  ..." / "INTERNAL ERROR: ... - This error should never
// occur."). Numbers 4200-4299 and 4300-4399 without an entry give the old
// DOS/Windows/Novell (and Unix/Xenix) texts; any other number gives
// "Unknown ZQ error code %i.".
#pragma once

#include <string>
#include <vector>

namespace zq {

// Writes the text of number into out, cut to maxLen - 1 characters and
// terminated; returns the length written (0 when maxLen < 1).
int formatErrorText(int number, char* out, int maxLen);

// The whole text of number.
std::string errorText(int number);

// True when the table has an entry of its own for number.
bool hasErrorEntry(int number);

// Every number the table has an entry of its own for, ascending: the help
// file's error topics are made from them.
std::vector<int> errorTableNumbers();

} // namespace zq
