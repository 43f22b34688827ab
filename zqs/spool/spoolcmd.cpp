#include "zqs/spool/spoolcmd.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/printcalls.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace zq {
namespace {

constexpr int SPOOL_FLAGS = 0x6;       // always: minimised window and the option bit 2
constexpr int SPOOL_FLAG_DIRECT = 0x10; // -W: without the shell
constexpr int SPOOL_FLAG_NO_WAIT = 0x8; // -C
constexpr int SPOOL_FLAG_TERMINAL = 0x40;

bool startsWith(const std::string& s, const char* prefix)
{
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The part after the device's colon, without the "@" of terminal printing.
std::string afterDevice(const std::string& name)
{
    std::size_t colon = name.find(':');
    std::size_t from = colon == std::string::npos ? 0 : colon + 1;
    if (from < name.size() && name[from] == '@')
        ++from;
    return name.substr(from);
}

// "-X " at the start (either case): dropped with the blanks after it.
bool takeOption(std::string& s, char letter)
{
    if (s.size() < 3 || s[0] != '-' || std::toupper(static_cast<unsigned char>(s[1])) != letter || s[2] != ' ')
        return false;
    std::size_t i = 2;
    while (i < s.size() && s[i] == ' ')
        ++i;
    s.erase(0, i);
    return true;
}

} // namespace

PrintPlace choosePrintPlace(const std::string& name, const std::string& spoolCommand, bool option30, bool option31)
{
    PrintPlace place;
    const bool prn = startsWith(name, "PRN:");
    std::size_t colon = name.find(':');
    const bool at = colon != std::string::npos && colon + 1 < name.size() && name[colon + 1] == '@';
    if (at)
        place.terminal = true;
    else if (!spoolCommand.empty() && prn)
        place.terminal = spoolCommand[0] == '@';
    else
        place.terminal = !option30;

    if ((prn && !spoolCommand.empty()) || !place.terminal) {
        place.kind = PRINT_KIND_SPOOL;
    } else if (startsWith(name, "PREVIEW:")) {
        if (option31) {
            place.error = ERR_SPOOLING;
            return place;
        }
        place.kind = PRINT_KIND_PREVIEW;
    } else if (startsWith(name, "WIN:")) {
        place.kind = option31 ? PRINT_KIND_RAW : PRINT_KIND_PRINTER;
    } else if (startsWith(name, "PDF:")) {
        place.kind = PRINT_KIND_PDF;
    } else {
        place.kind = PRINT_KIND_RAW;
    }
    return place;
}

std::string shellQuote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string spoolQueueOf(const std::string& recordedName)
{
    std::string rest = afterDevice(recordedName);
    std::string queue = rest.substr(0, rest.find('/'));
    return queue.empty() ? " " : queue;
}

std::string spoolPrinterOf(const std::string& recordedName)
{
    std::size_t slash = recordedName.find('/');
    return slash == std::string::npos ? std::string() : recordedName.substr(slash + 1);
}

int applySpoolTokens(std::string& command, const SpoolTokens& tokens)
{
    if (!command.empty() && command[0] == '~') {
        command.erase(0, 1);
        return 0;
    }
    const std::pair<const char*, std::string> table[] = {
        {"[NAME=]", tokens.recordedName},
        {"[QUEUE]", spoolQueueOf(tokens.recordedName)},
        {"[PRINTER]", spoolPrinterOf(tokens.recordedName)},
        {"[COPIES]", std::to_string(tokens.copies)},
        {"[SPOOLFILE]", tokens.spoolFile},
        {"[PROGRAM]", tokens.program.empty() ? std::string(" ") : tokens.program},
        {"[WSID]", std::to_string(tokens.wsid)},
    };
    for (const auto& [token, raw] : table) {
        const std::string value = shellQuote(raw);
        const std::size_t tokenLength = std::strlen(token);
        for (std::size_t at = command.find(token); at != std::string::npos; at = command.find(token, at)) {
            // A command cut short could run something else than was meant.
            if (command.size() - tokenLength + value.size() > static_cast<std::size_t>(MAX_SPOOL_REPLACED))
                return ERR_TOO_MANY_NESTED;
            command.replace(at, tokenLength, value);
            at += value.size();
        }
    }
    return 0;
}

int buildSpoolRun(const std::string& spoolCommand, const SpoolTokens& tokens, bool onTerminal, SpoolRun& out)
{
    std::string command = spoolCommand;
    logMessage(9, "Initial spoolcmd string %s", command.c_str());
    if (int e = applySpoolTokens(command, tokens)) {
        logMessage(2, "The spool command is too long once its values are put in; nothing is run.");
        return e;
    }
    logMessage(9, "Final spoolcmd string %s", command.c_str());
    if (command.size() > static_cast<std::size_t>(MAX_SPOOL_COMMAND))
        return ERR_TOO_MANY_NESTED;
    if (!command.empty() && command[0] == '@') {
        std::size_t i = 1;
        while (i < command.size() && command[i] == ' ')
            ++i;
        command.erase(0, i);
    }
    out.flags = SPOOL_FLAGS;
    if (takeOption(command, 'W'))
        out.flags |= SPOOL_FLAG_DIRECT;
    if (takeOption(command, 'C'))
        out.flags |= SPOOL_FLAG_NO_WAIT;
    if (onTerminal)
        out.flags |= SPOOL_FLAG_TERMINAL;
    out.command = command;
    return 0;
}

} // namespace zq
