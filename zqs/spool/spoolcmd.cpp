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

namespace {

// Where a token stands in the command, as the shell reads the text around
// it. A value is put in so that it stays one literal piece of text in its
// place, whatever the quotes around the token.
enum class Context { PLAIN, SINGLE, DOUBLE, UNQUOTABLE };

// One step of the reader: what the text before position i leaves. The
// stack holds the open constructs: ' " ` $( ${ $((.
class ShellText {
public:
    explicit ShellText(bool direct) : direct_(direct) {}

    // Reads the character at i (the text is command); returns how many
    // characters were taken.
    std::size_t step(const std::string& command, std::size_t i)
    {
        const char c = command[i];
        const char next = i + 1 < command.size() ? command[i + 1] : '\0';
        const char top = stack_.empty() ? ' ' : stack_.back();
        if (direct_) {
            // The words of a direct command: quotes group, nothing escapes.
            if (top == '\'' || top == '"') {
                if (c == top)
                    stack_.pop_back();
            } else if (c == '\'' || c == '"') {
                stack_.push_back(c);
            }
            return 1;
        }
        if (top == '\'') {
            if (c == '\'')
                stack_.pop_back();
            return 1;
        }
        if (c == '\\')
            return next ? 2 : 1;
        if (top == '`') {
            if (c == '`')
                stack_.pop_back();
            return 1;
        }
        if (top == '{' && c == '}') {
            stack_.pop_back();
            return 1;
        }
        if (top == 'A' && c == ')' && next == ')') {
            stack_.pop_back();
            return 2;
        }
        if (top == '(' && c == ')') {
            stack_.pop_back();
            return 1;
        }
        if (top == '"' && c == '"') {
            stack_.pop_back();
            return 1;
        }
        if (c == '$' && next == '(') {
            const bool arithmetic = i + 2 < command.size() && command[i + 2] == '(';
            stack_.push_back(arithmetic ? 'A' : '(');
            return arithmetic ? 3 : 2;
        }
        if (c == '$' && next == '{') {
            stack_.push_back('{');
            return 2;
        }
        if (c == '`') {
            stack_.push_back('`');
            return 1;
        }
        if (top != '"' && (c == '\'' || c == '"')) {
            stack_.push_back(c);
            return 1;
        }
        return 1;
    }

    // The context of a token at i, which follows the character before.
    Context context(const std::string& command, std::size_t i) const
    {
        const char top = stack_.empty() ? ' ' : stack_.back();
        if (top == '\'')
            return Context::SINGLE;
        if (top == '`' || top == '{' || top == 'A')
            return Context::UNQUOTABLE;
        // A "$" or an escape right before the token would read the value as
        // a name or take its quote.
        if (!direct_ && i > 0 && (command[i - 1] == '$' || command[i - 1] == '\\'))
            return Context::UNQUOTABLE;
        return top == '"' ? Context::DOUBLE : Context::PLAIN;
    }

private:
    bool direct_;
    std::string stack_;
};

// The value as text of its context: "" with ok false when it cannot be.
std::string quoteFor(Context context, bool direct, const std::string& value, bool& ok)
{
    ok = true;
    std::string out;
    switch (context) {
    case Context::PLAIN:
        return shellQuote(value);
    case Context::SINGLE:
        // Close the quote, give a quote in double quotes, open it again.
        for (char c : value)
            out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
        return out;
    case Context::DOUBLE:
        for (char c : value) {
            if (direct)
                out += c == '"' ? std::string("\"'\"'\"") : std::string(1, c);
            else if (c == '\\' || c == '"' || c == '$' || c == '`')
                out += std::string("\\") + c;
            else
                out += c;
        }
        return out;
    case Context::UNQUOTABLE:
        break;
    }
    ok = false;
    return out;
}

// A direct command (-W after an optional "@"): its words are split by the
// runner, not read by a shell.
bool isDirectCommand(const std::string& command)
{
    std::size_t i = 0;
    if (i < command.size() && command[i] == '@')
        ++i;
    while (i < command.size() && command[i] == ' ')
        ++i;
    return command.size() >= i + 3 && command[i] == '-' && (command[i + 1] == 'W' || command[i + 1] == 'w') &&
           command[i + 2] == ' ';
}

} // namespace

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
    const bool direct = isDirectCommand(command);
    ShellText reader(direct);
    std::string out;
    // One pass: each token is put in where it stands; a value is never read
    // again, neither for tokens nor for quotes.
    for (std::size_t i = 0; i < command.size();) {
        const std::pair<const char*, std::string>* token = nullptr;
        for (const auto& t : table)
            if (command.compare(i, std::strlen(t.first), t.first) == 0)
                token = &t;
        if (!token) {
            const std::size_t n = reader.step(command, i);
            out.append(command, i, n);
            i += n;
            continue;
        }
        const std::string& value = token->second;
        if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            logMessage(2, "The value of %s holds a line end; the spool command is not run.", token->first);
            return ERR_SPOOLING;
        }
        bool ok = false;
        const std::string text = quoteFor(reader.context(command, i), direct, value, ok);
        if (!ok) {
            logMessage(2, "The spool command has %s where no value can be put safely (after \"$\" or \"\\\", or "
                          "inside `...`, ${...} or $((...))); it is not run.",
                       token->first);
            return ERR_SPOOLING;
        }
        // A command cut short could run something else than was meant.
        if (out.size() + text.size() + (command.size() - i - std::strlen(token->first)) >
            static_cast<std::size_t>(MAX_SPOOL_REPLACED))
            return ERR_TOO_MANY_NESTED;
        out += text;
        i += std::strlen(token->first);
    }
    command = out;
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
