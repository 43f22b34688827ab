/*
 * Carries out the file utility commands given as text: copying, renaming, deleting, listing and
 * showing files, changing directory, and setting the program's date and time. fileUtilityCommand
 * turns DATE and TIME into a clock offset and hands the rest to a UtilityCommand made for that one
 * call. Its run parses the words, opens the listing's destination, does the work and closes the
 * destination again. Listing lines go through writeLine, whose 1 means stop; callers then return 0
 * and run puts a recorded write error in its place. The helpers at the end build names and
 * directory lines.
 */
#include "zqs/server/fileutil.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/files/dirlist.h"
#include "zqs/files/handles.h"
#include "zqs/files/open.h"
#include "zqs/files/printout.h"
#include "zqs/files/shareops.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listingchannel.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zq {

namespace {

// Key requests: a poll that asks only when the terminal announced a key,
// and a wait without a time-out.
constexpr std::int32_t KEYBOARD_POLL = 1;
constexpr std::int32_t KEYBOARD_WAIT = 2;
constexpr std::int32_t KEYBOARD_FOREVER = 0;
// Keys that stop a listing: ATTN, a debugger break, shutdown.
constexpr int KEY_ATTENTION = 1;
constexpr int KEY_DEBUGGER_BREAK = 4097;
constexpr int KEY_SHUTDOWN = -2;

constexpr int NAME_LIMIT = PATH_BUFFER - 1;
constexpr int DIR_LINE_WIDTH = 500;
constexpr int CELL_WIDTH = 20;
constexpr int CELLS_PER_LINE = 4;
constexpr int TYPE_CHUNK = 330;
constexpr int TYPE_PAGE_LINES = 22;
constexpr int CONSOLE_WIDTH = 80;
constexpr char CTRL_Z_BYTE = 26;

bool stopKey(int key) { return key == KEY_ATTENTION || key == KEY_DEBUGGER_BREAK || key == KEY_SHUTDOWN; }

// Polls without waiting, so a long listing can be stopped between lines and a group of copies
// between files.
bool interrupted() { return stopKey(server::requestKeyboard(KEYBOARD_POLL, KEYBOARD_NO_WAIT)); }

int waitKey() { return server::waitKeyboardSkipRefresh(KEYBOARD_WAIT, KEYBOARD_FOREVER); }

// The recorded error can be 0 although a call reported failure; the fallback then keeps the
// failure from being returned as 0, which callers read as success.
int lastError(int fallback = ERR_FILE_NOT_FOUND)
{
    const int e = getLastZqError();
    return e != 0 ? e : fallback;
}

// toupper is defined only for unsigned char values and EOF, hence the inner cast for bytes above
// 127.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of a command text: blanks and commas separate (a run of them,
// or a blank next to a comma, counts once); quotes group and are dropped.
// 0 or 1003 for a quote without its partner.
int splitWords(const std::string& text, std::vector<std::string>& words)
{
    std::size_t p = 0;
    const std::size_t n = text.size();
    auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    while (p < n && blank(p))
        ++p;
    while (p < n) {
        std::string word;
        // A quote may open in the middle of a word: ab"c d"e gives the one word abc de, because
        // blanks and commas count as text up to the matching quote.
        while (p < n && !blank(p) && text[p] != ',') {
            const char c = text[p];
            if (c == '"' || c == '\'') {
                const std::size_t close = text.find(c, p + 1);
                if (close == std::string::npos)
                    return ERR_MISSING_QUOTE;
                word.append(text, p + 1, close - p - 1);
                p = close + 1;
                continue;
            }
            word.push_back(c);
            ++p;
        }
        words.push_back(word);
        while (p < n && blank(p))
            ++p;
        // One comma at most is taken after each word, so "a , b" gives two words while "a,,b"
        // gives a, an empty word and b. A comma at the very end adds nothing.
        if (p < n && text[p] == ',')
            ++p;
        while (p < n && blank(p))
            ++p;
    }
    return 0;
}

// Sees the word after its quotes are dropped, so a quoted >name still counts as an option. An
// empty word is no option and can be taken as an operand.
bool isOptionWord(const std::string& w)
{
    return (!w.empty() && (w[0] == '>' || w[0] == '-')) || strcasecmp(w.c_str(), "PRINT") == 0;
}

// Where the listing goes.
enum class Sink { Console, File, Printer };

// The state of one command, reset at its start.
class UtilityCommand {
public:
    explicit UtilityCommand(int code) : code_(code) {}
    ~UtilityCommand() { closeListing(); }
    UtilityCommand(const UtilityCommand&) = delete;
    UtilityCommand& operator=(const UtilityCommand&) = delete;

    int run(const std::string& text);

private:
    int parse(const std::string& text);
    int parseOption(const std::string& word);
    int openListing();
    int closeListing();
    bool has(char letter) const { return std::strchr(options_.c_str(), letter) != nullptr; }
    // N silences the console unless V asks about each file, since the prompts need the names
    // shown. Answering A to a prompt removes V, so with both given the rest of the command runs
    // silently.
    bool quiet() const { return has('N') && !has('V'); }

    // 1 when the listing must stop.
    int writeLine(const std::string& text, int lineEnds);
    int lineEnd();
    // 1 go on, 0 skip this file, -1 stop.
    int confirm(const char* prompt, int column);

    int qualify(const std::string& name, std::string& out);
    int listFiles(const std::string& pattern, int kind, std::vector<DirListEntry>& entries);
    int copyOrRename();
    int copyOne(const std::string& source, const std::string& target);
    int freeOrDrop();
    int chdir();
    int verify();
    int dir();
    int listDirectory(const std::string& pattern);
    int type();
    int displayFile(int handle);
    int printBytes(const char* chunk, int n);
    int flushPrinterBytes();
    void reportFailure(int error);

    int code_;
    std::vector<std::string> operands_;
    std::string options_; // upper-case letters given
    int recordLength_ = 0;
    bool print_ = false;
    std::string printerType_;
    std::string redirect_; // ">name" or ">>name"
    Sink sink_ = Sink::Console;
    ListingOutput listing_;
    ListingChannel printer_;
    int pendingBytes_ = 0;    // bytes of TYPE waiting in its line
    int writeError_ = 0;      // the first failed write of the listing
    bool firstOutput_ = true;
    int pageLines_ = 0; // 0: no paging
    int consoleColumn_ = 0;
};

// ---- parsing ----

int UtilityCommand::parseOption(const std::string& word)
{
    // Output has one destination, so PRINT and a redirection exclude each other and neither may be
    // given twice.
    if (strcasecmp(word.c_str(), "PRINT") == 0) {
        if (print_ || !redirect_.empty())
            return ERR_FILE_NUMBER_IN_USE;
        print_ = true;
        return 0;
    }
    if (strncasecmp(word.c_str(), "PRINTER_TYPE=", 13) == 0) {
        printerType_ = word.substr(13);
        return 0;
    }
    if (word[0] == '>') {
        if (print_ || !redirect_.empty())
            return ERR_FILE_NUMBER_IN_USE;
        redirect_ = word;
        return 0;
    }
    if (word[0] != '-' || word.size() < 2)
        return ERR_SYNTAX;
    const std::string rest = word.substr(1);
    // An all-digit option such as -132 is the record length. Nine digits at most keep stoi within
    // int; -0 and a second number are syntax errors.
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (recordLength_ != 0 || rest.size() > 9)
            return ERR_SYNTAX;
        recordLength_ = std::stoi(rest);
        return recordLength_ > 0 ? 0 : ERR_SYNTAX;
    }
    // Letters may be run together or given apart: -bo and -b -o both leave BO in options_. They
    // are checked against one list for all commands, not against what this command uses.
    for (char c : upper(rest)) {
        if (std::strchr("ABCDFLNOPSUVW", c) == nullptr)
            return ERR_SYNTAX;
        if (!has(c))
            options_.push_back(c);
    }
    return 0;
}

int UtilityCommand::parse(const std::string& text)
{
    std::vector<std::string> words;
    if (int e = splitWords(text, words); e != 0)
        return e;
    std::size_t i = 0;
    if (i < words.size() && !isOptionWord(words[i]))
        operands_.push_back(words[i++]);
    // Only COPY and RENAME take a second operand. For the other commands a second plain word
    // reaches parseOption and ends as a syntax error.
    if ((code_ == UTIL_COPY || code_ == UTIL_RENAME) && !operands_.empty() && i < words.size() &&
        !(words[i].empty() ? false : (words[i][0] == '>' || words[i][0] == '-')))
        operands_.push_back(words[i++]);
    for (; i < words.size(); ++i) {
        // parseOption reads the first character of its word, so empty words from doubled commas or
        // empty quotes are refused here.
        if (words[i].empty())
            return ERR_SYNTAX;
        if (int e = parseOption(words[i]); e != 0)
            return e;
    }
    // The column layouts imply brief names in sorted order. has only looks for presence, so a
    // letter that ends up twice changes nothing.
    if (has('C') || has('W')) {
        options_ += "BO";
    }
    if (has('P'))
        pageLines_ = 1;
    // The destination is opened last, so a command with a bad option fails before its redirection
    // file is touched.
    return openListing();
}

int UtilityCommand::openListing()
{
    if (print_) {
        if (int e = printer_.open(LISTING_PRINTER, printerType_, true); e != 0)
            return e;
        sink_ = Sink::Printer;
        return 0;
    }
    if (redirect_.empty())
        return 0;
    const bool append = redirect_.size() > 1 && redirect_[1] == '>';
    const std::string name = redirect_.substr(append ? 2 : 1);
    if (name.empty())
        return ERR_SYNTAX;
    // ListingOutput gives its errors as negative numbers and the printer channel gives positive
    // ones; the sign is turned so that run sees the same kind from both.
    if (int e = listing_.open(name.c_str(), !append); e != 0)
        return -e;
    // Set only after a successful open, so closeListing never closes a destination that failed to
    // open.
    sink_ = Sink::File;
    return 0;
}

int UtilityCommand::closeListing()
{
    int e = 0;
    if (sink_ == Sink::File)
        e = -listing_.close();
    else if (sink_ == Sink::Printer)
        e = printer_.close();
    // Going back to Console makes a second close, such as the destructor's, do nothing.
    sink_ = Sink::Console;
    return e;
}

// ---- output ----

int UtilityCommand::lineEnd()
{
    consoleLineFeed();
    consoleColumn_ = 0;
    // With V the prompts already pause the listing, so paging is left out.
    if (pageLines_ == 0 || has('V'))
        return 0;
    // On 25 rows the limit is 22: counting from 1, the 22nd line end makes 23, waits for a key and
    // starts the next page at 1. A stop key at the pause ends the listing.
    if (++pageLines_ > consoleRows() - 3) {
        pageLines_ = 1;
        if (stopKey(waitKey()))
            return 1;
    }
    return 0;
}

// Writes text to the current sink and returns 1 when the command must stop, through a key or a
// failed write. With lineEnds 0 the console shows a name that the next call draws over on the same
// row; a file or printer gets nothing from such a call, so each processed file takes one line
// there.
int UtilityCommand::writeLine(const std::string& text, int lineEnds)
{
    // A name waiting for its prompt belongs on the console only.
    const bool toConsole = sink_ == Sink::Console || (lineEnds == 0 && has('V'));
    if (!toConsole && lineEnds == 0)
        return 0;
    if (!toConsole && sink_ == Sink::File) {
        std::string out = text;
        out.append(static_cast<std::size_t>(lineEnds), '\n');
        if (int e = listing_.write(out.data(), static_cast<int>(out.size()), false); e != 0) {
            // Callers turn the 1 into a result of 0; writeError_ keeps the real code for run to
            // return.
            writeError_ = -e;
            return 1;
        }
        return 0;
    }
    if (!toConsole) {
        writeError_ = printer_.writeLine(text, lineEnds);
        return writeError_ != 0 ? 1 : 0;
    }
    if (quiet())
        return 0;
    // One line feed before the first output moves up what already stands in the row that lines are
    // written to.
    if (firstOutput_) {
        consoleLineFeed();
        firstOutput_ = false;
    }
    showConsoleText(consoleRows() - 1, text);
    consoleColumn_ = static_cast<int>(text.size());
    for (int i = 0; i < lineEnds; ++i)
        if (lineEnd())
            return 1;
    return 0;
}

int UtilityCommand::confirm(const char* prompt, int column)
{
    // Without V there is no question, and the caller goes on as if the answer were yes.
    if (!has('V'))
        return 1;
    consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(consoleRows() - 1), static_cast<float>(column), prompt);
    const int promptEnd = column + static_cast<int>(std::strlen(prompt));
    for (;;) {
        // No key to give (a lost link answers nothing): stop rather than ask forever.
        const int key = waitKey();
        if (stopKey(key) || key <= 0)
            return -1;
        const char c = static_cast<char>(std::toupper(key & 0xFF));
        // Codes above 255 are ignored along with other letters. Without that test the masking
        // could turn one into an answer: 345 masks to 89, the letter Y.
        if (key > 0xFF || (c != 'Y' && c != 'N' && c != 'A'))
            continue;
        const char echo[2] = {c == 'N' ? 'N' : static_cast<char>(key), 0};
        consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(consoleRows() - 1), static_cast<float>(promptEnd),
                             echo);
        // No later writeLine finishes the row of a skipped name, so the line feed is given here.
        if (c == 'N') {
            consoleLineFeed();
            return 0;
        }
        // Dropping V makes each later confirm return 1 at once, which is how "all" takes effect.
        if (c == 'A')
            options_.erase(std::remove(options_.begin(), options_.end(), 'V'), options_.end());
        return 1;
    }
}

// ---- names ----

int UtilityCommand::qualify(const std::string& name, std::string& out)
{
    char full[PATH_BUFFER];
    // A remote name is passed on as given; only its length is checked, leaving room for the ending
    // zero in a PATH_BUFFER array.
    if (isRemotePath(name.c_str())) {
        if (name.size() >= PATH_BUFFER)
            return ERR_FILE_NAME_TOO_LONG;
        out = name;
        return 0;
    }
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) != 0)
        return lastError();
    out = full;
    return 0;
}

int UtilityCommand::listFiles(const std::string& pattern, int kind, std::vector<DirListEntry>& entries)
{
    if (zqListDirectory(pattern.c_str(), kind, entries) != 0)
        return lastError();
    if (dropPlaceholderEntries(pattern.c_str(), entries) != 0)
        return lastError();
    return 0;
}

// True when both names are one file of this machine.
bool sameLocalFile(const std::string& a, const std::string& b)
{
    // Two remote names are compared as text without regard to case, and a remote name never equals
    // a local one.
    if (isRemotePath(a.c_str()) || isRemotePath(b.c_str()))
        return isRemotePath(a.c_str()) && isRemotePath(b.c_str()) && strcasecmp(a.c_str(), b.c_str()) == 0;
    char osA[PATH_BUFFER], osB[PATH_BUFFER];
    if (!languageToOsName(a.c_str(), osA) || !languageToOsName(b.c_str(), osB))
        return false;
    struct stat sa {}, sb {};
    // Device and inode decide, so two spellings of a path or a link to the same file are
    // recognised. A target that does not exist yet fails stat and counts as different.
    return ::stat(osA, &sa) == 0 && ::stat(osB, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- COPY and RENAME ----

int UtilityCommand::copyOne(const std::string& source, const std::string& target)
{
    const int mode = has('S') ? COPY_NO_SOURCE_CHECK : 1;
    // The console and printers take the text as it comes.
    if (isDeviceName(target.c_str()))
        return copyFile(source.c_str(), target.c_str(), mode, has('D'), recordLength_) == 0
                   ? 0
                   : lastError(ERR_UNKNOWN_SYSTEM);
    // A file is written beside the target and renamed into place, so the
    // old target stays whole until the new one is complete.
    if (checkNotInUse(target.c_str()) != 0)
        return lastError(ERR_SHARING_VIOLATION);
    // The process number keeps two sessions apart and the serial keeps the copies of one process
    // apart: the third copy in process 812 uses ~zqcopy812-3.tmp.
    static int serial = 0;
    char tempName[64];
    std::snprintf(tempName, sizeof tempName, "~zqcopy%d-%d.tmp", static_cast<int>(::getpid()), ++serial);
    std::string temp;
    // Swaps the target's last name for the temporary one, so both lie in the same folder and the
    // final rename needs no move between folders.
    if (int e = replaceFileName(target.c_str(), tempName, false, temp); e != 0)
        return e;
    for (;;) {
        if (copyFile(source.c_str(), temp.c_str(), mode, has('D'), recordLength_) == 0)
            break;
        const int e = lastError(ERR_UNKNOWN_SYSTEM);
        // With option C a full disk waits for a key and the same copy is tried again. Any other
        // error, or a stop key at the pause, ends the command.
        if (e != ERR_DISK_FULL || !has('C'))
            return e;
        std::string text = "\aDiskette full. Mount next diskette and press any key.";
        showConsoleText(consoleRows() - 1, text.substr(0, 79));
        consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(consoleRows() - 1), 45, "");
        if (stopKey(waitKey()))
            return e;
        consoleLineFeed();
    }
    if (renameSharedFile(temp.c_str(), target.c_str(), 1) != 0) {
        // Read before the delete, which may record an error of its own.
        const int e = lastError(ERR_UNKNOWN_SYSTEM);
        deleteSharedFile(temp.c_str());
        return e;
    }
    return 0;
}

// Works through a list taken before the first copy or rename, so files the command itself creates
// are not picked up. The first error ends the command, and files already handled stay as they are.
int UtilityCommand::copyOrRename()
{
    const bool copy = code_ == UTIL_COPY;
    if (operands_.empty())
        return ERR_SYNTAX;
    std::string source, destination;
    if (int e = qualify(operands_[0], source); e != 0)
        return e;
    if (int e = qualify(operands_.size() > 1 ? operands_[1] : std::string(), destination); e != 0)
        return e;
    std::vector<DirListEntry> entries;
    if (int e = listFiles(source, LIST_FILES, entries); e != 0)
        return e;
    const char* doneText = copy ? " copied to   " : " renamed to  ";
    const char* prompt = copy ? " Copy? (y/n/all) " : " Rename? (y/n/all) ";
    const bool toDevice = copy && isDeviceName(destination.c_str());
    // In a directory each match keeps its own name. Otherwise the destination serves as a pattern
    // for every match: *.BAK turns A.TXT into A.BAK.
    const bool intoDirectory = !toDevice && zqIsDirectory(destination.c_str()) == 1;
    for (const DirListEntry& entry : entries) {
        std::string from, to;
        if (int e = replaceFileName(source.c_str(), entry.name, false, from); e != 0)
            return e;
        int e = 0;
        if (toDevice)
            to = destination;
        else if (intoDirectory)
            e = replaceFileName(destination.c_str(), entry.name, true, to);
        else
            e = mapWildcardName(entry.name, destination.c_str(), to);
        if (e != 0)
            return e;
        if (sameLocalFile(from, to))
            return ERR_COPY_TO_ITSELF;
        // Checked before either machine is asked about its file.
        if (!copy && isRemotePath(from.c_str()) != isRemotePath(to.c_str()))
            return ERR_RENAME_ACROSS_MACHINES;
        // The name goes out alone first so that confirm can put its prompt behind it; the full
        // line below is then written over the same row.
        if (writeLine(from, 0))
            return 0;
        const int answer = confirm(prompt, consoleColumn_);
        if (answer < 0)
            return 0;
        if (answer == 0)
            continue;
        if (writeLine(from + doneText + to, 1))
            return 0;
        if (copy) {
            if (int r = copyOne(from, to); r != 0)
                return r;
        } else if (renameSharedFile(from.c_str(), to.c_str(), has('F') ? 1 : 2) != 0) {
            return lastError(ERR_UNKNOWN_SYSTEM);
        }
        // Polled after each finished file, so a stop key takes effect between two files and the
        // command still returns 0.
        if (interrupted())
            return 0;
    }
    return 0;
}

// ---- FREE and DROP ----

int UtilityCommand::freeOrDrop()
{
    if (operands_.empty())
        return ERR_SYNTAX;
    std::string pattern;
    if (int e = qualify(operands_[0], pattern); e != 0)
        return e;
    std::vector<DirListEntry> entries;
    if (int e = listFiles(pattern, LIST_FILES, entries); e != 0)
        return e;
    const bool free = code_ == UTIL_FREE;
    // Each match goes through the same steps as in copyOrRename: the name is shown, confirmed,
    // written as a full line and then acted on. A file that cannot be deleted or dropped ends the
    // command and leaves the later matches alone.
    for (const DirListEntry& entry : entries) {
        std::string name;
        if (int e = replaceFileName(pattern.c_str(), entry.name, false, name); e != 0)
            return e;
        if (writeLine(name, 0))
            return 0;
        const int answer = confirm(free ? " Free? (y/n/all) " : " Drop? (y/n/all) ", consoleColumn_);
        if (answer < 0)
            return 0;
        if (answer == 0)
            continue;
        if (writeLine(name, 1))
            return 0;
        if ((free ? deleteSharedFile(name.c_str()) : dropSharedFile(name.c_str())) != 0)
            return lastError(ERR_UNKNOWN_SYSTEM);
        if (interrupted())
            return 0;
    }
    return 0;
}

// ---- CHDIR and VERIFY ----

int UtilityCommand::chdir()
{
    std::string full;
    const std::string operand = operands_.empty() ? std::string() : operands_[0];
    if (int e = qualify(operand, full); e != 0)
        return e;
    // The rest needs a name of the form X:, because the letter becomes the drive number (C gives
    // 2). Reading full[0] is valid even for an empty string; the zero character then fails the
    // letter test.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
    if (letter < 'A' || letter > 'Z' || full.size() < 2 || full[1] != ':')
        return ERR_SUBSTITUTION_FAILED;
    const int drive = letter - 'A';
    // D: or //D alone also changes the default drive. A longer operand such as D:\DATA sets the
    // directory of drive D and leaves the default drive as it is.
    const bool driveAlone = (operand.size() == 2 && operand[1] == ':') ||
                            (operand.size() == 3 && operand[0] == '/' && operand[1] == '/');
    if (driveAlone) {
        if (checkDriveAvailable(drive, true) != 0)
            return lastError(ERR_INVALID_DRIVE);
        setDefaultDrive(drive);
    }
    if (setDriveDirectory(drive, full.c_str() + 2) != 0) {
        const int e = lastError(ERR_PATH_NOT_DIRECTORY);
        // Not found becomes a path error, so that reportFailure shows "Path Name Not Found" and
        // not the text for a missing file.
        return e == ERR_FILE_NOT_FOUND ? ERR_PATH_NOT_DIRECTORY : e;
    }
    if (configSettings().clientDirectorySync)
        server::syncClientDirectory();
    // The second line end leaves a blank line in the RUNSTAT_EXEC state. The return value can be
    // ignored, as run picks up a failed write from writeError_.
    writeLine(full, runStatus() == RUNSTAT_EXEC ? 2 : 1);
    return 0;
}

int UtilityCommand::verify()
{
    writeLine("Verify is always on.", runStatus() == RUNSTAT_EXEC ? 2 : 1);
    return 0;
}

// ---- DIR ----

int UtilityCommand::dir()
{
    std::string pattern;
    if (int e = qualify(operands_.empty() ? std::string() : operands_[0], pattern); e != 0)
        return e;
    // A plain directory name stands for what the directory holds, so it becomes a search for *.*
    // inside it.
    if (zqIsDirectory(pattern.c_str()) == 1) {
        char separated[PATH_BUFFER];
        if (qvuserDirSeparate(pattern.c_str(), separated) != 0)
            return lastError(ERR_FILE_NAME_TOO_LONG);
        pattern = std::string(separated) + "*.*";
    }
    return listDirectory(pattern);
}

int UtilityCommand::listDirectory(const std::string& pattern)
{
    std::string search = pattern;
    const char* name = fileNamePart(pattern.c_str());
    // A name without a dot also finds its extensions: ABC searches for ABC.*, while AB* is left
    // alone. The heading still shows the pattern as it was before this change.
    if (std::strchr(name, '.') == nullptr && (pattern.empty() || pattern.back() != '*'))
        search += ".*";
    std::vector<DirListEntry> entries;
    if (int e = listFiles(search, LIST_FILES | LIST_DIRECTORIES, entries); e != 0)
        return e;
    // The folder itself and its parent are not part of what it holds.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const DirListEntry& e) {
                                     return std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0;
                                 }),
                  entries.end());
    // The stable sort keeps names that differ only in case in the order in which they were listed.
    if (has('O'))
        std::stable_sort(entries.begin(), entries.end(), [](const DirListEntry& a, const DirListEntry& b) {
            return strcasecmp(a.name, b.name) < 0;
        });
    if (writeLine("Directory of " + pattern, 1))
        return 0;
    DirLineForm form;
    form.brief = has('B');
    form.columns = has('C') || has('W');
    form.permissions = has('L');
    form.longName = !has('U');
    std::vector<std::string> lines;
    std::uint64_t total = 0;
    for (const DirListEntry& entry : entries) {
        // Entries skipped here are also missing from the file count and the byte total.
        if (has('A') && !(entry.flags & DIRENT_ARCHIVE))
            continue;
        lines.push_back(formatDirLine(entry, form));
        total += entry.size;
    }
    // Tests the lines and not the entries, so a directory in which A filters out every file is
    // reported as not found too.
    if (lines.empty())
        return ERR_FILE_NOT_FOUND;
    const int count = static_cast<int>(lines.size());
    if (form.columns) {
        // Rounds up: 10 names at 4 to a line need 3 rows.
        const int rows = (count + CELLS_PER_LINE - 1) / CELLS_PER_LINE;
        for (int row = 0; row < rows; ++row) {
            std::string text;
            for (int cell = 0; cell < CELLS_PER_LINE; ++cell) {
                // C runs down the columns and W along the rows. With 10 names in 3 rows, the first
                // row holds names 0, 3, 6 and 9 for C but 0, 1, 2 and 3 for W. C wins when both
                // are given.
                const int index = has('C') ? row + cell * rows : row * CELLS_PER_LINE + cell;
                if (index >= count)
                    continue;
                std::string item = lines[static_cast<std::size_t>(index)].substr(0, CELL_WIDTH);
                // Pads to the start of the cell. An item has at most 20 characters, so resize only
                // adds blanks and never cuts the previous name.
                text.resize(static_cast<std::size_t>(cell * CELL_WIDTH), ' ');
                text += item;
            }
            if (writeLine(text, 1) || interrupted())
                return 0;
        }
    } else {
        for (const std::string& line : lines)
            if (writeLine(line, 1) || interrupted())
                return 0;
    }
    double freeBytes = 0;
    // Free space that cannot be found shows as 0 and does not fail a listing that is already
    // written.
    if (zqGetFreeSpace(pattern.c_str(), &freeBytes) != 0)
        freeBytes = 0;
    if (has('W') && writeLine("", 1))
        return 0;
    char totals[160];
    // Used space is cut to whole kilobytes, so 2047 bytes show as 1, while free space is rounded
    // by the format.
    std::snprintf(totals, sizeof totals, " %d Files, %.0f Kilobytes Used, %.0f Kilobytes Free", count,
                  static_cast<double>(total / 1024), freeBytes / 1024);
    writeLine(totals, 1);
    return 0;
}

// ---- TYPE ----

int UtilityCommand::type()
{
    if (operands_.empty())
        return ERR_SYNTAX;
    std::string name;
    if (int e = qualify(operands_[0], name); e != 0)
        return e;
    const int handle = zqOpenFile(name.c_str(), nullptr, 0, OFW_EXISTING);
    if (handle < 0)
        return lastError();
    int result = displayFile(handle);
    // A close error counts only when showing the file went well, so the first error is the one
    // returned.
    if (zqCloseFile(handle) < 0 && result == 0)
        result = lastError(ERR_UNKNOWN_SYSTEM);
    return result;
}

int UtilityCommand::displayFile(int handle)
{
    const bool console = sink_ == Sink::Console;
    if (console && !quiet())
        consoleLineFeed();
    if (ufcb* printer = printer_.channel())
        printer->ufcopies = 1;
    firstOutput_ = false;
    fcb header;
    // A file with an internal header is shown from the byte after it, any other from byte 0. The
    // seek is made in both cases, since reading the header may have moved the position.
    const bool internal = readInternalHeader(header, handle) == 0 && header.headerLen > 0;
    if (zqSeekFile(handle, SEEK_METHOD_START, internal ? header.headerLen : 0) < 0)
        return lastError(ERR_UNKNOWN_SYSTEM);
    const bool appended = sink_ == Sink::File && redirect_.size() > 1 && redirect_[1] == '>';
    // Files without such a header lose zero bytes and Ctrl-Z at the end of a chunk on the console
    // and when appended with >>. A Ctrl-Z end mark would otherwise sit inside the text once more
    // is appended.
    const bool trimEnds = !internal && (console || appended);
    std::string line;
    int lines = 0;
    char chunk[TYPE_CHUNK];
    for (;;) {
        int n = zqReadFile(handle, chunk, TYPE_CHUNK);
        if (n <= 0)
            break;
        if (trimEnds)
            while (n > 0 && (chunk[n - 1] == 0 || chunk[n - 1] == CTRL_Z_BYTE))
                --n;
        if (!console) {
            // Byte mode: the file's bytes go out unchanged.
            if (sink_ == Sink::Printer) {
                if (int e = printBytes(chunk, n); e != 0)
                    return e;
                continue;
            }
            if (int r = listing_.writeBytes(chunk, n); r != 0)
                return -r;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const char c = chunk[i];
            // Carriage returns are dropped and a line feed ends the line. A line that reaches 80
            // characters is shown at once, so one of 200 takes rows of 80, 80 and 40.
            if (c == '\r')
                continue;
            if (c != '\n') {
                line.push_back(c);
                if (static_cast<int>(line.size()) < CONSOLE_WIDTH)
                    continue;
            }
            if (!quiet()) {
                showConsoleText(consoleRows() - 1, line);
                consoleLineFeed();
            }
            line.clear();
            // The count starts at 0 but restarts at 1, so the first pause comes after 23 lines and
            // later ones after 22. Lines without a pause poll for a stop key instead.
            if (pageLines_ != 0 && ++lines > TYPE_PAGE_LINES) {
                lines = 1;
                if (stopKey(waitKey()))
                    return 0;
            } else if (interrupted()) {
                return 0;
            }
        }
    }
    // printBytes holds bytes back until a key may start or the record is full, so the last ones
    // still have to be sent.
    if (sink_ == Sink::Printer)
        if (int e = flushPrinterBytes(); e != 0)
            return e;
    // A last line without a line feed is still waiting here.
    if (console && !line.empty() && !quiet()) {
        showConsoleText(consoleRows() - 1, line);
        consoleLineFeed();
    }
    return 0;
}

// Byte mode into the printer: the bytes go out as they are, and what is
// pending is written (without a line end) before anything a printer
// substitution may start with, so a key never straddles two writes.
int UtilityCommand::printBytes(const char* chunk, int n)
{
    ufcb& u = *printer_.channel();
    const bool modelKeys = configSettings().builtinPrinter != BuiltinPrinterTable::None;
    std::uint8_t* d = recordData(u);
    for (int i = 0; i < n; ++i) {
        const char c = chunk[i];
        // A + in the last five bytes of a chunk counts as a key start, because the bytes that
        // would decide it may lie in the next chunk; in a full chunk of 330 that is from index 325
        // on.
        const bool keyStart = c == '[' || (c == '+' && i >= n - 5) ||
                              (modelKeys && i + 3 < n && std::memcmp(chunk + i, "+\x02\x05\x00", 4) == 0);
        // Flushing before the store keeps d within the record: with a length of 132, the 133rd
        // byte first sends the 132 waiting ones. pendingBytes_ carries over from chunk to chunk.
        if (pendingBytes_ > 0 && (keyStart || pendingBytes_ >= u.ufreclen))
            if (int e = flushPrinterBytes(); e != 0)
                return e;
        d[pendingBytes_++] = static_cast<std::uint8_t>(c);
    }
    return 0;
}

int UtilityCommand::flushPrinterBytes()
{
    if (pendingBytes_ == 0)
        return 0;
    int error = 0;
    setBufferLength(*printer_.channel(), pendingBytes_);
    flushOutputLine(*printer_.channel(), FLUSH_COUNTED, error);
    // Cleared after an error as well, so the same bytes are not sent again.
    pendingBytes_ = 0;
    return error;
}

// ---- outcome ----

void UtilityCommand::reportFailure(int error)
{
    // The name is recorded as given in the command, and also when N suppresses the message.
    if (!operands_.empty())
        setRecordedFileName(operands_[0]);
    if (quiet())
        return;
    const char* text = nullptr;
    switch (error) {
    case ERR_SHARING_VIOLATION: text = " File Sharing Violation"; break;
    case ERR_FILE_NOT_FOUND: text = " File Not Found"; break;
    case ERR_PATH_NOT_DIRECTORY: text = " Path Name Not Found"; break;
    case ERR_ACCESS_DENIED: text = " Access Denied"; break;
    case ERR_INVALID_DRIVE: text = " Bad Drive Specified"; break;
    case ERR_COPY_TO_ITSELF: text = " Cannot Copy To Itself"; break;
    // Other errors get no status text here, but run still returns their number.
    default: return;
    }
    updateStatusLineField(SL_MESSAGE, t.defaultAttributes, text);
}

int UtilityCommand::run(const std::string& text)
{
    int result = parse(text);
    if (result == 0) {
        switch (code_) {
        case UTIL_COPY:
        case UTIL_RENAME: result = copyOrRename(); break;
        case UTIL_FREE:
        case UTIL_DROP: result = freeOrDrop(); break;
        case UTIL_CHDIR: result = chdir(); break;
        case UTIL_VERIFY: result = verify(); break;
        case UTIL_DIR: result = dir(); break;
        case UTIL_TYPE: result = type(); break;
        default: result = ERR_SHELL_KEYWORD; break;
        }
        // A listing cut short by a failed write is not a success.
        if (result == 0)
            result = writeError_;
    }
    // Reached after a parse error too. A close error is returned only when nothing failed before
    // it, so the caller sees the first cause.
    if (int e = closeListing(); e != 0 && result == 0)
        result = e;
    if (result != 0)
        reportFailure(result);
    return result;
}

// Reads the numbers of a date or time: "/", ":" and "-" separate; a part
// that is not all digits reads -1, a missing part 0.
void readNumbers(const std::string& text, int values[3])
{
    std::size_t p = 0;
    for (int i = 0; i < 3; ++i) {
        values[i] = 0;
        const std::size_t end = text.find_first_of("/:-", p);
        const std::string part = text.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (!part.empty()) {
            // Nine digits at most keep stoi within int. A longer part reads -1, which the range
            // checks in setClockFromText refuse.
            const bool digits = part.size() <= 9 &&
                                std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
            values[i] = digits ? std::stoi(part) : -1;
        }
        // After the last part p stays at the end, so the remaining values come out as 0: 9:30
        // gives 9, 30 and 0. Text after a third separator is ignored.
        if (end == std::string::npos)
            p = text.size();
        else
            p = end + 1;
    }
}

// month must be 1 to 12, as it indexes DAYS. Testing for every fourth year is enough for the
// accepted years 1970 to 2037, because 2000 was a leap year.
int monthLength(int month, int year)
{
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : DAYS[month - 1];
}

// The offset is stored only after the text has passed, so a bad date leaves the clock as it was.
// The system clock itself is not set.
int clockText(const std::string& text, bool date)
{
    std::int64_t offset = 0;
    if (int e = setClockFromText(text, date, std::time(nullptr), offset); e != 0)
        return e;
    builtinDateSettings().clockOffset = offset;
    return 0;
}

} // namespace

// Works out how many seconds the program's clock must differ from now to show the given date or
// time. Fields not given come from the clock as already shifted, so setting the date keeps a time
// set earlier and the other way round. offset is written only on success.
int setClockFromText(const std::string& text, bool date, std::time_t now, std::int64_t& offset)
{
    std::string word = text;
    const std::size_t start = word.find_first_not_of(" \t");
    word = start == std::string::npos ? std::string() : word.substr(start);
    word = word.substr(0, word.find_first_of(" \t,"));
    std::time_t current = now + static_cast<std::time_t>(builtinDateSettings().clockOffset);
    std::tm tmv{};
    localtime_r(&current, &tmv);
    int v[3];
    readNumbers(word, v);
    if (date) {
        // tm_year counts from 1900: 2024 becomes 124, 05 becomes 105 for 2005, and 70 to 99 stay
        // as they are for 1970 to 1999. An unreadable year stays -1 and fails the range check.
        int year = v[2];
        if (year > 99)
            year -= 1900;
        else if (year >= 0 && year < 70)
            year += 100;
        tmv.tm_mon = v[0] - 1;
        tmv.tm_mday = v[1];
        tmv.tm_year = year;
    } else {
        tmv.tm_hour = v[0];
        tmv.tm_min = v[1];
        tmv.tm_sec = v[2];
    }
    const int year = tmv.tm_year + 1900;
    const int month = tmv.tm_mon + 1;
    // The month is tested before monthLength uses it as an index, so the order of these conditions
    // matters.
    if (tmv.tm_sec < 0 || tmv.tm_sec > 59 || tmv.tm_min < 0 || tmv.tm_min > 60 || tmv.tm_hour < 0 ||
        tmv.tm_hour > 23 || month < 1 || month > 12 || year < 1970 || year > 2037 || tmv.tm_mday < 1 ||
        tmv.tm_mday > monthLength(month, year))
        return ERR_ILLEGAL_DATE_TIME;
    // Lets mktime find out whether daylight saving applies at the new time; the flag from
    // localtime_r belongs to the old one.
    tmv.tm_isdst = -1;
    const std::time_t wanted = std::mktime(&tmv);
    if (wanted == static_cast<std::time_t>(-1))
        return ERR_ILLEGAL_DATE_TIME;
    // Measured from now and not from current, so a new offset replaces the earlier one and does
    // not add to it.
    offset = static_cast<std::int64_t>(wanted) - static_cast<std::int64_t>(now);
    return 0;
}

int dateCommand(const std::string& text) { return clockText(text, true); }
int timeCommand(const std::string& text) { return clockText(text, false); }

int fileUtilityCommand(int code, const std::string& text)
{
    if (code == UTIL_DATE)
        return dateCommand(text);
    if (code == UTIL_TIME)
        return timeCommand(text);
    UtilityCommand command(code);
    return command.run(text);
}

// In directoryMode base is a folder and name is added behind it. Otherwise name takes the place of
// the last part of base: C:\A\OLD.TXT with NEW.TXT gives C:\A\NEW.TXT. out is left alone when the
// result is too long.
int replaceFileName(const char* base, const char* name, bool directoryMode, std::string& out)
{
    std::string result;
    if (directoryMode) {
        result = base;
        if (result.empty() || result.back() != '\\')
            result += '\\';
        result += name;
    } else {
        const std::string b = base;
        std::size_t cut = b.find_last_of("\\/");
        // Without a separator, a leading @: or : is still kept: @:OLD with NEW gives @:NEW. In
        // other cases name stands alone.
        if (cut == std::string::npos) {
            if (b.rfind("@:", 0) == 0)
                cut = 1;
            else if (!b.empty() && b[0] == ':')
                cut = 0;
        }
        result = cut == std::string::npos ? std::string(name) : b.substr(0, cut + 1) + name;
    }
    if (result.size() >= PATH_BUFFER)
        return ERR_FILE_NAME_TOO_LONG;
    out = result;
    return 0;
}

// Builds a target name by walking the pattern's name part along the source name; the pattern's
// folder is kept. A * copies up to the next dot, ? copies one character, and a literal replaces
// one. REPORT.TXT through AB?.BAK gives ABP.BAK.
int mapWildcardName(const char* source, const char* pattern, std::string& out)
{
    const char* namePart = fileNamePart(pattern);
    std::string result(pattern, static_cast<std::size_t>(namePart - pattern));
    const char* s = source;
    auto atStop = [&]() { return *s == '\0' || *s == '.'; };
    for (const char* p = namePart; *p; ++p) {
        switch (*p) {
        case '*':
            while (!atStop())
                result.push_back(*s++);
            break;
        case '.':
            // Skips what is left of the source before its dot, so the extensions line up even when
            // the pattern's name was shorter.
            while (*s && *s != '.')
                ++s;
            result.push_back('.');
            if (*s == '.')
                ++s;
            break;
        case '?':
            if (!atStop())
                result.push_back(*s++);
            break;
        default:
            result.push_back(*p);
            if (!atStop())
                ++s;
            break;
        }
    }
    // A source without an extension leaves a bare dot: README through *.* first gives "README."
    // and then README.
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    if (static_cast<int>(result.size()) >= NAME_LIMIT)
        return ERR_FILE_NAME_TOO_LONG;
    out = result;
    return 0;
}

// Gives either a short name for the brief and column forms or a full line with fixed columns.
// Brief without columns returns the name with no marks for directories or executables.
std::string formatDirLine(const DirListEntry& entry, const DirLineForm& form)
{
    const bool directory = (entry.flags & DIRENT_DIRECTORY) != 0;
    if (form.brief || form.columns) {
        std::string name = entry.name;
        if (!form.columns)
            return name.substr(0, DIR_LINE_WIDTH - 1);
        if (directory)
            name = name.substr(0, CELL_WIDTH - 2) + "\\";
        else
            name = name.substr(0, CELL_WIDTH - 1);
        if (entry.flags & DIRENT_EXECUTABLE)
            name += "*";
        return name;
    }
    // Starts as 500 blanks, and put overwrites without changing the length, so each field keeps
    // its column: short name at 0, extension at 10, size at 14, date at 26 and long name at 45.
    std::string line(DIR_LINE_WIDTH, ' ');
    auto put = [&line](std::size_t column, const std::string& text) { line.replace(column, text.size(), text); };
    const std::string shortName = entry.shortName;
    const std::size_t dot = shortName.find('.');
    if (shortName.empty() || shortName[0] == '.' || dot == std::string::npos) {
        put(0, shortName.substr(0, 8));
    } else {
        put(0, shortName.substr(0, std::min<std::size_t>(dot, 8)));
        put(10, shortName.substr(dot + 1, 3));
    }
    char field[64];
    if (directory) {
        put(14, " <DIR>      ");
    } else {
        std::uint64_t size = entry.size;
        const char* unit = "  ";
        // Large sizes change unit to stay within the eight digits: 999999 is shown in bytes,
        // 1000000 as 976 KB and 1000000000 as 953 MB, with fractions cut off.
        if (size >= 1000000000ULL) {
            size /= 1048576;
            unit = "MB";
        } else if (size >= 1000000ULL) {
            size /= 1024;
            unit = "KB";
        }
        std::snprintf(field, sizeof field, "%8llu %s ", static_cast<unsigned long long>(size), unit);
        put(14, field);
    }
    // Hour 0 and hour 12 both show as 12, and 13 shows as 1; the letter a or p tells them apart.
    const unsigned hour12 = entry.hour % 12 == 0 ? 12u : entry.hour % 12u;
    std::snprintf(field, sizeof field, "%02u/%02u/%02u  %2u:%02u%c  ", static_cast<unsigned>(entry.month) % 100u,
                  static_cast<unsigned>(entry.day) % 100u, static_cast<unsigned>(entry.year) % 100u, hour12,
                  static_cast<unsigned>(entry.minute) % 100u, entry.hour > 11 ? 'p' : 'a');
    put(26, field);
    if (form.longName)
        put(45, std::string(entry.name).substr(0, 32));
    if (form.permissions) {
        if (entry.flags & DIRENT_PERMISSION_BITS) {
            static constexpr char LETTERS[] = "rwx";
            // The 13 characters cover the short name and extension in columns 0 to 12. Bits are
            // read from the highest down, so octal 754 gives rwxr-xr--.
            std::string bits(13, ' ');
            for (int i = 0; i < 9; ++i)
                bits[static_cast<std::size_t>(i)] = (entry.protection >> (8 - i)) & 1 ? LETTERS[i % 3] : '-';
            put(0, bits);
        } else if (entry.protection != 0) {
            // Column 43 is one of the blanks between the time and the long name, so the mark
            // overwrites no other field.
            line[43] = 'P';
        }
    }
    const std::size_t last = line.find_last_not_of(' ');
    line.resize(last == std::string::npos ? 0 : last + 1);
    return line;
}

} // namespace zq
