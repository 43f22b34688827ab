// Catches what a library writes on standard error while it runs a call that
// reports failure only as false (the GUI toolkit's start-up), so the cause
// can be shown to the user. The text still reaches the real standard error.
#pragma once

#include <string>

namespace zq::platform {

class StderrCapture {
public:
    // Standard error goes to a private temporary file until finish().
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts standard error back, copies what was caught onto it and returns
    // that text (at most CAPTURE_LIMIT bytes of it). Later calls return "".
    std::string finish();

    static constexpr std::size_t CAPTURE_LIMIT = 4096;

private:
    int m_saved = -1;
    int m_file = -1;
};

} // namespace zq::platform
