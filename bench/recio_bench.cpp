// Sequential record throughput of internal files through channels (append
// with WRITE, read with READ next through the read-ahead block) against
// plain read/write of the same bytes with the same record size.
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/drives.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq;

constexpr int RECORDS = 20000;

struct Area {
    Area()
    {
        char tmpl[] = "/tmp/zqrecbenchXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/data").c_str(), 0755);
        resetDriveTable();
        applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA");
    }
    ~Area()
    {
        // Channels are closed first, while their files still exist; the folder is removed after
        // that.
        closeProgramChannels(2, nullptr);
        std::string cmd = "rm -rf " + root;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    std::string root;
};

// A nonzero disposition also passes the record length in the OPEN text. With 0 the text has no
// RECL and recl goes unused, as when BM_ChannelRead opens the file that writeChannel made. Returns
// openChannel's result, 0 for success.
int openInternal(int channel, int recl, int access, int disposition)
{
    std::string text = "NAME=bench.dat";
    if (disposition)
        text += ",RECL=" + std::to_string(recl);
    OpenDescriptor d;
    d.channel = channel;
    d.kind = FILETYPE_INTERNAL;
    d.access = access;
    d.disposition = disposition;
    return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
}

// Replaces bench.dat with RECORDS records of recl bytes on channel 1 and closes it.
// BM_ChannelWrite times this whole cycle; BM_ChannelRead calls it once before its loop to have
// input.
void writeChannel(int recl)
{
    if (openInternal(1, recl, ACCESS_OUTPUT, DISP_REPLACE) != 0)
        std::abort();
    ufcb* u = findChannel(1);
    // The data is filled in once, since the records are identical; the loop sets just the position
    // field and the length again before each write.
    std::memset(recordData(*u), 'x', static_cast<std::size_t>(recl));
    for (int i = 0; i < RECORDS; ++i) {
        u->ufrec = 0;
        setBufferLength(*u, recl);
        if (performFileAction(*u, ACTION_WRITE_INTERNAL, 0) != 0)
            std::abort();
    }
    closeChannel(u, CloseOptions{}, currentFileChain());
}

void BM_ChannelWrite(benchmark::State& state)
{
    Area area;
    const int recl = static_cast<int>(state.range(0));
    for (auto _ : state)
        writeChannel(recl);
    // A record takes one byte more in the file than its data, so recl 63 counts as 64 bytes, or
    // 1,280,000 bytes per pass. BM_PlainWrite adds the same byte, which keeps the two rates
    // comparable.
    state.SetBytesProcessed(state.iterations() * RECORDS * (recl + 1));
}

void BM_ChannelRead(benchmark::State& state)
{
    Area area;
    const int recl = static_cast<int>(state.range(0));
    writeChannel(recl);
    for (auto _ : state) {
        if (openInternal(2, recl, ACCESS_INPUT, 0) != 0)
            std::abort();
        ufcb* u = findChannel(2);
        int n = 0;
        // Any nonzero result ends the loop, the end of the file as well as an error. The count
        // below tells them apart: a read that failed early leaves n short of RECORDS.
        while (performFileAction(*u, ACTION_READ_NEXT, 0) == 0)
            ++n;
        if (n != RECORDS)
            std::abort();
        closeChannel(u, CloseOptions{}, currentFileChain());
    }
    state.SetBytesProcessed(state.iterations() * RECORDS * (recl + 1));
}

void BM_PlainWrite(benchmark::State& state)
{
    Area area;
    // Here recl already includes the extra byte, so it is not added again when the bytes are
    // counted.
    const int recl = static_cast<int>(state.range(0)) + 1;
    std::vector<char> rec(static_cast<std::size_t>(recl), 'x');
    std::string path = area.root + "/data/plain.dat";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int i = 0; i < RECORDS; ++i)
            if (::write(fd, rec.data(), rec.size()) != recl)
                std::abort();
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * RECORDS * recl);
}

void BM_PlainRead(benchmark::State& state)
{
    Area area;
    const int recl = static_cast<int>(state.range(0)) + 1;
    std::vector<char> rec(static_cast<std::size_t>(recl), 'x');
    std::string path = area.root + "/data/plain.dat";
    // The input is written before the timed loop; the passes then measure opening, reading and
    // closing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < RECORDS; ++i)
        if (::write(fd, rec.data(), rec.size()) != recl)
            std::abort();
    ::close(fd);
    for (auto _ : state) {
        fd = ::open(path.c_str(), O_RDONLY);
        int n = 0;
        // A full record continues the loop; 0 at the end of the file, a short read or -1 stops it,
        // and the count check catches an early stop.
        while (::read(fd, rec.data(), rec.size()) == recl)
            ++n;
        ::close(fd);
        if (n != RECORDS)
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * RECORDS * recl);
}

// With the extra byte these are records of 64 and 512 bytes, the same sizes for the channel and
// the plain versions.
BENCHMARK(BM_ChannelWrite)->Arg(63)->Arg(511);
BENCHMARK(BM_PlainWrite)->Arg(63)->Arg(511);
BENCHMARK(BM_ChannelRead)->Arg(63)->Arg(511);
BENCHMARK(BM_PlainRead)->Arg(63)->Arg(511);

} // namespace
