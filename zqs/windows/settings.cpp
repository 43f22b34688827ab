/*
 * Keeps a user's client settings and table of running sessions in one configuration file that
 * several terminal processes share. The exchange functions convert values to and from text and
 * reach the file through SettingsAccess, either directly or by way of exchangeConfigValue. The
 * outermost SettingsAccess re-reads the file into the shared in-memory copy, nested ones work on
 * that same copy, and the file is replaced when the outermost one ends with the lock held. A
 * function that makes several exchanges therefore opens its own access first, which turns them
 * into one read and one write. The copy, nesting depth and lock descriptor are file-level
 * variables without a mutex, so calls must stay on one thread.
 */
#include "zqs/windows/settings.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"

#include <wx/fileconf.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

std::unique_ptr<wxFileConfig> g_config;
std::string g_configPath;

// A relative or empty XDG_CONFIG_HOME is ignored, since it would make the folder depend on the
// current directory. With it unset and HOME=/home/u the result is /home/u/.config/RQT; without
// HOME the path starts at the current directory.
std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/RQT";
}

// Creates every missing folder of path with mode 0700.
void makeFolders(const std::string& path)
{
    // Starting at 1 skips the root slash. For "/home/u/.config" the loop tries "/home", "/home/u"
    // and then the full path, and a folder that already exists counts as success.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

// Writes the whole file through a private temporary and renames it into
// place, so a crash never leaves half a file and the session id stays 0600.
void flushConfig()
{
    if (!g_config)
        return;
    const std::string temp = g_configPath + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    // The calls are ordered so that Close runs even after a failed Save, and its own result counts
    // too, because buffered data can still fail to reach the disk at that point. Only a file that
    // was saved and closed without error is renamed over the real one; otherwise the temporary is
    // removed and the old settings stay.
    bool ok;
    {
        wxFileOutputStream out(fd);
        ok = g_config->Save(out) && out.IsOk();
        ok = out.Close() && ok;
    }
    if (ok)
        ok = std::rename(temp.c_str(), g_configPath.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
}

wxString wx(const std::string& s)
{
    return wxString::FromUTF8(s.c_str());
}

// The leading slash makes the key absolute, so it does not depend on the configuration object's
// current group. Group "Print Preview" and key "Zoom" give "/Print Preview/Zoom".
std::string path(const std::string& group, const std::string& key)
{
    return "/" + group + "/" + key;
}

} // namespace

std::string clientSettingsPath()
{
    return configFolder() + "/Veltrane!.conf";
}

namespace {

// Reads the file as it is now; an absent file gives empty settings.
void reloadConfig()
{
    g_configPath = clientSettingsPath();
    makeFolders(configFolder());
    // Read through a stream: the toolkit's own file lookup needs an
    // application object, and the library reads settings before one exists.
    if (::access(g_configPath.c_str(), R_OK) == 0) {
        wxFileInputStream file(wx(g_configPath));
        g_config = std::make_unique<wxFileConfig>(file);
    } else {
        wxMemoryInputStream empty("", 0);
        g_config = std::make_unique<wxFileConfig>(empty);
    }
    // By default the toolkit replaces $NAME in values as it reads them; with that off, stored text
    // comes back exactly as written.
    g_config->SetExpandEnvVars(false);
}

// Number of SettingsAccess objects now alive; only the change from 0 to 1 reads the file and only
// the return to 0 writes it.
int g_accessDepth = 0;
// Descriptor of the held lock file, or -1 when no lock is held. It also decides whether the
// destructor writes the settings back.
int g_lockFd = -1;

// One operation on the settings. Up to nine terminal processes of a user
// share the file, so the outermost access re-reads it, and a writing access
// holds an exclusive lock from that read until its write-back: a change of
// another process is never overwritten by an older copy.
class SettingsAccess {
public:
    explicit SettingsAccess(bool write)
    {
        // An inner access must not re-read, because that would discard changes the outer one has
        // made but not yet written. In exchangeSavedSize the depth is 1, exchangeWindowPlacement
        // raises it to 2 and exchangeConfigValue to 3, all on one copy.
        if (g_accessDepth++ > 0) {
            if (write && g_lockFd < 0)
                lock();
            return;
        }
        // The lock comes before the read: while this process waits for it, another may replace the
        // file, and a copy read earlier would be out of date.
        if (write)
            lock();
        reloadConfig();
    }
    ~SettingsAccess()
    {
        if (--g_accessDepth > 0)
            return;
        // The write-back must finish before the descriptor is closed, since closing it lets the
        // next waiting process read the file.
        if (g_lockFd >= 0) {
            flushConfig();
            ::close(g_lockFd);  // releases the lock
            g_lockFd = -1;
        }
    }
    SettingsAccess(const SettingsAccess&) = delete;
    SettingsAccess& operator=(const SettingsAccess&) = delete;

    wxFileConfig* operator->() const { return g_config.get(); }

private:
    // Without the lock nothing is written back (the destructor writes only
    // while it is held): a copy read without it could undo another
    // process's change. The reason is logged.
    static void lock()
    {
        makeFolders(configFolder());
        // The lock lives in a file of its own because flushConfig replaces the settings file by a
        // rename; a lock on that file would stay with the replaced one and not exclude processes
        // that open the new one.
        const std::string lockPath = clientSettingsPath() + ".lock";
        g_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (g_lockFd < 0) {
            logMessage(0, "The terminal's settings are not saved: their lock file %s cannot be opened (%s)",
                       lockPath.c_str(), std::strerror(errno));
            return;
        }
        // Zero initialisation is needed: start and length 0 cover the whole file, and this kind of
        // lock requires l_pid to be 0. The lock belongs to the open descriptor, so closing it is
        // enough to release it.
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int r;
        while ((r = ::fcntl(g_lockFd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            // Saved at once, because the calls that follow may change errno before the message is
            // built.
            const int err = errno;
            const bool refused = err == EINVAL || err == ENOLCK || err == ENOTSUP || err == EOPNOTSUPP;
            logMessage(0, "The terminal's settings are not saved: %s %s (%s)",
                       refused ? "the file system does not support the lock of" : "the lock cannot be taken on",
                       lockPath.c_str(), std::strerror(err));
            ::close(g_lockFd);
            g_lockFd = -1;
        }
    }
};

} // namespace

// The object stays owned here, and the next outermost SettingsAccess replaces it, so callers must
// not keep the pointer across other settings calls. This call takes no lock and does not write
// anything back.
wxFileConfig* clientConfig()
{
    if (!g_config)
        reloadConfig();
    return g_config.get();
}

// Must not run while a SettingsAccess is alive, since its operator-> would then return null. A
// later clientConfig or access reads the file again.
void releaseClientConfig()
{
    g_config.reset();
}

bool exchangeConfigValue(bool load, const std::string& group, const std::string& key, std::string& text)
{
    // Inside another access this adds only a nesting level; called on its own, it reads the file
    // again and, for a write, saves it when the function returns.
    SettingsAccess config(!load);
    const wxString p = wx(path(group, key));
    if (load) {
        const wxString value = config->Read(p, wxString());
        text = value.utf8_string();
        return !text.empty();
    }
    return config->Write(p, wx(text));
}

// A part that is missing from the file comes back as 0.
void loadLastUsedDate(int& year, int& month, int& day)
{
    SettingsAccess config(false);
    year = static_cast<int>(config->ReadLong("/LastUsed/year", 0));
    month = static_cast<int>(config->ReadLong("/LastUsed/month", 0));
    day = static_cast<int>(config->ReadLong("/LastUsed/day", 0));
}

void storeLastUsedDate(int year, int month, int day)
{
    SettingsAccess config(true);
    config->Write("/LastUsed/year", static_cast<long>(year));
    config->Write("/LastUsed/month", static_cast<long>(month));
    config->Write("/LastUsed/day", static_cast<long>(day));
}

// The number follows the name without a separator: if sanitizeConfigName leaves "Main" unchanged,
// session 3 gives "Saved Sizes/Main3".
std::string savedSizesKey(const std::string& name, bool withSession)
{
    std::string key = "Saved Sizes/" + sanitizeConfigName(name);
    if (withSession)
        key += std::to_string(client::host().sessionNumber);
    return key;
}

int exchangeWindowPlacement(bool load, const std::string& group, WindowPlacement& placement, bool* relative)
{
    SettingsAccess access(!load);
    if (!load) {
        std::string position = formatWindowPosition(placement.maximised, placement.x, placement.y);
        std::string size = formatWindowSize(placement.width, placement.height);
        bool ok = exchangeConfigValue(false, group, "WindowPosition", position);
        // The exchange stands before "&& ok" so that it still runs when an earlier one failed;
        // swapping the operands would skip the remaining values.
        ok = exchangeConfigValue(false, group, "WindowSize", size) && ok;
        if (relative) {
            std::string type = *relative ? "Relative" : "Absolute";
            ok = exchangeConfigValue(false, group, "WindowPositionType", type) && ok;
        }
        return ok ? 0 : ERR_SETTINGS_VALUE_MISSING;
    }

    // A missing or unreadable value only clears this flag and the load goes on, so the caller gets
    // whatever could be found along with the error code.
    bool all = true;
    std::string text;
    if (exchangeConfigValue(true, group, "WindowPosition", text)) {
        if (!parseWindowPosition(text, placement.maximised, placement.x, placement.y))
            all = false;
    } else {
        all = false;
    }
    if (exchangeConfigValue(true, group, "WindowSize", text)) {
        if (!parseWindowSize(text, placement.width, placement.height))
            all = false;
    } else {
        all = false;
    }
    if (relative) {
        const bool found = exchangeConfigValue(true, group, "WindowPositionType", text);
        *relative = found && text == "Relative";
        if (!found)
            all = false;
    }
    // Runs after the size was read, so the restored-frame size replaces a stored one whenever the
    // placement is maximised.
    if (placement.maximised) {
        placement.width = RESTORED_FRAME_WIDTH;
        placement.height = RESTORED_FRAME_HEIGHT;
    }
    return all ? 0 : ERR_SETTINGS_VALUE_MISSING;
}

int exchangeSavedSize(bool load, const std::string& name, WindowPlacement& placement, std::string* font)
{
    SettingsAccess access(!load);
    // The defaults go in before the exchange, so values the file lacks keep them. That is why the
    // result of exchangeWindowPlacement is not needed here and the function returns 0 in either
    // direction.
    if (load) {
        placement.x = 10;
        placement.y = 10;
        placement.width = RESTORED_FRAME_WIDTH;
        placement.height = RESTORED_FRAME_HEIGHT;
    }
    const std::string group = savedSizesKey(name, true);
    exchangeWindowPlacement(load, group, placement, nullptr);
    if (font) {
        if (load) {
            std::string text;
            if (exchangeConfigValue(true, group, "Font", text))
                *font = text;
        } else {
            exchangeConfigValue(false, group, "Font", *font);
        }
    }
    return 0;
}

void exchangeInsertModes(bool load, int& shortFieldMode, int& longFieldMode)
{
    const std::string group = "Saved Insert Modes/session" + std::to_string(client::host().sessionNumber);
    SettingsAccess access(!load);
    if (load) {
        std::string text;
        // Mode 1 is the answer for a field without a stored value; each field is looked up
        // separately, so one may be stored and the other not.
        shortFieldMode = 1;
        longFieldMode = 1;
        if (exchangeConfigValue(true, group, "Short Field", text))
            shortFieldMode = parseInsertMode(text);
        if (exchangeConfigValue(true, group, "Long Field", text))
            longFieldMode = parseInsertMode(text);
        return;
    }
    // Mode 0 means "not chosen": leave the stored value alone.
    if (shortFieldMode != 0) {
        std::string text = formatInsertMode(shortFieldMode);
        exchangeConfigValue(false, group, "Short Field", text);
    }
    if (longFieldMode != 0) {
        std::string text = formatInsertMode(longFieldMode);
        exchangeConfigValue(false, group, "Long Field", text);
    }
}

bool exchangeSessionId(bool load, std::array<std::uint8_t, 16>& id)
{
    if (!load) {
        std::string text = formatSessionId(id);
        return exchangeConfigValue(false, "ClientServer", "sessionId", text);
    }
    // Cleared before the lookup, so a false return does not leave the caller's earlier bytes in
    // place.
    id.fill(0);
    std::string text;
    if (!exchangeConfigValue(true, "ClientServer", "sessionId", text))
        return false;
    parseSessionId(text, id);
    return true;
}

namespace {

// Shared by the password dialog and the splash screen, which differ only in their group. A load
// sets both coordinates to 0 first, so they are 0 when it returns false.
bool exchangeDialogPosition(bool load, const char* group, int& x, int& y)
{
    if (!load) {
        std::string text = formatPoint(x, y);
        return exchangeConfigValue(false, group, "WindowPosition", text);
    }
    x = 0;
    y = 0;
    std::string text;
    if (!exchangeConfigValue(true, group, "WindowPosition", text))
        return false;
    parsePoint(text, x, y);
    return true;
}

} // namespace

bool exchangePasswordDialogPosition(bool load, int& x, int& y)
{
    return exchangeDialogPosition(load, "Password", x, y);
}

bool exchangeSplashScreenSetting(bool load, int& x, int& y)
{
    return exchangeDialogPosition(load, "Splash Screen", x, y);
}

void exchangePreviewZoom(bool load, int& percentage)
{
    if (!load) {
        std::string text = std::to_string(percentage);
        exchangeConfigValue(false, "Print Preview", "Zoom", text);
        return;
    }
    percentage = DEFAULT_PREVIEW_ZOOM;
    std::string text;
    if (exchangeConfigValue(true, "Print Preview", "Zoom", text))
        percentage = std::atoi(text.c_str());
    // Text that is not a number becomes 0 through atoi and so ends at the default as well. "250"
    // gives 250 and 10000 is still accepted, while 10001 falls back.
    if (percentage <= 0 || percentage > 10000)
        percentage = DEFAULT_PREVIEW_ZOOM;
}

// Slot i is spread over three groups under the same key: session 1 is slot 0, stored as ID0 in
// screenKey, wsidKey and screenKeyType. The access around the loop makes the whole table come from
// one read of the file. A start time is cut to 99 bytes on load.
void exchangeSavedSessions(SavedSessionTable& table, bool load)
{
    SettingsAccess config(!load);
    for (int i = 0; i < SAVED_SESSION_SLOTS; ++i) {
        SavedSessionSlot& slot = table[static_cast<std::size_t>(i)];
        const wxString id = wxString::Format("ID%d", i);
        if (load) {
            slot.processId = static_cast<std::int32_t>(config->ReadLong("/screenKey/" + id, 0));
            slot.workstationId = static_cast<std::int32_t>(config->ReadLong("/wsidKey/" + id, 0));
            slot.startTime = config->Read("/screenKeyType/" + id, wxString()).utf8_string().substr(0, 99);
        } else {
            config->Write("/screenKey/" + id, static_cast<long>(slot.processId));
            config->Write("/wsidKey/" + id, static_cast<long>(slot.workstationId));
            config->Write("/screenKeyType/" + id, wx(slot.startTime));
        }
    }
}

int saveSessionWindow(int session, int workstationId)
{
    ZQ_ASSERT(session >= 1 && session <= SAVED_SESSION_SLOTS);
    if (session < 1 || session > SAVED_SESSION_SLOTS)
        return 0;
    SettingsAccess update(true);  // the read and the write-back as one step
    SavedSessionTable table;
    exchangeSavedSessions(table, true);
    SavedSessionSlot& slot = table[static_cast<std::size_t>(session - 1)];
    const std::int32_t oldProcess = slot.processId;
    slot.workstationId = workstationId;
    if (workstationId == 0) {
        slot.processId = 0;
        slot.startTime.clear();
    } else {
        slot.processId = static_cast<std::int32_t>(::getpid());
        // The start time is kept beside the process id because the system reuses ids;
        // findLiveSessions compares both. A process whose start time cannot be determined is
        // recorded with id 0.
        slot.startTime = processStartTime(slot.processId);
        if (slot.startTime.empty())
            slot.processId = 0;
    }
    if (slot.processId != oldProcess)
        exchangeSavedSessions(table, false);
    return 0;
}

int findLiveSessions(int& firstWorkstationId, int& mask)
{
    SavedSessionTable table;
    exchangeSavedSessions(table, true);
    // A slot's process counts as the same one only if the process now holding that id started at
    // the recorded time, so a reused id is not taken for a running session.
    return countLiveSessions(table, firstWorkstationId, mask, [](int pid, const std::string& started) {
        return processStartTime(pid) == started;
    });
}

void clearSavedSessions()
{
    // Holds the lock over the load and the store, so no other process can register a session
    // between the two.
    SettingsAccess update(true);
    SavedSessionTable table;
    exchangeSavedSessions(table, true);
    for (SavedSessionSlot& slot : table) {
        slot.processId = 0;
        slot.workstationId = 0;
    }
    exchangeSavedSessions(table, false);
}

} // namespace zq
