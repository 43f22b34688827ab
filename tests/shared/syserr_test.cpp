/*
 * Checks how an error left in the calling thread's slot becomes a language error. A test puts a
 * raw system code, an errno or a finished language error there, and getLastZqError turns it into
 * the number a program sees, noting the raw code on the way. Codes without a mapping become 4320
 * and are kept in a separate record, from which their text can still be had. The last tests cover
 * the texts and the log, which must not disturb the error.
 */
#include "zqs/shared/syserr.h"

#include "zqs/shared/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class SysErr : public ::testing::Test {
protected:
    // The tests share one thread and with it what the test before left behind, so all three places
    // are cleared.
    void SetUp() override
    {
        zq::setLastErrorSlot(0);
        zq::setLastSystemError(0);
        zq::setUnmappedError(0, 0);
    }
};

TEST_F(SysErr, EmptySlotGivesZeroAndChangesNothing)
{
    // 77, 5 and 2 are mere markers: a lookup with an empty slot must not overwrite what an earlier
    // error recorded.
    zq::setLastSystemError(77);
    zq::setUnmappedError(5, 2);
    EXPECT_EQ(zq::getLastZqError(), 0);
    EXPECT_EQ(zq::lastSystemError(), 77);
    EXPECT_EQ(zq::unmappedError().code, 5);
    EXPECT_EQ(zq::unmappedError().kind, 2);
}

TEST_F(SysErr, LanguageErrorIsReturnedAndKept)
{
    zq::setLanguageError(61);
    EXPECT_EQ(zq::getLastZqError(), 61);
    // The flag marks a number that is already a language error, so it is given back as it is and
    // not looked up as a raw code.
    EXPECT_EQ(zq::lastErrorSlot(), zq::LANGUAGE_ERROR_FLAG | 61u);
}

struct RawCase {
    std::uint32_t raw;
    int expected;
};

TEST_F(SysErr, RawCodesMapThroughBothTables)
{
    const RawCase cases[] = {
        {2, 4152},    {18, 4152},   {53, 4152},  {3, 4203},    {5, 4205},    {6, 4206},   {1, 4501},
        {13, 4513},   {14, 4514},   {21, 4521},  {22, 4522},   {26, 4526},   {80, 4150},  {183, 4150},
        {112, 4239},  {32, 4148},   {128, 4148}, {35, 4150},   {129, 4204},  {130, 4205}, {158, 4205},
        {136, 4206},  {152, 4203},  {156, 4203}, {159, 4216},  {255, 4152},  {4232, 4148}, {4455, 4152},
    };
    for (const auto& c : cases) {
        zq::setLastErrorSlot(c.raw);
        EXPECT_EQ(zq::getLastZqError(), c.expected) << c.raw;
        // Mapped codes stay in the slot, so a second call maps them again.
        EXPECT_EQ(zq::lastErrorSlot(), c.raw);
        EXPECT_EQ(zq::lastSystemError(), static_cast<std::int32_t>(c.raw));
        EXPECT_EQ(zq::getLastZqError(), c.expected) << c.raw;
    }
}

TEST_F(SysErr, UnknownCodeBecomes4320WithRecord)
{
    // 4217 comes right after the language error 4216, but without the flag it is a raw code like
    // 33 and ends as 4320.
    for (std::uint32_t raw : {33u, 5000u, 4001u, 4217u}) {
        zq::setLastErrorSlot(raw);
        EXPECT_EQ(zq::getLastZqError(), 4320) << raw;
        EXPECT_EQ(zq::lastErrorSlot(), zq::LANGUAGE_ERROR_FLAG | 4320u);
        EXPECT_EQ(zq::unmappedError().code, static_cast<std::int32_t>(raw));
        EXPECT_EQ(zq::unmappedError().kind, zq::UNMAPPED_KIND_SYSTEM);
        // The slot now holds the flagged 4320, so this call returns it directly, unlike a mapped
        // code, which is looked up again.
        EXPECT_EQ(zq::getLastZqError(), 4320);
    }
}

struct ErrnoCase {
    int err;
    int expected;
};

TEST_F(SysErr, ErrnoValuesGiveTheUsualLanguageErrors)
{
    const ErrnoCase cases[] = {
        {ENOENT, 4152}, {EACCES, 4205}, {EPERM, 4205},  {ENOSPC, 4239}, {EEXIST, 4150},
        {EMFILE, 4204}, {ENFILE, 4204}, {ENOTDIR, 4203}, {EBADF, 4206}, {EBUSY, 4148},
        {ENOTEMPTY, 4216}, {ENOMEM, 4514}, {EISDIR, 4205}, {EROFS, 4205}, {ENOSYS, 4501},
        {EAGAIN, 4320}, {EXDEV, 4320}, {EIO, 4320},
    };
    for (const auto& c : cases) {
        zq::setOsError(c.err);
        // The errno can be read back as it was set, whatever number it maps to.
        EXPECT_EQ(zq::lastOsErrno(), c.err);
        EXPECT_EQ(zq::getLastZqError(), c.expected) << std::strerror(c.err);
    }
}

TEST_F(SysErr, UnmappedErrnoKeepsItsText)
{
    zq::setOsError(EXDEV);
    // This lookup comes first because an unmapped code is put on record on the way to 4320, and
    // the next line reads that record.
    EXPECT_EQ(zq::getLastZqError(), 4320);
    EXPECT_EQ(zq::systemErrorText(zq::unmappedError().code), std::strerror(EXDEV));
    EXPECT_EQ(zq::systemErrorText(2), std::strerror(ENOENT));
    EXPECT_EQ(zq::systemErrorText(987654), "FormatMessage failed syserr=987654.");
}

TEST_F(SysErr, SlotIsPerThread)
{
    zq::setLanguageError(57);
    // Starts as 1, so the 0 expected below can only have come from the other thread.
    std::uint32_t seen = 1;
    std::thread other([&] { seen = zq::lastErrorSlot(); });
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(zq::getLastZqError(), 57);
}

TEST_F(SysErr, FormatMessageFailureTextIsBounded)
{
    zq::setLastErrorSlot(1234);
    char text[64];
    zq::formatMessageFailureText(text, sizeof text);
    EXPECT_STREQ(text, "FormatMessage failed syserr=1234.");
    // A buffer of 8 takes 7 characters and the closing zero, which leaves FormatM.
    zq::formatMessageFailureText(text, 8);
    EXPECT_STREQ(text, "FormatM");
}

TEST_F(SysErr, LogOsErrorNamesBothErrorsAndLoggingKeepsTheError)
{
    char name[] = "/tmp/zq_syserr_logXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(zq::setLogging(name, 10), 0);

    zq::setLastErrorSlot(5);
    zq::logOsError(3, "Opening file %s failed", "x.dat");
    EXPECT_EQ(zq::getLastZqError(), 4205);

    zq::setOsError(ENOENT);
    // errno is set to something other than the stored ENOENT, so the checks show that logging
    // restores the one and leaves the other alone.
    errno = EINTR;
    zq::logMessage(3, "something else");
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(zq::getLastZqError(), 4152);
    EXPECT_EQ(zq::lastOsErrno(), ENOENT);

    // The log is closed before it is read back, and the level returns to 0 so that later tests do
    // not log.
    zq::closeLogFile();
    zq::setLogLevel(0);
    std::ifstream in(name);
    std::stringstream all;
    all << in.rdbuf();
    unlink(name);
    EXPECT_NE(all.str().find("Opening file x.dat failed with ZQ error 4205 and system error 5\n"),
              std::string::npos)
        << all.str();
}

} // namespace
