// Names for the language error numbers that code refers to. The texts live in
// errtext.cpp; add a name here when a unit needs one.
#pragma once

namespace zq {

// Gives language errors plain int names, so that a unit can report or compare one without writing
// its number. The file code passes one to setLanguageError and then returns -1, or the byte count
// when part of a transfer went through. The same number selects the message in errorText, so
// changing a value here changes which text is shown.
constexpr int ERR_NONE = 0;
constexpr int ERR_CONVERSION = 2;
constexpr int ERR_STRING_OVERFLOW = 4;
constexpr int ERR_HELP_KEY = 5;
constexpr int ERR_DIVIDE_BY_ZERO = 6;
constexpr int ERR_RECORD_EXISTS = 53;
constexpr int ERR_OUT_OF_DATA = 54;
constexpr int ERR_RECORD_NOT_FOUND = 57;
// A second overflow number beside 4; a test for one does not match the other.
constexpr int ERR_STRING_OVERFLOW_58 = 58;
constexpr int ERR_LOCK_TIMEOUT = 61;
constexpr int ERR_RECORD_NOT_LOCKED = 62;
constexpr int ERR_NOT_AN_ARRAY = 105;
constexpr int ERR_INVALID_SUBSCRIPT = 120;
constexpr int ERR_RETURN_WITHOUT_GOSUB = 201;
constexpr int ERR_LINE_NOT_FOUND = 213;
constexpr int ERR_INVALID_ACTION_CODE = 329;
constexpr int ERR_ILLEGAL_PARAMETER = 410;
constexpr int ERR_BAD_DATE_FORMAT = 411;
constexpr int ERR_SOCKET_API = 634;
constexpr int ERR_SSL_SOCKET = 635;
constexpr int ERR_FILE_NUMBER_IN_USE = 610;
constexpr int ERR_SYNTAX_IN_OPEN = 605;
constexpr int ERR_FILE_NOT_OPEN = 704;
constexpr int ERR_READ_BEYOND_RECORD = 714;
constexpr int ERR_WRITE_BEYOND_RECORD = 720;
constexpr int ERR_DATA_MAPPING = 726;
constexpr int ERR_SYNTAX = 1006;
constexpr int ERR_LINE_TOO_LONG = 1060;
constexpr int ERR_UNDEFINED_VARIABLE = 1070;
constexpr int ERR_FEATURE_DEPRECATED = 2300;
constexpr int ERR_INVALID_FILE_NUMBER = 4100;
// The path helpers count the terminator against their limit of 512, so 511 characters is the
// longest pattern listDirectory takes.
constexpr int ERR_FILE_NAME_TOO_LONG = 4129;
constexpr int ERR_SHARING_VIOLATION = 4148;
constexpr int ERR_FILE_EXISTS = 4150;
// listDirectory also sets this when the directory was read but no entry passed the name pattern
// and kind.
constexpr int ERR_FILE_NOT_FOUND = 4152;
constexpr int ERR_OUT_OF_FILE_HANDLES = 4160;
constexpr int ERR_SEVERAL_WSID_FILES = 4175;
constexpr int ERR_ZAROVARO_LOCK = 4179;
constexpr int ERR_BAD_DRIVE_STATEMENT = 4180;
constexpr int ERR_PATH_NOT_DIRECTORY = 4203;
constexpr int ERR_TOO_MANY_OS_HANDLES = 4204;
constexpr int ERR_ACCESS_DENIED = 4205;
// entryOf sets this for a handle below 1, above MAX_LOCAL_HANDLE or without an entry.
constexpr int ERR_INVALID_DESCRIPTOR = 4206;
constexpr int ERR_INVALID_DRIVE = 4215;
constexpr int ERR_CANNOT_REMOVE_DIRECTORY = 4216;
constexpr int ERR_DISK_FULL = 4239;
// readFile sets this on a short read yet returns the count: 100 bytes asked with 40 left gives 40,
// not -1.
constexpr int ERR_END_OF_FILE = 4270;
// Set for a short write unless errno is ENOSPC, EFBIG or EDQUOT, which go to setOsError.
constexpr int ERR_INCOMPLETE_RECORD = 4271;
constexpr int ERR_KEY_NOT_FOUND = 4272;
constexpr int ERR_COPY_TO_ITSELF = 4299;
constexpr int ERR_UNKNOWN_SYSTEM = 4320;
constexpr int ERR_BAD_OS_FUNCTION = 4501;
constexpr int ERR_OS_BAD_DATA = 4513;
constexpr int ERR_OS_NO_MEMORY = 4514;
constexpr int ERR_DEVICE_NOT_READY = 4521;
constexpr int ERR_RECONNECT_IMPOSSIBLE = 4618;
constexpr int ERR_CONNECTION_FAILURE = 4620;
constexpr int ERR_OUT_OF_MEMORY = 9000;
constexpr int ERR_WORK_STACK_FULL = 9001;
constexpr int ERR_RPN_STACK_FULL = 9002;
constexpr int ERR_FLOW_STACK_FULL = 9003;
constexpr int ERR_FOR_STACK_FULL = 9004;
constexpr int ERR_RPN_STACK_EMPTY = 9005;
constexpr int ERR_TOO_MANY_NESTED = 9006;
constexpr int ERR_CORRUPT_PROGRAM_FILE = 9309;
constexpr int ERR_ATTENTION = 9999;
constexpr int ERR_TRIGGER_HELP = 10000;
constexpr int ERR_TERMINAL_NOT_AVAILABLE = 10005;  // the terminal does not carry the operation
constexpr int ERR_DEBUGGER_BREAK = 10010;
constexpr int ERR_WSID_ASSIGNED = 10013;
constexpr int ERR_WSID_IN_USE = 10014;
constexpr int ERR_SHUTTING_DOWN_CLIENT = 10022;

} // namespace zq
