// Closing channels: one channel (CLOSE, the failure path of OPEN, the
// system's own channels), its child windows, all windows (OPEN of channel
// 0) and every channel of a program at the end of its run.
#pragma once

#include "zqs/files/channels.h"

#include <cstdint>

namespace zq {

constexpr int CLOSE_DROP = 21;
constexpr int CLOSE_FREE = 22;
constexpr int CLOSE_RELEASE = 23;

// The option codes of a compiled CLOSE clause (null: none).
struct CloseOptions {
    int first = 0;
    int second = 0;
    bool endOfRun = false; // the end-of-run close (closeProgramChannels)
};
CloseOptions decodeCloseClause(const std::uint8_t* clause);

// What closing needs of output and the terminal; unset members do nothing.
struct ChannelCloseHooks {
    // Writes the pending line of a display or window channel: 0 or an error.
    int (*flushPendingOutput)(ufcb& u) = nullptr;
    // Screen operation 1552: close the window (restore the area it covered).
    void (*closeWindow)(ufcb& u, bool restoreArea) = nullptr;
    // Screen operation 2048: reset of the main screen area.
    void (*resetMainScreen)(ufcb& console) = nullptr;
};
void setChannelCloseHooks(const ChannelCloseHooks& hooks);
const ChannelCloseHooks& channelCloseHooks();

// Channel 0 is never closed (0). Returns the data file's close error, else
// the key file's, else 0.
int closeChannel(ufcb* u, const CloseOptions& options, FileChain& chain);
int closeChannel(ufcb* u, const std::uint8_t* clause, FileChain& chain);
int closeFileBlock(int action, fcb* block, int option, int secondOption);
void closeChildWindows(ufcb* window, FileChain& chain);
void closeAllWindows();
// End of run: modes 2 and 3 close every channel, others those without
// NOCLOSE. The first failing close stops the close with its error; mode 3
// tries every channel and returns the first error; under OPTION 69 (ignore
// closing errors at END and CHAIN) every channel is tried, failures are
// logged and 0 is returned.
int closeProgramChannels(int mode, FileChain* chain);
// The users of a block over the channel lists of all programs (a channel
// using it as data and key file counts twice).
int countBlockUsers(const fcb* block);

} // namespace zq
