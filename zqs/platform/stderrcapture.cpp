/*
 * Swaps descriptor 2 for an in-memory file, so that text written past the C stream is caught too,
 * then swaps it back and replays the text. m_file holds the state: -1 means no capture is running,
 * because the set-up failed or finish() is done, so the destructor can call finish() again without
 * effect.
 */
#include "zqs/platform/stderrcapture.h"

#include <cstdio>
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zq::platform {

namespace {

// Writes all of the text, as far as the descriptor takes it.
void writeAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace

StderrCapture::StderrCapture()
{
    // Text buffered earlier belongs to the real standard error, so it must leave before the swap.
    std::fflush(stderr);
    m_file = ::memfd_create("zq-stderr", MFD_CLOEXEC);
    if (m_file < 0)
        return;
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved < 0 || ::dup2(m_file, STDERR_FILENO) < 0) {
        if (m_saved >= 0)
            ::close(m_saved);
        ::close(m_file);
        m_saved = m_file = -1;
    }
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish()
{
    if (m_file < 0)
        return {};
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    std::string caught;
    char buffer[1024];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(m_file, buffer, sizeof buffer, offset)) > 0; offset += n) {
        writeAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
        // The limit cuts the returned text, not the replay: of 5000 bytes read in full chunks,
        // four fill the 4096 and the last 904 are only replayed.
        if (caught.size() < CAPTURE_LIMIT)
            caught.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), CAPTURE_LIMIT - caught.size()));
    }
    ::close(m_file);
    m_saved = m_file = -1;
    return caught;
}

} // namespace zq::platform
