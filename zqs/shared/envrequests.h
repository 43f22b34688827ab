// What the terminal answers of the environment requests behind ENV$ and
// SETENV, and what it refuses. The terminal's dispatcher and the scripted
// terminal of the language tests both refuse by these rules.
//
//   GET_ENV_VALUE_CALL  (kind, capacity)           -> GET_ENV_VALUE_RET (code, value)
//   GET_ENV_OPEN_CALL   (window, kind, capacity)   -> GET_ENV_OPEN_RET (code, font text)
//   MONITOR_INFO_CALL   (monitor from 1)           -> MONITOR_INFO_RET (code, x y w h)
//   SET_ENV_VALUE_ASYNC (kind, text)               kind 3 sets the clipboard
//
// Values travel without a terminator; a refused request carries no value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Kinds of GET_ENV_VALUE_CALL and SET_ENV_VALUE_ASYNC: the position of the
// name in ENV$'s attribute table.
inline constexpr int ENV_KIND_CLIPBOARD = 3;
inline constexpr int ENV_KIND_FIRST_COLOUR = 4;   // COLOR.NORMAL
inline constexpr int ENV_KIND_LAST_COLOUR = 12;   // COLOR.3DREALLYDARK
inline constexpr int ENV_KIND_LAST_TERMINAL = 16; // FONT.GUIOFF3D

// Kinds of GET_ENV_OPEN_CALL.
inline constexpr int ENV_OPEN_LABELS = 1;
inline constexpr int ENV_OPEN_TEXT = 2;
inline constexpr int ENV_OPEN_BUTTONS = 3;

// 0 when the terminal answers GET_ENV_VALUE_CALL of kind, else 10005.
int envValueKindRefusal(int kind);
// 0 when the terminal answers GET_ENV_OPEN_CALL of kind for a window; else
// 10005, also for a window without fonts of its own (a text window).
int envOpenRefusal(int kind, bool windowHasFonts);
// 0 when a value of length bytes fits a request's capacity, else 10006. The
// clipboard's text needs room for a terminator as well (it is read with one).
int envValueFitRefusal(int kind, std::size_t length, std::int32_t capacity);
// 0 when monitor (from 1) is one of count monitors, else 10005.
int monitorNumberRefusal(std::int32_t monitor, std::int32_t count);

} // namespace zq
