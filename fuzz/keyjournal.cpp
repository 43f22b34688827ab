// Operation journals left beside a keyed file, replayed by the next user.
// A journal is checked by its sums, so bytes a disk damaged are dropped;
// those that pass (a set written by a faulty build, or by hand) must still
// be read within the file and never write anything but the files they name
// (inside the scratch folder, which holds nothing else), as they are now.
//
// Input: a flags byte, then the journal. Flag 1: replay only the scratch
// file's writes (a reader mending the one key file it holds); flag 2: the
// bytes are the whole journal file as they are. Otherwise they are sets
// separated by "\xFF\xFE", each given its length and sum here, and the first
// target of each set is given the device and inode of the scratch file "d",
// so that its writes are replayed (paths are relative to the scratch folder).
// Flag 4: the journal lies on the terminal's machine (a terminal in this
// process serves the scratch folder and aborts on any name that leads out
// of it, but for a key file's companion journal, which is looked for there
// and never found); the sets are given the check of generation 7 and the
// header that generation, so they pass as a remote journal's.
#include "scratch_folder.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/files/fake_terminal.h"
#include "zqs/keyed/journal.h"
#include "zqs/shared/log.h"

namespace {

using namespace zq::keyed;

constexpr std::size_t SCRATCH_SIZE = 4096;

std::string g_folder;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <typename T> void put(std::vector<std::uint8_t>& out, T v)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

constexpr std::uint32_t REMOTE_GENERATION = 7;

std::vector<std::uint8_t> buildJournal(const std::uint8_t* data, std::size_t size, std::uint64_t dev,
                                       std::uint64_t ino, bool remote)
{
    std::vector<std::vector<std::uint8_t>> sets(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            sets.emplace_back();
            ++i;
        } else {
            sets.back().push_back(data[i]);
        }
    }
    std::vector<std::uint8_t> body;
    for (auto& s : sets) {
        // After the target count and the first target's role.
        if (s.size() >= 19) {
            std::memcpy(s.data() + 3, &dev, 8);
            std::memcpy(s.data() + 11, &ino, 8);
        }
        put(body, static_cast<std::uint32_t>(s.size()));
        put(body, remote ? remoteSetCheck(s.data(), s.size(), REMOTE_GENERATION) : crc32c(s.data(), s.size()));
        body.insert(body.end(), s.begin(), s.end());
    }
    std::vector<std::uint8_t> out = {'Z', 'Q', 'J', 3};
    // A remote journal counts nothing in its header: its sets' checks do.
    put(out, static_cast<std::uint32_t>(remote ? 0 : sets.size()));
    put(out, static_cast<std::uint32_t>(remote ? 0 : body.size()));
    put(out, remote ? REMOTE_GENERATION : std::uint32_t{0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool writeFile(const char* name, const std::uint8_t* bytes, std::size_t size)
{
    const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = size == 0 || ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        g_folder = fuzzscratch::folder("zqfuzzjournal");
        check(::chdir(g_folder.c_str()) == 0);
        zq::setLogLevel(-1);
        return true;
    }();
    (void)ready;
    if (size < 1 || size > (1u << 16))
        return 0;
    const std::uint8_t flags = data[0];
    ++data;
    --size;

    const std::vector<std::uint8_t> zeros(SCRATCH_SIZE, 0);
    check(writeFile("d", zeros.data(), zeros.size()));
    struct stat st {};
    check(::stat("d", &st) == 0);
    const auto dev = static_cast<std::uint64_t>(st.st_dev);
    const auto ino = static_cast<std::uint64_t>(st.st_ino);

    const bool remote = flags & 4;
    if (flags & 2) {
        check(writeFile("j", data, size));
    } else {
        const auto journal = buildJournal(data, size, dev, ino, remote);
        check(writeFile("j", journal.data(), journal.size()));
    }

    zq::testing::FakeTerminal terminal;
    terminal.dir = g_folder;
    terminal.confined = true;
    std::unique_ptr<zq::testing::FakeTerminalScope> scope;
    if (remote)
        scope = std::make_unique<zq::testing::FakeTerminalScope>(terminal);
    Journal journal;
    if (journal.open(remote ? "@:j" : "j") == 0) {
        const bool onlyOne = flags & 1;
        const int r = onlyOne ? journal.recoverFile(dev, ino) : journal.recover();
        // A replay that finished leaves nothing to replay again.
        if (r == 0 && !onlyOne)
            check(!journal.sealed());
        journal.close();
    }
    // Nothing but the scratch file and the journal was written.
    for (const auto& entry : std::filesystem::directory_iterator(g_folder)) {
        const std::string name = entry.path().filename();
        check(name == "d" || name == "j");
    }
    return 0;
}
