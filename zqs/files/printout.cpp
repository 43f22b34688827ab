#include "zqs/files/printout.h"

#include "zqs/files/channels_border.h"
#include "zqs/files/channels_window.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/printsubst.h"
#include "zqs/files/recio.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace zq {

namespace {

constexpr std::int32_t SCREEN_TEXT_AT = 241;
constexpr std::int32_t SCREEN_SCROLL_UP = 48;
constexpr std::int32_t SCREEN_CAPTION = 1568;
constexpr std::uint32_t CAPTION_OPTION_BIT = 0x80;
constexpr std::uint8_t FORM_FEED = 12;

PrintScreenHooks g_screen;
ZQ_HOOK_TABLE(PrintScreenHooks, g_screen, ZQ_HOOK(text), ZQ_HOOK(scroll), ZQ_HOOK(title), ZQ_HOOK(caption));
PrintSettings g_settings;
int g_lastControl = 0;

void screenText(ufcb& w, float row, const char* bytes, int length)
{
    WindowBlock block = windowBlockOf(w);
    server::ScreenArgs a;
    a.operation = SCREEN_TEXT_AT;
    a.row = row;
    a.column = 0;
    a.length = length;
    a.attribute = &w.ufattr;
    a.data = server::ByteView(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length));
    server::screenRequest(a, &block);
}

void screenScroll(ufcb& w)
{
    WindowBlock block = windowBlockOf(w);
    server::ScreenArgs a;
    a.operation = SCREEN_SCROLL_UP;
    a.row = -1;
    a.column = 0;
    server::screenRequest(a, &block);
}

float bottomRow(const ufcb& w) { return w.ufrows >= 1 ? w.ufrows - 1 : 0; }

// Writes length bytes of the buffer as they stand: 0 or the write's error.
int writeRaw(ufcb& u, int length)
{
    setBufferLength(u, length);
    return performFileAction(u, ACTION_WRITE_STREAM, 0);
}

// n line ends, a write each, already counted on the page.
int writeCountedEnds(ufcb& u, int n)
{
    std::uint8_t* d = recordData(u);
    const bool lfOnly = u.ufeol == EOL_LF || u.ufreclen == 1;
    for (int i = 0; i < n; ++i) {
        int len = 0;
        if (!lfOnly)
            d[len++] = '\r';
        d[len++] = '\n';
        if (int e = writeRaw(u, len))
            return e;
    }
    return 0;
}

int writeLineEnds(ufcb& u, int n)
{
    if (u.ufeol == EOL_NONE || n == FLUSH_COUNTED)
        return 0;
    if (n == 0) {
        recordData(u)[0] = '\r';
        return writeRaw(u, 1);
    }
    if (u.ufescdepth <= 0 && u.uffcb)
        u.uffcb->pageLineCount += n;
    return writeCountedEnds(u, n);
}

// The line's text (length bytes at the buffer's start) and its n line ends.
// The text and the first line end go out in one write (the buffer has room
// for the end past a full record), so a line reaches its file whole or not
// at all: a full disk never leaves text without its end for the next line
// to be glued to. A line starting with an escape keeps a write of its own on
// a printer or device, which recognises the sequence only when written alone.
int writeLine(ufcb& u, int length, int n)
{
    std::uint8_t* d = recordData(u);
    const bool lfOnly = u.ufeol == EOL_LF || u.ufreclen == 1;
    const bool escapeAlone = length > 0 && d[0] == 033 && !(u.uffcb && zqIsRegularFile(u.uffcb->osHandle) == 1);
    if (u.ufeol == EOL_NONE || n < 1 || escapeAlone) {
        if (int e = writeRaw(u, length))
            return e;
        return writeLineEnds(u, n);
    }
    if (u.ufescdepth <= 0 && u.uffcb)
        u.uffcb->pageLineCount += n;
    if (!lfOnly)
        d[length++] = '\r';
    d[length++] = '\n';
    const int e = writeRaw(u, length);
    if (length > u.ufreclen) [[unlikely]] // the room past the record is blank again
        for (int i = std::max<int>(u.ufreclen, 0); i < length; ++i)
            d[i] = ' ';
    if (e)
        return e;
    return n > 1 ? writeCountedEnds(u, n - 1) : 0;
}

// Draws a line on a window's bottom row and scrolls n lines.
void showLineOnWindow(ufcb& w, const char* bytes, int length, int n)
{
    if (n < 0)
        n = 1;
    if (g_screen.text && length > 0)
        g_screen.text(w, bottomRow(w), bytes, length);
    if (g_lastControl == FORM_FEED) {
        w.ufwinlines = 0;
        int last = length;
        while (last > 0 && bytes[last - 1] == ' ')
            --last;
        if (last > 0 && static_cast<std::uint8_t>(bytes[last - 1]) == FORM_FEED && n > 0)
            --n;
    }
    for (int i = 0; i < n; ++i) {
        ++w.ufwinlines;
        if (g_screen.scroll)
            g_screen.scroll(w);
    }
}

// Length of the pending line by the line-end mode (step 1 of a flush).
int pendingLineLength(ufcb& u, int n)
{
    const int reclen = u.ufreclen;
    const std::uint8_t* d = recordData(u);
    const int column = outputColumn(u);
    if (n == FLUSH_COUNTED) {
        u.ufeol = EOL_NONE;
        return std::clamp(column, 0, reclen);
    }
    if (u.ufeol != EOL_NONE) {
        // Trailing blanks go, eight at a time while whole words are blank.
        constexpr std::uint64_t BLANK_WORD = 0x2020202020202020ULL;
        int len = reclen;
        for (std::uint64_t w; len > 8; len -= 8) {
            std::memcpy(&w, d + len - 8, sizeof w);
            if (w != BLANK_WORD)
                break;
        }
        while (len > 1 && d[len - 1] == ' ')
            --len;
        return len;
    }
    if (g_settings.recordsToRecl)
        return reclen;
    return std::clamp(column - 1, 0, reclen);
}

} // namespace

void setPrintScreenHooks(const PrintScreenHooks& hooks) { g_screen = hooks; }
const PrintScreenHooks& printScreenHooks() { return g_screen; }

namespace {

void windowCaption(ufcb& w, const AttributeEntry& attribute, int flags, const std::string& data)
{
    WindowBlock block = windowBlockOf(w);
    server::ScreenArgs a;
    a.operation = SCREEN_CAPTION;
    a.row = -1;
    a.column = 0;
    a.flags = flags;
    a.attribute = &attribute;
    a.data = server::ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    server::screenRequest(a, &block);
}

} // namespace

void installPrintScreenRequests()
{
    g_screen.caption = windowCaption;
    g_screen.text = screenText;
    g_screen.scroll = screenScroll;
    g_screen.title = server::setScreenTitle;
}

int setWindowTitle(ufcb& u, const char* first, int firstLength, const char* second, int secondLength)
{
    constexpr int MAX_TITLE = 500;
    if (u.ufnbr == CHANNEL_GUI_CONSOLE || u.ufnbr == CHANNEL_CONSOLE) {
        if (!currentFileChain().head)
            return 721;
        const char* text = second ? second : first;
        int length = second ? secondLength : firstLength;
        std::string title(text ? text : "", static_cast<std::size_t>(std::clamp(length, 0, MAX_TITLE)));
        if (g_screen.title)
            g_screen.title(title.c_str());
        return 0;
    }
    if (u.uftype != FILETYPE_WINDOW_DISPLAY || !u.ufborder)
        return 721;
    std::string spec(first ? first : "", static_cast<std::size_t>(std::clamp(firstLength, 0, MAX_TITLE)));
    for (char& c : spec)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::uint8_t border[BORDER_CHARACTERS];
    int used = 0;
    if (int e = parseBorderSpec(spec, border, used))
        return e;
    server::ParsedAttributes parsed;
    parsed.entry = u.ufattr;
    const std::string attributes = spec.substr(static_cast<std::size_t>(used));
    if (!attributes.empty())
        if (int e = server::parseDisplayAttributeString(attributes, u.ufattr, server::currentAttributeSettings(), parsed))
            return e;
    std::string data(reinterpret_cast<const char*>(border), BORDER_CHARACTERS);
    if (second)
        data.append(second, static_cast<std::size_t>(std::clamp(secondLength, 0, MAX_TITLE)));
    if (g_screen.caption)
        g_screen.caption(u, parsed.entry, static_cast<int>(parsed.options & CAPTION_OPTION_BIT), data);
    return 0;
}

PrintSettings& printSettings() { return g_settings; }

void setLastControlCharacter(int c) { g_lastControl = c; }

bool printsToScreen(const ufcb& u)
{
    if (u.uftype == FILETYPE_WINDOW_DISPLAY)
        return true;
    return u.uftype == FILETYPE_DISPLAY && u.uffcb && u.uffcb->osHandle == SCREEN_DEVICE_HANDLE &&
           u.ufformat != FORMAT_SERIAL;
}

void setOutputColumn(ufcb& u, int column) { setBufferLength(u, column); }

void resetOutputLine(ufcb& u)
{
    if (!u.ufbuffer)
        return;
    std::memset(recordData(u), ' ', static_cast<std::size_t>(std::max<int>(u.ufreclen, 0)));
    setBufferLength(u, 1);
}

int writePendingText(ufcb& u)
{
    if (!u.ufbuffer || u.inputUsed)
        return 0;
    const int column = outputColumn(u);
    if (column <= 1)
        return 0;
    setBufferLength(u, std::min<int>(column - 1, u.ufreclen));
    const int e = performFileAction(u, ACTION_WRITE_STREAM, 0);
    resetOutputLine(u);
    return e;
}

void showNoticeOnConsole(const char* text)
{
    if (ufcb* console = currentFileChain().head)
        showLineOnWindow(*console, text, static_cast<int>(std::strlen(text)), 1);
}

void flushOutputLine(ufcb& u, int n, int& error)
{
    error = 0;
    if (!u.ufbuffer || u.ufreclen <= 0)
        return;
    char* d = reinterpret_cast<char*>(recordData(u));
    if (u.uftype == FILETYPE_WINDOW_DISPLAY) {
        showLineOnWindow(u, d, u.ufreclen, n);
        resetOutputLine(u);
        return;
    }
    const int length = pendingLineLength(u, n);
    if (printsToScreen(u)) {
        u.ufrec += length;
        ufcb* console = currentFileChain().head;
        if (console)
            showLineOnWindow(*console, d, length, n);
        resetOutputLine(u);
        return;
    }
    if (u.ufprnhasinit && (error = sendPrinterInit(u)) != 0) {
        resetOutputLine(u);
        return;
    }
    if (length > 0 && u.uffcb && std::memchr(d, FORM_FEED, static_cast<std::size_t>(length)))
        u.uffcb->pageLineCount = 0;
    const bool endsInFormFeed = length > 0 && static_cast<std::uint8_t>(d[length - 1]) == FORM_FEED;
    if (n == FLUSH_NORMAL)
        n = endsInFormFeed ? FLUSH_COUNTED : 1;
    if (hasSubstitutionCandidate(std::string_view(d, static_cast<std::size_t>(length))) &&
        printerSubstitutionsApply(u)) {
        setBufferLength(u, length);
        error = writeSubstitutedLine(u);
        if (!error)
            error = writeLineEnds(u, n);
    } else {
        error = writeLine(u, length, n);
    }
    resetOutputLine(u);
}

void appendOutputText(ufcb& u, const char* text, int length, int& error)
{
    error = 0;
    std::uint8_t* d = recordData(u);
    // On a screen a line feed in the text starts a new line as a line end
    // does (with the carriage return just before it), so that lines joined
    // by CR LF read as lines; files and printers get the bytes as they are.
    const bool screen = printsToScreen(u);
    if (!screen && u.ufreclen > 0) {
        // Files and printers: the text goes in as runs that fill the line.
        while (length > 0) {
            int column = outputColumn(u);
            if (column > u.ufreclen) {
                flushOutputLine(u, FLUSH_NORMAL, error);
                if (error)
                    return;
                column = 1;
            }
            if (column < 1)
                column = 1;
            const int n = std::min(length, u.ufreclen - column + 1);
            std::memcpy(d + column - 1, text, static_cast<std::size_t>(n));
            setOutputColumn(u, column + n);
            text += n;
            length -= n;
        }
        return;
    }
    for (int i = 0; i < length; ++i) {
        if (screen && text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            continue;
        if (screen && text[i] == '\n') {
            flushOutputLine(u, FLUSH_NORMAL, error);
            if (error)
                return;
            continue;
        }
        int column = outputColumn(u);
        if (column > u.ufreclen) {
            flushOutputLine(u, FLUSH_NORMAL, error);
            if (error)
                return;
            column = 1;
        }
        if (column < 1)
            column = 1;
        d[column - 1] = static_cast<std::uint8_t>(text[i]);
        setOutputColumn(u, column + 1);
    }
}

void moveToNextZone(ufcb& u, int& error)
{
    error = 0;
    const int column = outputColumn(u);
    const int next = PRINT_ZONE * ((column + PRINT_ZONE) / PRINT_ZONE) + 1;
    if (u.ufreclen < next + PRINT_ZONE)
        flushOutputLine(u, FLUSH_NORMAL, error);
    else
        setOutputColumn(u, next);
}

void tabToColumn(ufcb& u, double n, int& error)
{
    error = 0;
    double whole = std::floor(n + 0.0000005);
    int target = whole < 1 ? 1 : whole > 1e9 ? 1000000000 : static_cast<int>(whole);
    if (target < outputColumn(u)) {
        flushOutputLine(u, FLUSH_NORMAL, error);
        if (error)
            return;
    }
    // A target past the line leaves the column there; the next character
    // then starts a new line.
    setOutputColumn(u, std::min(target, u.ufreclen + 1));
}

int finishPrintStatement(ufcb& u, int lastControl)
{
    g_lastControl = lastControl;
    if (u.uftype != FILETYPE_WINDOW_DISPLAY) {
        if (u.ufpageoflow > 0 && u.uffcb && u.uffcb->pageLineCount >= u.ufpageoflow)
            return ERR_PAGE_OVERFLOW;
        return 0;
    }
    const int column = outputColumn(u);
    if (column <= 1)
        return 0;
    if (column > u.ufreclen) {
        int error = 0;
        flushOutputLine(u, FLUSH_NORMAL, error);
        return error;
    }
    char* d = reinterpret_cast<char*>(recordData(u));
    if (g_screen.text)
        g_screen.text(u, bottomRow(u), d, column - 1);
    if (lastControl) {
        // Bells go; a line feed or form feed takes what came before it.
        std::string kept;
        for (int i = 0; i < column - 1; ++i) {
            auto c = static_cast<std::uint8_t>(d[i]);
            if (c == 7)
                continue;
            if (c == 10 || c == FORM_FEED) {
                kept.clear();
                continue;
            }
            kept.push_back(d[i]);
        }
        std::memset(d, ' ', static_cast<std::size_t>(u.ufreclen));
        std::memcpy(d, kept.data(), kept.size());
        setOutputColumn(u, static_cast<int>(kept.size()) + 1);
    }
    return 0;
}

} // namespace zq
