// The one worker thread on which the terminal calls into outside libraries
// (functions of shared libraries a program names, the screen-description
// library's notifications). Outside code may block for as long as it likes:
// the GUI thread keeps serving window events and the connection meanwhile,
// so the terminal repaints and stays connected.
//
// One job at a time: the GUI thread hands a job over through a semaphore of
// count 0 and maximum 1 and a busy flag, and does not return before the
// worker has cleared the flag. The thread starts with the first job and
// lives as long as the process; it never touches the GUI or the connection.
#pragma once

namespace zq::client {

// Work for the worker thread. run() executes on the worker; it must not
// reach the toolkit, the log or the interpreter.
class CallWorkerJob {
public:
    virtual ~CallWorkerJob() = default;
    virtual int run() = 0;
};

// Runs the job on the worker while this (GUI) thread serves events in
// short slices; returns the job's result. 9000 when the worker thread
// cannot be started, 327 when a job is already running (an event handler
// served during a call asked for another call).
int runOnCallWorker(CallWorkerJob& job);

// For the shutdown: when the worker exists, runs the job there and sleeps
// in 10-millisecond steps until it is done, serving nothing meanwhile.
// Without a worker the job is not run (nothing was ever loaded by one).
// Returns the job's result, or 0 when it did not run.
int finishOnCallWorker(CallWorkerJob& job);

// Whether a job is running now.
bool callWorkerBusy();
// Whether the thread has been started.
bool callWorkerStarted();

} // namespace zq::client
