/*
 * Takes the process from its raw arguments to the main loop. processEntry sets the hook program,
 * installs the handlers and fills the shared process paths before it copies the arguments and
 * calls zqEntryPoint, which logs them in masked form and runs the loop through runUnderGuards. The
 * loop's result comes back in a LoopCall, because a guarded body takes one untyped pointer and
 * returns nothing.
 */
#include "zqs/server/entry.h"

#include "zqs/platform/crash.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/cmdline.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/startup.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/paths.h"

#include <string>
#include <vector>

namespace zq::server {
namespace {

constexpr std::size_t MAX_ARGUMENT_LENGTH = 999;

struct LoopCall {
    int argc;
    char** argv;
    int result;
};

void runLoop(void* arg)
{
    auto* call = static_cast<LoopCall*>(arg);
    call->result = zqMainLoop(call->argc, call->argv);
}

void recordProcessPaths()
{
    ProcessPaths& paths = processPaths();
    paths.workingDirectory = platform::currentWorkingDirectory();
    paths.exePath = platform::executablePath();
    paths.exeDirectory = paths.exePath.empty() ? std::string() : platform::directoryOf(paths.exePath);
}

} // namespace

int zqEntryPoint(int argc, char** argv)
{
    logMessage(6, "zqEntryPoint entered with %i parameters", argc);
    const std::vector<std::string> shown = maskedArguments(argc, argv);
    for (int i = 0; i < argc; ++i)
        logMessage(8, "parameter[%i] = %s", i, shown[static_cast<std::size_t>(i)].c_str());

    LoopCall call{argc, argv, 0};
    if (runUnderGuards(runLoop, &call))
        return 0;
    return call.result;
}

bool runUnderGuards(void (*body)(void* arg), void* arg)
{
    // A normal return leaves at once; a signal handed back and a thrown exception both fall
    // through to the one report below.
    try {
        if (!platform::runGuarded(body, arg))
            return false;
    } catch (...) {
    }
    fatalError("Unexpected Exception", 99, false);
    return true;
}

int processEntry(int argc, char** argv)
{
    setHookProgram(HOOKS_IN_INTERPRETER);
    installInterpreterHandlers();
    recordProcessPaths();

    // Own copies, each cut to the conversion buffer's size, plus a spare slot.
    // The bytes stay as the shell gave them; the C locale is left alone so
    // that number formatting never depends on the user's environment.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.size() > MAX_ARGUMENT_LENGTH)
            arg.resize(MAX_ARGUMENT_LENGTH);
        args.push_back(std::move(arg));
    }
    // Pointers are taken only once args is complete, since growing it could move the strings and
    // leave earlier pointers dangling.
    std::vector<char*> vector;
    for (auto& arg : args)
        vector.push_back(arg.data());
    vector.push_back(nullptr);

    return zqEntryPoint(argc, vector.data());
}

} // namespace zq::server
