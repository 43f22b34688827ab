#include "zqs/exec/inputstmt.h"

#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/files/channels_window.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/printout.h"
#include "zqs/files/recio.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zq {

namespace {

constexpr int CTRL_Z = 26;
constexpr std::size_t MAX_NUMBER_FIELD = 1024;
constexpr int SERIAL_RETRY_MS = 20;
constexpr int KEY_TYPE_TIMEOUT = 101; // the window's end code after a time-out

WindowLineReader g_lineReader = nullptr;
ProcedureInput g_procedure;

ZQ_HOOK_SLOT(WindowLineReader, g_lineReader, "unset: the terminal's LINPUT request, the real one (tests install a reader)");
ZQ_HOOK_TABLE(ProcedureInput, g_procedure, ZQ_HOOK(active), ZQ_HOOK(readByte), ZQ_HOOK(finish));

bool procedureFeeds() { return g_procedure.active && g_procedure.readByte && g_procedure.active(); }

// Bytes for the splitter: 0 with a byte, endCode() at the end of the data,
// 4271 for a serial line cut by the time-out, or a read error.
class Source {
public:
    virtual ~Source() = default;
    virtual int next(int& c) = 0;
    virtual void unget() = 0;
    // The next byte without taking it, when there is one.
    virtual bool peek(int& c) = 0;
    // A display file's text: what a program wrote, its numbers as it showed
    // them (see convertFileNumber).
    bool fileText = false;
};

// The records of a display file (or the bytes of a serial port).
class FileSource : public Source {
public:
    FileSource(ufcb& u, int pos, bool lineFeeds) : u_(u), pos(pos), lineFeeds_(lineFeeds) { fileText = true; }
    int next(int& c) override
    {
        if (pos < 1 || pos > bufferLength(u_)) {
            if (int e = refill())
                return e;
        }
        c = recordData(u_)[pos - 1];
        ++pos;
        return 0;
    }
    void unget() override { --pos; }
    // A serial port is not waited for: its next byte may never come.
    bool peek(int& c) override
    {
        if (pos < 1 || pos > bufferLength(u_)) {
            if (u_.ufformat == FORMAT_SERIAL || refill() != 0)
                return false;
        }
        c = recordData(u_)[pos - 1];
        return true;
    }

    ufcb& u_;
    int pos;

private:
    int refill()
    {
        const bool serial = u_.ufformat == FORMAT_SERIAL;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(u_.ufwait));
        for (;;) {
            int e = performFileAction(u_, ACTION_READ_STREAM, 0);
            if (e == 0 && bufferLength(u_) >= 1) {
                pos = 1;
                return 0;
            }
            if (e && e != ERR_END_OF_FILE)
                return e;
            if (!serial)
                return ERR_END_OF_FILE;
            // A serial port: nothing there yet; try again until WAIT= runs out.
            if (std::chrono::steady_clock::now() >= deadline)
                return lineFeeds_ ? ERR_INCOMPLETE_RECORD : ERR_END_OF_FILE;
            endIfAsked();
            std::this_thread::sleep_for(std::chrono::milliseconds(SERIAL_RETRY_MS)); // waits: polls (above)
        }
    }
    bool lineFeeds_;
};

// A typed line; with procedure input the next procedure line follows.
class LineSource : public Source {
public:
    LineSource(std::string line, bool moreLines, bool eofClause, int capacity)
        : line_(std::move(line)), more_(moreLines), eofClause_(eofClause), capacity_(capacity)
    {
    }
    int next(int& c) override
    {
        while (pos_ >= line_.size()) {
            if (!more_)
                return ERR_END_OF_FILE;
            int n = readProcedureInputLine(line_, capacity_, false, eofClause_);
            if (n < 0)
                return -n;
            if (!procedureFeeds() && n == 0) {
                more_ = false;
                return ERR_END_OF_FILE;
            }
            line_.push_back('\n');
            pos_ = 0;
        }
        c = static_cast<std::uint8_t>(line_[pos_++]);
        return 0;
    }
    void unget() override { --pos_; }
    bool peek(int& c) override
    {
        if (pos_ >= line_.size())
            return false;
        c = static_cast<std::uint8_t>(line_[pos_]);
        return true;
    }

private:
    std::string line_;
    std::size_t pos_ = 0;
    bool more_;
    bool eofClause_;
    int capacity_;
};

bool isDigitChar(int c) { return c >= '0' && c <= '9'; }

// Whether a number's text so far is one that a decimal comma continues:
// digits (with separators) after an optional sign, or the sign alone
// ("-,5" is -0.5 under OPTION INVP).
bool continuesNumber(const std::string& field)
{
    std::size_t i = field.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    if (field[i] == '+' || field[i] == '-')
        ++i;
    if (i == field.size())
        return true;
    for (; i < field.size(); ++i)
        if (!isDigitChar(field[i]) && field[i] != '.' && field[i] != ',')
            return false;
    return isDigitChar(field.back());
}

int storeField(const InputTarget& target, const std::string& field, bool fileText)
{
    if (target.isString) {
        auto len = static_cast<std::int32_t>(field.size());
        if (len > target.maxLen) {
            if (!isSoflowIgnored())
                return ERR_STRING_OVERFLOW_58;
            len = target.maxLen;
        }
        return storeString(static_cast<CountedString*>(target.value), target.maxLen, field.data(), len)
                   ? ERR_STRING_OVERFLOW_58
                   : 0;
    }
    double v = 0;
    if (int e = fileText ? convertFileNumber(field, v) : convertInputNumber(field, v))
        return e;
    storeNumberAt(target.value, v);
    return 0;
}

// A field a target refused: a number that does not convert, a string too long.
bool refusedValue(int err) { return err == ERR_DATA_MAPPING || err == ERR_STRING_OVERFLOW_58 || err == ERR_CONVERSION; }

// A target that cannot take its field is named for VARIABLE$ (the
// statement's last operand may be another target).
int valueError(int err, const InputTarget& target)
{
    if (refusedValue(err))
        noteErrorValue(target.value);
    return err;
}

// Outcome of reading one field.
enum class FieldEnd { Separator, EndOfData, Slash, CtrlZ, Incomplete };

// Reads one field: 0 with how it ended, or an error (58, a read error).
int readField(Source& src, int kind, bool lineFeeds, const InputTarget& target, std::string& field, bool& gotAny,
              FieldEnd& end)
{
    field.clear();
    gotAny = false;
    const bool quotes = kind != INPUT_KIND_LINPUT;
    const bool commas = kind == INPUT_KIND_INPUT;
    // Under OPTION INVP a file's "7,75" is one number: a comma between a
    // number's digits is its decimal comma, not the end of the item.
    const bool decimalCommas = commas && src.fileText && !target.isString && exec.decimalPoint == ',';
    char quote = 0; // open quote character
    bool justClosed = false;
    char closedQuote = 0;
    bool heldCR = false;
    bool lastWasCR = false;
    for (;;) {
        int c = 0;
        int e = src.next(c);
        if (e == ERR_END_OF_FILE) {
            end = FieldEnd::EndOfData;
            break;
        }
        if (e == ERR_INCOMPLETE_RECORD) {
            end = FieldEnd::Incomplete;
            break;
        }
        if (e)
            return e;
        if (lineFeeds && c == CTRL_Z) {
            if (!gotAny)
                return ERR_END_OF_FILE;
            if (heldCR)
                return ERR_STRING_OVERFLOW_58;
            end = FieldEnd::CtrlZ;
            break;
        }
        if (lineFeeds && c == '\n') {
            if (lastWasCR && !field.empty() && field.back() == '\r')
                field.pop_back();
            end = FieldEnd::Separator;
            gotAny = true;
            break;
        }
        gotAny = true;
        lastWasCR = c == '\r';
        const bool afterQuote = justClosed;
        if (quotes) {
            if (quote == 0 && justClosed && c == closedQuote) {
                // A doubled quote: one literal quote, and the part goes on.
                quote = closedQuote;
                justClosed = false;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = static_cast<char>(c);
                justClosed = false;
                continue;
            } else if (quote != 0 && c == quote) {
                closedQuote = quote;
                quote = 0;
                justClosed = true;
                continue;
            } else {
                justClosed = false;
            }
        }
        if (commas && quote == 0 && c == ',') {
            int nextByte = 0;
            if (decimalCommas && !afterQuote && continuesNumber(field) && src.peek(nextByte) &&
                isDigitChar(nextByte)) {
                field.push_back(',');
                continue;
            }
            end = FieldEnd::Separator;
            break;
        }
        const bool full = target.isString ? static_cast<std::int32_t>(field.size()) >= target.maxLen
                                          : field.size() >= MAX_NUMBER_FIELD;
        if (full) {
            if (kind != INPUT_KIND_INPUT && !lineFeeds) {
                // LINPUT without line ends: a full string ends the field.
                src.unget();
                end = FieldEnd::Separator;
                break;
            }
            if (lineFeeds && c == '\r') {
                heldCR = true;
                continue;
            }
            if (isSoflowIgnored())
                continue;
            return target.isString ? ERR_STRING_OVERFLOW_58 : ERR_DATA_MAPPING;
        }
        field.push_back(static_cast<char>(c));
    }
    if (commas && !field.empty() && field.back() == '/' && end != FieldEnd::CtrlZ) {
        field.pop_back();
        end = FieldEnd::Slash;
    }
    return 0;
}

// Fills the targets in order; endCode is what running out of data means.
int readInputValues(Source& src, int kind, bool lineFeeds, const InputTarget* targets, int count, int endCode,
                    int& processed)
{
    processed = 0;
    std::string field;
    for (int i = 0; i < count; ++i) {
        const InputTarget& target = targets[i];
        bool gotAny = false;
        FieldEnd end = FieldEnd::Separator;
        int result = readField(src, kind, lineFeeds, target, field, gotAny, end);
        if (result == ERR_END_OF_FILE && endCode != ERR_END_OF_FILE)
            result = endCode;
        if (result)
            return valueError(result, target);
        if ((end == FieldEnd::EndOfData || end == FieldEnd::Incomplete) && !gotAny)
            return end == FieldEnd::Incomplete ? ERR_INCOMPLETE_RECORD : endCode;
        if (end == FieldEnd::Incomplete && !target.isString)
            return ERR_INCOMPLETE_RECORD;
        if (int e = storeField(target, field, src.fileText))
            return valueError(e, target);
        ++processed;
        switch (end) {
        case FieldEnd::Slash: return 0;
        case FieldEnd::CtrlZ: return ERR_END_OF_FILE;
        case FieldEnd::Incomplete: return ERR_INCOMPLETE_RECORD;
        case FieldEnd::EndOfData:
            // Partly read and stored: a further target finds nothing.
            return i + 1 < count ? endCode : 0;
        default: break;
        }
    }
    return 0;
}

// Every scalar and every array element in storage order.
std::vector<InputTarget> expandTargets(DictEntry* const* targets, int count)
{
    std::vector<InputTarget> out;
    for (int i = 0; i < count; ++i) {
        DictEntry* e = targets[i];
        Storage st = e->dimensions() > 0 ? e->getStorage() : Storage{static_cast<char*>(e->valuePointer()), 0, 1};
        for (std::int64_t k = 0; k < st.elementCount; ++k)
            out.push_back({e->isString(), st.data + k * st.elementSize, e->curMaxLen});
    }
    return out;
}

int defaultLineReader(ufcb& window, int maxLength, const std::string& prefill, int wait, std::string& text,
                      int& endKey)
{
    WindowBlock block = windowBlockOf(window);
    server::LineInputArgs args;
    args.value = 1;
    args.maxLength = maxLength;
    args.buffer = server::ByteView(reinterpret_cast<const std::uint8_t*>(prefill.data()), prefill.size());
    args.option = wait;
    std::int32_t extra = 0;
    int result = server::lineInput(args, &block, text, extra);
    applyWindowBlock(window, block);
    endKey = extra;
    if (result == ERR_TRIGGER_HELP)
        return ERR_HELP_KEY;
    // The terminal leaves the end code in the window's status byte; it is
    // sent as 0, and a reply without a window leaves it so.
    if ((block.options[WINDOW_OPTION_STATUS] & 0x7F) == KEY_TYPE_TIMEOUT)
        return ERR_INPUT_TIMEOUT;
    return result;
}

void showStatus(const char* text) { updateStatusLineField(0, t.defaultAttributes, text); }

void trimTrailingBlanks(std::string& s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

// One line for the window: from the procedure file, or typed.
int readWindowLine(ufcb& u, int maxLength, const std::string& prefill, int wait, bool fromProcedure,
                   bool eofClause, std::string& line, int& endKey)
{
    endKey = 0;
    if (fromProcedure) {
        int n = readProcedureInputLine(line, maxLength, false, eofClause);
        return n < 0 ? -n : 0;
    }
    WindowLineReader reader = g_lineReader ? g_lineReader : defaultLineReader;
    int e = reader(u, maxLength, prefill, wait, line, endKey);
    if (static_cast<int>(line.size()) > maxLength)
        line.resize(static_cast<std::size_t>(maxLength));
    return e;
}

// RINPUT shows the value on the window's bottom rows before it is edited:
// the width becomes the value's length in whole lines.
int showValueForEditing(ufcb& u, std::string_view value, int width, int& inputWidth)
{
    const int rows = static_cast<int>(u.ufrows);
    const int lines = value.empty() ? 1 : static_cast<int>((value.size() + width - 1) / width);
    if (lines > rows)
        return ERR_WINDOW_TOO_SMALL;
    const PrintScreenHooks& screen = printScreenHooks();
    for (int i = 1; i < lines; ++i)
        if (screen.scroll)
            screen.scroll(u);
    for (int i = 0; i < lines && screen.text; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width);
        std::string_view part = value.substr(at, static_cast<std::size_t>(width));
        screen.text(u, static_cast<float>(rows - lines + i), part.data(), static_cast<int>(part.size()));
    }
    inputWidth = lines * width;
    return 0;
}

int windowInput(ufcb& u, int kind, DictEntry* const* targets, int count, int& processed, int wait, bool eofClause)
{
    const bool fromProcedure = procedureFeeds();
    if (!fromProcedure) {
        int error = 0;
        if (outputColumn(u) > 1)
            flushOutputLine(u, 1, error);
        if (error)
            return error;
    }
    showStatus("INPUT");
    int result = 0;
    int endKey = 0;
    if (kind == INPUT_KIND_INPUT) {
        std::string line;
        result = readWindowLine(u, u.ufreclen, std::string(), wait, fromProcedure, eofClause, line, endKey);
        if (result == 0) {
            trimTrailingBlanks(line);
            std::vector<InputTarget> list = expandTargets(targets, count);
            if (fromProcedure) {
                LineSource src(line + "\n", true, eofClause, u.ufreclen);
                result = readInputValues(src, kind, true, list.data(), static_cast<int>(list.size()),
                                         ERR_NOT_ENOUGH_INPUT, processed);
            } else {
                result = splitTypedLine(line, kind, list.data(), static_cast<int>(list.size()), processed);
            }
        }
    } else if (count != 1 || !targets[0]->isString() || targets[0]->dimensions() > 0) {
        result = ERR_DATA_MAPPING;
    } else {
        DictEntry* e = targets[0];
        int width = std::max(1, static_cast<int>(u.ufcols > 0 ? u.ufcols : u.ufreclen));
        std::string value(e->stringValue()->view());
        int inputWidth = width;
        if (kind == INPUT_KIND_LINPUT_EDIT && !fromProcedure)
            result = showValueForEditing(u, value, width, inputWidth);
        if (result == 0) {
            const int length = std::min(e->curMaxLen, inputWidth);
            std::string line;
            result = readWindowLine(u, length, kind == INPUT_KIND_LINPUT_EDIT ? value : std::string(), wait,
                                    fromProcedure, eofClause, line, endKey);
            if (result == 0) {
                trimTrailingBlanks(line);
                result = storeString(e->stringValue(), e->curMaxLen, line.data(), static_cast<int>(line.size()))
                             ? ERR_STRING_OVERFLOW_58
                             : 0;
                if (result == 0)
                    processed = 1;
            }
        }
    }
    showStatus("RUN");
    if (!fromProcedure) {
        if (printScreenHooks().scroll)
            printScreenHooks().scroll(u);
        ++u.ufwinlines;
        exec.lastFunctionKey = endKey;
    }
    resetOutputLine(u);
    return result;
}

} // namespace

void setWindowLineReader(WindowLineReader reader) { g_lineReader = reader; }
void setProcedureInput(const ProcedureInput& input) { g_procedure = input; }

int readProcedureInputLine(std::string& line, int capacity, bool wholeLine, bool eofClause)
{
    line.clear();
    bool any = false;
    for (;;) {
        const int c = g_procedure.readByte ? g_procedure.readByte() : -1;
        if (c < 0) {
            if (any)
                return static_cast<int>(line.size());
            if (eofClause)
                return -ERR_OUT_OF_DATA;
            if (g_procedure.finish)
                g_procedure.finish();
            return 0;
        }
        any = true;
        if (c == '\n')
            return static_cast<int>(line.size());
        if (c < ' ')
            continue;
        if (static_cast<int>(line.size()) < capacity) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // The rest of an over-long line may only be its carriage return.
        for (int d = c;; d = g_procedure.readByte()) {
            if (d < 0 || d == '\n')
                return static_cast<int>(line.size());
            if (!wholeLine && d != '\r')
                return -ERR_STRING_OVERFLOW_58;
        }
    }
}

int splitTypedLine(std::string_view line, int kind, const InputTarget* targets, int count, int& processed)
{
    LineSource src(std::string(line), false, false, 0);
    return readInputValues(src, kind, false, targets, count, ERR_NOT_ENOUGH_INPUT, processed);
}

int executeInput(ufcb& u, int kind, DictEntry* const* targets, int count, int& processed, int wait, bool eofClause)
{
    processed = 0;
    if (!u.ufbuffer || u.ufreclen <= 0)
        return ERR_IO_CONFLICT;
    // On an HTTP channel a line PRINT left open belongs to what was written.
    if (isHttpChannel(u) && u.ufaccess != ACCESS_OUTPUT)
        if (int e = writePendingText(u))
            return e;
    u.inputUsed = true;
    if (u.uftype == FILETYPE_WINDOW_DISPLAY)
        return windowInput(u, kind, targets, count, processed, wait, eofClause);
    if (u.uftype != FILETYPE_DISPLAY || u.ufaccess == ACCESS_OUTPUT)
        return ERR_IO_CONFLICT;
    if (kind != INPUT_KIND_INPUT && (count != 1 || !targets[0]->isString() || targets[0]->dimensions() > 0))
        return ERR_DATA_MAPPING;
    const bool lineFeeds = u.ufeol != EOL_NONE;
    FileSource src(u, 0, lineFeeds);
    // The position is good only while the channel is still at that block.
    // A serial port is read in blocks too, so what follows the line waits
    // there for the next INPUT.
    if (u.inputRec == u.ufrec)
        src.pos = u.inputPos;
    std::vector<InputTarget> list = expandTargets(targets, count);
    int result =
        readInputValues(src, kind, lineFeeds, list.data(), static_cast<int>(list.size()), ERR_END_OF_FILE, processed);
    // Kept after an error too: the next INPUT goes on after the last byte
    // taken, inside the same line when a value there was refused.
    u.inputRec = u.ufrec;
    u.inputPos = src.pos;
    return result;
}

} // namespace zq
