// What the directive handlers share with the reader: the argument cursor,
// the small readers and the handler table. Internal to the config units.
#pragma once

#include "zqs/server/configreader.h"

#include <string>
#include <string_view>

namespace zq::config {

// Handler results: 0 accepted, BAD a rejected line; any other positive value
// is a language error (bad line in a file, returned by DATABASE at the CONFIG
// command).
constexpr int OK = 0;
constexpr int BAD = 1;
// DATABASE: a disconnection failed (bad line; the CONFIG command returns 0).
constexpr int BAD_RETURN_ZERO = -2;

// The arguments of one directive: the line as read and its upper-cased copy,
// walked together so that keywords come from the copy and texts keep their
// case.
class Args {
public:
    Args(const char* raw, const char* upper, int length, int start)
        : m_raw(raw), m_upper(upper), m_length(length), m_pos(start)
    {
    }

    int pos() const { return m_pos; }
    void setPos(int p) { m_pos = p < m_length ? p : m_length; }
    bool atEnd() const { return m_pos >= m_length; }
    char peek() const { return atEnd() ? '\0' : m_upper[m_pos]; }
    char peekRaw() const { return atEnd() ? '\0' : m_raw[m_pos]; }
    void advance(int n = 1) { setPos(m_pos + n); }
    // The rest as read / upper-cased.
    std::string_view restRaw() const { return {m_raw + m_pos, static_cast<std::size_t>(m_length - m_pos)}; }
    std::string_view restUpper() const { return {m_upper + m_pos, static_cast<std::size_t>(m_length - m_pos)}; }

    void skipBlanks();
    // Blanks, tabs and at most one comma.
    void skipSeparators();
    // The next word (up to a blank, tab or comma), upper-cased, consumed.
    std::string word();
    std::string rawWord();
    // Consumes the keyword when the upper-cased text continues with it and
    // the keyword ends there (blank, comma, end or, for keywords ending in
    // "=", anything).
    bool keyword(std::string_view kw);
    // Consumes the text when it starts there, without a word-end check.
    bool prefix(std::string_view text);
    // An optional sign and decimal digits; false when none.
    bool number(long long& value);
    bool number(int& value);
    // True when only blanks are left (they are skipped).
    bool onlyBlanks()
    {
        skipBlanks();
        return atEnd();
    }
    // "[name]" of a named attribute or colour, the cursor on "[": consumed
    // when the name is valid.
    bool bracketName(std::string& name);

private:
    const char* m_raw;
    const char* m_upper;
    int m_length;
    int m_pos;
};

// A word up to a blank or comma, or a text in double or single quotes (as
// read); 1003 when a quote is not closed or the word exceeds maxLength.
int readConfigWord(Args& a, std::string& out, int maxLength);
// The same with at most CONFIG_VALUE_MAX characters.
int readConfigValue(Args& a, std::string& out);
// "ON" 1, "OFF" 0, anything else -1.
int parseOnOff(Args& a);
// "OFF" 0, anything else (also nothing) 1.
int parseOnOffWord(Args& a);
// "CLEAR", "LOWER", "MIXED", "UPPER" -> 'C' 'L' 'M' 'U', or 0.
char parseCaseWord(Args& a);
void trimTrailingBlanks(std::string& s);
bool equalsNoCase(std::string_view a, std::string_view b);
void toUpperInPlace(std::string& s);

// Messages of the reader: logged at the level when a log file is open; for
// level 0 or without a log file sent to the terminal's start-up window while
// the start-up pass runs. The text is masked of secrets first.
void sendConfigMessage(int level, const std::string& text);

// Reports the line being processed as a bad line at the level (LOGGING
// goes on with the line afterwards).
void reportCurrentLine(int level);

// True during the start-up pass (directives marked start-up only run).
bool startupPass();
// Sends the fields configuration to the terminal.
void sendFields();
// The fields configuration's display mode word follows GUI mode: "N" (text
// mode: colour parts of attributes skipped, the text entries of named
// attributes) while GUI is off, "Y" while it is on.
void followGuiMode();
// The console screen operation with an optional text and two values.
int consoleScreenOperation(int operation, const char* text = nullptr, int value1 = 0, int value2 = 0);
// The work record of the current pass (never null while a handler runs).
ConfigWorkRecord& workRecord();
// The DRIVE directive ran in this pass.
void noteDriveProcessed();

using Handler = int (*)(Args& a);

// config_system.cpp
int dirFlowStack(Args& a);
int dirRpnStack(Args& a);
int dirWorkStack(Args& a);
int dirForStack(Args& a);
int dirWsid(Args& a);
int dirWsidSession(Args& a);
int dirWsidUnique(Args& a);
int dirExecute(Args& a);
int dirLoginName(Args& a);
int dirZarovaro(Args& a);
int dirWorkPath(Args& a);
int dirLogging(Args& a);
int dirDrive(Args& a);
int dirS23Drives(Args& a);
int dirClientCurrentDir(Args& a);
int dirClientServer(Args& a);
int dirSetEnv(Args& a);
int dirKeyboard(Args& a);
int dirFilterDelimiters(Args& a);
int dirDatabase(Args& a);
int dirHttp(Args& a);
int dirHttps(Args& a);
int dirHttpMaxConnections(Args& a);
int dirHttpMaxConnectionsPerAddress(Args& a);
int dirHttpMaxWaiting(Args& a);
int dirHttpMaxWaitingPerAddress(Args& a);
int dirBtreeVerify(Args& a);
int dirFileNames(Args& a);
int dirCollate(Args& a);
int dirMaxSortMemory(Args& a);
int dirEditor(Args& a);
int dirHelpDefault(Args& a);
int dirShell(Args& a);
int dirIgnored(Args& a);

// config_screen.cpp
int dir3DFields(Args& a);
int dirApplicationName(Args& a);
int dirAttribute(Args& a);
int dirBaseYear(Args& a);
int dirBreak(Args& a);
int dirChainDefault(Args& a);
int dirColor(Args& a);
int dirConsole(Args& a);
int dirCursor(Args& a);
int dirDataHilite(Args& a);
int dirDate(Args& a);
int dirDecimal(Args& a);
int dirDimOnly(Args& a);
int dirFieldBreak(Args& a);
int dirFieldHelp(Args& a);
int dirFont(Args& a);
int dirForce(Args& a);
int dirGraphicLineDraw(Args& a);
int dirGridCursorMove(Args& a);
int dirGui(Args& a);
int dirInsert(Args& a);
int dirMaxRecall(Args& a);
int dirMinFontSize(Args& a);
int dirPageOverflow(Args& a);
int dirPdfReader(Args& a);
int dirPicture(Args& a);
int dirRd(Args& a);
int dirS36Mode(Args& a);
int dirScreen(Args& a);
int dirSearchChar(Args& a);
int dirStatusLine(Args& a);
int dirStyle(Args& a);
int dirTypeAhead(Args& a);
int dirUserLevel(Args& a);
int dirWindowsThemes(Args& a);

// config_option.cpp
int dirOption(Args& a);
int dirPrinter(Args& a);
int dirPrintDir(Args& a);
int dirPrintScreen(Args& a);
int dirSpoolPath(Args& a);
int dirSpoolCmd(Args& a);
int dirSubstitute(Args& a);

} // namespace zq::config
