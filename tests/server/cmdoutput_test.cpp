// Command output targets, file references and the session's work files.
#include "zqs/server/cmdoutput.h"

#include "zqs/runtime/drives.h"
#include "zqs/runtime/common.h"
#include "zqs/files/share.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Binary mode keeps carriage returns and the 0x1A mark as they are on disk, so tests can compare
// exact bytes. A file that cannot be opened gives an empty string, the same result as an empty
// file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a new temporary directory and maps it as drive C with its data folder current,
// so a bare name such as log.txt in a file reference lands in root_/data/log.txt. The tests go
// through the library by that short name and then check the result by the OS path from data().
class CommandOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X characters, so it needs a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/zqcmdoutXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        zq::resetDriveTable();
        // The statement names the folder as \DATA while the directory on disk is data; references
        // resolved through the drive still reach the lower-case one.
        ASSERT_EQ(zq::applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
    }
    void TearDown() override
    {
        // The drive table outlives the fixture, so the entry for this directory is dropped before
        // the directory is removed.
        zq::resetDriveTable();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string data(const char* name) const { return root_ + "/data/" + name; }
    std::string root_;
};

TEST(FileRef, RedirectionPrefixes)
{
    struct Case {
        const char* text;
        int mode;
        const char* name;
        // Characters taken from the text: prefix, quotes and name, but not the blank or comma that
        // ends the name. ">out.txt rest" gives 1 + 7 = 8, and the quoted name gives 1 + 1 + 7 + 1
        // = 10.
        int consumed;
    };
    const Case cases[] = {
        {"<in.txt", zq::FILEREF_READ, "in.txt", 7},
        {">out.txt rest", zq::FILEREF_CREATE, "out.txt", 8},
        {">>log.txt,x", zq::FILEREF_APPEND, "log.txt", 9},
        {"~old.txt", zq::FILEREF_DELETE, "old.txt", 8},
        {"!plain", zq::FILEREF_READ, "plain", 6},      // any other first character is consumed too
        {">\"a b.txt\"", zq::FILEREF_CREATE, "a b.txt", 10},
    };
    for (const Case& k : cases) {
        // Fresh outputs for each case, so a value left by the previous one cannot make a
        // comparison pass.
        int consumed = 0, mode = 0;
        std::string name;
        ASSERT_EQ(zq::parseFileRef(k.text, consumed, mode, name), 0) << k.text;
        EXPECT_EQ(mode, k.mode) << k.text;
        EXPECT_EQ(name, k.name) << k.text;
        EXPECT_EQ(consumed, k.consumed) << k.text;
    }
    int consumed = 0, mode = 0;
    std::string name;
    // A quote that is never closed and a prefix with no name after it are both errors, reported by
    // a nonzero result.
    EXPECT_NE(zq::parseFileRef(">\"open", consumed, mode, name), 0);
    EXPECT_NE(zq::parseFileRef(">", consumed, mode, name), 0);
}

TEST(FileRef, ProgramKindExtensions)
{
    // The program kind is the index into this table; kind 0 has no extension.
    const char* expected[] = {"", "qvs", "qvo", "qv", "zqs", "zqo", "zq"};
    for (int kind = 0; kind <= 6; ++kind)
        EXPECT_STREQ(zq::programKindExtension(kind), expected[kind]);
}

TEST_F(CommandOutputTest, AppendDropsTheEndOfTextMarkAndCreatesMissingFiles)
{
    // The 0x1A stands after the last line. Appending has to start on top of it, or the mark would
    // stay in the middle between "one" and "two".
    std::ofstream(data("log.txt"), std::ios::binary) << "one\n\x1a";
    int consumed = 0, handle = -1;
    ASSERT_EQ(zq::openFileRefByName(">>log.txt", consumed, handle), 0);
    ASSERT_GE(handle, 0);
    // The handle is a plain OS descriptor, so the caller writes to it directly, but gives it back
    // through closeFileRef.
    ASSERT_EQ(::write(handle, "two\n", 4), 4);
    zq::closeFileRef(handle);
    EXPECT_EQ(readAll(data("log.txt")), "one\ntwo\n");

    ASSERT_EQ(zq::openFileRefByName(">>new.txt", consumed, handle), 0);
    zq::closeFileRef(handle);
    EXPECT_EQ(readAll(data("new.txt")), "");

    // Create replaces; read of a missing file fails with file not found.
    ASSERT_EQ(zq::openFileRefByName(">log.txt", consumed, handle), 0);
    zq::closeFileRef(handle);
    EXPECT_EQ(readAll(data("log.txt")), "");
    // openFileRefByName returns its errors as positive numbers and sets the handle to -1, so the
    // number of the descriptor closed just before does not linger in it.
    EXPECT_EQ(zq::openFileRefByName("<missing.txt", consumed, handle), 4152);
    EXPECT_EQ(handle, -1);
    // The deletion is done by the open call itself; there is nothing to write or close afterwards.
    ASSERT_EQ(zq::openFileRefByName("~log.txt", consumed, handle), 0);
    EXPECT_NE(::access(data("log.txt").c_str(), F_OK), 0);
}

TEST_F(CommandOutputTest, CreateAndAppendTakeTheShareLockFirst)
{
    std::ofstream(data("held.txt"), std::ios::binary) << "kept\n";
    // The lock mode is shared by the whole process, so it is set here and not taken from whatever
    // ran before.
    zq::setLockOffsetMode(2);
    const char* held = "C:\\data\\held.txt";
    // Shared files use handles above 0 for success and negative values for failure, unlike the
    // file references, where 0 means success.
    const int other = zq::openSharedFile(held, nullptr, 2, zq::SHAREMODE_NOSHR, zq::OFW_EXISTING);
    ASSERT_GT(other, 0) << zq::getLastZqError();
    int consumed = 0, handle = -1;
    // Another holder: refused, and the file is not emptied by the create.
    EXPECT_EQ(zq::openFileRefByName(">>held.txt", consumed, handle), 4148);
    EXPECT_EQ(zq::openFileRefByName(">held.txt", consumed, handle), 4148);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(readAll(data("held.txt")), "kept\n");
    zq::closeSharedFile(other);

    // Held by the reference, the file is refused to others until it closes.
    ASSERT_EQ(zq::openFileRefByName(">>held.txt", consumed, handle), 0);
    // The refused open gives no handle, so there is nothing to close on this path.
    EXPECT_LT(zq::openSharedFile(held, nullptr, 2, zq::SHAREMODE_NOSHR, zq::OFW_EXISTING), 0);
    zq::closeFileRef(handle);
    const int again = zq::openSharedFile(held, nullptr, 2, zq::SHAREMODE_NOSHR, zq::OFW_EXISTING);
    EXPECT_GT(again, 0);
    zq::closeSharedFile(again);

    // A plain close of the descriptor also lets the file go at the next open.
    ASSERT_EQ(zq::openFileRefByName(">>held.txt", consumed, handle), 0);
    ::close(handle);
    // The descriptor was closed without closeFileRef, so its lock was still recorded. This open
    // has to drop that stale lock first, or it would be refused with 4148 like the attempts above.
    ASSERT_EQ(zq::openFileRefByName(">>held.txt", consumed, handle), 0);
    zq::closeFileRef(handle);
}

TEST_F(CommandOutputTest, AppendToAReservationPlaceholderStartsAnEmptyFile)
{
    // The explicit length is needed because the text holds zero bytes: 8 for the word and line
    // feed, 1 for 0x01 and 6 zeros make 15. Without it the string would end after 9.
    std::ofstream(data("res.txt"), std::ios::binary) << std::string("RESERVE\n\x01\0\0\0\0\0\0", 15);
    int consumed = 0, handle = -1;
    ASSERT_EQ(zq::openFileRefByName(">>res.txt", consumed, handle), 0);
    ASSERT_EQ(::write(handle, "new\n", 4), 4);
    zq::closeFileRef(handle);
    EXPECT_EQ(readAll(data("res.txt")), "new\n");
}

TEST_F(CommandOutputTest, ListingToFileSplitsLongLinesWithItsOwnLineEnds)
{
    {
        zq::ListingOutput out;
        ASSERT_EQ(out.open(">list.txt", false, 5), 0);
        EXPECT_TRUE(out.toFile());
        const std::string text = "ab\r\ncdefghij\nlast";
        ASSERT_EQ(out.write(text.data(), static_cast<int>(text.size()), true), 0);
        ASSERT_EQ(out.close(), 0);
    }
    // With a limit of 5, "cdefghij" becomes "cdefg" and "hij". CR LF and a bare LF both come out
    // as CR LF, and "last", which had no line end, gets one too.
    EXPECT_EQ(readAll(data("list.txt")), "ab\r\ncdefg\r\nhij\r\nlast\r\n");

    // A target that cannot be opened writes nothing anywhere.
    zq::ListingOutput bad;
    // ListingOutput reports failure as a negative value, where openFileRefByName returns a
    // positive one.
    EXPECT_LT(bad.open(">nodir\\x.txt", false), 0);
    EXPECT_FALSE(bad.toFile());
}

// Global because collect is a free function with no object to store into; a test that installs it
// clears this first.
std::vector<std::string> g_console;
void collect(const std::string& line) { g_console.push_back(line); }

TEST_F(CommandOutputTest, ListingWithoutTargetGoesToTheConsole)
{
    g_console.clear();
    zq::ConsoleTextWriter old = zq::setConsoleTextWriter(collect);
    {
        zq::ListingOutput out;
        ASSERT_EQ(out.open(nullptr, false), 0);
        EXPECT_FALSE(out.toFile());
        ASSERT_EQ(out.write("a\nb", 3, false), 0);
        // Only "a" is complete so far. "b" has no line end and is held back, since a later write
        // could still extend it.
        EXPECT_EQ(g_console.size(), 1u);
    } // the rest is written on close
    // Put back only after out is destroyed, because its destructor still sends "b" through the
    // writer installed at that moment.
    zq::setConsoleTextWriter(old);
    ASSERT_EQ(g_console.size(), 2u);
    EXPECT_EQ(g_console[1], "b");
}

TEST_F(CommandOutputTest, ProtectWithWildcardDoesNothingAndReadWriteSetTheAttribute)
{
    std::ofstream(data("p.dat")) << "x";
    // A wildcard returns 0 just as a successful change does, so the file's mode has to be read to
    // see that nothing happened.
    EXPECT_EQ(zq::protectCommand("*.dat READ"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(data("p.dat").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(zq::protectCommand("p.dat,READ"), 0);
    ASSERT_EQ(::stat(data("p.dat").c_str(), &st), 0);
    // READ takes the write permission from owner, group and others, which is why the mask is 0222.
    // After WRITE only the owner's bit is checked.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(zq::protectCommand("p.dat WRITE"), 0);
    ASSERT_EQ(::stat(data("p.dat").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // The same number as for a missing file reference, but negative here.
    EXPECT_EQ(zq::protectCommand("missing.dat WRITE"), -4152);
}

TEST(WorkFiles, PrivateFolderAndExclusiveCreation)
{
    char tmpl[] = "/tmp/zqworkXXXXXX";
    std::string parent = mkdtemp(tmpl);
    // Drops a work folder made earlier in this process, so the next call makes one under this
    // parent.
    zq::removeSessionWorkFolder();
    const std::string folder = zq::sessionWorkFolder(parent.c_str());
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string path;
    // The caller owns the returned descriptor and gets the full path in the second argument.
    int fd = zq::createWorkFile("list.wrk", path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(path, folder + "/list.wrk");
    // An existing name, a link planted under a new name, and names that
    // leave the folder are all refused.
    EXPECT_EQ(zq::createWorkFile("list.wrk", path), -1);
    // The link points at a name that does not exist, so a create that followed it would make that
    // file. The access check below shows that this did not happen.
    ASSERT_EQ(::symlink("/tmp/zq-not-there", (folder + "/planted").c_str()), 0);
    EXPECT_EQ(zq::createWorkFile("planted", path), -1);
    EXPECT_EQ(::access("/tmp/zq-not-there", F_OK), -1);
    EXPECT_EQ(zq::createWorkFile("../escape", path), -1);
    EXPECT_EQ(zq::createWorkFile("..", path), -1);

    // The folder still holds list.wrk and the planted link; both have to go with it, or the folder
    // itself could not be removed.
    zq::removeSessionWorkFolder();
    EXPECT_NE(::access(folder.c_str(), F_OK), 0);
    ::rmdir(parent.c_str());
}

} // namespace
