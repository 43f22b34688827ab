// What the windows need of the client layer above them: the link to the
// interpreter and the client's log. The client installs the hooks when the
// library starts (installWindowHooks); unset, each does the plain thing
// noted.
#pragma once

class wxImage;

namespace zq {

struct WindowHooks {
    // Sends ZQCLIENTCLOSE_CALL with the code and waits for its reply,
    // discarding everything else: 0 or the failure (unset: -1, nothing sent).
    int (*sendCloseRequest)(int code) = nullptr;
    // A picture from the interpreter's own folder (GET_SYSTEM_PICTURE_CALL)
    // once the version handshake stands; the caller owns it. Null when there
    // is none (unset: null).
    wxImage* (*systemPicture)(const char* name) = nullptr;
    // One line of the client log (unset: nothing).
    void (*logEvent)(int level, const char* text) = nullptr;
};
void setWindowHooks(const WindowHooks& hooks);
const WindowHooks& windowHooks();

// Formats one line for the client log hook.
void logWindowEvent(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zq
