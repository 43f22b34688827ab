/*
 * Resolves a name by trying one kind of name after another and handing the first match to the
 * function that produces its value. ERR_TERMINAL_NOT_AVAILABLE also serves as "not known here":
 * envFunction takes it as the sign to try the process environment, so a value function that
 * returns it lets that environment answer. SETENV and the configuration hook both store through
 * setEnvValue, into one list shared by the whole process. Text built here goes to the caller's
 * buffer without a terminator, its length reported apart.
 */
#include "zqs/exec/envfuncs.h"

#include "zqs/exec/numsettings.h"
#include "zqs/files/channels.h"
#include "zqs/link/envstubs.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/envrequests.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq {
namespace {

using builtin::Args;

constexpr std::size_t MAX_NAME_LENGTH = 1000;
// These numbers must equal the positions of their names in ATTRIBUTE_NAMES: ZQ_MODEL is the
// nineteenth entry, hence 18. A name inserted earlier shifts the later ones.
constexpr int ATTRIBUTE_GUIMODE = 0;
constexpr int ATTRIBUTE_LAST_TRAY = 1;
constexpr int ATTRIBUTE_LAST_MEDIA = 2;
constexpr int ATTRIBUTE_MONITOR_COUNT = 17;
constexpr int ATTRIBUTE_MODEL = 18;

// The fixed names; the position is the attribute number, which is also the
// kind of the terminal's request for those it answers (3 to 16).
constexpr std::array<std::string_view, 19> ATTRIBUTE_NAMES = {
    "GUIMODE",         "LAST_TRAY_SELECTED", "LAST_MEDIA_SELECTED", "CLIPBOARD",         "COLOR.NORMAL",
    "COLOR.NORMALTEXT", "COLOR.HIGHLIGHT",   "COLOR.HIGHLIGHTTEXT", "COLOR.EDIT",        "COLOR.EDITTEXT",
    "COLOR.3DLIGHT",   "COLOR.3DDARK",       "COLOR.3DREALLYDARK",  "FONT.DEFAULT",      "FONT.BUTTONDEFAULT",
    "FONT.GUIOFF",     "FONT.GUIOFF3D",      "MONITOR_COUNT",       "ZQ_MODEL"};

// Program values, names in upper case, for the whole process.
std::vector<std::pair<std::string, std::string>>& programValues()
{
    // Built on first use, so a call made during static initialization finds it ready. Adding an
    // entry can move the others, which ends the life of pointers from findProgramValue.
    static std::vector<std::pair<std::string, std::string>> values;
    return values;
}

// While this is null, getEnvValue answers STATUS names with ERR_NOT_BUILT.
EnvStatusQuery g_statusQuery = nullptr;
ZQ_HOOK_SLOT(EnvStatusQuery, g_statusQuery);

// Changes ASCII letters only, whatever the locale, so names compare alike on every system.
char upperOf(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes no end for b and would otherwise read
    // past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperOf(x) == upperOf(y);
           });
}

bool startsWithName(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// Gives -1 for no match. Reading uses the number to pick a value, while setEnvValue uses it to
// refuse the name.
int attributeNumber(std::string_view name)
{
    for (std::size_t i = 0; i < ATTRIBUTE_NAMES.size(); ++i)
        if (sameName(name, ATTRIBUTE_NAMES[i]))
            return static_cast<int>(i);
    return -1;
}

std::pair<std::string, std::string>* findProgramValue(std::string_view name)
{
    for (auto& entry : programValues())
        if (sameName(entry.first, name))
            return &entry;
    return nullptr;
}

// Digits only, at most nine of them: the number, else none.
std::optional<int> smallNumber(std::string_view digits)
{
    // Nine digits give at most 999999999, which fits an int; a tenth could overflow the sum below.
    // Leading zeros are accepted, so "007" is 7.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// All or nothing: a value that is too long leaves output and length untouched, and an exact fit is
// accepted. The capacity must not be negative, since the cast would turn it into a huge size.
int copyValue(std::string_view value, char* output, std::int32_t capacity, std::int32_t& length)
{
    if (value.size() > static_cast<std::size_t>(capacity))
        return ERR_ENV_VALUE_TOO_LONG;
    std::memcpy(output, value.data(), value.size());
    length = static_cast<std::int32_t>(value.size());
    return ERR_NONE;
}

// A request the terminal did not answer: 4620, unless the run already had
// its lost link reported, when the caller's quiet result stands.
int unanswered(int quietResult)
{
    // Window fonts pass ERR_NONE here and so read as empty, while monitors and attributes pass
    // ERR_TERMINAL_NOT_AVAILABLE, which sends ENV$ on to the process environment.
    return server::terminalSession().terminalLossReported ? quietResult : ERR_CONNECTION_FAILURE;
}

bool isStatusName(std::string_view name)
{
    // The root must be the whole name or be followed by a dot: "STATUS" and "STATUS.X" match,
    // "STATUSBAR" does not. The size test comes first so that the index stays inside the name.
    for (std::string_view root : {"STATUS", "CLIENT_PLATFORM", "SERVER_PLATFORM"})
        if (startsWithName(name, root) && (name.size() == root.size() || name[root.size()] == '.'))
            return true;
    return false;
}

// "OPEN#" channel ".FONT." LABELS|TEXT|BUTTONS: the channel and the kind.
std::optional<std::pair<int, int>> windowFontName(std::string_view name)
{
    constexpr std::string_view PREFIX = "OPEN#";
    constexpr std::string_view FONT = ".FONT.";
    if (!startsWithName(name, PREFIX))
        return std::nullopt;
    // For "OPEN#12.FONT.TEXT" this leaves "12.FONT.TEXT": the dot is at 2, the channel is 12 and
    // the part after ".FONT." is "TEXT".
    name.remove_prefix(PREFIX.size());
    const std::size_t dot = name.find('.');
    const std::optional<int> channel = smallNumber(name.substr(0, dot));
    // The test for a missing dot must precede substr(dot), which throws when the position is npos.
    if (!channel || dot == std::string_view::npos || !startsWithName(name.substr(dot), FONT))
        return std::nullopt;
    const std::string_view part = name.substr(dot + FONT.size());
    if (sameName(part, "LABELS"))
        return std::make_pair(*channel, ENV_OPEN_LABELS);
    if (sameName(part, "TEXT"))
        return std::make_pair(*channel, ENV_OPEN_TEXT);
    if (sameName(part, "BUTTONS"))
        return std::make_pair(*channel, ENV_OPEN_BUTTONS);
    return std::nullopt;
}

int windowFontValue(int channel, int kind, char* output, std::int32_t capacity, std::int32_t& length)
{
    const ufcb* u = findChannel(channel);
    // A channel that is not open, or is no window, counts as an unknown name, so ENV$ then looks
    // for a process variable of that full name.
    if (u == nullptr || u->uftype != FILETYPE_WINDOW_DISPLAY)
        return ERR_TERMINAL_NOT_AVAILABLE;
    const int code = server::requestWindowFont(u->ufnbr, kind, output, capacity, length);
    if (code == server::TERMINAL_NO_ANSWER)
        return unanswered(ERR_NONE);  // an empty font
    return code;
}

// Fills a numeric one-dimensional array with the monitor's x, y, width and
// height.
int storeSizeReply(DictEntry& array, const std::int64_t (&geometry)[4])
{
    // The values are written as doubles below, so a string array has to be refused before its
    // storage is touched.
    if (array.isString())
        return ERR_ENV_ARGUMENTS;
    if (array.dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    if (array.curDims[0] != 4)
        if (int e = redimVector(array, 4))
            return e;
    // Taken after the redim, so that the pointer and count describe the array as it now is. The
    // loop stops early if there is no data or fewer than four elements.
    Storage storage = array.getStorage();
    auto* values = reinterpret_cast<double*>(storage.data);
    for (std::int64_t i = 0; values && i < 4 && i < storage.elementCount; ++i)
        values[i] = static_cast<double>(geometry[i]);
    return ERR_NONE;
}

int monitorValue(int monitor, char* output, std::int32_t capacity, std::int32_t& length, DictEntry* array)
{
    std::int64_t geometry[4];
    const int code = server::requestMonitorGeometry(monitor, geometry);
    if (code == server::TERMINAL_NO_ANSWER)
        return unanswered(ERR_TERMINAL_NOT_AVAILABLE);
    if (code != 0)
        return code;
    // The array is filled before any text is written, so an array error leaves the output
    // untouched. Only the array receives x and y; the text carries just width and height.
    if (array != nullptr)
        if (int e = storeSizeReply(*array, geometry))
            return e;
    // The fixed text takes 33 characters and two 64-bit numbers at most 20 each, 73 in all, so the
    // text is not cut here and n never exceeds what the buffer holds.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "width=%lld,height=%lld for more use array",
                                static_cast<long long>(geometry[2]), static_cast<long long>(geometry[3]));
    // The text is cut to the room there is.
    const auto shown = std::min<std::int64_t>(n < 0 ? 0 : n, capacity);
    std::memcpy(output, text, static_cast<std::size_t>(shown));
    length = static_cast<std::int32_t>(shown);
    return ERR_NONE;
}

int attributeValue(int attribute, char* output, std::int32_t capacity, std::int32_t& length)
{
    // Enough for any 32-bit int: ten digits, a sign and the terminator take 12 bytes.
    char number[16];
    switch (attribute) {
    case ATTRIBUTE_GUIMODE:
        return copyValue(configSettings().guiFlags & ConfigSettings::GUI_MODE_ON ? "ON" : "OFF", output, capacity,
                         length);
    case ATTRIBUTE_LAST_TRAY:
        std::snprintf(number, sizeof number, "%i", sessionState().lastTraySelected);
        return copyValue(number, output, capacity, length);
    case ATTRIBUTE_LAST_MEDIA:
        std::snprintf(number, sizeof number, "%i", sessionState().lastMediaSelected);
        return copyValue(number, output, capacity, length);
    case ATTRIBUTE_MONITOR_COUNT:
        std::snprintf(number, sizeof number, "%i", static_cast<int>(server::getMonitorCount()));
        return copyValue(number, output, capacity, length);
    case ATTRIBUTE_MODEL:
        return copyValue(clientServerMode() ? "CLIENT/SERVER" : "COMBINED", output, capacity, length);
    default: {
        const int code = server::requestEnvValue(attribute, output, capacity, length);
        // Only a missing answer is translated; other codes from the terminal, errors included, go
        // back as they are.
        if (code == server::TERMINAL_NO_ANSWER)
            return unanswered(ERR_TERMINAL_NOT_AVAILABLE);
        return code;
    }
    }
}

// 904 unless the name is letters, digits, "-" and "_".
bool validProgramName(std::string_view name)
{
    // Neither "." nor "#" is allowed, so a program value can never have the form of a window font
    // name or a dotted STATUS path.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Removes spaces only, not tabs. The result is a view into the caller's text, and it is empty when
// the text is all blanks.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A text argument, or a numeric one as the text STR$ gives.
int argumentText(const Args& arguments, int i, std::string& text)
{
    if (arguments.isString(i)) {
        text.assign(arguments.text(i));
        return ERR_NONE;
    }
    const NumberSettings settings = programNumberSettings();
    return server::numberToTrimmedText(arguments.number(i), text, settings);
}

int configSetEnv(const char* name, const char* value)
{
    // A string_view must not be built from a null pointer, so null becomes empty: a null name is
    // then refused with ERR_BAD_ENV_NAME, and a null value stores an empty one.
    return setEnvValue(name ? name : "", value ? value : "");
}

} // namespace

int getEnvValue(std::string_view name, char* output, std::int32_t capacity, std::int32_t& length, DictEntry* array,
                const DictEntry* option)
{
    length = 0;
    // Without the keyword tree such a name is an error, never the empty
    // value of an environment variable.
    if (isStatusName(name))
        return g_statusQuery ? g_statusQuery(name, output, capacity, length, array, option) : ERR_NOT_BUILT;
    if (auto window = windowFontName(name))
        return windowFontValue(window->first, window->second, output, capacity, length);
    // "MONITOR2" asks for monitor 2. "MONITOR_COUNT" starts the same way, but "_COUNT" is no
    // number, so it falls through to the attributes below.
    if (startsWithName(name, "MONITOR"))
        if (auto monitor = smallNumber(name.substr(7)))
            return monitorValue(*monitor, output, capacity, length, array);
    if (const int attribute = attributeNumber(name); attribute >= 0)
        return attributeValue(attribute, output, capacity, length);
    if (const auto* entry = findProgramValue(name))
        return copyValue(entry->second, output, capacity, length);
    return ERR_TERMINAL_NOT_AVAILABLE;
}

int envFunction(const Args& arguments, char* output, std::int64_t capacity, std::int64_t& length)
{
    length = 0;
    const int count = arguments.count();
    DictEntry* array = nullptr;
    const DictEntry* option = nullptr;
    // With two arguments the second may be either kind, and its dimensions decide: an array has at
    // least one, an option none. With three the order is fixed, array before option.
    if (count == 2) {
        DictEntry* second = arguments.entry(1);
        if (second->dimensions() > 0)
            array = second;
        else
            option = second;
    } else if (count == 3) {
        if (arguments.entry(1)->dimensions() == 0 || arguments.entry(2)->dimensions() > 0)
            return ERR_ENV_ARGUMENTS;
        array = arguments.entry(1);
        option = arguments.entry(2);
    }
    const std::string_view name = trimBlanks(arguments.text(0));
    if (name.size() > MAX_NAME_LENGTH)
        return ERR_CONVERSION;

    // The lower functions count in 32 bits and need a capacity of zero or more. A negative one
    // becomes 0, which only an empty value fits; a larger one is capped.
    const auto room = static_cast<std::int32_t>(std::clamp<std::int64_t>(capacity, 0, INT32_MAX));
    std::int32_t written = 0;
    int e = getEnvValue(name, output, room, written, array, option);
    if (e == ERR_TERMINAL_NOT_AVAILABLE) {
        // Not known here: the process environment, exact name; none is empty.
        const std::string exact(name);
        const char* value = std::getenv(exact.c_str());
        e = copyValue(value ? value : "", output, room, written);
    }
    if (e == ERR_ENV_VALUE_TOO_LONG)
        return ERR_WORK_STACK_FULL;
    if (e != ERR_NONE)
        return e;
    // Set only on success, so every error return leaves the length at 0.
    length = written;
    return ERR_NONE;
}

int setenvFunction(const Args& arguments)
{
    const std::string_view name = arguments.text(0);
    // Without a value the only action is saving the window placements. If the terminal's loss was
    // already reported, the missing answer counts as success.
    if (arguments.count() < 2) {
        if (!sameName(name, "SCRN_SIZE_POSN"))
            return ERR_SETENV_ACTION;
        const int code = server::requestSavePlacements();
        return code == server::TERMINAL_NO_ANSWER ? unanswered(ERR_NONE) : code;
    }
    std::string value;
    if (int e = argumentText(arguments, 1, value))
        return e;
    // Must come before setEnvValue, which would refuse CLIPBOARD as an attribute name. The text
    // goes to the terminal and is not kept as a program value.
    if (sameName(name, "CLIPBOARD")) {
        server::sendClipboardText(value.c_str());
        return ERR_NONE;
    }
    if (int e = setEnvValue(name, value))
        return e;
    // ICON is stored first and then sent, so ENV$ can read it back even when the terminal returns
    // an error.
    if (sameName(name, "ICON"))
        return server::setTerminalIcon(value.c_str());
    return ERR_NONE;
}

int setEnvValue(std::string_view name, std::string_view value)
{
    // Tested before the characters, so that a dotted attribute such as "COLOR.EDIT" is reported as
    // a system name and not as a badly formed one.
    if (attributeNumber(name) >= 0)
        return ERR_ENV_SYSTEM_NAME;
    if (!validProgramName(name))
        return ERR_BAD_ENV_NAME;
    // Replacing the text in place keeps the entry's position, and with it the order envValueList
    // shows.
    if (auto* entry = findProgramValue(name)) {
        entry->second.assign(value);
        return ERR_NONE;
    }
    std::string upper(name);
    for (char& c : upper)
        c = upperOf(c);
    programValues().emplace_back(std::move(upper), std::string(value));
    return ERR_NONE;
}

// This is the live list, not a copy: later SETENV calls show up in it and can invalidate iterators
// held on it.
const std::vector<std::pair<std::string, std::string>>& envValueList() { return programValues(); }

const std::vector<std::string_view>& envAttributeNames()
{
    // Built once; the views point at string literals, so they stay valid for the whole run.
    static const std::vector<std::string_view> names(ATTRIBUTE_NAMES.begin(), ATTRIBUTE_NAMES.end());
    return names;
}

void clearEnvValues()
{
    programValues().clear();
}

void setEnvStatusQuery(EnvStatusQuery query)
{
    // Passing null takes the query out again, and STATUS names then return ERR_NOT_BUILT.
    g_statusQuery = query;
}

void installEnvConfigHook()
{
    // The hooks are replaced as a whole set, so the current ones are read first and only this
    // member is changed; starting from an empty set would drop the others.
    ConfigDataHooks hooks = configDataHooks();
    hooks.setEnvValue = &configSetEnv;
    setConfigDataHooks(hooks);
}

} // namespace zq
