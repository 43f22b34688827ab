/*
 * Checks packets arriving at the terminal against a table built into the program, and composes the
 * replies that refused requests get. checkTerminalPacket finds the entry of a code through an
 * index array, then tests the version state, the argument count, the kind of each argument and
 * last an optional value rule, and stops at the first breach. refusalReply reads the same entry
 * and turns its refusal letters into arguments. The order matters: the value rules read integers
 * by position without checking them, so they may run only once count and kinds have passed. The
 * table and its index are constant, so no state is kept between calls.
 */
#include "zqs/shared/requestshapes.h"

#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zq {
namespace {

// A value rule beyond the kinds: true when the arguments keep to it, else
// false with the reason written into why.
using ValueRule = bool (*)(const RemoteArgs& args, char* why, int size);

// Both strings are read letter by letter: the length of arguments is the exact argument count, and
// refusal lists the reply's arguments in order. An empty refusal is a reply without arguments,
// which differs from a null one. KEYBOARD_CALL, for example, has "ii" and "m": two integers come
// in, and a refusal goes back as the single integer -1.
struct Shape {
    std::int32_t code;
    const char* arguments;
    const char* refusal;  // null: no reply (notifications, replies)
    ValueRule values = nullptr;
};

// ---- value rules ------------------------------------------------------------

// KEYBOARD_CALL (kind, value): the kinds the keyboard routine knows; the
// kinds that never wait take -1, kind 11 takes the key to discard up to.
bool keyboardValues(const RemoteArgs& args, char* why, int size)
{
    // ints is read without a kind check because the shape "ii" was enforced before the rule runs.
    // Another shape using this rule would need integers in its first two places.
    const std::int32_t kind = args.ints[0];
    const std::int32_t value = args.ints[1];
    switch (kind) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 9:
    case 10:
        if (value == KEYBOARD_NO_WAIT)
            return true;
        // A rule must fill why on each path that returns false: the caller hands over an
        // uninitialised buffer and appends it to the reason as a text.
        std::snprintf(why, std::size_t(size), "keyboard kind %d takes the value -1 (no wait), not %d", int(kind),
                      int(value));
        return false;
    case 2:
    case 4:
        return true;  // seconds; negative ones time out at once
    case 11:
        // Unlike the kinds above, 0 and the no-wait value -1 are both refused here.
        if (value >= 1)
            return true;
        std::snprintf(why, std::size_t(size), "keyboard kind 11 takes a key code, not %d", int(value));
        return false;
    default:
        std::snprintf(why, std::size_t(size), "keyboard kind %d is unknown", int(kind));
        return false;
    }
}

// Keeps the field number of SLUPDATE_PART_ASYNC inside the record. FIELDS is a count, so the last
// number accepted is FIELDS - 1, and negative numbers are refused too.
bool statusFieldValues(const RemoteArgs& args, char* why, int size)
{
    if (args.ints[0] >= 0 && args.ints[0] < StatusLineRecord::FIELDS)
        return true;
    std::snprintf(why, std::size_t(size), "status-line field %d does not exist", int(args.ints[0]));
    return false;
}

// FIELDSPRINTLN_ASYNC (window, text, mode): modes 2, 3 and 4 only.
bool scrollModeValues(const RemoteArgs& args, char* why, int size)
{
    // Index 2 is the third letter of "iBi". Modes 1 and 5 are the nearest values refused.
    if (args.ints[2] >= 2 && args.ints[2] <= 4)
        return true;
    std::snprintf(why, std::size_t(size), "scroll mode %d is unknown", int(args.ints[2]));
    return false;
}

// MAINWINDOW_CALL: the button rows are 0..MAX_BUTTON_ROWS or the keep
// value; their height is the count times a row's pixels.
bool mainWindowValues(const RemoteArgs& args, char* why, int size)
{
    // Index 5 is the sixth letter of the shape. Null and byte arguments take up a position like
    // integers do, so a letter inserted before it in the table moves this index as well.
    const std::int32_t rows = args.ints[5];
    // The keep value is compared apart from the range, so it passes whatever its number is.
    if ((rows >= 0 && rows <= MAX_BUTTON_ROWS) || rows == KEEP_BUTTON_ROWS)
        return true;
    std::snprintf(why, std::size_t(size), "%d button rows (at most %d)", int(rows), int(MAX_BUTTON_ROWS));
    return false;
}

// ---- the table --------------------------------------------------------------

constexpr Shape SHAPES[] = {
    // requests of the interpreter
    {CHECK_VERSION_CALL, "t", "0"},
    {SET_RECONNECT_ID_CALL, "r", ""},
    {GET_PLATFORM_CONFIG_CALL, "", "nnnn"},
    {LOAD_ALTERNATE_VERSION_CALL, "ti", "e"},
    {START_ALTERNATE_VERSION_CALL, "", "e"},
    {INIT_PROGRAM_FILE_TRANSFER_CALL, "ti", "e"},
    {TRANSFER_PROGRAM_FILE_DATA_CALL, "b", "e"},
    {FINISH_PROGRAM_FILE_TRANSFER_CALL, "", "e"},
    {FATALERROR_CALL, "ti", "0"},
    {ZQMAINEXITTING_CALL, "", ""},
    {VERIFY_MESSAGES_CALL, "", ""},
    {SCREEN_CALL, "wipiiBiA", "en"},
    {LINPUT_CALL, "wsiiici", "ennn0"},
    {KEYBOARD_CALL, "ii", "m", keyboardValues},
    {FIELDS_CALL, "iiisBBBB", "enn"},
    {DLLCALL_CALL, "BBi", "enn"},
    {REMAPKEY_CALL, "t", "m"},
    {GET_ENV_OPEN_CALL, "iii", "en"},
    {STATUSFONTS_CALL, "", "0n"},
    {MENUINPUTINFO_CALL, "ii", "n"},
    {MENUDISPLAY_CALL, "iBBB", "e"},
    {MENUCHANGE_CALL, "iBi", "e"},
    {MENUGETOPTION_CALL, "", "0"},
    {MENUGETDATA_CALL, "i", "n"},
    {GET_ENV_VALUE_CALL, "ii", "en"},
    {GET_FONT_NAME_CALL, "i", "n"},
    {OPENDLLSCREEN_CALL, "wic", "e"},
    {CONFIGWAIT_CALL, "i", "0"},
    {CLIENTSHELL_CALL, "itii", "e"},
    {SESSIONID_CALL, "", "0m0"},
    {INIT_CONFIG_GUI_CALL, "", "0"},
    {PLX_PROPERTY_CALL, "TTi", "en"},
    {PLX_INVOKE_CALL, "TTB", "enn"},
    {SCREEN_OPEN_CALL, "wiiATTTTTTTiA8iT", "n"},
    {SET_DIRECTORY_CALL, "TT", "e"},
    {PRINTER_OPEN_CALL, "TiiT", "e0n00"},
    {PRINTER_CLOSE_CALL, "TTii", "e"},
    {PRINTER_SPOOL_CALL, "T", "en"},
    {GET_PRINTER_LIST_CALL, "B", "En"},
    {GET_WINDOW_INFO_CALL, "ii", "n"},
    {MSGBOX_CALL, "TTTT", "E"},
    {FONT_SIZE_POSN_CALL, "", "e"},
    {SET_ICON_CALL, "T", "e"},
    {GETFIELDSCONFIG_CALL, "", "n"},
    {CONFIG_ATTRIBUTE_CALL, "taaT", "f"},
    {SELECT_CHOICE_CALL, "iTBi", "m"},
    {MAINWINDOW_CALL, "iiiiTiiiiwiT", "n", mainWindowValues},
    {FILEDIALOG_CALL, "TT", "en"},
    {CURTAB_CALL, "ii", "m"},
    {MONITOR_COUNT_CALL, "", "0"},
    {MONITOR_INFO_CALL, "i", "en"},
    {CURWINDOW_CALL, "ii", "em"},
    {SAVE_SCREEN_CALL, "i", "0"},
    {IS_MARKED_LINE_CALL, "ii", "0"},
    {READ_SCREEN_CALL, "ipii", "n"},
    {GET_CLIENT_PLATFORM_CALL, "", "nnnnnnnn"},
    // files on the terminal's machine: the error number comes first
    {OPEN_FILE_CALL, "Tii", "em"},
    {WRITE_FILE_CALL, "iB", "em"},
    {CLOSE_FILE_CALL, "i", "em"},
    {FIND_FULL_PATH_CALL, "T", "en"},
    {DELETE_FILE_CALL, "T", "em"},
    {READ_FILE_CALL, "ii", "emn"},
    {FIND_FILES_CALL, "Ti", "en"},
    {FILE_SPACE_CALL, "T", "en"},
    {FILE_ISDIRECTORY_CALL, "T", "em"},
    {SET_FILE_TIME_CALL, "T8", "em"},
    {IS_REGULAR_NAME_CALL, "T", "e0"},
    {RENAME_FILE_CALL, "TTi", "em"},
    {RMDIR_CALL, "T", "em"},
    {MKDIR_CALL, "T", "em"},
    {IS_REGULAR_FD_CALL, "i", "em"},
    {SEEKFILE_CALL, "i8i", "en"},
    {GET_FILE_TIME_CALL, "i", "emn"},
    {GET_FILE_SIZE_CALL, "i", "en"},
    {TRUNCATE_FILE_CALL, "i", "em"},
    {UNLOCK_FILE_CALL, "i88", "em"},
    {LOCK_FILE_CALL, "i88", "em"},
    {MAKE_SYNC_PATH_CALL, "T", "n"},

    // notifications of the interpreter
    {KEEP_ALIVE_ASYNC, "", nullptr},
    {DEBUGGERKEY_ASYNC, "i", nullptr},
    {DEBUGCONSOLEOFF_ASYNC, "", nullptr},
    {CONFIG_EXIT_ASYNC, "", nullptr},
    {PROGRAM_CONTROL_ASYNC, "i", nullptr},
    {GUIPRINTSCREEN_ASYNC, "T", nullptr},
    {MENUNONRETAINED_ASYNC, "", nullptr},
    {FORCE_VIOLATION_CLIENT_ASYNC, "", nullptr},
    {LOG_MESSAGES_ASYNC, "i", nullptr},
    {TERM_INIT_ASYNC, "", nullptr},
    {CONFIG_COLOR_ASYNC, "ti", nullptr},
    {ATTRIBUTE_CLEAR_ASYNC, "", nullptr},
    {SLUPDATE_ALL_ASYNC, "L", nullptr},
    {SLUPDATE_PART_ASYNC, "iat", nullptr, statusFieldValues},
    {SET_ENV_VALUE_ASYNC, "iT", nullptr},
    {SCREEN_CHAIN_ASYNC, "i", nullptr},
    {CONFIG_MSG_ASYNC, "T", nullptr},
    {CONFIG_PREFIX_ASYNC, "T", nullptr},
    {CONFIG_PRINT_ASYNC, "iiT", nullptr},
    {SET_TIP_LENGTH_ASYNC, "i", nullptr},
    {SCREEN_SWITCH_ASYNC, "i", nullptr},
    {SCREENTITLE_ASYNC, "T", nullptr},
    {SCREEN_CLEAR_ASYNC, "i", nullptr},
    {DEFAULT_PDF_ASYNC, "T", nullptr},
    {SETCANCLOSE_ASYNC, "i", nullptr},
    {SETMAXVERSION_ASYNC, "iiT", nullptr},
    {CONFIGPICTCACHE_ASYNC, "", nullptr},
    {FIELDSPRINTLN_ASYNC, "iBi", nullptr, scrollModeValues},
    {SET_SCREENTIME_ASYNC, "i", nullptr},
    {FREEZE_ASYNC, "", nullptr},
    {THAW_ASYNC, "", nullptr},
    {MENUSETOPTION_ASYNC, "i", nullptr},
    {SETFIELDSCONFIG_ASYNC, "F", nullptr},
    {DELETE_SCREEN_ASYNC, "i", nullptr},
    {RESTORE_SCREEN_ASYNC, "ii", nullptr},
    {SET_RECONNECT_TIMEOUTS_ASYNC, "ii", nullptr},
    {SET_CURRENT_INSERT_MODE_ASYNC, "", nullptr},
    {CLIENT_LOGOFF_ASYNC, "", nullptr},
    {FILTER_DELIMITERS_ASYNC, "T", nullptr},
    {SET_COPY_SORT_INDEX_ACTIVE_ASYNC, "i", nullptr},

    // replies to the terminal's own requests
    {VERIFY_MESSAGES_RET, "", nullptr},
    {ZQCLIENTCLOSE_RET, "", nullptr},
    {KEYBOARDSHELL_RET, "", nullptr},
    {GETPICTUREDATA_RET, "Bi", nullptr},
    {GET_SYSTEM_PICTURE_RET, "Bi", nullptr},
    {PRINTSCREEN_RET, "", nullptr},
    {GETCURRENTDAYS_RET, "i", nullptr},
    {CTRLYHELP_RET, "i", nullptr},
    {GET_PDF_DATA_RET, "Bi", nullptr},
    {UNATTENDED_INPUT_RET, "", nullptr},
    // replies of the common shapes, accepted alike although only the
    // interpreter sends them
    {ZQMAINEXITTING_RET, "", nullptr},
    {START_ALTERNATE_VERSION_RET, "", nullptr},
    {SET_RECONNECT_ID_RET, "", nullptr},
    {IS_MARKED_LINE_RET, "i", nullptr},
    {SAVE_SCREEN_RET, "i", nullptr},
    {MONITOR_COUNT_RET, "i", nullptr},
    {CURTAB_RET, "i", nullptr},
    {SELECT_CHOICE_RET, "i", nullptr},
    {SET_ICON_RET, "i", nullptr},
    {FONT_SIZE_POSN_RET, "i", nullptr},
    {MSGBOX_RET, "i", nullptr},
    {PRINTER_CLOSE_RET, "i", nullptr},
    {SET_DIRECTORY_RET, "i", nullptr},
    {INIT_CONFIG_GUI_RET, "i", nullptr},
    {CLIENTSHELL_RET, "i", nullptr},
    {CONFIGWAIT_RET, "i", nullptr},
    {OPENDLLSCREEN_RET, "i", nullptr},
    {MENUGETOPTION_RET, "i", nullptr},
    {MENUCHANGE_RET, "i", nullptr},
    {MENUDISPLAY_RET, "i", nullptr},
    {REMAPKEY_RET, "i", nullptr},
    {KEYBOARD_RET, "i", nullptr},
    {FATALERROR_RET, "i", nullptr},
    {FINISH_PROGRAM_FILE_TRANSFER_RET, "i", nullptr},
    {TRANSFER_PROGRAM_FILE_DATA_RET, "i", nullptr},
    {INIT_PROGRAM_FILE_TRANSFER_RET, "i", nullptr},
    {LOAD_ALTERNATE_VERSION_RET, "i", nullptr},
    {CHECK_VERSION_RET, "i", nullptr},
    {CURWINDOW_RET, "ii", nullptr},
};

using Index = std::array<std::int16_t, LAST_ACTION_CODE - FIRST_ACTION_CODE + 1>;

// Code -> entry of SHAPES (-1: not received); built at compile time.
constexpr Index buildIndex()
{
    // Slots are addressed by the distance from FIRST_ACTION_CODE, so the first code has slot 0 and
    // the array needs one slot for each code up to LAST_ACTION_CODE.
    Index index{};
    // Filled before the entries go in, because a slot left at 0 would lead an unlisted code to the
    // first entry, CHECK_VERSION_CALL.
    for (auto& slot : index)
        slot = -1;
    // If a code were listed twice, the later entry would win without a message. A code outside the
    // index range would subscript past the array, which a constant expression cannot do, so it
    // stops the build.
    for (std::size_t i = 0; i < std::size(SHAPES); ++i)
        index[std::size_t(SHAPES[i].code - FIRST_ACTION_CODE)] = std::int16_t(i);
    return index;
}

// Being constexpr, the index exists before any code runs, so lookups do not depend on the order in
// which globals are initialised.
constexpr Index INDEX = buildIndex();

// Returns a pointer into the constant table, valid for the life of the program, or null when the
// code has no entry.
const Shape* shapeOf(std::int32_t code)
{
    // The code may be any 32-bit value, so the range is tested before the subtraction and the
    // subscript; a code below the range would otherwise turn into a huge index.
    if (code < FIRST_ACTION_CODE || code > LAST_ACTION_CODE)
        return nullptr;
    const int i = INDEX[std::size_t(code - FIRST_ACTION_CODE)];
    return i < 0 ? nullptr : &SHAPES[i];
}

// Settles null first, so nullAllowed alone decides for a null marker. Anything else must be bytes
// of exactly the given size: a 17-byte argument fails a 16-byte kind just as a 15-byte one does.
bool fixedBytes(const RemoteArgs& args, int i, std::uint32_t size, bool nullAllowed)
{
    if (args.isNull(i))
        return nullAllowed;
    return !args.isInteger(i) && args.bytesLength(i) == size;
}

// Whether argument i is of the kind the letter names.
bool keepsTo(char letter, const RemoteArgs& args, int i)
{
    // isNull also holds for an argument that is absent, so the nullable letters would accept a
    // missing one. The caller therefore compares the count before it calls this.
    const bool isNull = args.isNull(i);
    const bool isBytes = !args.isInteger(i) && !isNull;
    switch (letter) {
    case 'i': return args.isInteger(i);
    // A text needs a zero inside its bytes. Bytes without one give a null textAt and fail here,
    // and they fail 'T' too, since they are not a null marker.
    case 't': return args.textAt(i) != nullptr;
    case 'T': return isNull || args.textAt(i) != nullptr;
    case 'b': return isBytes;
    case 'B': return isBytes || isNull;
    case 'p': return fixedBytes(args, i, PositionPair::WIRE_SIZE, false);
    case 'w': return fixedBytes(args, i, WindowBlock::WIRE_SIZE, true);
    case 'a': return fixedBytes(args, i, AttributeEntry::WIRE_SIZE, false);
    case 'A': return fixedBytes(args, i, AttributeEntry::WIRE_SIZE, true);
    case 's': return fixedBytes(args, i, InputState::WIRE_SIZE, false);
    case '8': return fixedBytes(args, i, 8, false);
    case 'r': return fixedBytes(args, i, 16, false);
    case 'F': return fixedBytes(args, i, FieldsConfig::WIRE_SIZE, false);
    case 'L': return fixedBytes(args, i, StatusLineRecord::WIRE_SIZE, false);
    // The test for 4 bytes comes first: it makes the count readable and keeps the unsigned
    // subtraction from wrapping. With 10 bytes the count may be up to 6; a count of 7 is refused.
    // Bytes beyond the count are allowed.
    case 'c':
        return isBytes && args.bytesLength(i) >= 4 && readBigEndian32(args.bytesAt(i)) <= args.bytesLength(i) - 4;
    // A letter without a case refuses its argument, so a typing error in the table shows as a
    // refused packet.
    default: return false;
    }
}

// Words for the log, letter by letter as in keepsTo. The sizes are written out here while keepsTo
// takes them from the record types, so a changed record size or a new letter has to be entered in
// both.
const char* describeLetter(char letter)
{
    switch (letter) {
    case 'i': return "an integer";
    case 't': return "a text";
    case 'T': return "a text or null";
    case 'b': return "bytes";
    case 'B': return "bytes or null";
    case 'p': return "a position (8 bytes)";
    case 'w': return "a window block (63 bytes) or null";
    case 'a': return "an attribute (16 bytes)";
    case 'A': return "an attribute (16 bytes) or null";
    case 's': return "an input state (87 bytes)";
    case '8': return "8 bytes";
    case 'r': return "a reconnect id (16 bytes)";
    case 'F': return "a fields configuration (390 bytes)";
    case 'L': return "a status-line record (325 bytes)";
    case 'c': return "a counted block";
    default: return "?";
    }
}

// Tells what actually arrived, for the reason line. An integer shows its value, but bytes show
// only their length, so their content stays out of the log.
std::string describeArgument(const RemoteArgs& args, int i)
{
    if (args.isInteger(i))
        return "the integer " + std::to_string(args.ints[i]);
    if (args.isNull(i))
        return "null";
    return std::to_string(args.bytesLength(i)) + " bytes";
}

// The result is a string of its own, so nothing refers to the local name buffer after the return.
std::string prefix(std::int32_t code)
{
    char name[64];
    return std::string(formatAction(code, name, sizeof name)) + " refused: ";
}

} // namespace

bool terminalReceives(std::int32_t code) { return shapeOf(code) != nullptr; }

// Reports the first breach only. A verdict returned with its error still 0 means the packet passed
// each step. KEYBOARD_CALL with the integers 1 and 5, for example, passes the count and both
// kinds, then keyboardValues refuses it because kind 1 takes -1.
PacketVerdict checkTerminalPacket(std::int32_t code, const RemoteArgs& args, bool versionMatched)
{
    PacketVerdict verdict;
    const Shape* shape = shapeOf(code);
    // Everything below reads the entry, so an unknown code has to leave here.
    if (!shape) {
        verdict.error = ERR_INVALID_ACTION_CODE;
        verdict.reason = prefix(code) + "not a message this terminal receives";
        return verdict;
    }
    // Only requests are held back; notifications and replies go on to the shape checks even before
    // the match. Whether a request belongs to the handshake is decided by the code of its reply.
    if (!versionMatched && isRequestAction(code) && !isAllowedBeforeVersionMatch(replyActionFor(code))) {
        verdict.error = ERR_INVALID_ACTION_CODE;
        verdict.reason = prefix(code) + "before the version match";
        // refusalReply does not know the version state and would still build a reply, so the
        // caller has to consult this flag before using it.
        verdict.answerable = false;
        return verdict;
    }
    // The count has to be settled before the loop, which addresses arguments by the position of
    // their letter.
    const int expected = int(std::strlen(shape->arguments));
    if (args.count != expected) {
        verdict.error = ERR_INVALID_PARAMETER_COUNT;
        verdict.reason = prefix(code) + std::to_string(args.count) + " arguments, " + std::to_string(expected) +
                         " expected";
        return verdict;
    }
    for (int i = 0; i < expected; ++i) {
        if (keepsTo(shape->arguments[i], args, i))
            continue;
        verdict.error = ERR_ILLEGAL_PARAMETER;
        // Arguments are numbered from 1 in the log, while the value rules and RemoteArgs count
        // from 0.
        verdict.reason = prefix(code) + "argument " + std::to_string(i + 1) + " is " + describeArgument(args, i) +
                         ", " + describeLetter(shape->arguments[i]) + " expected";
        return verdict;
    }
    char why[120];
    // The count and each kind have passed by now, which is what allows a rule to read ints
    // directly.
    if (shape->values && !shape->values(args, why, int(sizeof why))) {
        verdict.error = ERR_ILLEGAL_PARAMETER;
        verdict.reason = prefix(code) + why;
    }
    return verdict;
}

// Translates the refusal letters one to one into arguments. PRINTER_OPEN_CALL with "e0n00" and
// error 5 gives 5, 0, a null marker, 0, 0. The function does not check that the request was really
// refused.
bool refusalReply(std::int32_t code, int error, RemoteArgs& out)
{
    // Static because the argument holds a pointer to these bytes, which must outlive this call.
    static const std::uint8_t NO_FONT[4] = {};
    const Shape* shape = shapeOf(code);
    // A null refusal ends here, while an empty one goes on and yields a valid reply with no
    // arguments.
    if (!shape || !shape->refusal)
        return false;
    RemoteArg list[MAX_REMOTE_ARGS];
    int n = 0;
    for (const char* r = shape->refusal; *r && n < MAX_REMOTE_ARGS; ++r) {
        switch (*r) {
        case 'e': list[n++] = remoteInt(error); break;
        // The sign tells the error from an ordinary result: error 5 goes out as -5.
        case 'E': list[n++] = remoteInt(-error); break;
        case '0': list[n++] = remoteInt(0); break;
        case 'm': list[n++] = remoteInt(-1); break;
        case 'f': list[n++] = remoteBytes(NO_FONT, sizeof NO_FONT); break;
        // Takes 'n', and any letter without a case of its own.
        default: list[n++] = remoteNull(); break;
        }
    }
    return fillRemoteArgs(out, list, n) == REMOTE_PAYLOAD_OK;
}

} // namespace zq
