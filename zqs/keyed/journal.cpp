#include "zqs/keyed/journal.h"

#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/files/termfiles.h"
#include "zqs/keyed/keyformat.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/filesystems.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::keyed {

namespace {

constexpr std::uint8_t MAGIC[4] = {'Z', 'Q', 'J', 3};
constexpr int JOURNAL_HEADER = 16; // as sealed() in the header reads it
constexpr int SET_HEADER = 8;

std::uint32_t crcTable[256];
bool crcTableReady = false;

void buildCrcTable()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crcTable[i] = c;
    }
    crcTableReady = true;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crcHardware(std::uint32_t state, const std::uint8_t* p, std::size_t n)
{
    std::uint64_t c = state;
    const std::uint8_t* words = p + (n & ~std::size_t(7));
    // A key page is mostly whole blocks of four words: one loop step each.
    for (; words - p >= 32; p += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, 32);
        c = __builtin_ia32_crc32di(c, w[0]);
        c = __builtin_ia32_crc32di(c, w[1]);
        c = __builtin_ia32_crc32di(c, w[2]);
        c = __builtin_ia32_crc32di(c, w[3]);
    }
    for (; p != words; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        c = __builtin_ia32_crc32di(c, w);
    }
    auto c32 = static_cast<std::uint32_t>(c);
    if (n & 4) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        c32 = __builtin_ia32_crc32si(c32, w);
        p += 4;
    }
    if (n & 2) {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        c32 = __builtin_ia32_crc32hi(c32, w);
        p += 2;
    }
    if (n & 1)
        c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}
#endif

constexpr std::uint32_t CRC_START = 0xFFFFFFFFu;

[[gnu::noinline]] std::uint32_t crcSoftware(std::uint32_t state, const std::uint8_t* p, std::size_t n)
{
    if (!crcTableReady)
        buildCrcTable();
    std::uint32_t c = state;
    while (n--)
        c = crcTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// Asked once at start-up, not at every set.
const bool crcInHardware = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

// The CRC-32C register after n more bytes from state (CRC_START for none
// yet); the check is the register xor CRC_START. A set's table of targets
// is taken through once and its register kept, so that later sets of the
// same shape run only their writes through it.
inline std::uint32_t crcExtend(std::uint32_t state, const std::uint8_t* p, std::size_t n)
{
#if defined(__x86_64__)
    if (crcInHardware)
        return crcHardware(state, p, n);
#endif
    return crcSoftware(state, p, n);
}

// The generation enters a remote set's check through a bijection, so a set
// of one generation never passes the check of another.
std::uint32_t mixGeneration(std::uint32_t crc, std::uint32_t generation) { return crc ^ (generation * 0x9E3779B1u); }

// Little helpers over a byte cursor of the payload.
struct Out {
    std::uint8_t* p;
    template <typename T> void put(T v)
    {
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    void bytes(const void* b, std::size_t n)
    {
        std::memcpy(p, b, n);
        p += n;
    }
};

struct In {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool ok = true;
    template <typename T> T get()
    {
        T v{};
        if (end - p < static_cast<std::ptrdiff_t>(sizeof v)) {
            ok = false;
            return v;
        }
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    const std::uint8_t* bytes(std::size_t n)
    {
        if (static_cast<std::size_t>(end - p) < n) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t* r = p;
        p += n;
        return r;
    }
};

} // namespace

std::uint32_t remoteSetCheck(const std::uint8_t* payload, std::size_t n, std::uint32_t generation)
{
    return mixGeneration(crc32c(payload, n), generation);
}

std::uint32_t crc32c(const std::uint8_t* p, std::size_t n) { return crcExtend(CRC_START, p, n) ^ CRC_START; }

// ---- WriteSet ----

template <typename Same> int WriteSet::again(Same same, std::int64_t before, std::int64_t after)
{
    if (count_ == targets_.size() || !same(targets_[count_]))
        return -1;
    Target& t = targets_[count_];
    if (t.before != before || t.after != after) {
        // The same file at other sizes (it grew): only the sizes change.
        t.before = before;
        t.after = after;
        reshaped();
    }
    return static_cast<int>(count_++);
}

void WriteSet::reshaped()
{
    static std::atomic<std::uint64_t> shapes{0};
    shape_ = shapes.fetch_add(1, std::memory_order_relaxed) + 1;
}

int WriteSet::addMapped(MappedFile& file)
{
    for (std::size_t i = 0; i < count_; ++i)
        if (targets_[i].map == &file)
            return static_cast<int>(i);
    // Held-back growth of a terminal-side key file is not on its disk yet.
    const int slot = again(
        [&](const Target& t) {
            return t.map == &file && t.fd == file.fd() && t.dev == file.device() && t.ino == file.inode() &&
                   t.path == file.path();
        },
        file.diskSize(), file.size());
    if (slot >= 0)
        return slot;
    Target& t = newTarget();
    t.map = &file;
    t.fd = file.fd();
    t.dev = file.device();
    t.ino = file.inode();
    t.path = file.path();
    t.before = file.diskSize();
    t.after = file.size();
    return static_cast<int>(count_ - 1);
}

FileIdentity identifyFile(int fd)
{
    FileIdentity id;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        id.dev = static_cast<std::uint64_t>(st.st_dev);
        id.ino = static_cast<std::uint64_t>(st.st_ino);
        id.network = fileSystemFactsOf(fd, st.st_dev).sharing != HostSharing::LOCAL;
    }
    id.path = descriptorPath(fd);
    return id;
}

int WriteSet::addRemotePlain(int handle, std::int64_t size, const std::string& name)
{
    for (std::size_t i = 0; i < count_; ++i)
        if (!targets_[i].map && targets_[i].handle == handle)
            return static_cast<int>(i);
    const int slot =
        again([&](const Target& t) { return !t.map && t.handle == handle && t.path == name; }, size, size);
    if (slot >= 0)
        return slot;
    Target& t = newTarget();
    t.handle = handle;
    t.path = name;
    t.before = t.after = size;
    return static_cast<int>(count_ - 1);
}

int WriteSet::addPlain(int fd, std::int64_t size, const FileIdentity& id, MappedFile* inPlace)
{
    for (std::size_t i = 0; i < count_; ++i)
        if (!targets_[i].map && !targets_[i].handle && targets_[i].fd == fd)
            return static_cast<int>(i);
    inPlace = usableInPlace(inPlace);
    const int slot = again(
        [&](const Target& t) {
            return !t.map && !t.handle && t.fd == fd && t.inPlace == inPlace && t.dev == id.dev && t.ino == id.ino &&
                   t.path == id.path;
        },
        size, size);
    if (slot >= 0)
        return slot;
    Target& t = newTarget();
    t.fd = fd;
    t.inPlace = inPlace;
    t.dev = id.dev;
    t.ino = id.ino;
    t.path = id.path;
    t.network = id.network;
    t.before = t.after = size;
    return static_cast<int>(count_ - 1);
}

std::uint8_t* WriteSet::pending(int slot, std::int64_t off)
{
    for (int i = 0; i < used_; ++i) {
        Page& p = pages_[static_cast<std::size_t>(i)];
        if (p.target == slot && p.off == off)
            return p.bytes.data();
    }
    return nullptr;
}

std::uint8_t* WriteSet::change(int slot, std::int64_t off, int length, const std::uint8_t* current)
{
    if (std::uint8_t* p = pending(slot, off))
        return p;
    if (used_ == static_cast<int>(pages_.size()))
        pages_.emplace_back();
    Page& p = pages_[static_cast<std::size_t>(used_++)];
    p.target = slot;
    p.off = off;
    p.length = length;
    p.bytes.resize(static_cast<std::size_t>(length));
    if (current)
        std::memcpy(p.bytes.data(), current, static_cast<std::size_t>(length));
    else
        std::memset(p.bytes.data(), 0, static_cast<std::size_t>(length));
    Target& t = targets_[static_cast<std::size_t>(slot)];
    if (off + length > t.after) {
        t.after = off + length;
        reshaped();
    }
    return p.bytes.data();
}

void WriteSet::growTo(int slot, std::int64_t size)
{
    Target& t = targets_[static_cast<std::size_t>(slot)];
    if (size > t.after) {
        t.after = size;
        reshaped();
    }
}

WriteSet::Target& WriteSet::newTarget()
{
    if (count_ == targets_.size())
        targets_.emplace_back();
    Target& t = targets_[count_++];
    reshaped();
    files_ = shape_;
    t.map = nullptr;
    t.inPlace = nullptr;
    t.fd = -1;
    t.handle = 0;
    t.dev = t.ino = 0;
    t.network = false;
    t.before = t.after = 0;
    return t; // the caller sets the path
}

int WriteSet::commit(Journal* journal, bool keepPlain, bool shared)
{
    if (used_ == 0)
        return 0;
    const bool journaled = journal && journal->isOpen();
    if (journaled) {
        if (int r = journal->seal(*this))
            return r;
    }
    // Key files that grow are extended, their blocks allocated, only once
    // the set is sealed: a kill before the seal leaves no file longer than
    // its contents say (an ISAM key file counts its entries by its size). A
    // full disk fails here, and what was extended is cut back: nothing changed.
    for (std::size_t i = 0; i < count_; ++i) {
        Target& t = targets_[i];
        if (!t.map || t.after <= t.map->size())
            continue;
        if (int r = t.map->extend(t.after)) {
            for (std::size_t k = 0; k <= i; ++k) {
                Target& u = targets_[k];
                struct stat st;
                if (u.map && ::fstat(u.fd, &st) == 0 && st.st_size > u.before && ::ftruncate(u.fd, u.before) == 0)
                    u.map->refresh();
            }
            if (journaled)
                journal->clear();
            return r;
        }
    }
    // Plain files first: they are the only writes that can still fail.
    for (int i = 0; i < used_ && !keepPlain; ++i) {
        const Page& p = pages_[static_cast<std::size_t>(i)];
        const Target& t = targets_[static_cast<std::size_t>(p.target)];
        if (t.map)
            continue;
        if (t.handle) {
            // The terminal's file: whatever happened there, the sealed set
            // finishes it when the file is next opened.
            if (int r = remotePwrite(t.handle, p.bytes.data(), p.length, p.off))
                return r;
            continue;
        }
        if (t.inPlace && p.off >= 0 && p.off + p.length <= t.before) {
            // Inside the file as it is on disk: into its mapping, which the
            // page cache keeps like a write should the process be killed.
            if (p.off + p.length > t.inPlace->size())
                t.inPlace->refresh();
            if (p.off + p.length <= t.inPlace->size()) {
                std::memcpy(t.inPlace->writableAt(p.off), p.bytes.data(), static_cast<std::size_t>(p.length));
                continue;
            }
        }
        ssize_t w = pwrite(t.fd, p.bytes.data(), static_cast<std::size_t>(p.length), p.off);
        if (w != p.length) {
            int err = w < 0 ? errno : ENOSPC;
            bool inPlace = false;
            for (int k = 0; k <= i; ++k) {
                const Page& q = pages_[static_cast<std::size_t>(k)];
                const Target& qt = targets_[static_cast<std::size_t>(q.target)];
                if (!qt.map && q.off < qt.before)
                    inPlace = true;
            }
            for (const Target& u : targets()) {
                struct stat st;
                if (u.map || u.after <= u.before)
                    continue;
                if (fstat(u.fd, &st) != 0 || (st.st_size > u.before && ftruncate(u.fd, u.before) != 0))
                    inPlace = true; // cannot tell or undo: the journal finishes the set
            }
            if (journaled && !inPlace)
                journal->clear();
            return languageErrorFromErrno(err);
        }
    }
    int remoteResult = 0;
    for (int i = 0; i < used_; ++i) {
        const Page& p = pages_[static_cast<std::size_t>(i)];
        Target& t = targets_[static_cast<std::size_t>(p.target)];
        if (!t.map)
            continue;
        std::memcpy(t.map->writableAt(p.off), p.bytes.data(), static_cast<std::size_t>(p.length));
        // A terminal-side key file's pages go out together, adjacent ones
        // in one request; held back with the plain writes, they go out with
        // them later, the journal holding them meanwhile.
        if (t.map->remote())
            t.map->markDirty(p.off, p.length);
    }
    for (const Target& t : targets())
        if (!keepPlain && t.map && t.map->remote() && remoteResult == 0)
            remoteResult = t.map->flushDirty();
    // A key file on the terminal's machine that did not take every page:
    // the set stays sealed there, and its next user finishes it.
    if (remoteResult)
        return remoteResult;
    if (int r = shared ? sendToServer(keepPlain) : 0)
        return r; // the set stays sealed: its next user finishes it
    if (journaled && !keepPlain) {
        const int r = journal->clear();
        return r || !shared ? r : journal->sendToServer();
    }
    return 0;
}

int WriteSet::sendToServer(bool keepPlain)
{
    // On a network file system the next holder of the lock, on whatever
    // host, reads the server's bytes: the set's writes go there first.
    for (const Target& t : targets()) {
        if (t.map) {
            if (int r = t.map->sendToServer())
                return r;
        } else if (t.network && !keepPlain && fdatasync(t.fd) != 0 && errno != EINVAL) {
            const int err = errno;
            logMessage(0, "Sending what was written to %s to its server failed: %s", t.path.c_str(),
                       std::strerror(err));
            return languageErrorFromErrno(err);
        }
    }
    return 0;
}

// ---- Journal ----

namespace {

constexpr std::uint8_t ROLE_DATA = 0;
constexpr std::uint8_t ROLE_KEY = 1;
constexpr std::uint8_t ROLE_COMPANION = 2; // a key file's companion journal (remote)
constexpr std::int64_t USUAL_SIZE = 65536;
constexpr std::int64_t MAX_GROWTH_STEP = std::int64_t(16) << 20;
// A set changes the data file and its key files: far fewer than this.
constexpr std::size_t MAX_SET_TARGETS = 64;
constexpr const char* JOURNAL_SUFFIX = ".zqj";
constexpr const char* COMPANION_SUFFIX = ".zqk";
// Remote journals: where the generation lies, and what reread() reads.
constexpr int GENERATION_AT = 12;
constexpr std::int64_t REREAD_BYTES = 4096;
// A set longer than this is no set (a damaged length).
constexpr std::uint32_t MAX_SET_BYTES = 0x40000000;

// A remote journal names files inside its own folder: relative, without
// ".." and not "@:" names.
bool insideFolder(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find('\0') != std::string::npos ||
        path.rfind("@:", 0) == 0)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The data file a journal belongs to, from its name (".name.zqj"); "" for
// a journal of another name (tests name theirs freely).
std::string dataNameOf(const std::string& journalName)
{
    const std::size_t n = journalName.size(), suffix = std::strlen(JOURNAL_SUFFIX);
    if (n <= suffix + 1 || journalName[0] != '.' || journalName.compare(n - suffix, suffix, JOURNAL_SUFFIX) != 0)
        return {};
    return journalName.substr(1, n - suffix - 1);
}

// Whoever may write the journal may write the target: the journal grants no
// more than the target does. j and t are the files' stat results.
bool grantsNoMore(const struct stat& j, const struct stat& t)
{
    const bool ownerWrites = (j.st_uid == t.st_uid && (t.st_mode & S_IWUSR)) ||
                             (j.st_gid == t.st_gid && (t.st_mode & S_IWGRP)) || (t.st_mode & S_IWOTH) ||
                             j.st_uid == 0;
    const bool groupOk = !(j.st_mode & S_IWGRP) || (t.st_mode & S_IWOTH) ||
                         (j.st_gid == t.st_gid && (t.st_mode & S_IWGRP));
    const bool othersOk = !(j.st_mode & S_IWOTH) || (t.st_mode & S_IWOTH);
    return ownerWrites && groupOk && othersOk;
}

// A key file: a B-tree key file, or an ISAM key file (an internal file
// with key segments that is not a linked data file).
bool isKeyFile(int fd)
{
    std::uint8_t head[MAX_HEADER];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    KeyFileHeader h;
    if (n < HEADER_BYTES || parseKeyFileHeader(head, static_cast<int>(n), h) != 0)
        return false;
    return h.kind == KIND_BTREE || (h.layout.count > 0 && !(h.flags & HEADER_FLAG_LINKED));
}

} // namespace

std::string journalPathFor(const std::string& osPath)
{
    std::size_t slash = osPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? osPath : osPath.substr(slash + 1);
    return dir + "." + name + JOURNAL_SUFFIX;
}

JournalOptions journalOptionsFor(int dataFd, bool create)
{
    JournalOptions o;
    o.create = create;
    struct stat st;
    if (::fstat(dataFd, &st) == 0) {
        o.mode = st.st_mode & 0666;
        o.group = static_cast<long>(st.st_gid);
        o.dataOwner = static_cast<long>(st.st_uid);
        o.dataDev = static_cast<std::uint64_t>(st.st_dev);
        o.dataIno = static_cast<std::uint64_t>(st.st_ino);
    }
    return o;
}

struct Journal::Companion {
    std::string keyFile; // the key file's "@:" name
    std::string rel;     // the companion as this journal names it
    Journal journal;
    bool holds = false;       // sets of ours wait in it
    std::uint32_t sealedAt = 0; // the generation they were sealed at
    std::uint32_t lastSet = 0;   // the number of the latest set of ours in it (from 1)
};

Journal::Journal() = default;
Journal::~Journal() { close(); }

int Journal::refuse(const std::string& why)
{
    reason_ = why;
    logMessage(2, "Journal %s refused: %s", path_.c_str(), why.c_str());
    close();
    return ERR_ACCESS_DENIED;
}

namespace {

bool isRemoteName(const std::string& name) { return name.rfind("@:", 0) == 0; }

// A remote name without its "@:".
std::string remoteRest(const std::string& name) { return isRemoteName(name) ? name.substr(2) : name; }

// A key file's companion journal, from the key file's "@:" name.
std::string companionPathFor(const std::string& keyName)
{
    const std::string rest = remoteRest(keyName);
    const std::size_t slash = rest.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : rest.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return "@:" + dir + "." + name + COMPANION_SUFFIX;
}

// What a set may name as a companion: a hidden ".zqk" file, by a path
// relative to the journal's folder or from the root.
bool companionName(const std::string& path)
{
    const std::size_t n = path.size(), suffix = std::strlen(COMPANION_SUFFIX);
    if (n <= suffix + 1 || path.find('\0') != std::string::npos || isRemoteName(path) ||
        path.compare(n - suffix, suffix, COMPANION_SUFFIX) != 0)
        return false;
    const std::size_t slash = path.rfind('/');
    return path[slash == std::string::npos ? 0 : slash + 1] == '.';
}

} // namespace

std::string remoteJournalPathFor(const std::string& name) { return "@:" + journalPathFor(remoteRest(name)); }

int Journal::writeBack(std::int64_t off, std::int64_t length)
{
    return map_.writeThrough(off, length);
}

int Journal::reread()
{
    // A local journal's mapping is current, except on a network file
    // system, where this host's pages of it are dropped.
    if (!map_.remote())
        return map_.network() ? map_.refresh() : 0;
    std::int64_t got = map_.fetch(0, REREAD_BYTES);
    if (got < 0)
        return static_cast<int>(-got);
    if (got < JOURNAL_HEADER || std::memcmp(map_.at(0), MAGIC, 4) != 0) {
        // Cut short or not ours (yet): nothing waits in it.
        if (map_.size() >= JOURNAL_HEADER)
            std::memset(map_.writableAt(4), 0, 8);
        return 0;
    }
    if (!generational())
        return 0; // the older form: its count says it
    if (got >= JOURNAL_HEADER + SET_HEADER) {
        std::uint32_t length;
        std::memcpy(&length, map_.at(JOURNAL_HEADER), 4);
        const std::int64_t end = JOURNAL_HEADER + SET_HEADER + static_cast<std::int64_t>(length);
        if (length <= MAX_SET_BYTES && end > got) {
            const std::int64_t more = map_.fetch(got, end - got);
            if (more < 0)
                return static_cast<int>(-more);
            got += more;
        }
    }
    countLiveSets(1, got);
    return 0;
}

bool Journal::generational() const { return map_.remote() && generation() != 0; }

std::uint32_t Journal::generationThere() const
{
    if (!map_.remote())
        return 0;
    std::uint8_t head[JOURNAL_HEADER];
    if (remotePread(map_.handle(), head, JOURNAL_HEADER, 0) != 0 || std::memcmp(head, MAGIC, 4) != 0)
        return 0;
    std::uint32_t g;
    std::memcpy(&g, head + GENERATION_AT, 4);
    return g;
}

std::uint32_t Journal::generation() const
{
    if (map_.size() < JOURNAL_HEADER)
        return 0;
    std::uint32_t g;
    std::memcpy(&g, map_.at(GENERATION_AT), 4);
    return g;
}

std::uint32_t Journal::setCheck(const std::uint8_t* payload, std::uint32_t length) const
{
    return generational() ? remoteSetCheck(payload, length, generation()) : crc32c(payload, length);
}

// The sets after the header that pass their check, at most `most` of them
// and none beyond end, counted into the header's copy (on the terminal the
// count and size stay zero).
void Journal::countLiveSets(int most, std::int64_t end)
{
    end = std::min(end, map_.size());
    std::uint32_t count = 0, used = 0;
    std::int64_t at = JOURNAL_HEADER;
    while (static_cast<int>(count) < most && at + SET_HEADER <= end) {
        std::uint32_t length, crc;
        std::memcpy(&length, map_.at(at), 4);
        std::memcpy(&crc, map_.at(at + 4), 4);
        if (length == 0 || length > MAX_SET_BYTES || at + SET_HEADER + length > end ||
            used + SET_HEADER + length > 0x7FFFFFFFu || setCheck(map_.at(at + SET_HEADER), length) != crc)
            break;
        ++count;
        used += SET_HEADER + length;
        at += SET_HEADER + length;
    }
    std::memcpy(map_.writableAt(4), &count, 4);
    std::memcpy(map_.writableAt(8), &used, 4);
}

// A remote journal's header as it is kept there: no count, no size, the
// generation. 0 or the error of the write.
int Journal::writeHeader(std::uint32_t generation)
{
    std::uint8_t* h = map_.writableAt(0);
    std::memset(h + 4, 0, 8);
    std::memcpy(h + GENERATION_AT, &generation, 4);
    const int r = writeBack(4, JOURNAL_HEADER - 4);
    headerStale_ = r != 0;
    return r;
}

// An older remote journal with nothing in it takes generations from now on.
int Journal::startGenerations()
{
    if (readOnly_ || !map_.remote() || generation() != 0 || sealed())
        return 0;
    return writeHeader(1);
}

std::int64_t Journal::setBytes() const
{
    if (!sealed())
        return 0;
    std::uint32_t used;
    std::memcpy(&used, map_.at(8), 4);
    return used;
}

int Journal::openRemote(const std::string& path, const JournalOptions& options)
{
    const std::string rest = remoteRest(path);
    const std::size_t slash = rest.rfind('/');
    dir_ = slash == std::string::npos ? std::string(".") : rest.substr(0, slash == 0 ? 1 : slash);
    dataName_ = dataNameOf(slash == std::string::npos ? rest : rest.substr(slash + 1));
    companion_ = companionName(slash == std::string::npos ? rest : rest.substr(slash + 1));
    readOnly_ = options.readOnly;
    const bool create = options.create && !readOnly_;
    const int h = zqOpenFile(path.c_str(), nullptr, readOnly_ ? 0 : 2, create ? OFW_USE : OFW_EXISTING);
    if (h < 0) {
        const int e = getLastZqError();
        if (!create)
            return 0; // none there, or none this user may use: nothing to make
        reason_ = "the terminal cannot open it (ZQ error " + std::to_string(e) + ")";
        logMessage(2, "Journal %s refused: %s", path_.c_str(), reason_.c_str());
        return e ? e : ERR_CONNECTION_FAILURE;
    }
    if (int r = map_.attachRemote(h, !readOnly_, path)) {
        zqCloseFile(h);
        return r;
    }
    if (map_.size() < JOURNAL_HEADER || std::memcmp(map_.at(0), MAGIC, 4) != 0) {
        if (readOnly_) {
            close();
            return 0;
        }
        if (map_.size() >= 8) {
            std::uint32_t count = 0;
            std::memcpy(&count, map_.at(4), 4);
            if (count != 0)
                logMessage(2, "Journal %s is not one this system knows; its contents were dropped", path_.c_str());
        }
        // Made anew from its header alone: nothing that lay there can pass
        // for a set of the first generation.
        int r = map_.extend(JOURNAL_HEADER);
        if (r == 0) {
            std::uint8_t* head = map_.writableAt(0);
            std::memset(head, 0, JOURNAL_HEADER);
            std::memcpy(head, MAGIC, 4);
            const std::uint32_t first = 1;
            std::memcpy(head + GENERATION_AT, &first, 4);
            r = map_.cutRemote(JOURNAL_HEADER);
        }
        if (r) {
            close();
            return r;
        }
        return 0;
    }
    if (generational())
        countLiveSets(INT32_MAX, map_.size());
    else if (int r = startGenerations()) {
        close();
        return r;
    }
    return 0;
}

int Journal::open(const std::string& path, const JournalOptions& options)
{
    close();
    if (isRemoteName(path)) {
        reason_.clear();
        path_ = path;
        options_ = options;
        return openRemote(path, options);
    }
    reason_.clear();
    path_ = path;
    options_ = options;
    const std::size_t slash = path.rfind('/');
    dir_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    dataName_ = dataNameOf(slash == std::string::npos ? path : path.substr(slash + 1));
    readOnly_ = options.readOnly;
    constexpr int FLAGS = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | FLAGS);
    bool made = false;
    if (fd < 0 && errno == ENOENT && options.create && !readOnly_) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | FLAGS, options.mode ? options.mode & 0666 : 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDWR | FLAGS);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && (!options.create || readOnly_))
            return 0;
        if (err == ELOOP)
            return refuse("it is a symbolic link");
        if (err == EACCES || err == EPERM || err == EROFS)
            return refuse(made || options.create ? "this user may not write it" : "this user may not read it");
        return languageErrorFromErrno(err);
    }
    fd_ = fd;
    if (made && options.mode) {
        // The journal is as open as its data file, so whoever may write the
        // data may write the journal.
        (void)!::fchmod(fd_, options.mode & 0666);
        if (options.group >= 0)
            (void)!::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(options.group));
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return refuse("it cannot be examined");
    if (!S_ISREG(st.st_mode))
        return refuse("it is not a plain file");
    if (st.st_nlink != 1)
        return refuse("it has other names (hard links)");
    if (st.st_uid != ::geteuid() && (options.dataOwner < 0 || st.st_uid != static_cast<uid_t>(options.dataOwner)))
        return refuse("it is owned by user " + std::to_string(st.st_uid) +
                      ", neither the data file's owner nor this user");
    owner_ = st.st_uid;
    group_ = st.st_gid;
    modeBits_ = st.st_mode;
    int r = map_.attach(fd_, !readOnly_);
    if (r == 0 && !readOnly_ && map_.size() < JOURNAL_HEADER)
        r = map_.extend(4096);
    if (r) {
        close();
        return r;
    }
    if (map_.size() < JOURNAL_HEADER) {
        // Read-only and too short to hold a set: nothing waits.
        close();
        return 0;
    }
    if (std::memcmp(map_.at(0), MAGIC, 4) != 0) {
        if (readOnly_) {
            close();
            return 0;
        }
        std::uint32_t count = 0;
        std::memcpy(&count, map_.at(4), 4);
        if (count != 0 && !made)
            logMessage(2, "Journal %s is not one this system knows; its contents were dropped", path_.c_str());
        std::uint8_t* h = map_.writableAt(0);
        std::memset(h, 0, JOURNAL_HEADER);
        std::memcpy(h, MAGIC, 4);
    }
    return 0;
}

void Journal::close()
{
    headShape_ = 0;
    closeRemoteTargets();
    companions_.clear();
    headerStale_ = false;
    const int remoteHandle = map_.handle();
    map_.detach();
    if (remoteHandle)
        zqCloseFile(remoteHandle);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::uint32_t Journal::liveSets() const
{
    if (!isOpen() || map_.size() < JOURNAL_HEADER)
        return 0;
    std::uint32_t n;
    std::memcpy(&n, map_.at(4), 4);
    return n;
}


const std::string& Journal::terminalName(const WriteSet::Target& t)
{
    const std::size_t rest = isRemoteName(t.path) ? 2 : 0;
    if (t.path.size() <= rest || t.path[rest] == '/' || dir_.empty() || dir_[0] != '/')
        return t.path;
    const std::string& full = remoteHandleFullPath(t.map ? t.map->handle() : t.handle);
    if (full.empty() || full[0] != '/' || full.find('\0') != std::string::npos)
        return t.path;
    qualified_ = "@:" + full;
    return qualified_;
}

const std::string& Journal::relativePath(const WriteSet::Target& t)
{
    const bool remote = map_.remote();
    const std::string& name = remote ? terminalName(t) : t.path;
    for (const Relative& r : relative_)
        if (r.dev == t.dev && r.ino == t.ino && (remote ? r.source == name : r.source.empty()))
            return r.path;
    std::string rel;
    if (&name != &t.path) {
        // A full path the terminal gave: named from this folder only when
        // it lies there by its very letters, so that the name a replay
        // makes is that path; elsewhere from the root (a companion).
        const std::string_view full = std::string_view(name).substr(2);
        const std::string folder = dir_ == "/" ? dir_ : dir_ + "/";
        rel = full.substr(0, folder.size()) == folder && insideFolder(std::string(full.substr(folder.size())))
                  ? std::string(full.substr(folder.size()))
                  : std::string(full);
    } else {
        rel = remote ? std::filesystem::path(remoteRest(name)).lexically_relative(dir_).string()
                     : std::filesystem::path(t.path).lexically_relative(dir_).string();
    }
    relative_.push_back(Relative{t.dev, t.ino, rel.empty() ? name : rel, remote ? name : std::string()});
    return relative_.back().path;
}

Journal::Companion* Journal::companionFor(const WriteSet::Target& t, int& error)
{
    error = 0;
    const std::string& keyFile = terminalName(t);
    for (const auto& c : companions_)
        if (c->keyFile == keyFile)
            return c.get();
    auto c = std::make_unique<Companion>();
    c->keyFile = keyFile;
    const std::string path = companionPathFor(keyFile);
    const std::string rest = remoteRest(path);
    // From the root, or from this journal's folder when both are named
    // from the terminal's current folder.
    if (!rest.empty() && rest[0] == '/')
        c->rel = rest;
    else if (!dir_.empty() && dir_[0] != '/')
        c->rel = std::filesystem::path(rest).lexically_relative(dir_).string();
    if (!companionName(c->rel)) {
        logMessage(2, "Journal %s: %s cannot have a companion journal", path_.c_str(), t.path.c_str());
        error = ERR_INVALID_FILE_TYPE;
        return nullptr;
    }
    if (int r = c->journal.open(path)) {
        error = r;
        return nullptr;
    }
    if (!c->journal.isOpen()) {
        error = ERR_ACCESS_DENIED;
        return nullptr;
    }
    companions_.push_back(std::move(c));
    return companions_.back().get();
}

int Journal::sealCompanions(const WriteSet& set, Companion** used)
{
    const auto& targets = set.targets();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const WriteSet::Target& t = targets[i];
        if (!t.map || insideFolder(relativePath(t)))
            continue;
        int error = 0;
        Companion* c = companionFor(t, error);
        if (!c)
            return error;
        if (!sealed() && !c->holds) {
            // Nothing of ours waits: what lies there was left by a writer
            // that died before this journal named it, and counts for
            // nothing. Cleared from the generation it has there, so that
            // no set of an earlier one can pass for ours.
            if (int r = c->journal.reread())
                return r;
            if (int r = c->journal.clear())
                return r;
        }
        WriteSet mine;
        const int slot = mine.addMapped(*t.map);
        for (int k = 0; k < set.pageCount(); ++k) {
            const WriteSet::Page& p = set.page(k);
            if (p.target == static_cast<int>(i))
                mine.change(slot, p.off, p.length, p.bytes.data());
        }
        mine.growTo(slot, t.after);
        if (int r = c->journal.seal(mine))
            return r;
        c->holds = true;
        c->sealedAt = c->journal.generation();
        c->lastSet = c->journal.liveSets();
        used[i] = c;
    }
    return 0;
}

int Journal::clearCompanions()
{
    for (const auto& c : companions_) {
        if (!c->holds)
            continue;
        if (int r = c->journal.clear())
            return r;
        c->holds = false;
    }
    return 0;
}

// A set names the companion at path with the generation its pages were
// sealed at and the number of the companion's set that holds them (0 from
// older writers: every set there): noted, to be made once the journal's
// sets are (see replayCompanion).
int Journal::noteCompanion(const std::string& path, std::uint32_t generation, std::uint64_t number)
{
    if (!companionName(path))
        return refuse("it names \"" + path + "\" as a companion journal");
    const std::string joined =
        path[0] == '/' ? path : std::filesystem::path(dir_ + "/" + path).lexically_normal().string();
    const std::string name = "@:" + joined;
    if (number > UINT32_MAX)
        return refuse("it names set " + std::to_string(number) + " of a companion journal");
    // Every set of a run of held-back appends names the same companion,
    // each the next set there.
    auto c = std::find_if(companionsNamed_.begin(), companionsNamed_.end(),
                          [&](const NamedCompanion& n) { return n.name == name && n.generation == generation; });
    if (c == companionsNamed_.end()) {
        companionsNamed_.push_back(NamedCompanion{name, generation, {}, false});
        c = companionsNamed_.end() - 1;
    }
    if (number == 0)
        c->all = true;
    else
        c->sets.push_back(static_cast<std::uint32_t>(number));
    return 0;
}

// The companion sets a replay's sets named are made, unless the companion
// moved on since (a later generation: they were made and it was cleared).
// A set there that none names was sealed by a writer that died (or failed)
// before its data file's journal named it: it is dropped with the rest, or
// the key file would get keys of records that were never written.
int Journal::replayCompanion(NamedCompanion& named)
{
    const std::string& name = named.name;
    const std::uint32_t generation = named.generation;
    // Looked at without writing first: a file there that is no journal of
    // ours, or one that moved on, is left as it is.
    Journal c;
    JournalOptions options;
    options.create = false;
    options.readOnly = true;
    if (int r = c.open(name, options)) {
        logMessage(2, "Journal %s: its companion %s cannot be used (ZQ error %i)", path_.c_str(), name.c_str(), r);
        return r;
    }
    if (!c.isOpen() || c.generation() != generation || !c.sealed())
        return 0;
    options.readOnly = false;
    if (int r = c.open(name, options)) {
        logMessage(2, "Journal %s: its companion %s cannot be used (ZQ error %i)", path_.c_str(), name.c_str(), r);
        return r;
    }
    if (!c.isOpen() || c.generation() != generation || !c.sealed())
        return 0;
    std::sort(named.sets.begin(), named.sets.end());
    const int r = c.replay(false, 0, 0, named.all ? nullptr : &named.sets);
    if (r)
        logMessage(2, "Journal %s: the changes its companion %s holds could not be made (ZQ error %i)",
                   path_.c_str(), name.c_str(), r);
    return r;
}

int Journal::seal(const WriteSet& set)
{
    if (readOnly_)
        return ERR_ACCESS_DENIED;
    // A local journal that sealed a set of this shape last has its table.
    if (!map_.remote() && headShape_ != 0 && set.shape() == headShape_ && set.targets().size() == headTargets_)
        return appendSet(set, nullptr);
    // The same files at other sizes (a file grew): the sizes alone are
    // written into the kept table.
    if (!map_.remote() && headShape_ != 0 && set.files() == headFiles_ && set.targets().size() == headTargets_) {
        for (std::size_t i = 0; i < headTargets_; ++i) {
            const WriteSet::Target& t = set.targets()[i];
            std::memcpy(head_.data() + headSizes_[i], &t.before, 8);
            std::memcpy(head_.data() + headSizes_[i] + 8, &t.after, 8);
        }
        headCrc_ = crcExtend(CRC_START, head_.data(), head_.size());
        headShape_ = set.shape();
        return appendSet(set, nullptr);
    }
    if (map_.remote() && (headerStale_ || generation() == 0)) {
        // The sets of the older form are made before anything is added.
        if (!headerStale_ && sealed())
            return ERR_ACCESS_DENIED;
        if (int r = writeHeader(std::max<std::uint32_t>(generation(), 1)))
            return r;
    }
    // The targets' paths as the journal names them (relative to its folder).
    const std::size_t targets = set.targets().size();
    const std::string* names[MAX_SET_TARGETS];
    if (targets > MAX_SET_TARGETS)
        return ERR_OUT_OF_MEMORY;
    // Files replaced since (INDEX) leave entries that are no longer asked
    // for; the room is kept, so the names taken below stay where they are.
    if (relative_.size() + targets > MAX_SET_TARGETS)
        relative_.clear();
    relative_.reserve(2 * MAX_SET_TARGETS);
    // Key files outside a remote journal's folder: their pages go to their
    // companions, sealed before this set names them.
    Companion* companions[MAX_SET_TARGETS];
    std::fill_n(companions, targets, nullptr);
    bool outside = false;
    for (std::size_t i = 0; i < targets; ++i) {
        const WriteSet::Target& t = set.targets()[i];
        names[i] = &relativePath(t);
        if (map_.remote() && !insideFolder(*names[i])) {
            if (!t.map || companion_) {
                logMessage(2, "Journal %s: %s lies outside its folder; changes to it cannot be journaled there",
                           path_.c_str(), t.path.c_str());
                return ERR_INVALID_FILE_TYPE;
            }
            outside = true;
        }
    }
    if (outside)
        if (int r = sealCompanions(set, companions))
            return r;
    // The table of targets, kept for the next sets of this shape.
    std::size_t tableSize = 2;
    for (std::size_t i = 0; i < targets; ++i) {
        if (companions[i])
            names[i] = &companions[i]->rel;
        tableSize += 1 + 8 + 8 + 8 + 8 + 2 + names[i]->size();
    }
    head_.resize(tableSize);
    headSizes_.resize(targets);
    Out o{head_.data()};
    o.put(static_cast<std::uint16_t>(targets));
    for (std::size_t i = 0; i < targets; ++i) {
        const WriteSet::Target& t = set.targets()[i];
        const std::string& rel = *names[i];
        o.put(companions[i] ? ROLE_COMPANION : t.map ? ROLE_KEY : ROLE_DATA);
        o.put(companions[i] ? static_cast<std::uint64_t>(companions[i]->sealedAt) : t.dev);
        o.put(companions[i] ? static_cast<std::uint64_t>(companions[i]->lastSet) : t.ino);
        headSizes_[i] = static_cast<std::uint32_t>(o.p - head_.data());
        o.put(t.before);
        o.put(t.after);
        o.put(static_cast<std::uint16_t>(rel.size()));
        o.bytes(rel.data(), rel.size());
    }
    headCrc_ = crcExtend(CRC_START, head_.data(), head_.size());
    // A remote table changes with every set (generations, companions' sets).
    headShape_ = map_.remote() ? 0 : set.shape();
    headFiles_ = set.files();
    headTargets_ = targets;
    return appendSet(set, companions);
}

// Puts the set after those sealed, with the table of targets in head_
// (headCrc_ its CRC register): its writes follow, but those of targets
// whose companion holds them (companions null: none has one).
int Journal::appendSet(const WriteSet& set, Companion* const* companions)
{
    const auto inCompanion = [&](int target) { return companions && companions[static_cast<std::size_t>(target)]; };
    std::int64_t size = 4;
    std::uint32_t writes = 0;
    for (int i = 0; i < set.pageCount(); ++i)
        if (!inCompanion(set.page(i).target)) {
            size += 2 + 8 + 4 + set.page(i).length;
            ++writes;
        }
    return appendWrites(size, [&](Out& o) {
        o.put(writes);
        for (int i = 0; i < set.pageCount(); ++i) {
            const auto& p = set.page(i);
            if (inCompanion(p.target))
                continue; // in the companion
            o.put(static_cast<std::uint16_t>(p.target));
            o.put(p.off);
            o.put(static_cast<std::uint32_t>(p.length));
            o.bytes(p.bytes.data(), static_cast<std::size_t>(p.length));
        }
    });
}

int Journal::sealOne(const WriteSet& set, int slot, std::int64_t off, const std::uint8_t* bytes, int length)
{
    if (!keepsTableOf(set))
        return ERR_ACCESS_DENIED; // the caller asks first: never taken
    return appendWrites(4 + 2 + 8 + 4 + length, [&](Out& o) {
        o.put(std::uint32_t{1});
        o.put(static_cast<std::uint16_t>(slot));
        o.put(off);
        o.put(static_cast<std::uint32_t>(length));
        o.bytes(bytes, static_cast<std::size_t>(length));
    });
}

template <typename PutWrites> int Journal::appendWrites(std::int64_t writesSize, PutWrites put)
{
    std::uint32_t count, used;
    std::memcpy(&count, map_.at(4), 4);
    std::memcpy(&used, map_.at(8), 4);
    if (count == 0)
        used = 0;
    const std::int64_t size = static_cast<std::int64_t>(head_.size()) + writesSize;
    const std::int64_t at = JOURNAL_HEADER + static_cast<std::int64_t>(used);
    const std::int64_t need = at + SET_HEADER + size;
    if (need > 0x7FFFFFFF)
        return ERR_OUT_OF_MEMORY;
    if (need > map_.size()) {
        // Grown by doubling (what it grew by is given back when its
        // writer closes), so a run of held-back appends extends it a few
        // times, not at every set.
        const std::int64_t rounded = (need + USUAL_SIZE - 1) / USUAL_SIZE * USUAL_SIZE;
        const std::int64_t doubled = std::max(rounded, std::min(map_.size() * 2, rounded + MAX_GROWTH_STEP));
        // On a disk that is nearly full, what this set needs is enough.
        if (map_.extend(doubled) != 0)
            if (int r = map_.extend(rounded))
                return r;
    }
    std::uint8_t* base = map_.writableAt(0);
    std::uint8_t* head = base + at;
    std::uint8_t* payload = head + SET_HEADER;
    std::memcpy(payload, head_.data(), head_.size());
    std::uint8_t* writesAt = payload + head_.size();
    Out o{writesAt};
    put(o);
    const auto length = static_cast<std::uint32_t>(o.p - payload);
    std::uint32_t crc = crcExtend(headCrc_, writesAt, static_cast<std::size_t>(o.p - writesAt)) ^ CRC_START;
    if (map_.remote() && generational())
        crc = mixGeneration(crc, generation());
    std::memcpy(head, &length, 4);
    std::memcpy(head + 4, &crc, 4);
    // The set must be complete before the count says so.
    std::atomic_thread_fence(std::memory_order_release);
    const std::uint32_t newUsed = used + SET_HEADER + length;
    std::memcpy(base + 8, &newUsed, 4);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint32_t newCount = count + 1;
    std::memcpy(base + 4, &newCount, 4);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (map_.remote()) {
        // The set alone, in one write: its check makes it count, once whole.
        if (int r = writeBack(at, SET_HEADER + length)) {
            std::memcpy(base + 4, &count, 4);
            std::memcpy(base + 8, &used, 4);
            return r;
        }
    }
    return 0;
}

int Journal::clearOther()
{
    // Not open or read only (a local journal clears inline).
    if (!map_.remote() || readOnly_)
        return 0;
    // The companions first: while this journal still names their sets,
    // a failure here leaves them to the next replay.
    if (int r = clearCompanions())
        return r;
    // The next generation: every set there fails its check from now on.
    std::uint32_t next = generation() + 1;
    if (next == 0)
        next = 1;
    return writeHeader(next);
}

void Journal::trim()
{
    if (readOnly_ || sealed() || !isOpen())
        return;
    for (const auto& c : companions_)
        c->journal.trim();
    if (map_.remote()) {
        if (!headerStale_ && map_.size() > JOURNAL_HEADER)
            headerStale_ = map_.cutRemote(JOURNAL_HEADER) != 0;
        return;
    }
    if (map_.size() <= USUAL_SIZE)
        return;
    if (::ftruncate(fd_, USUAL_SIZE) == 0)
        map_.refresh();
}

int Journal::recover() { return replay(false, 0, 0); }

int Journal::recoverFile(std::uint64_t dev, std::uint64_t ino) { return replay(true, dev, ino); }

int Journal::replay(bool onlyOne, std::uint64_t dev, std::uint64_t ino, const std::vector<std::uint32_t>* only)
{
    if (!sealed())
        return 0;
    companionsNamed_.clear();
    if (readOnly_)
        return refuse("it holds changes this user may not apply");
    if (int r = map_.remote() ? map_.reload() : map_.refresh())
        return r;
    if (generational())
        countLiveSets(INT32_MAX, map_.size());
    std::uint32_t count, used;
    std::memcpy(&count, map_.at(4), 4);
    std::memcpy(&used, map_.at(8), 4);
    if (JOURNAL_HEADER + static_cast<std::int64_t>(used) > map_.size()) {
        logMessage(2, "Journal %s is damaged and was dropped", path_.c_str());
        clear();
        return 0;
    }
    int result = 0;
    bool dropped = false;
    std::int64_t at = JOURNAL_HEADER;
    for (std::uint32_t n = 0; n < count && !dropped; ++n) {
        In set{map_.at(at), map_.at(JOURNAL_HEADER) + used};
        const auto length = set.get<std::uint32_t>();
        const auto crc = set.get<std::uint32_t>();
        const std::uint8_t* payload = set.bytes(length);
        if (!set.ok || setCheck(payload, length) != crc) {
            logMessage(2, "Journal %s is damaged and was dropped", path_.c_str());
            dropped = true;
            break;
        }
        at += SET_HEADER + length;
        if (only && !std::binary_search(only->begin(), only->end(), n + 1))
            continue;
        int r = replaySet(payload, length, onlyOne, dev, ino, dropped);
        if (r == ERR_ACCESS_DENIED)
            return r; // refused: nothing more is applied, and the journal stays as it is
        if (r && result == 0)
            result = r;
    }
    closeRemoteTargets();
    // The key files outside the folder, from the companion sets named.
    for (NamedCompanion& c : companionsNamed_) {
        const int r = replayCompanion(c);
        if (r == ERR_ACCESS_DENIED)
            return r;
        if (r && result == 0)
            result = r;
    }
    if (result == 0 && (!onlyOne || dropped))
        result = clear();
    return result;
}

struct Journal::Target {
    std::uint8_t role = ROLE_KEY;
    std::uint64_t dev = 0, ino = 0;
    std::int64_t before = 0;
    std::string path;
    int fd = -1;
    int handle = 0; // remote
    bool chosen = false;
};

// A target of a journal on the terminal's machine, opened by its name once
// for all the sets of a replay.
int Journal::openRemoteTarget(Target& t, bool& stale)
{
    if (!insideFolder(t.path))
        return refuse("it names the file \"" + t.path + "\" outside its folder");
    const std::string name = "@:" + (dir_ == "." ? std::string() : dir_ + "/") + t.path;
    auto known = std::find_if(remoteTargets_.begin(), remoteTargets_.end(),
                              [&](const RemoteTarget& c) { return c.name == name; });
    if (known == remoteTargets_.end()) {
        RemoteTarget c;
        c.name = name;
        c.handle = zqOpenFile(name.c_str(), nullptr, 2, OFW_EXISTING);
        if (c.handle < 0) {
            logMessage(2, "Journal %s: %s cannot be opened (ZQ error %i); its changes there are not made",
                       path_.c_str(), name.c_str(), getLastZqError());
            c.handle = 0;
        } else {
            c.size = zqGetFileSize(c.handle);
            std::uint8_t head[MAX_HEADER];
            const std::int64_t n = std::min<std::int64_t>(c.size, MAX_HEADER);
            KeyFileHeader kh;
            c.keyFile = n >= HEADER_BYTES && remotePread(c.handle, head, n, 0) == 0 &&
                        parseKeyFileHeader(head, static_cast<int>(n), kh) == 0 &&
                        (kh.kind == KIND_BTREE || (kh.layout.count > 0 && !(kh.flags & HEADER_FLAG_LINKED)));
        }
        remoteTargets_.push_back(std::move(c));
        known = remoteTargets_.end() - 1;
    }
    if (!known->handle) {
        stale = stale || t.role == ROLE_DATA;
        return 0;
    }
    if (known->size < t.before) {
        logMessage(2, "Journal %s: %s was replaced since; its changes there are not made", path_.c_str(), name.c_str());
        stale = stale || t.role == ROLE_DATA;
        return 0;
    }
    if (t.role == ROLE_KEY && !known->keyFile)
        return refuse("it names \"" + t.path + "\" as a key file, which it is not");
    t.handle = known->handle;
    return 0;
}

void Journal::closeRemoteTargets()
{
    for (const RemoteTarget& c : remoteTargets_)
        if (c.handle)
            zqCloseFile(c.handle);
    remoteTargets_.clear();
}

// Opens a target for its writes: 0 with t.fd (or -1 with stale set when the
// file was replaced since), or 4205 when the journal may not write it.
int Journal::openTarget(int dirFd, Target& t, bool& stale)
{
    if (t.path.empty() || t.path[0] == '/' || t.path.find('\0') != std::string::npos)
        return refuse("it names the file \"" + t.path + "\" outside its folder's terms");
    struct stat st;
    if (::fstatat(dirFd, t.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        logMessage(2, "Journal %s: %s is gone; its changes there are not made", path_.c_str(), t.path.c_str());
        stale = stale || t.role == ROLE_DATA;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        return refuse("it names \"" + t.path + "\", which is not a plain file");
    t.fd = ::openat(dirFd, t.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (t.fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return refuse("it holds changes to \"" + t.path + "\" that this user may not write");
        return refuse("\"" + t.path + "\" cannot be opened (" + std::strerror(errno) + ")");
    }
    if (::fstat(t.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("\"" + t.path + "\" cannot be examined");
    const bool sameFile = static_cast<std::uint64_t>(st.st_dev) == t.dev && static_cast<std::uint64_t>(st.st_ino) == t.ino;
    if (t.role == ROLE_DATA && options_.dataIno != 0 &&
        (static_cast<std::uint64_t>(st.st_dev) != options_.dataDev ||
         static_cast<std::uint64_t>(st.st_ino) != options_.dataIno))
        return refuse("\"" + t.path + "\" is not the file it was opened for");
    if (!sameFile || st.st_size < t.before) {
        // Made again or emptied since: the old changes do not belong there.
        logMessage(2, "Journal %s: %s was replaced since; its changes there are not made", path_.c_str(),
                   t.path.c_str());
        ::close(t.fd);
        t.fd = -1;
        stale = stale || t.role == ROLE_DATA;
        return 0;
    }
    if (t.role == ROLE_KEY && !isKeyFile(t.fd))
        return refuse("it names \"" + t.path + "\" as a key file, which it is not");
    struct stat self;
    self.st_uid = owner_;
    self.st_gid = group_;
    self.st_mode = modeBits_;
    if (!grantsNoMore(self, st))
        return refuse("it would change \"" + t.path + "\", which not everyone who may write the journal may write");
    return 0;
}

// Applies one set; a set whose data file was replaced is dropped, with the
// rest of the journal (stale).
int Journal::replaySet(const std::uint8_t* payload, std::uint32_t length, bool onlyOne, std::uint64_t dev,
                       std::uint64_t ino, bool& stale)
{
    In in{payload, payload + length};
    std::vector<Target> files(in.get<std::uint16_t>());
    int dataTargets = 0;
    for (auto& f : files) {
        f.role = in.get<std::uint8_t>();
        f.dev = in.get<std::uint64_t>();
        f.ino = in.get<std::uint64_t>();
        f.before = in.get<std::int64_t>();
        in.get<std::int64_t>(); // size after
        const auto n = in.get<std::uint16_t>();
        const std::uint8_t* path = in.bytes(n);
        if (!in.ok)
            break;
        f.path.assign(reinterpret_cast<const char*>(path), n);
        if (f.role == ROLE_DATA)
            ++dataTargets;
        f.chosen = f.role != ROLE_COMPANION && (!onlyOne || (f.dev == dev && f.ino == ino));
    }
    int result = 0;
    for (const auto& f : files) {
        // A companion names its key file alone; only a remote data file's
        // journal names companions.
        if (in.ok && result == 0 && (companion_ ? f.role != ROLE_KEY : f.role == ROLE_COMPANION && !map_.remote()))
            result = refuse(companion_ ? "it is a companion journal and names more than its key file"
                                       : "it names a companion journal");
    }
    if (in.ok && !dataName_.empty()) {
        // The journal of a data file changes that file and its key files.
        for (const auto& f : files)
            if (f.role == ROLE_DATA && f.path != dataName_)
                result = refuse("it names \"" + f.path + "\" as its data file");
        if (result == 0 && dataTargets != 1)
            result = refuse("a change in it names " + std::to_string(dataTargets) + " data files");
    }
    if (in.ok && result == 0 && map_.remote()) {
        for (auto& f : files)
            if (result == 0 && f.chosen)
                result = openRemoteTarget(f, stale);
    } else if (in.ok && result == 0) {
        const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            result = languageErrorFromErrno(errno);
        for (auto& f : files) {
            if (result || !f.chosen)
                continue;
            result = openTarget(dirFd, f, stale);
        }
        if (dirFd >= 0)
            ::close(dirFd);
    }
    // The key files outside the folder, from their companions.
    for (const auto& f : files)
        if (in.ok && result == 0 && !stale && f.role == ROLE_COMPANION)
            result = noteCompanion(f.path, static_cast<std::uint32_t>(f.dev), f.ino);
    if (in.ok && result == 0 && !stale) {
        const auto writes = in.get<std::uint32_t>();
        for (std::uint32_t i = 0; i < writes && in.ok; ++i) {
            const auto target = in.get<std::uint16_t>();
            const auto off = in.get<std::int64_t>();
            const auto n = in.get<std::uint32_t>();
            const std::uint8_t* bytes = in.bytes(n);
            if (!in.ok || target >= files.size() || off < 0)
                break;
            Target& f = files[target];
            if (f.handle) {
                if (int r = remotePwrite(f.handle, bytes, n, off); r && result == 0)
                    result = r;
                for (RemoteTarget& c : remoteTargets_)
                    if (c.handle == f.handle)
                        c.size = std::max(c.size, off + static_cast<std::int64_t>(n));
                continue;
            }
            if (f.fd < 0)
                continue;
            if (pwrite(f.fd, bytes, n, off) != static_cast<ssize_t>(n) && result == 0)
                result = languageErrorFromErrno(errno ? errno : ENOSPC);
        }
    }
    if (!in.ok) {
        logMessage(2, "Journal %s is damaged and was dropped", path_.c_str());
        stale = true;
    } else if (stale && result == 0) {
        logMessage(2, "Journal %s is for a data file replaced since; dropped", path_.c_str());
    }
    for (auto& f : files)
        if (f.fd >= 0)
            ::close(f.fd); // remote targets stay open for the replay's next sets
    return result;
}

} // namespace zq::keyed
