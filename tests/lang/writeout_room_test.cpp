// A disk that fills up and then has room again: the file a WRITE could not
// finish ends after its last whole record, and the next write goes on
// there. No gap of zero bytes that reads back as blank records or one long
// line, no torn record that makes the next WRITE of a shared file fail.
//
// The disk is a small file system of its own (root mounts a tmpfs in the
// session's folder), nearly filled by fill.dat; the program frees that file
// when a WRITE answers 4239.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

// Room left beside fill.dat: the second gathered block (64 KB) of a file
// held alone goes out in part, ending inside a record; a shared file's
// records go out one by one until one meets the end of the room.
constexpr std::size_t DISK_SIZE = 512 * 1024;
constexpr std::size_t ROOM = 100 * 1024;
constexpr int RECORD_BYTES = 17; // RECL=16 and the status byte
constexpr int FIRST_BLOCK_RECORDS = 3855;

// Mounts a tmpfs of DISK_SIZE at dir/small and fills it but for ROOM bytes.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& dir) : path_(dir / "small")
    {
        if (::geteuid() != 0) {
            why_ = "mounting a small file system needs root";
            return;
        }
        fs::create_directory(path_);
        const std::string mount =
            "mount -t tmpfs -o size=" + std::to_string(DISK_SIZE) + " tmpfs '" + path_.string() + "'";
        if (std::system(mount.c_str()) != 0) {
            why_ = "no tmpfs here";
            return;
        }
        mounted_ = true;
        struct statvfs st {};
        if (::statvfs(path_.c_str(), &st) != 0) {
            why_ = "the small file system cannot be measured";
            return;
        }
        const std::size_t free = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
        std::FILE* f = std::fopen((path_ / "fill.dat").c_str(), "wb");
        const std::vector<char> block(4096, 'f');
        for (std::size_t n = 0; f && n + ROOM < free; n += block.size())
            std::fwrite(block.data(), 1, block.size(), f);
        if (!f || std::fclose(f) != 0)
            why_ = "fill.dat could not be written";
    }
    ~SmallDisk()
    {
        if (mounted_)
            (void)!std::system(("umount '" + path_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk is not there ("" when it is).
    const std::string& missing() const { return why_; }

private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

// The records of an internal file as their texts (trailing blanks gone), or
// a note of what is wrong with the file's shape.
struct InternalRecords {
    std::vector<std::string> texts;
    std::string fault;
};

InternalRecords readInternal(const std::string& bytes)
{
    InternalRecords out;
    if (bytes.size() < 15) {
        out.fault = "no header";
        return out;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    int headerLength = (at(11) << 8) | at(12);
    bool big = true;
    if (headerLength < 15 || headerLength > 256) {
        headerLength = (at(12) << 8) | at(11);
        big = false;
    }
    const long count = big ? (long(at(0)) << 24) | (at(1) << 16) | (at(2) << 8) | at(3)
                           : (long(at(3)) << 24) | (at(2) << 16) | (at(1) << 8) | at(0);
    const std::size_t data = bytes.size() - static_cast<std::size_t>(headerLength);
    if (data % RECORD_BYTES != 0)
        out.fault = "a torn record: " + std::to_string(data % RECORD_BYTES) + " bytes past the last whole one";
    for (std::size_t p = headerLength; p + RECORD_BYTES <= bytes.size(); p += RECORD_BYTES) {
        std::string text = bytes.substr(p + 1, RECORD_BYTES - 1);
        if (bytes[p] != ' ' || text.find('\0') != std::string::npos)
            out.fault = "a blank or broken record at byte " + std::to_string(p);
        text.erase(text.find_last_not_of(' ') + 1);
        out.texts.push_back(text);
    }
    if (out.fault.empty() && count != static_cast<long>(out.texts.size()))
        out.fault = "the header counts " + std::to_string(count) + " records";
    return out;
}

// The lines of a display file, or a note when it holds zero bytes.
InternalRecords readDisplay(const std::string& bytes)
{
    InternalRecords out;
    if (bytes.find('\0') != std::string::npos)
        out.fault = "zero bytes at " + std::to_string(bytes.find('\0'));
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            out.fault = "a line without its end: " + bytes.substr(start, 40);
            break;
        }
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.texts.push_back(line);
        start = end + 1;
    }
    return out;
}

struct FileKind {
    const char* name;
    const char* open;     // line 10
    const char* write;    // line 40, record I
    const char* writeLast; // line 100, after the room was freed
    bool display;
    bool shared; // each WRITE goes out at once (otherwise writes are gathered)
};

const FileKind KINDS[] = {
    {"internal NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, false},
    {"relative NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, false},
    {"display NOSHR", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE\", DISPLAY, OUTPUT", "40 PRINT #1: STR$(I)",
     "100 PRINT #1: \"LAST\"", true, false},
    {"internal SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
    // The record whose WRITE failed is written again where the file ends.
    {"relative SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "100 WRITE #1, USING 990, REC=I: \"LAST\"", false, true},
    {"display SHRI", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE,SHRI\", DISPLAY, OUTPUT",
     "40 PRINT #1: STR$(I)", "100 PRINT #1: \"LAST\"", true, true},
    // A keyed WRITE sets its room aside first: it fails whole.
    {"keyed NOSHR",
     "10 OPEN #1: \"NAME=small\\w.dat,KFNAME=small\\w.key,KPS=1,KLN=8,RECL=16,REPLACE\", INTERNAL, OUTPUT, KEYED",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
    {"keyed SHR",
     "10 OPEN #1: \"NAME=small\\w.dat,KFNAME=small\\w.key,KPS=1,KLN=8,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, "
     "KEYED",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
};

// Writes records 1, 2, ... until one answers an error (E), frees the room,
// writes "LAST", closes and says what each step answered.
std::vector<std::string> fillingProgram(const FileKind& kind)
{
    return {kind.open,
            "20 ON ERROR GOTO 900",
            "30 FOR I = 1 TO 40000",
            kind.write,
            "50 IF E <> 0 THEN GOTO 70",
            "60 NEXT I",
            "65 PRINT \"NEVER FULL\"",
            "66 STOP",
            "70 PRINT \"FULL AT\"; I; \"ERROR\"; E",
            "80 EXECUTE \"FREE small\\fill.dat\"",
            "90 E = 0",
            kind.writeLast,
            "105 PRINT \"LAST ANSWERED\"; E",
            "110 CLOSE #1:",
            "120 PRINT \"CLOSE ANSWERED\"; E",
            "130 STOP",
            "900 E = ERR",
            "910 CONTINUE",
            "990 FORM C 16",
            "RUN"};
}

// The number after `prefix` on the screen, or -1.
int shownNumber(const ConsoleRun& r, const std::string& prefix)
{
    for (const std::string& text : r.shownTexts()) {
        const std::size_t at = text.find(prefix);
        if (at != std::string::npos)
            return std::atoi(text.c_str() + at + prefix.size());
    }
    return -1;
}

TEST(RoomFreedAfterFullDisk, TheNextWriteGoesOnAfterTheLastWholeRecord)
{
    for (const FileKind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        Console c;
        SmallDisk disk(c.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        c.type(fillingProgram(kind));
        ConsoleRun r = c.run();
        ASSERT_TRUE(r.shows("ERROR 4239")) << r.dump();
        const int failedAt = shownNumber(r, "FULL AT ");
        EXPECT_EQ(shownNumber(r, "LAST ANSWERED "), 0) << r.dump();
        EXPECT_EQ(shownNumber(r, "CLOSE ANSWERED "), 0) << r.dump();

        const InternalRecords file =
            kind.display ? readDisplay(c.read("small/w.txt")) : readInternal(c.read("small/w.dat"));
        EXPECT_EQ(file.fault, "");
        ASSERT_GE(file.texts.size(), 2u);
        // "LAST" after records 1, 2, ... in order: those that reached the disk.
        const int kept = static_cast<int>(file.texts.size()) - 1;
        for (int i = 0; i <= kept; ++i) {
            const std::string want = i < kept ? std::to_string(i + 1) : "LAST";
            if (file.texts[i] != want) {
                ADD_FAILURE() << "record " << i + 1 << " of " << kept + 1 << " reads \""
                              << file.texts[i].substr(0, 40) << "\", not " << want;
                break;
            }
        }
        if (kind.shared) {
            // Each WRITE that returned is on the disk.
            EXPECT_EQ(kept, failedAt - 1);
        } else {
            // The failed block's records are lost (answered by the 4239);
            // those of the blocks before it and the whole ones of the
            // failed block stay.
            EXPECT_LE(kept, failedAt - 1);
            EXPECT_GT(kept, FIRST_BLOCK_RECORDS);
        }
    }
}

} // namespace
