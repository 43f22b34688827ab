#include "zqs/combined/combinedapp.h"

#include "zqs/combined/linkedterminal.h"
#include "zqs/combined/webhandler.h"
#include "zqs/server/entry.h"
#include "zqs/shared/hookregistry.h"

#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zq::combined {

CombinedApp::CombinedApp() : zqApp(NoEventLoop{}) {}

namespace {

bool g_mainLoopRan = false;

// The toolkit's entry ends before the main loop when it cannot reach a
// window system: say so as the stand-alone terminal does.
int reportNoWindowSystem()
{
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "The terminal could not start its window system (no display). %s%s\n",
                 display && *display ? "DISPLAY is " : "DISPLAY is not set", display && *display ? display : "");
    return 255;
}

} // namespace

int CombinedApp::MainLoop()
{
    g_mainLoopRan = true;
    wxInitAllImageHandlers();
    auto* loop = new (std::nothrow) zqEventLoop;
    m_mainLoop = loop;
    wxEventLoopBase::SetActive(loop);

    // The toolkit keeps the arguments as wide texts; the interpreter reads bytes.
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i)
        texts.push_back(argv[i].utf8_string());
    std::vector<char*> vector;
    for (std::string& text : texts)
        vector.push_back(text.data());
    vector.push_back(nullptr);
    const int code = server::processEntry(static_cast<int>(texts.size()), vector.data());

    if (wxEventLoopBase::GetActive() == loop)
        wxEventLoopBase::SetActive(nullptr);
    m_mainLoop = nullptr;
    delete loop;
    return code;
}

wxAppConsole* createCombinedApplication()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "zqcombined");
    return new (std::nothrow) CombinedApp;
}

// The toolkit's registration of the application factory, made at static
// initialisation as for any program the toolkit starts.
wxAppInitializer g_registration(createCombinedApplication);

int combinedMain(int argc, char** argv)
{
    // The one registry holds both groups; the interpreter's start-up ends
    // last, so its report is the program's.
    setCombinedHookProgram("zqcombined", "zqserver");
    installLinkedTerminal();
    installCombinedWebHandler();
    const int code = wxEntry(argc, argv);
    return g_mainLoopRan ? code : reportNoWindowSystem();
}

} // namespace zq::combined
