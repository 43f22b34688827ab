/*
 * Checks that StderrCapture returns what was written to standard error, through stdio or straight
 * to the descriptor, and still lets it through. The real standard error is replaced by a pipe
 * first, the capture is laid over it, and finish() must come before restore() reads the pipe.
 */
#include "zqs/platform/stderrcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Standard error pointed at a pipe for the test, so what reaches the real
// standard error after the capture can be read back.
class PipedStderr {
public:
    PipedStderr()
    {
        // Text still buffered belongs to the old standard error, not to the pipe.
        std::fflush(stderr);
        if (::pipe(m_pipe) != 0)
            return;
        // Once the spare write end is closed, descriptor 2 is the pipe's only writer here.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_pipe[1], STDERR_FILENO);
        ::close(m_pipe[1]);
    }
    ~PipedStderr()
    {
        restore();
        ::close(m_pipe[0]);
    }
    // Puts the old standard error back and returns what the pipe got.
    std::string restore()
    {
        // Nothing was redirected, or it was already put back; this makes the destructor's call
        // harmless after an explicit one.
        if (m_saved < 0)
            return {};
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        std::string text;
        char buffer[512];
        // Ends at end of file, which comes only because the dup2() above closed the last write
        // end.
        for (ssize_t n; (n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

TEST(StderrCapture, ReturnsWhatWasWrittenAndStillPassesItOn)
{
    PipedStderr piped;
    std::string caught;
    {
        zq::platform::StderrCapture capture;
        std::fprintf(stderr, "through stdio\n");
        const char raw[] = "through the descriptor\n";
        ASSERT_EQ(::write(STDERR_FILENO, raw, sizeof raw - 1), ssize_t(sizeof raw - 1));
        caught = capture.finish();
        EXPECT_EQ(capture.finish(), "");
    }
    std::fprintf(stderr, "after\n");
    EXPECT_EQ(caught, "through stdio\nthrough the descriptor\n");
    EXPECT_EQ(piped.restore(), "through stdio\nthrough the descriptor\nafter\n");
}

TEST(StderrCapture, KeepsOnlyTheFirstPartOfALongText)
{
    PipedStderr piped;
    // Nothing reads the pipe before restore(), so the whole text has to fit in its buffer.
    const std::string longText(zq::platform::StderrCapture::CAPTURE_LIMIT + 100, 'x');
    zq::platform::StderrCapture capture;
    std::fputs(longText.c_str(), stderr);
    EXPECT_EQ(capture.finish().size(), zq::platform::StderrCapture::CAPTURE_LIMIT);
    EXPECT_EQ(piped.restore(), longText);
}

} // namespace
