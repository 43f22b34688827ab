// Key files in a scratch folder for the engine tests.
#pragma once

#include "zqs/keyed/btree2.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keytest {

using namespace zq::keyed;

struct ScratchDir {
    ScratchDir()
    {
        char tmpl[] = "/tmp/zqkeyedXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir()
    {
        std::string cmd = "rm -rf " + path;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string path;
};

inline std::vector<std::uint8_t> readAll(const std::string& path)
{
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// A key file header of one text segment (or the given layout).
inline KeyFileHeader btreeHeader(int segLength, bool big = false)
{
    KeyFileHeader h;
    h.kind = KIND_BTREE;
    h.recLen = 256;
    h.headerLen = MAX_HEADER;
    h.bigEndian = big;
    h.layout.count = 1;
    h.layout.segments[0] = {1, segLength, 0};
    h.layout.bigEndian = big;
    return h;
}

// A version-2 key file open for changes, with a journal beside it.
struct V2File {
    int create(const std::string& p, const KeyFileHeader& h)
    {
        path = p;
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return -1;
        if (int r = map.attach(fd, true))
            return r;
        WriteSet set;
        if (int r = Btree2::create(map, h, set))
            return r;
        if (int r = set.commit(nullptr))
            return r;
        return load();
    }
    int open(const std::string& p)
    {
        path = p;
        fd = ::open(p.c_str(), O_RDWR);
        if (fd < 0)
            return -1;
        if (int r = map.attach(fd, true))
            return r;
        return load();
    }
    int load()
    {
        if (int r = parseKeyFileHeader(map.at(0), static_cast<int>(map.size()), header))
            return r;
        if (int r = tree.load(map, header))
            return r;
        return journal.open(path + ".jnl");
    }
    ~V2File()
    {
        journal.close();
        map.detach();
        if (fd >= 0)
            ::close(fd);
    }
    int insert(const std::uint8_t* segBytes, std::uint32_t recno)
    {
        std::uint8_t key[V2_MAX_KEY];
        fullKey(segBytes, recno, key);
        WriteSet set;
        if (int r = tree.insert(set, key, recno))
            return r;
        return set.commit(&journal);
    }
    int remove(const std::uint8_t* segBytes, std::uint32_t recno)
    {
        std::uint8_t key[V2_MAX_KEY];
        fullKey(segBytes, recno, key);
        WriteSet set;
        if (int r = tree.remove(set, key, recno))
            return r;
        return set.commit(&journal);
    }
    void fullKey(const std::uint8_t* segBytes, std::uint32_t recno, std::uint8_t* key) const
    {
        const int seg = tree.segLen();
        std::memcpy(key, segBytes, static_cast<std::size_t>(seg));
        storeRecno(key + seg, recno, header.bigEndian);
    }
    std::string path;
    int fd = -1;
    MappedFile map;
    KeyFileHeader header;
    Btree2 tree;
    Journal journal;
};

// "%0*d" keys of a given width.
inline std::string numKey(int n, int width = 8)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, n);
    return buf;
}
inline const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

} // namespace keytest
