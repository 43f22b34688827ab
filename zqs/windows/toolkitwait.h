// The sleep of a wait of the GUI thread: it ends early when the toolkit has
// something to serve (a window event such as a key, a timer falling due such
// as the next frame), so that a key is taken and a repaint drawn when they
// come rather than at the end of the slice. Serves nothing itself: the
// caller runs its event pass afterwards.
#pragma once

namespace zq {

// Sleeps up to the time given (microseconds, rounded up to whole
// milliseconds), less when the toolkit has work sooner. Without a running
// toolkit, or when another thread owns its main context, the whole time.
void sleepUntilToolkitWork(int microseconds);

// The same for a wait on a descriptor (the interpreter's connection): ends
// when fd can be read, when the toolkit has work, or after the time. False
// without waiting when the toolkit cannot be watched (not running, or its
// main context another thread's): the caller then waits on fd alone.
bool waitForReadableOrToolkitWork(int fd, int microseconds);

// Paints now what the windows owe the screen (areas invalidated since the
// last frame) rather than at the toolkit's next frame: for a wait that
// follows a frame drawn just before (a key's, while the interpreter was
// asked), where the next one would come a whole frame later. Reaches the
// display server only when a window owes something. Nothing without a
// running toolkit or on another thread.
void paintInvalidatedNow();

} // namespace zq
