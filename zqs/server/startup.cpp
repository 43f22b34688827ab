#include "zqs/server/debuglink.h"
#include "zqs/server/startup.h"
#include "zqs/server/breakdisplay.h"
#include "zqs/server/trace.h"
#include "zqs/server/helpviewer.h"
#include "zqs/server/statuscmd.h"
#include "zqs/spool/printchannel.h"

#include "zqs/exec/exec.h"
#include "zqs/runtime/interp.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/session.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/subst.h"
#include "zqs/files/channels.h"
#include "zqs/files/channels_window.h"
#include "zqs/files/open.h"
#include "zqs/files/filerequests.h"
#include "zqs/keyed/keyedio.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/drives.h"
#include "zqs/files/handles.h"
#include "zqs/files/oscmd.h"
#include "zqs/files/zarovaro.h"
#include "zqs/shared/msgbox.h"
#include "zqs/platform/process.h"
#include "zqs/link/clientlib.h"
#include "zqs/server/cmdline.h"
#include "zqs/server/config_directives.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/configreader.h"
#include "zqs/server/deviceroutes.h"
#include "zqs/server/endrun.h"
#include "zqs/server/libcmds.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/pending.h"
#include "zqs/server/utilities.h"
#include "zqs/services/databaseservices.h"
#include "zqs/server/proccmds.h"
#include "zqs/link/cslink.h"
#include "zqs/services/httpservices.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/utils.h"
#include "zqs/link/handshake.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/files/oscmd.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/shared/dates.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>

namespace zq {
namespace {

constexpr int MAX_WSID = 999;
constexpr std::size_t MAX_QUALIFIED_PATH = 512;
constexpr std::size_t MAX_STARTUP_PATH = 2000;
constexpr std::int32_t KEYBOARD_KIND_DRAIN = 6;
constexpr int INITIAL_PROGRAM_LINES = 1500;
constexpr int INITIAL_PROGRAM_DICTIONARY = 200;

SessionState& state() { return sessionState(); }

// A handle the listener did not really hand over counts as none.
bool isOpenSocket(int handle)
{
    if (handle <= 0 || fcntl(handle, F_GETFD) < 0)
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// Our listener hands the encrypted database password over in the child's
// environment rather than in the argument text that anyone may list.
void takeListenerPasswordFromEnvironment(std::string& password)
{
    const char* hex = std::getenv(LISTENER_PASSWORD_VARIABLE);
    if (!hex)
        return;
    ClientServerArgument parsed;
    parseClientServerArgument((std::string("CLIENT_SERVER:1:0:") + hex).c_str(), parsed);
    if (parsed.hasPassword && !parsed.password.empty())
        password.assign(parsed.password.begin(), parsed.password.end());
    ::unsetenv(LISTENER_PASSWORD_VARIABLE);
}

void startClientServer(const char* argument)
{
    ClientServerArgument parsed;
    parseClientServerArgument(argument, parsed);
    if (!isOpenSocket(parsed.socketHandle)) {
        platform::showErrorBox(platform::MESSAGE_BOX_TITLE,
                               "ZQServer cannot be started directly. \n To run ZQ in client-sever mode, "
                               "install and start ZQListener.");
        exitImmediately(-1);
    }
    SessionState& s = state();
    s.socket = parsed.socketHandle;
    s.port = parsed.listenerPort;
    if (parsed.hasPassword)
        s.dbPassword.assign(parsed.password.begin(), parsed.password.end());
    takeListenerPasswordFromEnvironment(s.dbPassword);
    logMessage(6, "Entering SSL mode.");
    std::string error;
    if (server::startClientServerLink(s.socket, s.port, processPaths().exeDirectory, error) != 0) {
        logMessage(0, "%s", error.c_str());
        fatalError(error.c_str(), -1, false);
    }
}

// GETFIELDSCONFIG_CALL: the terminal's current settings. Its loss must not
// end start-up.
void requestFieldsConfig()
{
    FatalSuppressGuard quiet(1);
    server::CallFunctionRemote(GETFIELDSCONFIG_CALL);
    server::ReceiveFunctionRemote(GETFIELDSCONFIG_RET, {server::outRecord(&server::fieldsConfig())});
}

void logHeaderContext(LogContext& context)
{
    const SessionState& s = state();
    context.loginName = server::fieldsConfig().loginName;
    if (s.wsid > 0) {
        context.wsid = s.wsid;
        context.session = s.session;
    }
    if (t.curpcb != nullptr && exec.lineNumber > 0) {
        context.line = exec.lineNumber;
        context.programName = t.curpcb->progname;
    }
}

// The start-up window: who we are, how many stations share the data, and a
// wait the user may end the session from. The wait flag stays clear: the
// terminal holds the window for its own reasons (configuration messages,
// the day's first start), so that an ordinary start reaches READY at once.
void runSplash()
{
    SessionState& s = state();
    int stations = countNetworkStations();
    char text[120];
    std::snprintf(text, sizeof text, "Workstation ID: %s   Stations on the network: %d",
                  server::formatWsid(s.wsid).c_str(), stations);
    server::CallFunctionRemote(CONFIG_PREFIX_ASYNC, {remoteText(text)});
    server::sendFieldsConfig();
    server::CallFunctionRemote(CONFIGWAIT_CALL, {remoteInt(0)});
    std::int32_t answer = 0;
    if (server::ReceiveFunctionRemote(CONFIGWAIT_RET, {server::outInt(&answer)}) != 0)
        fatalExit(-1);
    if (answer != 0)
        exitNormally(0);
    requestFieldsConfig();
}

void checkPlatform()
{
    int id = state().platformId;
    if (id == 0) {
        fatalError("WIN 32s is not supported for versions 3.9 and above.", 99, false);
        return;
    }
    ZQ_ASSERT(id == 0 || id == 1 || id == 2);
}

} // namespace

const unsigned char* sortCollatingTable() { return t.collatingTable; }

void buildSortCollatingTable()
{
    unsigned char* table = t.collatingTable;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 10; ++i) {
        table[0x30 + i] = static_cast<unsigned char>(0xB0 + i);
        table[0xB0 + i] = static_cast<unsigned char>(0x30 + i);
    }
}

const char* requestedWsidSource(int sessions, int sessionWsid, int configuredWsid, int& wsid, int& increment)
{
    const CommandLineState& cmd = commandLineState();
    int cmdIncrement = cmd.increment < 0 ? 0 : cmd.increment;
    if (sessions > 0) {
        wsid = sessionWsid;
        increment = 0;
        return "multiple sessions";
    }
    if (cmd.requestedWsid > 0) {
        wsid = cmd.requestedWsid;
        increment = cmdIncrement;
        return "command line";
    }
    if (configuredWsid > 0) {
        wsid = configuredWsid;
        increment = cmdIncrement;
        return "zqconfig.sys";
    }
    wsid = 1;
    increment = 1;
    return "default values";
}

void setUpWorkPaths()
{
    SessionState& s = state();
    if (s.workPathConfigured) {
        char buffer[MAX_QUALIFIED_PATH];
        if (qualifyFileName(s.workPath.c_str(), buffer, sizeof buffer) != 0 || buffer[0] == '\0') {
            fatalError("Work file path could not be determined.", 99, false);
            return;
        }
        std::string qualified = buffer;
        if (qualified.back() != '\\') {
            if (qualified.size() + 1 >= MAX_QUALIFIED_PATH) {
                fatalError("Work file path could not be determined.", 99, false);
                return;
            }
            qualified += '\\';
        }
        s.workPath = qualified;
    } else {
        s.workPath = s.startupPath;
    }
    if (s.zarovaroPath.empty())
        s.zarovaroPath = ":" + s.paths.exeDirectory;
}

int assignSessionWsid(std::string& message)
{
    SessionState& s = state();
    std::int32_t sessions = 0, sessionWsid = 0, flag = 0;
    if (!configSettings().sessionsOff) {
        server::CallFunctionRemote(SESSIONID_CALL);
        if (server::ReceiveFunctionRemote(SESSIONID_RET, {server::outInt(&sessions), server::outInt(&sessionWsid),
                                                          server::outInt(&flag)}) != 0)
            sessions = sessionWsid = flag = 0;
    }
    s.sessionsFromTerminal = sessions;
    int wsid = 0, increment = 0;
    const char* source = requestedWsidSource(sessions, sessionWsid, configSettings().requestedWsid, wsid, increment);
    logMessage(6, "Requesting WSID %d with increment %d from %s.", wsid, increment, source);
    int assigned = 0;
    int session = 0;
    int error = assignStartupWsid(s.zarovaroPath, server::fieldsConfig().loginName, configSettings().sessionsOff,
                                  wsid, increment, sessions, flag, assigned, session, message);
    if (error != 0)
        return error;
    s.wsid = assigned;
    s.session = session > 0 ? session : 1;
    server::fieldsConfig().wsid = assigned;
    server::fieldsConfig().sessionNumber = s.session;
    return 0;
}

// The console's window block for requests on the console: channel 0 of the
// current file chain, taken afresh for every request.
static WindowBlock* consoleWindowBlock()
{
    static WindowBlock block;
    const ufcb* console = currentFileChain().head;
    if (console == nullptr)
        return nullptr;
    block = windowBlockOf(*console);
    return &block;
}

void setUpSession()
{
    SessionState& s = state();
    enterWsidLoginName(server::fieldsConfig().loginName);

    const ConfigSettings& config = configSettings();
    if (initInterpreterStacks(config.rpnStackEntries, config.workStackBytes, config.flowStackEntries,
                              config.forStackEntries) != 0) {
        fatalError("NOCORE", 99, false);
        return;
    }
    registerBuiltinFunctions();
    installIoStatements();
    installEndOfRun();
    installLibraryCommands();
    installTrace();
    installBreakDisplay();
    installDebugLink();
    // Between lines the run looks for the attention key and function keys.
    exec.hooks.pollKey = pollTerminalForKey;
    exec.hooks.pollQuiet = terminalPollQuiet;
    server::StubHooks stubs = server::stubHooks();
    stubs.consoleWindow = consoleWindowBlock;
    stubs.programLoaded = [] { return t.curpcb != nullptr; };
    stubs.messagesToLogFile = [] { return logFileName()[0] != '\0'; };
    stubs.pendingKey = [] { return static_cast<std::int32_t>(exec.pendingKey); };
    stubs.ignoresAttention = programIgnoresAttention;
    server::setStubHooks(stubs);
    installProcedureInput();
    installCommandModeHooks();
    installStatusHooks();
    installHelpViewer();
    // The default date picture ("Y/M/D") and currency character ("$") are the
    // initial values of the date and number settings.

    PCB* initial = nullptr;
    if (createProgramControlBlock(INITIAL_PROGRAM_LINES, INITIAL_PROGRAM_DICTIONARY, versionText().c_str(), &initial) !=
        0) {
        fatalError("NOCORE", 99, false);
        return;
    }
    initial->ownFileChain = nullptr;  // uses the console's screen set
    makeCurrentProgram(initial);

    pending::applyOpenDefaults();
    pending::sendConsoleScreenOperation(112, 0, 1.0f);

    std::string session = server::formatWsidSession(s.wsid, s.session);
    SubstitutionTable& table = substitutionTable();
    setSubstitution(table, "[SESSION]", session.c_str());
    setSubstitution(table, "[WSID]", config.wsidIsSession ? session.c_str() : server::formatWsid(s.wsid).c_str());
    if (findSubstitution("[SPOOLPATH]")[0] == '\0') {
        setSubstitution(table, "[SPOOLPATH]", (s.startupPath + "spool").c_str());
        configSettings().spoolPathIsDefault = true;
    }

    const std::string& version = versionText();
    const StatusLineRecord& line = statusLineRecord();
    updateStatusLineField(SL_VERSION, line.attributes[SL_VERSION], version.substr(std::strlen("Release ")).c_str());
    updateStatusLineField(SL_MESSAGE, line.attributes[SL_MESSAGE], version.c_str());
    setStatusLineAttributes(server::fieldsConfig().letterAttributes[FieldsConfig::LETTER_STATUS]);
}

// Channel 0: the console window of the main file chain, announced to the
// terminal as the first screen chain. The GUI mode flags the terminal offers
// are kept for the GUI directive.
static void createConsoleChannel()
{
    FileChain& chain = mainFileChain();
    ufcb& console = *chain.head;
    console.uftype = FILETYPE_WINDOW_DISPLAY;
    console.ufaccess = ACCESS_OUTIN;
    console.ufreclen = 80;
    console.ufrows = 24;
    console.ufcols = 80;
    {
        FatalSuppressGuard suppress(1);
        server::CallFunctionRemote(INIT_CONFIG_GUI_CALL);
        std::int32_t flags = 0;
        // What the terminal offers; the console starts in text mode until
        // GUI ON (its answer sets the mode bit too).
        if (server::ReceiveFunctionRemote(INIT_CONFIG_GUI_RET, {server::outInt(&flags)}) == 0)
            configSettings().guiFlags = flags & ~ConfigSettings::GUI_MODE_ON;
    }
    server::CallFunctionRemote(SCREEN_CHAIN_ASYNC, {remoteInt(chain.identifier)});
}

// Connects the units that answer the terminal's own requests (file data,
// print screen) and route files and windows through the terminal link.
static void installTerminalServices()
{
    server::RemoteRequestHooks hooks = server::remoteRequestHooks();
    server::addStubRequestHooks(hooks);
    addFileDataRequestHooks(hooks);
    hooks.programRunning = [] { return mainState == MAIN_STATE_RUN; };
    hooks.currentLine = [] { return exec.lineNumber; };
    hooks.loginName = [] { return static_cast<const char*>(server::fieldsConfig().loginName); };
    hooks.programPosition = [](const char** name, int* line, int* clause) {
        *name = t.curpcb != nullptr ? t.curpcb->progname : "";
        *line = exec.lineNumber;
        *clause = exec.clauseNumber;
    };
    // Closing the terminal while a program runs only sounds the alert.
    hooks.closeWhileRunning = [] { consoleScreenRequest(SCREEN_OP_ALERT, -1, 0); };
    // The command-shell key of a terminal in this process: it shares this
    // machine, so the shell starts here. A terminal over the network starts
    // its own and never asks a server to run its command.
    hooks.runShellCommand = [](const char* command, int flags) {
        if (!clientServerMode())
            runShellCommand(command, flags);
    };
    hooks.currentDays = [] { return currentDays(builtinDateSettings()); };
    server::setRemoteRequestHooks(hooks);
    // Commands for the terminal's machine go to a terminal over the network.
    ShellHooks shell;
    shell.clientServer = clientServerMode;
    setShellHooks(shell);
    // The device routes first: the file services add to that table.
    installDeviceRoutes();
    installInterpreterFileServices();
    installChannelTerminalRequests();
    installKeyedFiles();
    installUtilityServices();
    installShellServices();
    // A failed OPEN names its file in the message field.
    setOpenStatusLineHook([](const char* text) { updateStatusLineField(SL_MESSAGE, t.defaultAttributes, text); });
    installPrintScreenRequests();
    installSpoolServices();
    installDatabaseServices();
    installHttpServices();
}

void runStartup(int argc, char** argv)
{
    SessionState& s = state();
    setLogContextHook(logHeaderContext);
    // File names take the SUBSTITUTE table's texts ("[WSID]" and the like).
    setNameSubstitution(applySubstitutions);
    logMessage(6, "Entering startup.");
    ZQ_ASSERT(platform::startSockets());

    if (argc >= 2 && isClientServerArgument(argv[argc - 1])) {
        s.clientServer = true;
        --argc;
        startClientServer(argv[argc]);
    } else {
        server::startInProcessClient();
    }

    installTerminalServices();
    server::checkClientVersion();
    server::CallFunctionRemote(TERM_INIT_ASYNC);
    createConsoleChannel();
    configSettings().lockingScheme = 2;
    checkPlatform();

    logMessage(6, "Processing command line.");
    std::string configFile;
    processCommandLine(argc, argv, commandLineState(), configFile);

    logMessage(6, "Initializing screen.");
    pending::sendConsoleScreenOperation(1280, 0, 0.0f);
    server::waitKeyboardSkipRefresh(KEYBOARD_KIND_DRAIN, KEYBOARD_NO_WAIT);
    requestFieldsConfig();
    const std::string& login = commandLineState().loginName;
    if (!login.empty())
        std::snprintf(server::fieldsConfig().loginName, sizeof server::fieldsConfig().loginName, "%s",
                      login.c_str());
    resetFieldsConfigDefaults(server::fieldsConfig());
    // The terminal's copy names its own display mode; ours follows GUI mode.
    config::followGuiMode();
    // Until the configuration names one, the session's default attribute is
    // the terminal's own (the status line's fields are drawn with it).
    t.defaultAttributes = server::fieldsConfig().letterAttributes[FieldsConfig::LETTER_NORMAL];
    sendStatusLine();

    logMessage(6, "Processing config file.");
    {
        ConfigWorkRecord work{};
        readConfigFile(configFile.c_str(), &work);
    }
    logMessage(6, "Config file has been processed.");
    server::sendFieldsConfig();

    char qualified[MAX_QUALIFIED_PATH];
    if (qualifyFileName("QQQ", qualified, sizeof qualified) != 0) {
        fatalError("Startup path could not be determined.", 99, false);
    } else {
        std::string path = qualified;
        path.resize(path.size() >= 3 ? path.size() - 3 : 0);
        ZQ_ASSERT(path.size() < MAX_STARTUP_PATH);
        s.startupPath = path;
        s.helpStartupPath = path;
    }

    setUpWorkPaths();
    buildSortCollatingTable();

    logMessage(6, "Assigning WSID.");
    std::string message;
    if (assignSessionWsid(message) != 0)
        fatalError(message.c_str(), 99, false);
    if (s.wsid < 1 || s.wsid > MAX_WSID) {
        char text[80];
        std::snprintf(text, sizeof text, "Workstation ID %d is invalid--must be 1-999.", s.wsid);
        fatalError(text, 99, false);
    }
    logMessage(6, "WSID has been assigned.");

    runSplash();
    logMessage(6, "Splash info set.");

    ZQ_ASSERT(s.wsid >= 0);
    setUpSession();

    logMessage(6, "Startup processing has finished.");
    FatalSuppressGuard quiet(1);
    server::CallFunctionRemote(GET_CLIENT_PLATFORM_CALL);
    server::ReceiveFunctionRemote(GET_CLIENT_PLATFORM_RET);
    // Every hook table is filled by now (the hook check reads this).
    writeHookReportIfAsked("zqserver");
}

void freeStartupState()
{
    SessionState& s = state();
    commandLineState() = CommandLineState();
    s.startupPath.clear();
    s.helpStartupPath.clear();
    s.workPath.clear();
    s.zarovaroPath.clear();
    s.dbPassword.clear();
}

} // namespace zq
