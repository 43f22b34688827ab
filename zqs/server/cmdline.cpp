/*
 * Sorts the interpreter's arguments into start-up settings and the first command, decodes the
 * listener's argument, and builds masked copies of the arguments. processCommandLine handles the
 * ordinary words and fills both the shared state and the caller's configuration name. The
 * CLIENT_SERVER functions work separately: isClientServerArgument recognises the prefix, and
 * parseClientServerArgument must be called only after that test. The masking functions return new
 * strings and leave argv as it is.
 */
#include "zqs/server/cmdline.h"

#include "zqs/exec/exec.h"
#include "zqs/server/configreader.h"
#include "zqs/server/mainloop.h"
#include "zqs/shared/hexdigits.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace zq {
namespace {

constexpr char CLIENT_SERVER_PREFIX[] = "CLIENT_SERVER:";
constexpr std::size_t CLIENT_SERVER_PREFIX_LENGTH = sizeof CLIENT_SERVER_PREFIX - 1;

// The cast keeps bytes above 127 from turning negative where char is signed and passing for
// control characters.
bool endsNumber(char c)
{
    return c == '\0' || c == ' ' || c == ',' || static_cast<unsigned char>(c) < 0x20;
}

// A whole unsigned number: digits up to a blank, control character, comma or
// the end. Returns -1 when text is not one (or is too large to matter).
int wholeNumber(const char* text)
{
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    long value = 0;
    const char* p = text;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Stops adding digits once nine significant ones are held, which keeps the result within
        // int. The rest are still read: 1234567890 yields 123456789.
        if (value < 100000000)
            value = value * 10 + (*p - '0');
    }
    if (!endsNumber(*p))
        return -1;
    return static_cast<int>(value);
}

// Reads a hexadecimal field; returns where it stopped. A value that does not
// fit in 31 bits reads as 0 (no valid handle or port).
const char* readHex(const char* p, long& value)
{
    value = 0;
    bool overflow = false;
    while (hexDigitValue(*p) >= 0) {
        // Checked before multiplying: 0x7FFFFFF*16+15 is the largest 31-bit value, so anything
        // from 0x8000000 up cannot take another digit. Reading continues, so the caller still
        // finds the colon after the field.
        if (value >= 0x8000000)
            overflow = true;
        else
            value = value * 16 + hexDigitValue(*p);
        ++p;
    }
    if (overflow)
        value = 0;
    return p;
}

} // namespace

int parseWsidRequest(char* text)
{
    char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+') {
        *p = '\0';
        // Replacing the "+" by a terminator has cut the WSID off from the increment: "12+5" leaves
        // "12" in text and returns 5.
        int n = wholeNumber(p + 1);
        return (n >= 0 && n < 1000) ? n : 1;
    }
    if (std::strcmp(p, "CLEAR") == 0) {
        *p = ' ';
        // "12CLEAR" has become "12 LEAR", and since a blank ends a number, the caller can still
        // read 12 from it. The -1 leaves the increment unset.
        return -1;
    }
    return 0;
}

void processCommandLine(int argc, char** argv, CommandLineState& state, std::string& configFile)
{
    if (exec.runStatus != RUNSTAT_READY)
        setRunStatus(RUNSTAT_READY);
    configFile.clear();
    std::string first;
    bool incrementSet = state.increment >= 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        std::string arg = argv[i];
        if (arg[0] == '-') {
            std::string text = arg.substr(1);
            if (!incrementSet) {
                int inc = parseWsidRequest(text.data());
                // The parser may have put a terminator inside the string, whose stored length does
                // not follow by itself; "12+5" must shrink to "12" before it is used further.
                text.resize(std::strlen(text.c_str()));
                if (inc >= 0) {
                    state.increment = inc;
                    incrementSet = true;
                }
            }
            int wsid = wholeNumber(text.c_str());
            if (wsid >= 1 && wsid <= 999) {
                state.requestedWsid = wsid;
            } else if (text[0] == '@') {
                state.loginName = text.substr(1);
            } else if ((text[0] == 'M' || text[0] == 'm') && wholeNumber(text.c_str() + 1) >= 0) {
                // accepted for compatibility, no effect
            } else if (text == "sh") {
                // accepted for compatibility, no effect
            } else {
                configFile = text;
            }
        } else if (arg[0] == '+') {
            int inc = wholeNumber(arg.c_str() + 1);
            if (inc >= 0) {
                state.increment = inc;
                incrementSet = true;
            }
        } else if (arg[0] == '@') {
            state.loginName = arg.substr(1);
        } else {
            first += arg;
            first += ' ';
        }
    }
    std::size_t start = first.find_first_not_of(" \t");
    first = start == std::string::npos ? std::string() : first.substr(start);
    state.firstCommand = first;
    // Counts one more than the text, which still has the blank added after its last word: "RUN "
    // gives 5. No command gives 0.
    state.firstCommandLength = first.empty() ? 0 : static_cast<int>(first.size()) + 1;
    state.configFile = configFile;
    if (!first.empty())
        state.startupCommandSource = "command line";
}

bool isClientServerArgument(const char* text)
{
    return text != nullptr && strncasecmp(text, CLIENT_SERVER_PREFIX, CLIENT_SERVER_PREFIX_LENGTH) == 0;
}

void parseClientServerArgument(const char* text, ClientServerArgument& out)
{
    // Starts from the defaults, so fields that are absent keep them. The text must already have
    // the prefix, because the next step skips its length unchecked.
    out = ClientServerArgument();
    const char* p = text + CLIENT_SERVER_PREFIX_LENGTH;
    long value = 0;
    p = readHex(p, value);
    out.socketHandle = static_cast<int>(value);
    if (*p != ':')
        return;
    p = readHex(p + 1, value);
    // Zero, an overflowing field or a value above 65535 leaves the default port; "1F90" sets 8080.
    if (value > 0 && value <= 0xFFFF)
        out.listenerPort = static_cast<int>(value);
    if (*p != ':')
        return;
    ++p;
    if (std::strcmp(p, "NO_DB_PASSWORD") == 0)
        return;
    // Set as soon as a third field is present, even an empty one, and before its digits are
    // decoded.
    out.hasPassword = true;
    // Pairs of hex digits; anything else ends the text.
    while (hexDigitValue(p[0]) >= 0 && hexDigitValue(p[1]) >= 0) {
        // Each pair gives one byte, so "0F2E" becomes 0x0F and 0x2E. A single digit left at the
        // end is not used.
        out.password.push_back(static_cast<std::uint8_t>(hexDigitValue(p[0]) * 16 + hexDigitValue(p[1])));
        p += 2;
    }
}

std::vector<std::string> maskedArguments(int argc, char** argv)
{
    std::vector<std::string> out;
    bool afterOption = false, keyFollows = false;
    for (int i = 0; i < argc; ++i) {
        const char* text = argv[i] ? argv[i] : "";
        if (isClientServerArgument(text)) {
            out.push_back(maskedArgument(text));
            continue;
        }
        std::string word = text;
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Once set, keyFollows is not reset, so each later ordinary word is masked too: OPTION 66
        // AB CD ends in two masked words.
        if (keyFollows) {
            out.push_back("****");
            continue;
        }
        out.push_back(maskSecrets(text));
        keyFollows = afterOption && word == "66";
        // Accepts shortened forms as well: "OPT" equals the first three letters of OPTION, while a
        // longer word such as "OPTIONS" does not match.
        afterOption = !word.empty() && std::string_view("OPTION").substr(0, word.size()) == word;
    }
    return out;
}

std::string maskedArgument(const char* text)
{
    if (text == nullptr)
        return std::string();
    std::string arg = text;
    if (!isClientServerArgument(text))
        return arg;
    std::size_t first = arg.find(':', CLIENT_SERVER_PREFIX_LENGTH);
    if (first == std::string::npos)
        return arg;
    // The third field starts after the second colon past the prefix. "CLIENT_SERVER:1A4:1F90:0F2E"
    // keeps everything up to that colon; the fixed run of asterisks does not show the field's
    // length.
    std::size_t second = arg.find(':', first + 1);
    if (second == std::string::npos || arg.compare(second + 1, std::string::npos, "NO_DB_PASSWORD") == 0)
        return arg;
    return arg.substr(0, second + 1) + "********";
}

} // namespace zq
