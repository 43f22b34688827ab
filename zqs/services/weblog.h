// The web server's own log: the file named by LOG= of the HTTP and HTTPS
// directives, opened when the web server starts. Lines carry the usual
// log header and go to the end of the file. Interpreter thread only.
#pragma once

namespace zq {

// Opens the configured web log for appending (nothing configured: no log).
// Failures are logged to the interpreter's log and leave the web log off.
void openWebServerLog();
void closeWebServerLog();
bool webServerLogOpen();

// Writes one line when the log is open and level is at most the logging level.
void writeWebServerLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zq
