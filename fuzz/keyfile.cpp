// Key file images of arbitrary bytes: the header checks, then searches,
// steps both ways, verification, and an insert and a delete into a write set
// that is never committed. Nothing may read outside the file or loop
// without end, however the nodes point.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "zqs/keyed/btree2.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

namespace {

using namespace zq::keyed;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void walk(Btree2& tree, const std::uint8_t* value, int length)
{
    const int seg = tree.segLen();
    std::uint8_t last[V2_MAX_KEY] = {};
    for (int code : {CODE_EQUAL, CODE_AT_OR_AFTER, CODE_EXACT}) {
        BtreePath path;
        Found found;
        int r = tree.search(path, code, value, length, 1, found);
        check(r == 0 || r == 4123 || r == 4272);
        std::uint32_t recno = found.recno;
        if (r == 0)
            std::memcpy(last, found.key, static_cast<std::size_t>(seg));
        for (int step = 0; step < 200 && r == 0; ++step) {
            r = (step & 1) ? tree.prior(path, last, recno, found) : tree.next(path, last, recno, found);
            check(r == 0 || r == 4123 || r == 4270 || r == 4272);
            if (r == 0) {
                std::memcpy(last, found.key, static_cast<std::size_t>(seg));
                recno = found.recno;
            }
        }
    }
    BtreePath path;
    Found found;
    int r = tree.last(path, found);
    for (int step = 0; step < 300 && r == 0; ++step)
        r = tree.prior(path, found.key, found.recno, found);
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
    if (file.attach(fd, true) == 0 &&
        parseKeyFileHeader(file.at(0), static_cast<int>(file.size()), header) == 0 && header.kind == KIND_BTREE &&
        file.size() >= FIRST_NODE_OFFSET && file.at(VERSION_OFFSET)[0] == 2) {
        Btree2 tree;
        if (tree.load(file, header) == 0) {
            const int seg = tree.segLen();
            std::uint8_t value[V2_MAX_KEY] = {};
            std::memcpy(value, data + size / 2, std::min<std::size_t>(static_cast<std::size_t>(seg), size / 2));
            walk(tree, value, seg);
            walk(tree, value, seg / 2);
            const int v = tree.verify();
            check(v == 0 || v == 4123);
            std::uint8_t key[V2_MAX_KEY] = {};
            std::memcpy(key, value, static_cast<std::size_t>(seg));
            storeRecno(key + seg, 7, header.bigEndian);
            WriteSet set;
            int r = tree.insert(set, key, 7);
            check(r == 0 || r == 4123 || r == 717);
            set.reset();
            r = tree.remove(set, key, 7);
            check(r == 0 || r == 4123 || r == 4272 || r == 717);
        }
    }
    file.detach();
    close(fd);
    return 0;
}
