// The interpreter's thread parked: waiting for something outside the
// process (the terminal's key, field or reply, a pipe or device that opens
// or reads only when its other end acts), where the signal watcher may end
// the process in its place, writing out what the program was told was
// written.
//
// The rule that keeps the watcher from racing the thread it replaces:
//  - the watcher writes out only after it took the thread at a park (one
//    atomic exchange, parked -> taken); a thread coming back from a taken
//    park stops there for good, so the two never run the write-out's data
//    at the same time;
//  - a park is only where that data is whole: the gathered blocks change
//    only in calls that never park, and a keyed change (held records, its
//    journal and key files) runs under HeldDataChange, inside which no poll
//    ends the process and no park counts while the change works on this
//    machine's files. Its waits for another process's lock come before it
//    applies anything and are given up at the signal instead; the process
//    ends as the change returns (zqs/files/handles.cpp). A change on the terminal's machine's files, reached
//    over the link, holds nothing of this machine's mid-way: a park inside
//    it (the terminal's reply, the reconnect) counts, and the watcher writes
//    out only this machine's files; the change there is whole in its
//    journal there, which finishes or drops it at the next open;
//  - once the thread itself has begun to end the process, no park counts.
// Only the thread marked as the interpreter's parks; any other passes.
//
// Every wait of the interpreter's thread for something outside the process
// (the terminal, a network peer, a database driver, a child process, a lock,
// the terminal coming back) either parks here or returns to a poll
// (endIfAsked, processexit.h) at least every tenth of a second, so a signal
// ends the process with what it holds written out. scripts/check_waits.py
// finds the blocking calls of the interpreter's sources and fails on one
// that does not say, in a "waits:" comment on its line or just above, which
// of the two it does or why it is no such wait.
#pragma once

namespace zq {

// The calling thread is the interpreter's (the one the watcher may replace).
void markInterpreterThread();

// Parks the interpreter's thread for the scope of a wait; nested parks are
// one park. A thread taken meanwhile never leaves the scope.
class ParkedWait {
public:
    ParkedWait();
    ~ParkedWait();
    ParkedWait(const ParkedWait&) = delete;
    ParkedWait& operator=(const ParkedWait&) = delete;

private:
    bool active_;
};

// The wait calls back into the interpreter (the terminal delivering a
// request, polling the debugger): the thread is unparked for the scope of
// the call, or stops for good if it was taken.
class BackFromWait {
public:
    BackFromWait();
    ~BackFromWait();
    BackFromWait(const BackFromWait&) = delete;
    BackFromWait& operator=(const BackFromWait&) = delete;

private:
    int parks_;
};

// Where the files a keyed change works on lie.
enum class ChangeSide {
    // This process's own (also the terminal's, where the terminal runs on
    // the interpreter's thread).
    THIS_MACHINE,
    // The terminal's machine, reached over the link.
    TERMINAL,
};

// The interpreter's thread is changing held data: changingHeldData() is
// true, and no park in the scope counts unless every change under way is
// on the terminal's machine.
class HeldDataChange {
public:
    explicit HeldDataChange(ChangeSide side = ChangeSide::THIS_MACHINE);
    ~HeldDataChange();
    HeldDataChange(const HeldDataChange&) = delete;
    HeldDataChange& operator=(const HeldDataChange&) = delete;

private:
    bool local_;
};
bool changingHeldData();

// The interpreter's thread begins to end the process: from now on the
// watcher takes it at no park. False when the watcher took it first (only
// a thread on its way back from a park can find that).
bool noteThreadEnding();

// For the watcher: takes the thread if it is parked now. True: the thread
// will never run again, the caller may write out and must end the process.
bool takeParkedThread();

// For the watcher: the thread has begun to end the process itself.
bool threadEnding();

} // namespace zq
