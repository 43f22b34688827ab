// Windows drawn by the screen-description library: the program's window is
// shown by the library, and the terminal only tells it what the program does
// with it (libraryfields.h has the notifications and their arguments). The
// calls run on the call worker, so the terminal keeps repainting and taking
// keys while the library holds a call.
//
// The library's file is "zqvb_mgr.dll" to programs; here it is the shared
// object "libzqvb_mgr.so", looked for beside the terminal library first,
// then by the system loader's search (never the working folder).
//
// While the program works between library screens in display mode 5, a
// "Processing, Please wait." box shows after three seconds; its Cancel
// button queues key 1.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/libraryfields.h"

#include <cstdint>
#include <string>

namespace zq::client {

// The library's file name as programs know it, and the shared object it
// stands for.
inline constexpr const char* SCREEN_LIBRARY_NAME = "zqvb_mgr.dll";
inline constexpr const char* SCREEN_LIBRARY_FILE = "libzqvb_mgr.so";
inline constexpr const char* SCREEN_LIBRARY_ENTRY = "ZQ_VB";
inline constexpr const char* SCREEN_LIBRARY_IDLE_ENTRY = "setQvIdleProc";
// The box shows this long after the timer starts.
inline constexpr int PROCESSING_BOX_DELAY_MS = 3000;
// The idle procedure waits this long for events per call.
inline constexpr int IDLE_WAIT_MICROSECONDS = 100000;

// The idle procedure's address travels in words 2 and 3 of the call state
// given to "setQvIdleProc" (one word cannot hold an address here).
typedef void (*ScreenLibraryIdleProcedure)();

// Where the library is loaded from: an absolute path beside the terminal
// library when the file is there, else the bare file name.
const std::string& screenLibraryPath();

// One notification: the call's error (library or entry missing: 331, 332)
// or the status of the library's answer; with a state, the answer goes into
// it (fieldCount bounds the field words).
int callScreenLibrary(LibraryCall& call, term::FieldsState* state = nullptr, int fieldCount = 0);

// OPENDLLSCREEN_CALL: 0 or an error; window numbers above 999 and open
// texts longer than 32767 are refused. The window's block, when one came,
// is kept in the window store.
int openLibraryWindow(const WindowBlock* window, std::int32_t number, const std::uint8_t* data,
                      std::uint32_t length);
void notifyNewPage(int window);
void notifyCloseWindow(int window);
int notifyCurrentField(int window, int field);

// Whether the library has been set up (its first window opened): calls a
// program makes to it by name then do nothing.
bool screenLibraryInUse();

// Whether the library has the window open, or any window.
bool isLibraryWindow(int window);
bool isDllScreenWindowOpen();

// FIELDS_CALL on a library window: the steps, their result into the reply.
int runLibraryFields(const RemoteArgs& args, term::FieldsRequest& request);

// The "Processing" box's timer.
void startDllTimer();
void stopDllTimer();
bool dllTimerRunning();
bool processingBoxShown();

// Connects the screen actions' library notifications; run at terminal set-up.
void installScreenLibrary();

// The terminal's end (and tests): forgets the open windows and the
// one-time set-up, stops the timer and takes the box away.
void resetScreenLibrary();

} // namespace zq::client
