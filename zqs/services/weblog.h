// The web server's own log: the file named by LOG= of the HTTP and HTTPS
// directives, opened when the web server starts. Lines carry the usual
// log header and go to the end of the file. Opening, closing and
// writeWebServerLog belong to the interpreter thread; refusals come from
// the web kit's threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace zq {

// At most this many refusal lines a second; the rest are counted and the
// count is written with the next line that gets through, so a flood cannot
// fill the disk.
constexpr int WEB_REFUSALS_LOGGED_PER_SECOND = 50;
// Paths are cut to this many bytes in refusal lines.
constexpr std::size_t WEB_REFUSAL_PATH_MAX = 200;

// Opens the configured web log for appending (nothing configured: no log).
// Failures are logged to the interpreter's log and leave the web log off.
void openWebServerLog();
void closeWebServerLog();
bool webServerLogOpen();

// Writes one line when the log is open and level is at most the logging level.
void writeWebServerLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One refused request or connection, from any thread, whatever the logging
// level: "(0) <time> refused <address> <method> <path> <status> <reason>".
// Control bytes, blanks and bytes past 0x7E of the method and path are
// written as %XX (a line of the log stays one line); a
// missing method or path as "-".
void writeWebServerRefusal(std::string_view address, std::string_view method, std::string_view path, int status,
                           std::string_view reason);

} // namespace zq
