/*
 * Gathers the system calls and text handling that the rest of the terminal library leans on.
 * Failures come back as language error codes, null pointers or -1, and some are also shown through
 * showFatalMessageBox or sent through logEvent. Thread starts pass through a small heap record
 * that changes owner once the thread exists. The application name and the log guard are state
 * shared by the whole process, while most other functions work on buffers of the caller.
 */
#include "zqs/client/clientutils.h"

#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/utsname.h>

namespace zq::client {
namespace {

// The 11644473600 seconds between 1601 and 1970, counted in steps of 100 ns.
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;

// Set while a line is being sent, so that logging from within sendLogEvent returns at once instead
// of recursing.
bool g_logReentry = false;

constexpr std::size_t MAX_APPLICATION_NAME = 100;
std::string g_applicationName;

// PRETTY_NAME of /etc/os-release, else the kernel's name.
std::string osProductName(const utsname& u)
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match at the start of the line and nowhere else;
        // 12 is the length of the prefix.
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one. Quotes are stripped when both ends match.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return u.sysname;
}

void copyText(char* out, std::size_t size, const std::string& text)
{
    std::snprintf(out, size, "%s", text.c_str());
}

} // namespace

const char* getBuildConfiguration()
{
    return BUILD_CONFIGURATION;
}

const char* getBuildPlatform()
{
    return BUILD_PLATFORM;
}

int getListenerVersionNumber()
{
    // "2.3" gives 2 and then 2 * 10 + 3 = 23, as the dot is skipped. The parts are not padded, so
    // "2.10" would give 210.
    int value = 0;
    for (const char* p = LISTENER_VERSION_TEXT; *p; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p)))
            value = value * 10 + (*p - '0');
    return value;
}

// When uname fails the texts stay empty, and the caller gets them without an error code.
ClientOsDescription describeOperatingSystem()
{
    ClientOsDescription d;
    utsname u{};
    if (::uname(&u) != 0) {
        logEvent(2, "Failed to get system version information syserr= %i", errno);
        return d;
    }
    copyText(d.productName, sizeof d.productName, osProductName(u));
    // Release "5.15.0-91" gives "5.15". A part that cannot be read stays 0.
    int major = 0, minor = 0;
    std::sscanf(u.release, "%d.%d", &major, &minor);
    std::snprintf(d.version, sizeof d.version, "%d.%d", major, minor);
    copyText(d.wordSize, sizeof d.wordSize, sizeof(void*) == 8 ? "64" : "32");
    return d;
}

int sendClientPlatformReply()
{
    const ClientOsDescription os = describeOperatingSystem();
    const HostBinding& h = host();
    // The receiver gets the texts by position, so their order matters. The last one is null when
    // the host has no identification.
    return CallFunctionRemote(GET_CLIENT_PLATFORM_RET,
                              {remoteText(CLIENT_IDENTIFICATION), remoteText(os.productName),
                               remoteText(os.version), remoteText(os.wordSize), remoteText(BUILD_CONFIGURATION),
                               remoteText(CLIENT_WORD_SIZE), remoteText(CLIENT_BUILD_DATE),
                               remoteText(h.hasIdentification ? h.identification.c_str() : nullptr)});
}

void* loadLibraryReporting(const char* fileName, bool report)
{
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load rather than
    // a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
    // afterwards.
    void* module = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!module && report) {
        char text[1200];
        std::snprintf(text, sizeof text, "LoadLibrary %s failed with syserr code %i", fileName ? fileName : "",
                      errno);
        showFatalMessageBox(text);
        logEvent(2, "%s (%s)", text, ::dlerror());
    }
    return module;
}

void* getProcAddressReporting(void* module, const char* symbol, bool report)
{
    // A null module must not reach dlsym, which could take it as a request to search the default
    // scope.
    void* address = module ? ::dlsym(module, symbol) : nullptr;
    if (!address && report) {
        char text[600];
        std::snprintf(text, sizeof text, "Dll symbol error %s\n", symbol ? symbol : "");
        showFatalMessageBox(text);
    }
    return address;
}

void showFatalMessageBox(const char* text)
{
    // Without a user or a running toolkit a dialog cannot be answered or shown, so the text goes
    // to standard error.
    if (host().unattended || !wxTheApp) {
        std::fprintf(stderr, "Veltrane!: %s\n", text);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), "Veltrane!", wxOK | wxICON_ERROR);
}

void appendPathSeparator(char* path)
{
    const std::size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/')
        return;
    // A path of 510 characters still gets its slash and fills the buffer with the terminator; one
    // of 511 stays as it is. An empty path becomes "/".
    if (n + 1 > 511)
        return;
    path[n] = '/';
    path[n + 1] = '\0';
}

int getLocalAppDataFolder(char* destination, int capacity)
{
    std::string folder;
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME. The folder is neither created nor
    // checked for existence.
    if (data && *data == '/') {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return ERR_BAD_ENV_NAME;
        folder = std::string(home) + "/.local/share";
    }
    folder += "/RQT/";
    // The 1 is for the terminator. On either error the destination has not been written.
    if (static_cast<int>(folder.size()) + 1 > capacity)
        return ERR_FILE_NAME_TOO_LONG;
    std::memcpy(destination, folder.c_str(), folder.size() + 1);
    return 0;
}

int appendToLocalAppDataFolder(const char* name, char* destination, int capacity)
{
    const int error = getLocalAppDataFolder(destination, capacity);
    if (error)
        return error;
    const std::size_t have = std::strlen(destination);
    const std::size_t add = std::strlen(name);
    // Equality is refused because the terminator needs a byte: 20 + 5 characters need a capacity
    // of 26. After this error the destination still holds the folder alone.
    if (static_cast<int>(have + add) >= capacity)
        return ERR_FILE_NAME_TOO_LONG;
    std::memcpy(destination + have, name, add + 1);
    return 0;
}

namespace {

// pthread_create passes a single pointer, so the routine and its parameter travel together in this
// record.
struct ThreadStart {
    void (*routine)(void*);
    void* parameter;
};

void* threadMain(void* p)
{
    // The new thread owns the record. It copies and frees it before the call, because a routine
    // such as the call worker's loop may never return.
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.routine(start.parameter);
    return nullptr;
}

} // namespace

int startThread(void (*routine)(void*), void* parameter)
{
    auto* start = new (std::nothrow) ThreadStart{routine, parameter};
    pthread_t thread;
    pthread_attr_t attr;
    // A null record skips the attribute set-up, and deleting null is harmless, so both failures
    // share this exit.
    if (!start || pthread_attr_init(&attr) != 0) {
        delete start;
        setLanguageError(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Nobody joins the thread; detached, it gives its resources back when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took the record over, so it is still owned here.
        delete start;
        setLanguageError(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

zqSemaphore::zqSemaphore()
{
    // The count starts at 0, so a wait blocks until the first release. The semaphore is private to
    // this process.
    m_ok = ::sem_init(&m_semaphore, 0, 0) == 0;
    if (!m_ok)
        assertionFailed("m_semaphore", "zqthreads", __LINE__);
}

zqSemaphore::~zqSemaphore()
{
    if (m_ok)
        ::sem_destroy(&m_semaphore);
}

void zqSemaphore::release()
{
    int value = 0;
    // Maximum count 1: a second release before the wait changes nothing.
    if (m_ok && ::sem_getvalue(&m_semaphore, &value) == 0 && value < 1)
        ::sem_post(&m_semaphore);
}

// Without a working semaphore this returns at once, so a caller should check its own flag after
// waking, as the call worker does with busy.
void zqSemaphore::wait()
{
    if (!m_ok)
        return;
    // A signal can interrupt the wait without a release, so it is resumed.
    while (::sem_wait(&m_semaphore) != 0 && errno == EINTR) {
    }
}

void logEvent(int level, const char* format, ...)
{
    if (g_logReentry)
        return;
    // Sending may overwrite the last-error slot, so the caller's value is put back at the end.
    const std::uint32_t savedError = lastErrorSlot();
    g_logReentry = true;
    char text[CLIENT_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sendLogEvent(level, text);
    g_logReentry = false;
    setLastErrorSlot(savedError);
}

double fileTimeToSeconds(std::uint64_t fileTime)
{
    // The difference is taken as signed, so times before 1970 come out negative.
    // 116444736010000000 gives 1.0.
    return static_cast<double>(static_cast<std::int64_t>(fileTime - FILETIME_UNIX_EPOCH)) / 10000000.0;
}

std::uint64_t secondsToFileTime(double seconds)
{
    // Adding as signed numbers lets negative seconds work. 1.5 adds 15000000 steps; fractions
    // below 100 ns are dropped.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds * 10000000.0) +
                                      static_cast<std::int64_t>(FILETIME_UNIX_EPOCH));
}

void trimTrailingBlanks(char* text)
{
    std::size_t n = std::strlen(text);
    // As a signed char, a byte of 128 or more would be negative and be trimmed as a blank.
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32)
        text[--n] = '\0';
}

int lowerCaseText(char* text)
{
    int n = 0;
    // The cast matters because tolower is undefined for negative values other than EOF.
    for (; text[n]; ++n)
        text[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    return n;
}

int upperCaseText(char* text)
{
    int n = 0;
    for (; text[n]; ++n)
        text[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
    return n;
}

int formatText(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A result of size or more means the text was cut.
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int formatNumberToBuffer(double number, std::uint8_t* destination, int capacity, const NumberSettings& settings)
{
    char text[32];
    int n = formatTrimmedNumber(number, text, settings);
    if (n < 0)
        return 2;
    // Checked before the first write, so a text that is too long leaves the destination untouched.
    if (n > capacity)
        return 58;
    std::uint32_t length = static_cast<std::uint32_t>(n);
    // Copied bytewise, as the destination need not be aligned for a 32-bit word. A text of 3
    // characters takes 4 + 3 bytes, without a terminator.
    std::memcpy(destination, &length, sizeof length);
    std::memcpy(destination + sizeof length, text, static_cast<std::size_t>(n));
    return 0;
}

int setApplicationName(const char* text)
{
    // Null counts as an empty name, which brings the default title back.
    const std::string name = text ? text : "";
    if (name.size() > MAX_APPLICATION_NAME)
        return ERR_FILE_NAME_TOO_LONG;
    g_applicationName = name;
    return 0;
}

std::string getApplicationTitle() { return g_applicationName.empty() ? APPLICATION_TITLE : g_applicationName; }

void resetApplicationName() { g_applicationName.clear(); }

} // namespace zq::client
