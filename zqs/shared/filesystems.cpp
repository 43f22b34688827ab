/*
 * Decides from an open file's device whether other hosts can share the file under byte-range
 * locks: local, network, or refused with a reason. fileSystemFactsOf keeps one answer per device
 * and calls lookUp for a device it has not met. lookUp takes the type number from fstatfs, stops
 * there when sharingOfMagic finds it local, and otherwise adds the type name and options from the
 * mount table. judgeMount reaches the verdict from its arguments alone, with no system call.
 */
#include "zqs/shared/filesystems.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace zq {

namespace {

// Compared with f_type of fstatfs. A constant added here needs its case in sharingOfMagic too, or
// the type still counts as local.
constexpr long MAGIC_FUSE = 0x65735546;
constexpr long MAGIC_NFS = 0x6969;
constexpr long MAGIC_CIFS = 0xFF534D42;
constexpr long MAGIC_SMB2 = 0xFE534D42;
constexpr long MAGIC_CEPH = 0x00C36400;
constexpr long MAGIC_9P = 0x01021997;
constexpr long MAGIC_AFS = 0x5346414F;
constexpr long MAGIC_CODA = 0x73757245;
constexpr long MAGIC_GFS2 = 0x01161970;
constexpr long MAGIC_OCFS2 = 0x7461636F;
constexpr long MAGIC_LUSTRE = 0x0BD00BD0;

// Matches whole comma-separated items only, so a longer option that merely contains the name does
// not count. In "rw,nobrl" the item at 0 has length 2 and fails; the next runs from 3 to 8, length
// 5, and matches "nobrl".
bool hasOption(const std::string& options, const char* option)
{
    const std::size_t n = std::strlen(option);
    for (std::size_t at = 0; at <= options.size();) {
        std::size_t end = options.find(',', at);
        if (end == std::string::npos)
            end = options.size();
        if (end - at == n && options.compare(at, n, option) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

FileSystemFacts refused(const std::string& name, const std::string& reason)
{
    return {HostSharing::REFUSED, name, reason, true};
}

// GlusterFS client translators that answer reads or sizes from a cache of
// their own, with the volume option that turns each off.
struct CachingTranslator {
    const char* suffix;
    const char* option;
};
// A row added here is enough to make judgeMount refuse volumes running that translator and name
// its option in the reason.
constexpr CachingTranslator GLUSTER_CACHES[] = {
    {"-md-cache", "performance.stat-prefetch"},
    {"-quick-read", "performance.quick-read"},
    {"-io-cache", "performance.io-cache"},
    {"-read-ahead", "performance.read-ahead"},
};

bool endsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The size test comes first because s.size() - n is unsigned and would wrap for a shorter
    // string.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Octal escapes of the mount table (\040 for a blank) decoded.
std::string unescapeMountField(const char* s)
{
    std::string out;
    for (; *s; ++s) {
        // The first digit stops at 3 so that the value fits a byte: \377 gives 3*64 + 7*8 + 7 =
        // 255. A backslash without three such digits is copied as it stands, and the tests stop at
        // the terminating NUL.
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
            out += static_cast<char>((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
            // Skips the three digits; the loop's own step passes the backslash's place.
            s += 3;
        } else {
            out += *s;
        }
    }
    return out;
}

struct MountEntry {
    std::string point, fsType, superOptions;
};

// The mount of device dev, from this process's mount table.
bool findMount(dev_t dev, MountEntry& out)
{
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned major = 0, minor = 0;
        char point[2048], rest[2048];
        // id parent major:minor root point ...
        if (std::sscanf(line, "%*d %*d %u:%u %*s %2047s %2047[^\n]", &major, &minor, point, rest) != 4)
            continue;
        if (makedev(major, minor) != dev)
            continue;
        // The number of optional fields before the separator varies, so the type is found by the
        // lone dash and not by counting fields.
        const char* dash = std::strstr(rest, " - ");
        if (!dash)
            continue;
        char type[256] = "", source[1024] = "", options[2048] = "";
        // Only the type is required; source and options stay empty strings when the line ends
        // early.
        if (std::sscanf(dash + 3, "%255s %1023s %2047s", type, source, options) < 1)
            continue;
        out.point = unescapeMountField(point);
        out.fsType = type;
        out.superOptions = options;
        found = true;
    }
    std::fclose(f);
    return found;
}

// The active translators of a GlusterFS mount, blank-separated.
std::string glusterTranslators(const std::string& mountPoint)
{
    std::string names;
    DIR* d = opendir((mountPoint + "/.meta/graphs/active").c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        names += e->d_name;
        // The blank also follows the last name; judgeMount's search for "-write-behind " relies on
        // it.
        names += ' ';
    }
    closedir(d);
    return names;
}

FileSystemFacts lookUp(int fd, dev_t device)
{
    struct statfs sf {};
    if (fstatfs(fd, &sf) != 0)
        return {};
    const long magic = static_cast<long>(sf.f_type);
    if (sharingOfMagic(magic) == HostSharing::LOCAL)
        return {}; // the plain path needs no name
    MountEntry m;
    // Without a mount entry the facts still get a general name, and the options stay empty.
    if (!findMount(device, m))
        m.fsType = magic == MAGIC_FUSE ? "fuse" : "network";
    const std::string translators = m.fsType == "fuse.glusterfs" ? glusterTranslators(m.point) : std::string();
    return judgeMount(magic, m.fsType, m.superOptions, translators);
}

} // namespace

HostSharing sharingOfMagic(long magic)
{
    switch (magic) {
    case MAGIC_FUSE:
    case MAGIC_NFS:
    case MAGIC_CIFS:
    case MAGIC_SMB2:
    case MAGIC_CEPH:
    case MAGIC_9P:
    case MAGIC_CODA:
    case MAGIC_GFS2:
    case MAGIC_OCFS2:
    case MAGIC_LUSTRE: return HostSharing::NETWORK;
    case MAGIC_AFS: return HostSharing::REFUSED;
    // Any type number not listed counts as local, which makes lookUp skip the mount table.
    default: return HostSharing::LOCAL;
    }
}

// The type number picks the branch first; names, options and translators only refine it. A network
// type that no branch handles is shared without conditions.
FileSystemFacts judgeMount(long magic, const std::string& fsType, const std::string& superOptions,
                           const std::string& translators)
{
    const HostSharing kind = sharingOfMagic(magic);
    if (kind == HostSharing::LOCAL)
        return {HostSharing::LOCAL, fsType, "", false};
    if (kind == HostSharing::REFUSED)
        return refused(fsType, "its byte-range locks stay on this host");
    if (magic == MAGIC_NFS) {
        if (hasOption(superOptions, "local_lock=all") || hasOption(superOptions, "local_lock=posix"))
            return refused(fsType, "it is mounted with its locks kept on this host (nolock or local_lock); mount "
                                   "it with local_lock=none");
        return {HostSharing::NETWORK, fsType, ""};
    }
    if (magic == MAGIC_CIFS || magic == MAGIC_SMB2) {
        if (hasOption(superOptions, "nobrl"))
            return refused(fsType, "it is mounted with nobrl, which keeps byte-range locks on this host");
        return {HostSharing::NETWORK, fsType, ""};
    }
    if (magic == MAGIC_FUSE) {
        // Block-device and overlay file systems in user space lie on one host.
        if (fsType == "fuseblk" || fsType == "fuse.fuse-overlayfs")
            return {HostSharing::LOCAL, fsType, "", false};
        // These hand no lock to their server: the kernel keeps them here.
        for (const char* local : {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.goofys"})
            if (fsType == local)
                return refused(fsType, "its byte-range locks stay on this host");
        if (fsType == "fuse.glusterfs") {
            std::string on;
            for (std::size_t at = 0; at < translators.size();) {
                std::size_t end = translators.find(' ', at);
                if (end == std::string::npos)
                    end = translators.size();
                const std::string name = translators.substr(at, end - at);
                // Collects every caching translator, so the reason names all options to turn off
                // at once: "v-md-cache v-io-cache " yields "performance.stat-prefetch,
                // performance.io-cache".
                for (const auto& c : GLUSTER_CACHES)
                    if (endsWith(name, c.suffix))
                        on += std::string(on.empty() ? "" : ", ") + c.option;
                at = end + 1;
            }
            if (!on.empty())
                return refused(fsType, "the volume's client keeps caches that a lock does not reach past; set " + on +
                                           " off on the volume");
            // Without write-behind every write is on the brick when it returns.
            FileSystemFacts facts{HostSharing::NETWORK, fsType, ""};
            // The trailing blank in the search ties the match to the end of a translator's name.
            facts.holdsWrites = translators.find("-write-behind ") != std::string::npos;
            return facts;
        }
        return {HostSharing::NETWORK, fsType, ""};
    }
    return {HostSharing::NETWORK, fsType, ""};
}

// The first answer for a device stands until the process ends, so a remount with other options is
// not noticed. fd is used only for that first lookup. The returned reference stays valid because
// map entries do not move on insertion and none is erased.
const FileSystemFacts& fileSystemFactsOf(int fd, dev_t device)
{
    // A device is looked up once per process: an open on a local disk costs
    // no system call after the first.
    static std::map<dev_t, FileSystemFacts> known;
    auto it = known.find(device);
    if (it == known.end())
        it = known.emplace(device, lookUp(fd, device)).first;
    return it->second;
}

} // namespace zq
