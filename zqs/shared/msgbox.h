// Message boxes shown before any terminal exists: the text goes to standard
// error as "<title>: <text>" and, when a log file is open, into the log.
#pragma once

namespace zq::platform {

constexpr const char* MESSAGE_BOX_TITLE = "Veltrane!";

void showErrorBox(const char* title, const char* text);

} // namespace zq::platform
