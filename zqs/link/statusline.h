// The status line below the console: the interpreter keeps the
// authoritative copy of its fields and sends the terminal the whole line
// (SLUPDATE_ALL_ASYNC) or one changed field (SLUPDATE_PART_ASYNC).
//
// Fields: 0 run status, 1 messages, 2 last error, 3 line position,
// 4 program name, 5 procedure level, 6 reserved, 7 version or row/column,
// 8 never set, 9 whole-line message (display mode 0).
#pragma once

#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <initializer_list>

namespace zq {

constexpr int SL_RUN_STATUS = 0;
constexpr int SL_MESSAGE = 1;
constexpr int SL_ERROR = 2;
constexpr int SL_LINE = 3;
constexpr int SL_PROGRAM = 4;
constexpr int SL_PROC_LEVEL = 5;
constexpr int SL_RESERVED = 6;
constexpr int SL_VERSION = 7;
constexpr int SL_WHOLE_LINE = 9;
constexpr int SL_WHOLE_LINE_MAX = 80;

// Sends one asynchronous message; the default (also after setting null) is
// the remote-call layer's CallFunctionRemote.
using StatusLineSender = int (*)(std::int32_t action, std::initializer_list<RemoteArg> args);
StatusLineSender setStatusLineSender(StatusLineSender sender);

// Static set-up: initial attributes, display mode 0, empty texts.
void initStatusLine();
const StatusLineRecord& statusLineRecord();

// Sets field n (0..7); sends only when the text or attribute changed.
// Returns the send's result, or 0 when nothing changed.
int updateStatusLineField(int n, const AttributeEntry& attribute, const char* text);
// Field 2: "%4d" of |number| (first four characters), empty for 0.
int showStatusLineError(const AttributeEntry& attribute, int number);
// Field 5: "P" and the level digit, empty for 0.
int showStatusProcLevel(const AttributeEntry& attribute, int level);
// Whole-line message (display mode 0), cut to 80 characters.
int showStatusLineMessage(const char* text);
// Back to the fields (display mode 1).
int showStatusLineFields();
// One attribute entry for every field.
int setStatusLineAttributes(const AttributeEntry& attribute);
// Sends the whole record as it stands (after a reconnect, for instance).
int sendStatusLine();

} // namespace zq
