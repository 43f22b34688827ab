// The application of zqcombined. The toolkit's own entry creates it through
// the factory below, runs OnInit (the terminal's application set-up), and
// then calls MainLoop, which here is the interpreter's whole run on the GUI
// thread: start-up, command mode, programs and end. GUI events are handled
// while the interpreter waits or while the terminal handles a request.
#pragma once

#include "zqs/windows/initwx.h"

namespace zq::combined {

class CombinedApp : public zqApp {
public:
    CombinedApp();
    // Registers every image handler, makes the event loop the toolkit's
    // active one, runs the interpreter's entry with the application's
    // arguments and returns its exit code.
    int MainLoop() override;
};

// The factory the toolkit calls: the build check, then the application,
// without an event loop (MainLoop makes it).
wxAppConsole* createCombinedApplication();

// The program: installs the linked-in terminal, the web handler and the
// hook report of the one registry, then hands the arguments to the toolkit's entry.
int combinedMain(int argc, char** argv);

} // namespace zq::combined
