// Start-up of the terminal (TERM_INIT_ASYNC) and the start-up window with the
// interpreter's configuration messages, the main window title and the prompt
// of command shells started from the terminal.
#pragma once

#include <string>

namespace zq::client {

inline constexpr int CONFIG_WAIT_SECONDS = 20;

void initTerminal();
// Records today's date; true (and the first-start flag) when it was not the
// date last recorded.
bool checkLastUsedDate();
// "$_To return to <name>, type 'exit'.$_" with the saved prompt's tail (or
// "$P$G"), at most 299 characters. savedPrompt null when PROMPT was unset.
std::string buildShellPrompt(const std::string& applicationName, const char* savedPrompt);
void setShellPrompt();

void addConfigMessage(const char* text);
void appendConfigText(const char* text);
void addConfigLabel(int x, int y, const char* text);
void showConfigMessages();
int waitConfigMessages(int flag);
// Seconds the start-up window stays: 20 after messages, on the first start of
// the day or when asked, else 0.
int configWaitSeconds(bool messagesShown, bool firstStartOfDay, int flag);

void setMainWindowTitle(const char* text);

// What the start-up window collected (tests).
const std::string& startupWindowText();
bool startupWindowOpen();
void resetStartupMessages();

} // namespace zq::client
