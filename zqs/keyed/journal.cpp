#include "zqs/keyed/journal.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::keyed {

namespace {

constexpr std::uint8_t MAGIC[4] = {'Z', 'Q', 'J', 2};
constexpr int JOURNAL_HEADER = 16;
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
__attribute__((target("sse4.2"))) std::uint32_t crcHardware(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t c = 0xFFFFFFFFu;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        c = __builtin_ia32_crc32di(c, w);
        p += 8;
        n -= 8;
    }
    auto c32 = static_cast<std::uint32_t>(c);
    while (n--)
        c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32 ^ 0xFFFFFFFFu;
}
#endif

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

std::int64_t payloadSize(const WriteSet& set)
{
    std::int64_t n = 2 + 4;
    for (const auto& t : set.targets())
        n += 8 + 8 + 8 + 8 + 2 + static_cast<std::int64_t>(t.path.size());
    for (int i = 0; i < set.pageCount(); ++i)
        n += 2 + 8 + 4 + set.page(i).length;
    return n;
}

} // namespace

std::uint32_t crc32c(const std::uint8_t* p, std::size_t n)
{
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware)
        return crcHardware(p, n);
#endif
    if (!crcTableReady)
        buildCrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    while (n--)
        c = crcTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- WriteSet ----

int WriteSet::addMapped(MappedFile& file)
{
    for (std::size_t i = 0; i < targets_.size(); ++i)
        if (targets_[i].map == &file)
            return static_cast<int>(i);
    Target t;
    t.map = &file;
    t.fd = file.fd();
    t.dev = file.device();
    t.ino = file.inode();
    t.path = file.path();
    t.before = t.after = file.size();
    targets_.push_back(std::move(t));
    return static_cast<int>(targets_.size() - 1);
}

FileIdentity identifyFile(int fd)
{
    FileIdentity id;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        id.dev = static_cast<std::uint64_t>(st.st_dev);
        id.ino = static_cast<std::uint64_t>(st.st_ino);
    }
    id.path = descriptorPath(fd);
    return id;
}

int WriteSet::addPlain(int fd, std::int64_t size, const FileIdentity& id)
{
    for (std::size_t i = 0; i < targets_.size(); ++i)
        if (!targets_[i].map && targets_[i].fd == fd)
            return static_cast<int>(i);
    Target t;
    t.fd = fd;
    t.dev = id.dev;
    t.ino = id.ino;
    t.path = id.path;
    t.before = t.after = size;
    targets_.push_back(std::move(t));
    return static_cast<int>(targets_.size() - 1);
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
    if (off + length > t.after)
        t.after = off + length;
    return p.bytes.data();
}

void WriteSet::growTo(int slot, std::int64_t size)
{
    Target& t = targets_[static_cast<std::size_t>(slot)];
    if (size > t.after)
        t.after = size;
}

void WriteSet::reset()
{
    targets_.clear();
    used_ = 0;
}

int WriteSet::commit(Journal* journal, bool keepPlain)
{
    if (used_ == 0)
        return 0;
    for (Target& t : targets_) {
        if (t.map && t.after > t.map->size()) {
            if (int r = t.map->extend(t.after))
                return r;
        }
    }
    const bool journaled = journal && journal->isOpen();
    if (journaled) {
        if (int r = journal->seal(*this))
            return r;
    }
    // Plain files first: they are the only writes that can still fail.
    for (int i = 0; i < used_ && !keepPlain; ++i) {
        const Page& p = pages_[static_cast<std::size_t>(i)];
        const Target& t = targets_[static_cast<std::size_t>(p.target)];
        if (t.map)
            continue;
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
            for (const Target& u : targets_) {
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
    for (int i = 0; i < used_; ++i) {
        const Page& p = pages_[static_cast<std::size_t>(i)];
        Target& t = targets_[static_cast<std::size_t>(p.target)];
        if (t.map)
            std::memcpy(t.map->writableAt(p.off), p.bytes.data(), static_cast<std::size_t>(p.length));
    }
    if (journaled && !keepPlain)
        journal->clear();
    return 0;
}

// ---- Journal ----

std::string journalPathFor(const std::string& osPath)
{
    std::size_t slash = osPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? osPath : osPath.substr(slash + 1);
    return dir + "." + name + ".zqj";
}

Journal::~Journal() { close(); }

int Journal::open(const std::string& path)
{
    close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return languageErrorFromErrno(errno);
    fd_ = fd;
    path_ = path;
    int r = map_.attach(fd_, true);
    if (r == 0 && map_.size() < JOURNAL_HEADER)
        r = map_.extend(4096);
    if (r == 0 && std::memcmp(map_.at(0), MAGIC, 4) != 0) {
        std::uint8_t* h = map_.writableAt(0);
        std::memset(h, 0, JOURNAL_HEADER);
        std::memcpy(h, MAGIC, 4);
    }
    if (r)
        close();
    return r;
}

void Journal::close()
{
    map_.detach();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Journal::sealed() const
{
    if (fd_ < 0)
        return false;
    std::uint32_t n;
    std::memcpy(&n, map_.at(4), 4);
    return n != 0;
}

int Journal::seal(const WriteSet& set)
{
    std::uint32_t count, used;
    std::memcpy(&count, map_.at(4), 4);
    std::memcpy(&used, map_.at(8), 4);
    if (count == 0)
        used = 0;
    const std::int64_t at = JOURNAL_HEADER + static_cast<std::int64_t>(used);
    const std::int64_t need = at + SET_HEADER + payloadSize(set);
    if (need > 0x7FFFFFFF)
        return ERR_OUT_OF_MEMORY;
    if (need > map_.size()) {
        if (int r = map_.extend((need + 65535) / 65536 * 65536))
            return r;
    }
    std::uint8_t* base = map_.writableAt(0);
    std::uint8_t* head = base + at;
    Out o{head + SET_HEADER};
    o.put(static_cast<std::uint16_t>(set.targets().size()));
    for (const auto& t : set.targets()) {
        o.put(t.dev);
        o.put(t.ino);
        o.put(t.before);
        o.put(t.after);
        o.put(static_cast<std::uint16_t>(t.path.size()));
        o.bytes(t.path.data(), t.path.size());
    }
    o.put(static_cast<std::uint32_t>(set.pageCount()));
    for (int i = 0; i < set.pageCount(); ++i) {
        const auto& p = set.page(i);
        o.put(static_cast<std::uint16_t>(p.target));
        o.put(p.off);
        o.put(static_cast<std::uint32_t>(p.length));
        o.bytes(p.bytes.data(), static_cast<std::size_t>(p.length));
    }
    const auto length = static_cast<std::uint32_t>(o.p - (head + SET_HEADER));
    const std::uint32_t crc = crc32c(head + SET_HEADER, length);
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
    return 0;
}

void Journal::clear()
{
    if (fd_ < 0)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint32_t zero = 0;
    std::memcpy(map_.writableAt(4), &zero, 4);
}

int Journal::recover() { return replay(false, 0, 0); }

int Journal::recoverFile(std::uint64_t dev, std::uint64_t ino) { return replay(true, dev, ino); }

int Journal::replay(bool onlyOne, std::uint64_t dev, std::uint64_t ino)
{
    if (!sealed())
        return 0;
    if (int r = map_.refresh())
        return r;
    std::uint32_t count, used;
    std::memcpy(&count, map_.at(4), 4);
    std::memcpy(&used, map_.at(8), 4);
    if (JOURNAL_HEADER + static_cast<std::int64_t>(used) > map_.size()) {
        logMessage(3, "Journal %s is damaged and was dropped", path_.c_str());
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
        if (!set.ok || crc32c(payload, length) != crc) {
            logMessage(3, "Journal %s is damaged and was dropped", path_.c_str());
            dropped = true;
            break;
        }
        at += SET_HEADER + length;
        int r = replaySet(payload, length, onlyOne, dev, ino, dropped);
        if (r && result == 0)
            result = r;
    }
    if (result == 0 && (!onlyOne || dropped))
        clear();
    return result;
}

// Applies one set; stale (its files replaced since) drops the journal.
int Journal::replaySet(const std::uint8_t* payload, std::uint32_t length, bool onlyOne, std::uint64_t dev,
                       std::uint64_t ino, bool& stale)
{
    In in{payload, payload + length};
    struct Opened {
        int fd = -1;
        std::uint64_t dev = 0, ino = 0;
        bool chosen = false;
    };
    std::vector<Opened> files(in.get<std::uint16_t>());
    for (auto& f : files) {
        f.dev = in.get<std::uint64_t>();
        f.ino = in.get<std::uint64_t>();
        const auto before = in.get<std::int64_t>();
        in.get<std::int64_t>(); // size after
        const auto n = in.get<std::uint16_t>();
        const std::uint8_t* path = in.bytes(n);
        if (!in.ok)
            break;
        f.chosen = !onlyOne || (f.dev == dev && f.ino == ino);
        if (!f.chosen)
            continue;
        std::string p(reinterpret_cast<const char*>(path), n);
        f.fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        struct stat st;
        if (f.fd < 0 || fstat(f.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != f.dev ||
            static_cast<std::uint64_t>(st.st_ino) != f.ino || st.st_size < before)
            stale = true;
    }
    int result = 0;
    if (in.ok && !stale) {
        const auto writes = in.get<std::uint32_t>();
        for (std::uint32_t i = 0; i < writes && in.ok; ++i) {
            const auto target = in.get<std::uint16_t>();
            const auto off = in.get<std::int64_t>();
            const auto n = in.get<std::uint32_t>();
            const std::uint8_t* bytes = in.bytes(n);
            if (!in.ok || target >= files.size())
                break;
            Opened& f = files[target];
            if (!f.chosen)
                continue;
            if (pwrite(f.fd, bytes, n, off) != static_cast<ssize_t>(n) && result == 0)
                result = languageErrorFromErrno(errno ? errno : ENOSPC);
        }
    }
    if (!in.ok) {
        logMessage(3, "Journal %s is damaged and was dropped", path_.c_str());
        stale = true;
    } else if (stale) {
        logMessage(3, "Journal %s is for files replaced since; dropped", path_.c_str());
    }
    for (auto& f : files)
        if (f.fd >= 0)
            ::close(f.fd);
    return result;
}

} // namespace zq::keyed
