// DISPLAY MENU and INPUT MENU: the program's menu bar on the terminal.
// The statement's list holds the menu arrays (text, data, status) or, with
// TEXT, DATA or STATUS, the one array named. The menu is that of the
// statement's window (DISPLAY #5, MENU: ...), else of the console window:
// a window in a frame of its own has a menu bar of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

struct DictEntry;
struct ufcb;

// The window number a menu statement names the menu by: the channel's when
// it is a window, else the console's.
std::int32_t menuWindowOf(const ufcb* u);

// Which menu values a statement names: 0 all three, else the group code of
// TEXT, DATA or STATUS (the same code tells the terminal which values).
int menuPart(const std::vector<int>& optionGroups);

// DISPLAY MENU shows the menu; DISPLAY MENU TEXT/DATA/STATUS changes that
// value of every entry. The terminal's answer is the statement's error.
int displayMenuStatement(std::int32_t window, int part, DictEntry* const* values, int count);

// INPUT MENU fetches the menu's values into the list's arrays: STATUS, DATA
// and TEXT in that order for the plain form, else the one named.
int inputMenuStatement(std::int32_t window, int part, DictEntry* const* values, int count);

// Stores texts into a string target: an array grows to their count when it
// is shorter, a scalar takes the first. 0, 726 (not a string), 4 (a text
// longer than the target while SOFLOW is not ignored) or the redimension's
// error.
int storeMenuValues(DictEntry* target, const std::vector<std::string>& texts);

} // namespace zq
