// Key file images of arbitrary bytes, whichever engine their header asks
// for (version-1 or version-2 B-tree, ISAM): the header checks, then
// searches, steps both ways (with the read-ahead hint), verification, and
// an insert and a delete into a write set that is never committed. Nothing
// may read outside the file or loop without end, however the nodes point.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/keyindex.h"
#include "zqs/keyed/mappedfile.h"

namespace {

using namespace zq::keyed;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool readResult(int r) { return r == 0 || r == 4123 || r == 4270 || r == 4272; }

// The read-ahead hint stays within its array whatever the cursor holds,
// and a path stepped ahead ends, however the leaves link.
void ahead(const KeyIndex& index, const KeyCursor& cur)
{
    std::uint32_t recnos[6];
    const int n = index.upcoming(cur, 0, recnos, 6);
    check(n >= 0 && n <= 6);
    BtreePath path = cur.path;
    for (int step = 0; step < 50; ++step) {
        const int got = index.stepAhead(path, recnos, 6);
        check(got >= 0 && got <= 6);
        if (got == 0)
            break;
    }
}

void walk(KeyIndex& index, const std::uint8_t* value, int length)
{
    for (int code : {CODE_EQUAL, CODE_AT_OR_AFTER, CODE_LAST, CODE_NEXT}) {
        KeyCursor cur = index.newCursor();
        ahead(index, cur);
        Found found;
        int r = index.position(cur, code, value, length, found);
        check(readResult(r));
        for (int step = 0; step < 200 && r == 0; ++step) {
            ahead(index, cur);
            const int c = (step % 3 == 2) ? CODE_PRIOR : CODE_NEXT;
            r = index.position(cur, c, nullptr, 0, found);
            check(readResult(r));
            if (step % 7 == 0)
                check(readResult(index.position(cur, CODE_EXACT, nullptr, 0, found)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    int fd = memfd_create("keyfile", 0);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    MappedFile file;
    KeyFileHeader header;
    std::unique_ptr<KeyIndex> index;
    if (file.attach(fd, true) == 0 && parseKeyFileHeader(file.at(0), static_cast<int>(file.size()), header) == 0 &&
        openKeyIndex(file, header, index) == 0) {
        const int seg = index->segLen();
        std::vector<std::uint8_t> value(static_cast<std::size_t>(seg) + 4, 0);
        std::memcpy(value.data(), data + size / 2, std::min<std::size_t>(static_cast<std::size_t>(seg), size / 2));
        walk(*index, value.data(), seg);
        walk(*index, value.data(), seg / 2);
        const int v = index->verify();
        check(v == 0 || v == 4123);
        storeRecno(value.data() + seg, 7, header.bigEndian);
        WriteSet set;
        int r = index->insert(set, value.data(), 7, nullptr);
        check(r == 0 || r == 4123 || r == 4271 || r == 717);
        set.reset();
        r = index->remove(set, value.data(), 7, 3);
        check(r == 0 || r == 4123 || r == 4271 || r == 4272 || r == 717);
    }
    index.reset();
    file.detach();
    close(fd);
    return 0;
}
