/*
 * Sends a text file through a channel's ordinary output path, line by line, so that each line is
 * handled like printed output. The source is opened first, the channel's file is then emptied and
 * its line state reset, and the pending printer reset follows the last line. A flag shared by the
 * whole process is set meanwhile.
 */
#include "zqs/files/rawcopy.h"

#include "zqs/files/handles.h"
#include "zqs/files/printout.h"
#include "zqs/files/printsubst.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <string>

namespace zq {

namespace {

constexpr int READ_BLOCK = 8192;

bool g_copying = false;

int lastError()
{
    const int e = getLastZqError();
    return e ? e : ERR_UNKNOWN_SYSTEM;
}

// Marks the copy for the length of one call.
class CopyMark {
public:
    CopyMark() { g_copying = true; }
    ~CopyMark() { g_copying = false; }
    CopyMark(const CopyMark&) = delete;
    CopyMark& operator=(const CopyMark&) = delete;
};

int writeLine(ufcb& u, const std::string& line)
{
    int error = 0;
    appendOutputText(u, line.data(), static_cast<int>(line.size()), error);
    if (error)
        return error;
    flushOutputLine(u, FLUSH_NORMAL, error);
    return error;
}

} // namespace

bool fileCopyInProgress() { return g_copying; }

int copyFileToChannel(const char* name, ufcb& u)
{
    if (!u.uffcb || !u.ufbuffer || u.ufreclen <= 0)
        return 721;
    // Opened before the truncation, so a missing source leaves the channel's file untouched.
    const int in = zqOpenFile(name, nullptr, 0, OFW_EXISTING);
    if (in < 0)
        return lastError();
    CopyMark mark;
    int result = 0;
    if (u.uffcb->osHandle > 0) {
        if (zqTruncateFile(u.uffcb->osHandle) < 0) {
            result = lastError();
        } else {
            u.ufrec = 0;
            // The handle's position is unknown after truncating; -1 forces a seek.
            u.uffcb->osPos = -1;
            u.uffcb->pageLineCount = 0;
        }
    }
    resetOutputLine(u);
    std::string line;
    char block[READ_BLOCK];
    while (result == 0) {
        const int n = zqReadFile(in, block, READ_BLOCK);
        if (n < 0) {
            result = lastError();
            break;
        }
        if (n == 0)
            break;
        for (int i = 0; i < n && result == 0; ++i) {
            if (block[i] != '\n') {
                line.push_back(block[i]);
                continue;
            }
            // The "\r" is dropped here, not on reading, so a pair split between two blocks is
            // handled too.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            result = writeLine(u, line);
            line.clear();
        }
    }
    // A last line without a line end is still written; after a final "\n" nothing is left over.
    if (result == 0 && !line.empty())
        result = writeLine(u, line);
    if (result == 0)
        result = sendPrinterReset(u);
    zqCloseFile(in);
    return result;
}

} // namespace zq
