// The progress of a terminal library update: a dialog titled "Updating
// Veltrane! component" with the file name, "Transferred n / total" and a
// gauge, shown only once the transfer has run for a second (the other
// terminal windows are disabled while it shows). Its Cancel ends the client
// with -1. GUI thread only; the progress calls run the pending events
// themselves, since the transfer holds the GUI thread between blocks.
#pragma once

#include <cstdint>
#include <string>

namespace zq::client {

constexpr const char* UPDATE_DIALOG_TITLE = "Updating Veltrane! component";
constexpr int UPDATE_DIALOG_DELAY_MS = 1000;
constexpr int ID_UPDATE_CANCEL = 6017;

// Makes the dialog hidden and arms its one-second timer (nothing when one
// exists already).
void showUpdateDialog(const char* fileName, std::int64_t total);
void setUpdateProgress(std::int64_t transferred);
// Removes it, enabling the windows it disabled.
void closeUpdateDialog();
bool updateDialogVisible();

// 0-100: transferred of total; a total of 0 has nothing left to come (100).
int updateGaugeValue(std::int64_t transferred, std::int64_t total);
std::string updateProgressText(std::int64_t transferred, std::int64_t total);

} // namespace zq::client
