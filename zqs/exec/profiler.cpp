/*
 * Writes a running program's positions to a profile file, either with the time each line took or
 * as periodic samples. profileCommand ends the previous profile, opens the file and sets the mode;
 * recordTimedLine or takeProfileSample then builds records that pass through write into one
 * buffer, and stopProfiling writes out the rest. The shared state in g_profile has no lock: the
 * sampler thread touches just the stop mark and the sample flag, both atomic. Program ids hold for
 * one file, so opening and stopping both clear them.
 */
#include "zqs/exec/profiler.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/exec.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zq {

int g_profilingMode = PROFILE_OFF;

// Raised by the sampler and cleared by the interpreter. It carries no other data, so relaxed order
// is enough.
std::atomic<bool> profileSampleFlag{false};

namespace {

struct ProgramId {
    std::string name;
    std::uint16_t id;
};

struct Profile {
    int fd = -1;
    std::vector<std::uint8_t> buffer;
    std::vector<ProgramId> ids;
    // Ids count from 1, because 0 in a PCB means that none was given yet.
    std::uint16_t nextId = 1;
    std::int64_t lastTick = 0; // 0: none
    // Has to be joined before it is assigned again or destroyed, as std::thread otherwise
    // terminates the process.
    std::thread sampler;
    std::atomic<bool> stop{false};
};

Profile g_profile;

// The steady clock keeps differences right when the system time is changed.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool writeAll(const std::uint8_t* data, std::size_t length)
{
    // A write may take fewer bytes than asked, so the loop goes on from there. An interrupted call
    // is repeated; other errors give up.
    while (length > 0) {
        const ssize_t n = ::write(g_profile.fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void dropProfile();

// A failing write ends the profile (its buffer is dropped).
void write(const std::uint8_t* data, std::size_t length)
{
    // After a failure fd is -1, so the remaining records of a sample are discarded here.
    if (g_profile.fd < 0)
        return;
    std::vector<std::uint8_t>& b = g_profile.buffer;
    // Data that does not fit goes straight to the file after the buffer, which keeps the order.
    // With 131070 bytes held, an 8-byte record would make 131078, over 131072, so both are written
    // and the buffer is emptied.
    if (b.size() + length > std::size_t(PROFILE_BUFFER_SIZE)) {
        if (!writeAll(b.data(), b.size()) || !writeAll(data, length)) {
            dropProfile();
            return;
        }
        b.clear();
        return;
    }
    b.insert(b.end(), data, data + length);
}

// Builds one record with the high byte first: u16(0x1234) stores 0x12, then 0x34. Nothing checks
// the 16 bytes; the longest record built here has 9. Names are written separately.
struct Record {
    std::uint8_t bytes[16];
    std::size_t size = 0;
    explicit Record(std::uint8_t type) { bytes[size++] = type; }
    Record& u8(std::uint32_t v) { bytes[size++] = std::uint8_t(v); return *this; }
    Record& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    Record& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
    Record& u64(std::uint64_t v) { return u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v)); }
    void put() { write(bytes, size); }
};

void position(std::uint8_t type, PCB* program, int line, int clause)
{
    // A program met for the first time gets its type 1 record written here, ahead of this
    // position. Without a program the id is 0, which no program is given at first.
    const std::uint16_t id = program ? profileIdOf(*program) : 0;
    Record(type).u16(id).u32(std::uint32_t(line)).u8(std::uint32_t(clause)).put();
}

// An id left over from an earlier file would make profileIdOf skip the type 1 record in the new
// one.
void clearProgramIds()
{
    for (PCB* p = t.pcbList; p; p = p->next)
        p->profileId = 0;
}

void joinSampler()
{
    if (!g_profile.sampler.joinable())
        return;
    // The stop mark is reset for the next thread. The sample flag is cleared after the join, since
    // until then the thread could raise it again.
    g_profile.stop.store(true);
    g_profile.sampler.join();
    g_profile.stop.store(false);
    profileSampleFlag.store(false);
}

// Ends the profile without writing the buffer. A running sampler is not joined here; that is left
// to stopProfiling.
void dropProfile()
{
    if (g_profile.fd >= 0)
        ::close(g_profile.fd);
    g_profile.fd = -1;
    g_profile.buffer.clear();
    g_profile.buffer.shrink_to_fit();
    g_profilingMode = PROFILE_OFF;
}

int openProfileFile(const char* name)
{
    g_profile.ids.clear();
    g_profile.nextId = 1;
    clearProgramIds();
    char full[PATH_BUFFER];
    char osName[PATH_BUFFER];
    if (qualifyFileName(name, full, PATH_BUFFER) != 0 || zqPathToOsPath(full, osName, PATH_BUFFER) != 0) {
        const int e = getLastZqError();
        return e != 0 ? e : ERR_SYNTAX;
    }
    // A link planted at the name is not followed.
    const int fd = ::open(osName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setOsError(errno);
        return getLastZqError();
    }
    g_profile.fd = fd;
    // The buffer does not grow past this size, so adding records needs no further allocation.
    g_profile.buffer.reserve(PROFILE_BUFFER_SIZE);
    return 0;
}

// The keyword at the start of text (any case), then blanks and tabs.
bool keyword(const char*& text, const char* word)
{
    const std::size_t n = std::strlen(word);
    // A mismatch leaves text where it was, so the caller can try another word.
    if (strncasecmp(text, word, n) != 0)
        return false;
    text += n;
    while (*text == ' ' || *text == '\t')
        ++text;
    return true;
}

// Requests do not queue: raising a flag that is still up changes nothing, so a late poll yields
// one sample.
void samplerLoop()
{
    while (!g_profile.stop.load()) {
        profileSampleFlag.store(true, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int stopProfiling()
{
    joinSampler();
    if (g_profile.fd >= 0) {
        if (!g_profile.buffer.empty())
            writeAll(g_profile.buffer.data(), g_profile.buffer.size());
        ::close(g_profile.fd);
    }
    g_profile.fd = -1;
    g_profile.buffer.clear();
    g_profile.buffer.shrink_to_fit();
    g_profile.ids.clear();
    g_profilingMode = PROFILE_OFF;
    // Also keeps recordTimedLine from using the program it remembers from this profile once
    // another one starts.
    g_profile.lastTick = 0;
    clearProgramIds();
    return 0;
}

int profileCommand(const char* text)
{
    // Comes before the text is checked, so even a command with a syntax error ends a running
    // profile.
    stopProfiling();
    if (keyword(text, "STOP"))
        return 0;
    const bool timed = keyword(text, "TIMED");
    if (!timed && !keyword(text, "SAMPLED"))
        return ERR_SYNTAX;
    if (*text == '\0')
        return ERR_SYNTAX;
    if (int e = openProfileFile(text); e != 0)
        return e;
    if (timed) {
        g_profilingMode = PROFILE_TIMED;
        return 0;
    }
    try {
        g_profile.sampler = std::thread(samplerLoop);
    } catch (const std::system_error&) {
        dropProfile();
        return ERR_OUT_OF_MEMORY;
    }
    // The first sample at the first poll, however soon the run ends (the
    // sampler thread may not have run by then on a busy machine).
    profileSampleFlag.store(true, std::memory_order_relaxed);
    g_profilingMode = PROFILE_SAMPLED;
    return 0;
}

std::uint16_t profileIdOf(PCB& program)
{
    if (program.profileId != 0 || g_profilingMode == PROFILE_OFF)
        return program.profileId;
    // Programs whose names differ only in case share one id, and a program loaded again under its
    // name gets the same one.
    for (const ProgramId& p : g_profile.ids)
        if (strcasecmp(p.name.c_str(), program.progname) == 0)
            return program.profileId = p.id;
    const std::uint16_t id = g_profile.nextId++;
    g_profile.ids.push_back({program.progname, id});
    const std::size_t n = std::min<std::size_t>(std::strlen(program.progname), 0xFFFF);
    Record(1).u16(id).u16(std::uint32_t(n)).put();
    write(reinterpret_cast<const std::uint8_t*>(program.progname), n);
    return program.profileId = id;
}

void recordTimedLine(PCB& program, int line, int clause)
{
    static PCB* s_program = nullptr;
    static int s_line = 0, s_clause = 0;
    if (g_profilingMode != PROFILE_TIMED)
        return;
    const std::int64_t now = nowNs();
    // On the first call of a profile there is no finished line yet, so nothing is written.
    if (g_profile.lastTick != 0 && s_program != nullptr) {
        position(3, s_program, s_line, s_clause);
        Record(4).u64(std::uint64_t(now - g_profile.lastTick)).put();
        Record(6).put();
    }
    profileIdOf(program);
    s_program = &program;
    s_line = line;
    s_clause = clause;
    // The clock is read again so that writing the records is not charged to the next line. If the
    // line began at 1000 and now is 6000, 5000 is written; if the writing lasts until 6400, the
    // next line counts from 6400.
    g_profile.lastTick = nowNs();
}

void takeProfileSample()
{
    profileSampleFlag.store(false, std::memory_order_relaxed);
    if (g_profilingMode != PROFILE_SAMPLED)
        return;
    position(3, t.curpcb, exec.lineNumber, exec.clauseNumber);
    // flowStackNext is one past the newest entry, so the callers come out newest first, down to
    // and including the base.
    for (FlowStackEntry* e = t.flow.flowStackNext; e && e > t.flow.flowStackBase;) {
        --e;
        PCB* program = e->flow_pcb;
        if (e->kind == FLOW_CALL && e->callee && e->callee->dictNamePointer.contains(e->function) &&
            e->callee->dictNamePointer[e->function]) {
            // The name's first byte is its length, so it serves as the record's length field and
            // the text follows from the next byte.
            const unsigned char* name = e->callee->dictNamePointer[e->function];
            Record(7).u8(name[0]).put();
            write(name + 1, name[0]);
        } else {
            Record(8).put();
        }
        int line = 0, clause = 0;
        if (program && e->lineIndex >= 0 && e->lineIndex < program->m_lineCount) {
            const LineEntry& le = program->line(e->lineIndex);
            line = le.lineNumber();
            clause = clauseNumberAt(le, e->clauseOffset);
        }
        position(5, program, line, clause);
    }
    Record(9).put();
    Record(6).put();
}

} // namespace zq
