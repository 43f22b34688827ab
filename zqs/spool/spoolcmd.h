// The spool command (SPOOLCMD) run when a spooled print closes: where a
// printer channel prints, the token table, and the command line built from
// them.
//
// Every value put in for a token stays one literal piece of text in its
// place: outside quotes it is quoted for the shell ('...', a quote inside as
// '"'"'), inside '...' or "..." it is written as that quoting needs, so no
// quote in the command lets a printer, queue or program name add a command.
// A token where no value can be put safely (after "$" or "\", inside
// `...`, ${...} or $((...))) refuses the command (6270); so does a value
// with a line end. A SPOOLCMD beginning with "~" runs as written.
#pragma once

#include <string>

namespace zq {

// Without a SPOOLCMD directive the command is CUPS's lp.
constexpr const char* DEFAULT_SPOOL_COMMAND = "lp -d [PRINTER] -n [COPIES] [SPOOLFILE]";
// The default command for the default destination (printer part empty,
// "10" or "default"): lp picks CUPS's own default.
constexpr const char* DEFAULT_SPOOL_COMMAND_ANY = "lp -n [COPIES] [SPOOLFILE]";

constexpr int MAX_SPOOL_REPLACED = 150; // a replacement may not make the command longer
constexpr int MAX_SPOOL_COMMAND = 200;

// Where a printer name prints.
struct PrintPlace {
    int kind = 0;          // 1-5 (printcalls.h), 0 with an error
    bool terminal = false; // on the terminal's machine
    int error = 0;
};
// name: the printer name as opened (a name with nothing after the colon
// already carries "/10"). spoolCommand: the command in force ("" none).
// option30: server-side printing; option31: WIN: as raw printing.
PrintPlace choosePrintPlace(const std::string& name, const std::string& spoolCommand, bool option30, bool option31);

// The values of the tokens; each is quoted when it is put in.
struct SpoolTokens {
    std::string recordedName; // [NAME=] and the source of [QUEUE] and [PRINTER]
    int copies = 1;           // [COPIES]
    std::string spoolFile;    // [SPOOLFILE]
    std::string program;      // [PROGRAM]: the program's name after its last separator
    int wsid = 0;             // [WSID]
};

// The shell word of a value: single quotes around it, a quote inside it
// closed, given in double quotes and opened again.
std::string shellQuote(const std::string& value);

// [QUEUE] and [PRINTER] of a recorded name: the part after the colon (and
// an "@") up to the first "/" (a blank when empty), and everything after it.
std::string spoolQueueOf(const std::string& recordedName);
std::string spoolPrinterOf(const std::string& recordedName);

// Puts the tokens' values in, left to right in one pass, values never read
// again. 0; 9006 when a value would make the command longer than
// MAX_SPOOL_REPLACED, 6270 when a value cannot be put safely (nothing is to
// run then). A command beginning with "~" loses it and keeps its tokens.
int applySpoolTokens(std::string& command, const SpoolTokens& tokens);

// The command line and the run flags of runShellCommand: a leading "@" and
// the blanks after it dropped, then "-W " (run directly) and "-C " (do not
// wait). 0x6 always, 0x40 for the terminal's machine.
struct SpoolRun {
    std::string command;
    int flags = 0;
};
// 0, or 9006 for a command longer than MAX_SPOOL_COMMAND after the tokens.
int buildSpoolRun(const std::string& spoolCommand, const SpoolTokens& tokens, bool onTerminal, SpoolRun& out);

} // namespace zq
