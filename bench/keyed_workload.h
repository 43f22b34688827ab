// The keyed-file workload of the crash and concurrency runs: one data file
// of 40-byte records with two key files, written through channels as
// programs write them, and a check of the files that trusts nothing but the
// bytes on disk.
//
// Record: id (8 digits, key file 1, unique), tag (6 characters, key file 2,
// may repeat), writer and version (the rest).
#pragma once

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/files/share.h"
#include "zqs/files/shareops.h"
#include "zqs/files/zarovaro.h"
#include "zqs/keyed/indexcmd.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyedio.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/keyindex.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/keyed/sortcmd.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keyedwork {

constexpr int RECL = 40;
constexpr int ID = 8;
constexpr int TAG = 6;

// A folder as drive C: (its DATA folder the current directory).
inline int useFolder(const std::string& root)
{
    mkdir((root + "/data").c_str(), 0755);
    zq::resetDriveTable();
    return zq::applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA");
}

inline std::string idText(long id)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08ld", id % 100000000);
    return b;
}

// Opens channel 1 (key file 1, by id) or 2 (key file 2, by tag).
// engine: 1 or 2 for the B-tree versions, 4 for ISAM; create: a new file.
inline int openKeyed(int channel, bool create, bool shared, int engine)
{
    static zq::ChannelSettings settings;
    settings.defaultBtreeVersion = engine == 2 ? 2 : 1;
    settings.isamDefault = engine == 4;
    zq::overrideChannelSettings(&settings);
    std::string text = channel == 1 ? "NAME=w.dat,KFNAME=w1.key,KPS=1,KLN=8" : "NAME=w.dat,KFNAME=w2.key,KPS=9,KLN=6";
    if (create)
        text += channel == 1 ? ",RECL=40,NEW" : ",RECL=40,USE";
    if (shared)
        text += ",SHR";
    zq::OpenDescriptor d;
    d.channel = channel;
    d.kind = zq::FILETYPE_INTERNAL;
    d.access = zq::ACCESS_OUTIN;
    d.organisation = zq::ORG_KEYED;
    return zq::openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
}

// Makes the files: a data file with both key files.
inline int createFiles(int engine)
{
    zq::installKeyedFiles();
    if (int r = openKeyed(1, true, false, engine))
        return r;
    zq::closeProgramChannels(2, nullptr);
    if (int r = openKeyed(1, false, false, engine))
        return r;
    if (int r = openKeyed(2, true, false, engine))
        return r;
    zq::closeProgramChannels(2, nullptr);
    return 0;
}

inline zq::ufcb& ch(int n) { return *zq::findChannel(n); }

inline void fill(zq::ufcb& u, long id, const std::string& tag, int writer, int version)
{
    char rec[RECL + 1];
    std::snprintf(rec, sizeof rec, "%s%-6.6s w%05d v%08d....", idText(id).c_str(), tag.c_str(), writer % 100000,
                  version % 100000000);
    std::memcpy(zq::recordData(u), rec, RECL);
    zq::setBufferLength(u, RECL);
}

inline int add(long id, const std::string& tag, int writer)
{
    zq::ufcb& u = ch(1);
    fill(u, id, tag, writer, 0);
    u.ufrec = 0;
    return zq::performFileAction(u, zq::ACTION_WRITE_KEYED, 0);
}

inline void setKey(zq::ufcb& u, const std::string& key)
{
    std::free(u.ufkeybuf);
    u.ufkeybuf = static_cast<std::uint8_t*>(std::malloc(4 + key.size() + 1));
    const auto n = static_cast<std::int32_t>(key.size());
    std::memcpy(u.ufkeybuf, &n, 4);
    std::memcpy(u.ufkeybuf + 4, key.data(), key.size());
}

// READ KEY= id (locking the record on a shared channel): 0 or an error.
inline int readById(long id)
{
    zq::ufcb& u = ch(1);
    u.uflockopt = 0;
    setKey(u, idText(id));
    return zq::performFileAction(u, 107, 0);
}

inline int rewriteTag(long id, const std::string& tag, int writer, int version)
{
    if (int r = readById(id))
        return r;
    fill(ch(1), id, tag, writer, version);
    return zq::performFileAction(ch(1), zq::ACTION_REWRITE_KEYED, 0);
}

inline int remove(long id)
{
    if (int r = readById(id))
        return r;
    return zq::performFileAction(ch(1), zq::ACTION_DELETE_KEYED, 0);
}

// ---- the check ----

struct Live {
    std::string tag;
    std::uint32_t recno;
};

// Checks the files in folder/data from their bytes: the journal finished,
// both trees sound, every live record under both of its keys and no entry
// without its live record. Fills live (id -> record) and returns "" when
// all is well, else what is wrong.
inline std::string checkFiles(const std::string& root, std::map<long, Live>& live)
{
    using namespace zq::keyed;
    const std::string dir = root + "/data/";
    live.clear();
    {
        // A journal left unreplayed here would be replayed by the next
        // writer's OPEN, and its records would seem to come back later.
        Journal j;
        if (j.open(journalPathFor(dir + "w.dat")) != 0)
            return "the journal could not be opened: " + j.reason();
        if (j.recover() != 0)
            return "the journal could not be finished";
    }
    std::vector<std::uint8_t> data;
    {
        FILE* f = std::fopen((dir + "w.dat").c_str(), "rb");
        if (!f)
            return "no data file";
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    if (data.size() < 15)
        return "data file too short";
    const int headerLen = data[11] | data[12] << 8;
    const std::size_t slot = RECL + 1;
    if (headerLen < 15 || (data.size() - static_cast<std::size_t>(headerLen)) % slot != 0)
        return "data file of " + std::to_string(data.size()) + " bytes is off its record grid";
    const std::uint32_t records = static_cast<std::uint32_t>((data.size() - headerLen) / slot);
    for (std::uint32_t r = 1; r <= records; ++r) {
        const std::uint8_t* rec = data.data() + headerLen + (r - 1) * slot;
        if (rec[0] & 0x44)
            continue;
        if (rec[0] != ' ')
            return "record " + std::to_string(r) + " has status byte " + std::to_string(rec[0]);
        const long id = std::strtol(std::string(reinterpret_cast<const char*>(rec + 1), ID).c_str(), nullptr, 10);
        if (live.count(id))
            return "id " + std::to_string(id) + " is in two live records";
        live[id] = Live{std::string(reinterpret_cast<const char*>(rec + 1 + ID), TAG), r};
    }
    for (int which : {1, 2}) {
        const std::string path = dir + (which == 1 ? "w1.key" : "w2.key");
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return "no key file " + path;
        MappedFile map;
        KeyFileHeader h;
        std::unique_ptr<KeyIndex> index;
        std::string fault;
        if (map.attach(fd, false) != 0 || parseKeyFileHeader(map.at(0), static_cast<int>(map.size()), h) != 0 ||
            openKeyIndex(map, h, index) != 0) {
            fault = "key file " + std::to_string(which) + " cannot be opened";
        } else if (index->verify() != 0) {
            fault = "key file " + std::to_string(which) + " does not verify";
        } else {
            KeyCursor cur = index->newCursor();
            Found found;
            std::size_t entries = 0;
            std::vector<bool> seen(records + 1, false);
            for (int r = index->position(cur, CODE_NEXT, nullptr, 0, found); r == 0 && fault.empty();
                 r = index->position(cur, CODE_NEXT, nullptr, 0, found)) {
                ++entries;
                const std::uint32_t recno = found.recno;
                if (recno < 1 || recno > records) {
                    fault = "an entry of key file " + std::to_string(which) + " points past the data";
                    break;
                }
                if (seen[recno]) {
                    fault = "record " + std::to_string(recno) + " has two entries in key file " + std::to_string(which);
                    break;
                }
                seen[recno] = true;
                const std::uint8_t* rec = data.data() + headerLen + (recno - 1) * slot;
                const std::uint8_t* field = rec + 1 + (which == 1 ? 0 : ID);
                if ((rec[0] & 0x44) || std::memcmp(field, found.key, which == 1 ? ID : TAG) != 0)
                    fault = "an entry of key file " + std::to_string(which) + " stands for no such record (" +
                            std::to_string(recno) + ")";
            }
            if (fault.empty() && entries != live.size())
                fault = "key file " + std::to_string(which) + " has " + std::to_string(entries) + " entries for " +
                        std::to_string(live.size()) + " live records";
        }
        map.detach();
        ::close(fd);
        if (!fault.empty())
            return fault;
    }
    return "";
}

// ---- crash run ----

// What the writer child notes beside the file: each operation before it
// starts (an intent) and after it returned (done).
struct Note {
    std::int32_t kind; // 1 intent, 2 done
    std::int32_t op;   // 1 add, 2 rewrite, 3 delete
    std::int64_t id;
    char tag[8];
};

inline std::string tagFor(long id, int version)
{
    char b[8];
    std::snprintf(b, sizeof b, "%c%05d", 'A' + static_cast<int>((id + version) % 26), static_cast<int>(id * 7 % 100000));
    return b;
}

// The writer child of a crash run: adds records, now and then rewrites or
// deletes one of its own, noting each operation, until it is killed.
[[noreturn]] inline void crashWriter(const std::string& root, int engine, long firstId)
{
    zq::installKeyedFiles();
    if (openKeyed(1, false, false, engine) || openKeyed(2, false, false, engine))
        _exit(2);
    const int notes = ::open((root + "/notes").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::mt19937 rng(static_cast<unsigned>(firstId));
    std::vector<long> mine;
    for (long id = firstId;; ++id) {
        Note n{1, 1, id, {}};
        const unsigned pick = rng() % 20;
        if (pick == 0 && !mine.empty())
            n.op = 3;
        else if (pick < 4 && !mine.empty())
            n.op = 2;
        const long target = n.op == 1 ? id : mine[rng() % mine.size()];
        n.id = target;
        const std::string tag = tagFor(target, n.op == 2 ? static_cast<int>(id) : 0);
        std::memcpy(n.tag, tag.data(), TAG);
        if (::write(notes, &n, sizeof n) != sizeof n)
            _exit(3);
        int r = n.op == 1 ? add(target, tag, 1) : n.op == 2 ? rewriteTag(target, tag, 1, 1) : remove(target);
        if (r)
            _exit(10 + r % 200);
        if (n.op == 1)
            mine.push_back(target);
        if (n.op == 3)
            mine.erase(std::find(mine.begin(), mine.end(), target));
        n.kind = 2;
        if (::write(notes, &n, sizeof n) != sizeof n)
            _exit(4);
    }
}

// Waits (at most ten seconds) until the notes file holds at least the given size.
inline void waitForNotes(const std::string& root, std::size_t bytes)
{
    struct stat st {};
    for (int i = 0; i < 10000; ++i) {
        if (::stat((root + "/notes").c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- utilities after a kill ----

// What runs on the files after a writer was killed, before they are checked.
enum class After { NOTHING, INDEX, RENAME, COPY, SORT };

inline const char* afterName(After a)
{
    switch (a) {
    case After::NOTHING: return "nothing";
    case After::INDEX: return "INDEX REPLACE";
    case After::RENAME: return "RENAME";
    case After::COPY: return "COPY";
    case After::SORT: return "SORT";
    }
    return "";
}

// The ids of the live records of an internal file of the workload's record
// length (empty when it cannot be read).
inline std::set<long> liveIds(const std::string& path)
{
    std::set<long> ids;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 15)
        return ids;
    const std::size_t headerLen = static_cast<unsigned char>(bytes[11]) | static_cast<unsigned char>(bytes[12]) << 8;
    for (std::size_t at = headerLen; at + RECL + 1 <= bytes.size(); at += RECL + 1)
        if (!(bytes[at] & 0x44))
            ids.insert(std::strtol(bytes.substr(at + 1, ID).c_str(), nullptr, 10));
    return ids;
}

// A name as the console's commands give it to the file operations.
inline std::string full(const char* name)
{
    char out[zq::PATH_BUFFER];
    return zq::qualifyFileName(name, out, zq::PATH_BUFFER) < 0 ? std::string(name) : std::string(out);
}

// Runs the utility through the same entry points as the commands: "" when
// it ran, else what failed. When it makes a file of records of its own (the
// renamed file before it is renamed back, the copy, the sorted file), made
// receives their ids and hasOutput is set.
inline std::string runUtility(const std::string& root, After after, std::set<long>& made, bool& hasOutput)
{
    made.clear();
    hasOutput = after == After::RENAME || after == After::COPY || after == After::SORT;
    const std::string dir = root + "/data/";
    int r = 0;
    switch (after) {
    case After::NOTHING:
        break;
    case After::INDEX:
        r = zq::keyed::runIndexCommand("w.dat w1.key 1 8 REPLACE -N");
        if (r == 0)
            r = zq::keyed::runIndexCommand("w.dat w2.key 9 6 REPLACE DUPKEYS -N");
        break;
    case After::RENAME:
        if (zq::renameSharedFile(full("w.dat").c_str(), full("v.dat").c_str(), 1) != 0) {
            r = zq::getLastZqError();
            break;
        }
        made = liveIds(dir + "v.dat");
        r = zq::renameSharedFile(full("v.dat").c_str(), full("w.dat").c_str(), 1) == 0 ? 0 : zq::getLastZqError();
        break;
    case After::COPY:
        r = zq::copyFile(full("w.dat").c_str(), full("c.dat").c_str(), 0, false, 0) == 0 ? 0 : zq::getLastZqError();
        made = liveIds(dir + "c.dat");
        break;
    case After::SORT: {
        std::ofstream(dir + "sort.ctl") << "FILE w.dat,,,s.dat,,,,,R,N,REPLACE\nMASK 1,8,C,A\n";
        r = zq::keyed::runSortCommand("sort.ctl -N");
        made = liveIds(dir + "s.dat");
        break;
    }
    }
    zq::closeProgramChannels(2, nullptr);
    return r ? std::string(afterName(after)) + " failed with " + std::to_string(r) : std::string();
}

// Kills writers at random moments; after each kill a utility runs on the
// files (the next of afters, in turn), which must then check, and every
// operation that had returned must be there (and in what the utility made).
// lost counts, by utility, the records that were not; survived the kills
// that lost none. "" or the fault that ended the run.
inline std::string crashRun(const std::string& root, int engine, int kills, const std::vector<After>& afters,
                            int& survived, long& records, std::map<After, long>& lost)
{
    survived = 0;
    lost.clear();
    if (useFolder(root) != 0 || createFiles(engine) != 0)
        return "cannot make the files";
    std::map<long, std::string> state; // id -> tag after the last operation that returned
    long nextId = 1;
    std::mt19937 rng(1234);
    std::size_t notesRead = 0;
    // The first loss of the run: a record lost at one kill and seen again
    // at a later one is reported with it.
    std::string earlierLoss;
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = fork();
        if (pid < 0)
            return "fork failed";
        if (pid == 0)
            crashWriter(root, engine, nextId);
        // On a busy machine a writer may not have begun within the random
        // delay: let it finish one operation first, so every kill lands in work.
        waitForNotes(root, (notesRead + 2) * sizeof(Note));
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + rng() % 40000));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status))
            return "the writer ended by itself with " + std::to_string(WEXITSTATUS(status));
        // A kill can cut the note being written where it crosses a page:
        // that note is dropped, or every later one would be read shifted.
        {
            struct stat st {};
            const std::string notesPath = root + "/notes";
            if (::stat(notesPath.c_str(), &st) == 0 && st.st_size % static_cast<off_t>(sizeof(Note)) != 0 &&
                ::truncate(notesPath.c_str(), st.st_size - st.st_size % static_cast<off_t>(sizeof(Note))) != 0)
                return "the notes cannot be mended";
        }
        // What the writer had done, and what it was doing when it died.
        std::vector<Note> notes;
        {
            FILE* f = std::fopen((root + "/notes").c_str(), "rb");
            if (f) {
                Note n;
                std::fseek(f, static_cast<long>(notesRead * sizeof(Note)), SEEK_SET);
                while (std::fread(&n, sizeof n, 1, f) == 1)
                    notes.push_back(n);
                std::fclose(f);
            }
        }
        notesRead += notes.size();
        const Note* pending = nullptr;
        for (const Note& n : notes) {
            nextId = std::max(nextId, static_cast<long>(n.id) + 1);
            if (n.kind == 1) {
                pending = &n;
                continue;
            }
            pending = nullptr;
            if (n.op == 3)
                state.erase(n.id);
            else
                state[n.id] = std::string(n.tag, TAG);
        }
        const After after = afters[static_cast<std::size_t>(k) % afters.size()];
        long& lostHere = lost[after];
        std::set<long> made;
        bool hasOutput = false;
        const std::string failed = runUtility(root, after, made, hasOutput);
        if (!failed.empty())
            return "after kill " + std::to_string(k + 1) + ": " + failed;
        std::map<long, Live> live;
        const std::string fault = checkFiles(root, live);
        if (!fault.empty())
            return "after kill " + std::to_string(k + 1) + ": " + fault;
        std::string firstLoss;
        // What the utility made holds every record the data file holds.
        if (hasOutput) {
            for (const auto& [id, rec] : live) {
                if (!made.count(id)) {
                    ++lostHere;
                    if (firstLoss.empty())
                        firstLoss = "record " + std::to_string(id) + " is not in what " + afterName(after) + " made";
                }
            }
        }
        for (const auto& [id, tag] : state) {
            auto it = live.find(id);
            const bool inFlight = pending && pending->id == id;
            if (it == live.end() && !(inFlight && pending->op == 3)) {
                ++lostHere;
                if (firstLoss.empty())
                    firstLoss = "record " + std::to_string(id) + " is lost";
            } else if (it != live.end() && it->second.tag != tag && !(inFlight && pending->op == 2)) {
                ++lostHere;
                if (firstLoss.empty())
                    firstLoss = "record " + std::to_string(id) + " lost its rewrite";
            }
        }
        if (!firstLoss.empty() && earlierLoss.empty())
            earlierLoss = "after kill " + std::to_string(k + 1) + ": " + firstLoss;
        for (const auto& [id, rec] : live) {
            const bool inFlight = pending && pending->id == id && pending->op == 1;
            if (!state.count(id) && !inFlight)
                return "after kill " + std::to_string(k + 1) + ": record " + std::to_string(id) + " came back" +
                       (earlierLoss.empty() ? std::string() : " (first loss " + earlierLoss + ")");
        }
        // What the files hold decides from here on: the in-flight operation,
        // and whatever was lost.
        state.clear();
        for (const auto& [id, rec] : live)
            state[id] = rec.tag;
        if (firstLoss.empty())
            ++survived;
        records = static_cast<long>(live.size());
    }
    return "";
}

// A crash run with one utility after every kill; lost is the total.
inline std::string crashRun(const std::string& root, int engine, int kills, After after, int& survived,
                            long& records, long& lost)
{
    std::map<After, long> byUtility;
    const std::string fault = crashRun(root, engine, kills, std::vector<After>{after}, survived, records, byUtility);
    lost = byUtility[after];
    return fault;
}

// The crash run with nothing after the kills: "" when no kill lost anything.
inline std::string crashRun(const std::string& root, int engine, int kills, int& survived, long& records)
{
    long lost = 0;
    std::string fault = crashRun(root, engine, kills, After::NOTHING, survived, records, lost);
    if (fault.empty() && lost > 0)
        fault = std::to_string(lost) + " records lost";
    return fault;
}

// ---- concurrency run ----

inline void shortLockWait(std::int64_t) { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

// One process of a concurrency run: adds, rewrites and deletes its own
// records and reads others' through one shared keyed file, until the
// deadline; then writes its records (id and tag) to root/result-n.
[[noreturn]] inline void stressWorker(const std::string& root, int engine, int n, double seconds, int ready,
                                      int go)
{
    zq::setFileWaitHook(shortLockWait);
    zq::setZarovaroPath("C:\\");
    std::string message;
    // The workers race to make the workstation file: the losers try again.
    int tries = 0;
    while (zq::assignWSID(message, n + 1, 1, 0, 0) != 0)
        if (++tries > 50)
            _exit(3);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + n));
    zq::installSharingServices();
    zq::installKeyedFiles();
    // Opens race for the header and share locks too: the losers try again.
    for (int channel : {1, 2}) {
        for (int tries = 0, r = 0; (r = openKeyed(channel, false, true, engine)) != 0; ++tries) {
            if (tries > 200) {
                std::fprintf(stderr, "worker %d: OPEN of channel %d failed with %d\n", n, channel, r);
                _exit(4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Everyone starts together: an OPEN among seven busy writers is a
    // different measurement.
    const char one = 1;
    if (::write(ready, &one, 1) != 1)
        _exit(5);
    char start;
    if (::read(go, &start, 1) < 0)
        _exit(5);
    std::mt19937 rng(static_cast<unsigned>(n) * 7919u + 17u);
    std::map<long, std::string> mine;
    long counter = 0, ops = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const unsigned pick = rng() % 100;
        int r = 0;
        if (pick < 40 || mine.size() < 10) {
            const long id = static_cast<long>(n) * 10000000L + ++counter;
            const std::string tag = tagFor(id, 0);
            r = add(id, tag, n);
            if (r == 0)
                mine[id] = tag;
        } else if (pick < 70) {
            auto it = mine.begin();
            std::advance(it, static_cast<long>(rng() % mine.size()));
            const std::string tag = tagFor(it->first, static_cast<int>(ops));
            r = rewriteTag(it->first, tag, n, static_cast<int>(ops));
            if (r == 0)
                it->second = tag;
        } else if (pick < 85) {
            auto it = mine.begin();
            std::advance(it, static_cast<long>(rng() % mine.size()));
            r = remove(it->first);
            if (r == 0)
                mine.erase(it);
        } else {
            // Someone's record, perhaps deleted meanwhile.
            r = readById(static_cast<long>(rng() % 8) * 10000000L + 1 + static_cast<long>(rng() % 200));
            if (r == zq::ERR_KEY_NOT_FOUND)
                r = 0;
        }
        zq::releaseAllRecordLocks(ch(1));
        if (r == zq::ERR_LOCK_TIMEOUT)
            continue; // another process held on too long: try something else
        if (r)
            _exit(10 + r % 200);
        ++ops;
    }
    zq::closeProgramChannels(2, nullptr);
    FILE* f = std::fopen((root + "/result-" + std::to_string(n)).c_str(), "w");
    std::fprintf(f, "%ld\n", ops);
    for (const auto& [id, tag] : mine)
        std::fprintf(f, "%ld %s\n", id, tag.c_str());
    std::fclose(f);
    _exit(0);
}

// Runs processes workers for seconds: "" when every key file checks and
// holds exactly the records the workers say they have; ops gets the total.
inline std::string stressRun(const std::string& root, int engine, int processes, double seconds, long& ops)
{
    ops = 0;
    if (useFolder(root) != 0 || createFiles(engine) != 0)
        return "cannot make the files";
    zq::setLockOffsetMode(2);
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return "no pipes";
    std::vector<pid_t> pids;
    for (int n = 0; n < processes; ++n) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            stressWorker(root, engine, n, seconds, ready[1], go[0]);
        }
        pids.push_back(pid);
    }
    ::close(ready[1]);
    ::close(go[0]);
    // Every worker has its files open (or one gave up): all start at once
    // when go closes.
    for (int opened = 0; opened < processes;) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(ready[0], &c, 1) == 1)
                ++opened;
        } else {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                break;
        }
    }
    ::close(go[1]);
    ::close(ready[0]);
    std::string fault;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && fault.empty())
            fault = "a worker failed with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    if (!fault.empty())
        return fault;
    std::map<long, std::string> expected;
    for (int n = 0; n < processes; ++n) {
        FILE* f = std::fopen((root + "/result-" + std::to_string(n)).c_str(), "r");
        if (!f)
            return "no result from worker " + std::to_string(n);
        long count = 0, id = 0;
        char tag[16];
        if (std::fscanf(f, "%ld", &count) == 1)
            ops += count;
        while (std::fscanf(f, "%ld %15s", &id, tag) == 2)
            expected[id] = tag;
        std::fclose(f);
    }
    std::map<long, Live> live;
    fault = checkFiles(root, live);
    if (!fault.empty())
        return fault;
    if (live.size() != expected.size())
        return std::to_string(live.size()) + " live records where the workers have " + std::to_string(expected.size());
    for (const auto& [id, tag] : expected) {
        auto it = live.find(id);
        if (it == live.end() || it->second.tag != tag)
            return "record " + std::to_string(id) + " is not as its worker left it";
    }
    return "";
}

} // namespace keyedwork
