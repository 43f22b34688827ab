// The terminal's side of a library update without a connection: the
// program-file transfer into the update folder, the names and sizes it
// refuses, the signature check and the setting for unsigned updates, and
// the update dialog's figures.
#include "zqs/client/updatedclient.h"
#include "zqs/client/updatedialog.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/settings.h"
#include "tests/shared/tls_pair.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace zq::client {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, the same as an empty file, so a test that
// cares about the difference checks fs::exists too.
std::string readAll(const fs::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// The mask keeps the set-id and sticky bits, so a stray one fails a comparison with 0600 or 0700.
// A failed stat answers 0, which matches neither.
unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// Gives each test an empty tree and points the data and config folders into it, away from the
// user's home. The client configuration is released on both sides of a test, so that values loaded
// for one tree are not carried into the next.
class UpdateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zq-update-unit-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        releaseClientConfig();
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        releaseClientConfig();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(UpdateFiles, TheFolderIsPrivateAndMadeOnce)
{
    std::string folder;
    ASSERT_EQ(updateFolder(folder), 0);
    EXPECT_EQ(folder, (dir / "data" / "RQT" / "updates").string());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(dir / "data" / "RQT"), 0700u);
    ::chmod(folder.c_str(), 0755);
    // The second call finds the folder at 0755 and must still succeed, so an existing folder has
    // its mode corrected and is not just accepted or refused.
    ASSERT_EQ(updateFolder(folder), 0);
    EXPECT_EQ(modeOf(folder), 0700u) << "a folder others could read is closed again";
    // A link planted in its place is never followed.
    fs::remove(folder);
    fs::create_directories(dir / "elsewhere");
    // The link leads to a real directory, so a check that follows links would see nothing wrong;
    // the answer has to come from looking at the link itself.
    fs::create_directory_symlink(dir / "elsewhere", folder);
    EXPECT_EQ(updateFolder(folder), ERR_INVALID_FILE_NAME);
}

TEST(UpdateNames, OnlyBareNamesAreTaken)
{
    struct Case {
        const char* name;
        bool taken;
    };
    // Both strings must outlive the table, which keeps their c_str pointers. They sit on either
    // side of the limit, which is itself allowed.
    const std::string longest(MAX_UPDATE_NAME_LENGTH, 'a');
    const std::string tooLong(MAX_UPDATE_NAME_LENGTH + 1, 'a');
    const Case cases[] = {
        {"zqclientdll432r-Linux-Release-gui.so", true},
        {"zqclientdll432r-Linux-Release-gui.so.sig", true},
        {"A_b-9.x", true},
        {longest.c_str(), true},
        {tooLong.c_str(), false},
        {nullptr, false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"../lib.so", false},
        {"dir/lib.so", false},
        {"/tmp/lib.so", false},
        {"C:\\lib.dll", false},
        {"a b", false},
        {"lib.so\n", false},
        {"lib\xc3\xa9.so", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBareUpdateName(c.name), c.taken) << (c.name ? c.name : "(null)");
}

// Blocks as the interpreter sends them, and what becomes of the file.
TEST_F(UpdateFiles, TransfersAreWrittenOnlyWhenEveryAnnouncedByteCame)
{
    struct Case {
        const char* what;
        std::int64_t announced;
        std::vector<std::int64_t> blocks;
        int lastAppend;  // the answer to the last block
        int finish;
        bool written;
    };
    // With 51,201 announced, 51,200 + 1 fills it exactly, 51,200 + 2 goes over in append, and
    // 51,200 alone passes append but falls one byte short in finish. Too many and too few bytes
    // give the same code.
    const Case cases[] = {
        {"an empty file, no blocks", 0, {}, 0, 0, true},
        {"one block of 51,200", 51200, {51200}, 0, 0, true},
        {"51,201 bytes in two blocks", 51201, {51200, 1}, 0, 0, true},
        {"a block beyond the announced size", 51201, {51200, 2}, ERR_RESULT_TOO_LARGE, ERR_RESULT_TOO_LARGE, false},
        {"one byte too many in the first block", 10, {11}, ERR_RESULT_TOO_LARGE, ERR_RESULT_TOO_LARGE, false},
        {"a short transfer", 51201, {51200}, 0, ERR_RESULT_TOO_LARGE, false},
        {"nothing of what was announced", 5, {}, 0, ERR_RESULT_TOO_LARGE, false},
    };
    std::string folder;
    ASSERT_EQ(updateFolder(folder), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        ASSERT_EQ(updateFolder(folder), 0);
        ProgramFileTransfer transfer;
        ASSERT_EQ(transfer.begin("lib.so", c.announced), 0);
        std::string sent;
        int answer = 0;
        for (std::int64_t length : c.blocks) {
            // The fill letter depends on how much was sent before: the first block is all 'a', and
            // after 51,200 bytes (remainder 6) the second is 'g', so blocks stored in the wrong
            // order would show.
            std::string block(std::size_t(length), char('a' + sent.size() % 26));
            answer = transfer.append(reinterpret_cast<const std::uint8_t*>(block.data()), length);
            sent += block;
        }
        EXPECT_EQ(answer, c.lastAppend);
        EXPECT_EQ(transfer.finish(folder), c.finish);
        EXPECT_FALSE(transfer.active());
        EXPECT_EQ(fs::exists(fs::path(folder) / "lib.so"), c.written);
        if (c.written) {
            EXPECT_EQ(readAll(fs::path(folder) / "lib.so"), sent);
            EXPECT_EQ(modeOf(fs::path(folder) / "lib.so"), 0600u);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.written ? 1 : 0)
            << "no temporary is left beside it";
    }
}

TEST_F(UpdateFiles, ARefusedTransferLeavesTheStoredFileAsItWas)
{
    std::string folder;
    ASSERT_EQ(updateFolder(folder), 0);
    std::ofstream(fs::path(folder) / "lib.so") << "kept";
    ProgramFileTransfer transfer;
    ASSERT_EQ(transfer.begin("lib.so", 3), 0);
    // Four bytes against three announced. The next block has just the three that would have
    // fitted, but the transfer does not come back to life, and finish refuses it too.
    EXPECT_EQ(transfer.append(reinterpret_cast<const std::uint8_t*>("abcd"), 4), ERR_RESULT_TOO_LARGE);
    EXPECT_EQ(transfer.append(reinterpret_cast<const std::uint8_t*>("abc"), 3), ERR_RESULT_TOO_LARGE)
        << "the transfer ended with the refused block";
    EXPECT_EQ(transfer.finish(folder), ERR_RESULT_TOO_LARGE);
    EXPECT_EQ(readAll(fs::path(folder) / "lib.so"), "kept");
}

// A size from 0 up to and including MAX_PROGRAM_FILE_BYTES passes; a negative or larger one is
// answered as out of memory. The bad names come with a valid size of 10, so the name alone decides
// their answer.
TEST(UpdateSizes, NamesAndSizesAreCheckedBeforeAnythingIsKept)
{
    struct Case {
        const char* name;
        std::int64_t size;
        int answer;
    };
    const Case cases[] = {
        {"lib.so", 0, 0},
        {"lib.so", MAX_PROGRAM_FILE_BYTES, 0},
        {"lib.so", MAX_PROGRAM_FILE_BYTES + 1, ERR_OUT_OF_MEMORY},
        {"lib.so", -1, ERR_OUT_OF_MEMORY},
        {"../lib.so", 10, ERR_INVALID_FILE_NAME},
        {"", 10, ERR_INVALID_FILE_NAME},
    };
    for (const Case& c : cases) {
        ProgramFileTransfer transfer;
        EXPECT_EQ(transfer.begin(c.name, c.size), c.answer) << c.name << " " << c.size;
        EXPECT_EQ(transfer.active(), c.answer == 0);
    }
    ProgramFileTransfer none;
    EXPECT_EQ(none.append(reinterpret_cast<const std::uint8_t*>("x"), 1), ERR_RESULT_TOO_LARGE)
        << "a block without a transfer";
}

// ---- signatures ------------------------------------------------------------------------

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns an owned key, or null when the file can't be opened or parsed. X509_get_pubkey hands out
// a reference of its own, so the key stays valid after the certificate is freed.
Key publicKeyOf(const std::string& certificateFile)
{
    FILE* f = std::fopen(certificateFile.c_str(), "r");
    if (!f)
        return nullptr;
    X509* certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!certificate)
        return nullptr;
    Key key(X509_get_pubkey(certificate));
    X509_free(certificate);
    return key;
}

// Both certificates carry the same name, so a check that went by name and not by key would accept
// the wrong one. Without certificates the skip leaves SetUp before the library is written, and the
// test body does not run.
class UpdateSignatures : public UpdateFiles {
protected:
    void SetUp() override
    {
        UpdateFiles::SetUp();
        site = zq::testing::makeCertificate(dir / "site", "zqserver");
        other = zq::testing::makeCertificate(dir / "other", "zqserver");
        if (site.cert.empty() || other.cert.empty())
            GTEST_SKIP() << "the openssl tool is needed";
        library = (dir / "lib.so").string();
        // 70,003 bytes is more than 64 KiB, and the last three differ from the rest, so a digest
        // has to go on beyond a first read of that size.
        std::ofstream(library, std::ios::binary) << std::string(70000, 'L') << "end";
    }
    // The command the README gives the installation.
    bool sign(const std::string& keyFile)
    {
        // openssl signs the library as it is now and replaces an earlier .sig, so a later change
        // to the library leaves the signature stale.
        const std::string command = "openssl dgst -sha256 -sign '" + keyFile + "' -out '" + library + ".sig' '" +
                                    library + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    zq::testing::CertificatePair site, other;
    std::string library;
};

// The library is signed afresh before each kind of damage, so one thing at a time is wrong. The
// unsigned check comes first, while no .sig exists yet.
TEST_F(UpdateSignatures, OnlyTheInterpretersKeyMakesALibraryLoadable)
{
    const Key key = publicKeyOf(site.cert);
    ASSERT_TRUE(key);
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), false), UpdateVerdict::NOT_SIGNED);
    EXPECT_EQ(checkUpdatedLibrary((dir / "missing.so").string(), key.get(), true), UpdateVerdict::MISSING);

    ASSERT_TRUE(sign(site.key));
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), false), UpdateVerdict::SIGNED);
    EXPECT_EQ(checkUpdatedLibrary(library, nullptr, false), UpdateVerdict::BAD_SIGNATURE)
        << "without a verified session there is no key to check against";

    ASSERT_TRUE(sign(other.key));
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), false), UpdateVerdict::BAD_SIGNATURE) << "another key";

    ASSERT_TRUE(sign(site.key));
    const std::string signature = readAll(library + ".sig");
    std::ofstream(library + ".sig", std::ios::binary) << signature.substr(0, signature.size() / 2);
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), false), UpdateVerdict::BAD_SIGNATURE) << "a cut signature";

    ASSERT_TRUE(sign(site.key));
    {
        // in together with out opens without emptying the file, and the inner scope closes it
        // before the check. Offset 1000 lies in the run of 'L', so 'M' is a real change that keeps
        // the length.
        std::fstream change(library, std::ios::in | std::ios::out | std::ios::binary);
        change.seekp(1000);
        change.put('M');
    }
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), false), UpdateVerdict::BAD_SIGNATURE) << "a changed byte";
    EXPECT_EQ(checkUpdatedLibrary(library, key.get(), true), UpdateVerdict::UNSIGNED_ALLOWED)
        << "the setting takes what the signature would refuse";
}

TEST(UpdateVerdicts, OnlySignedOrAllowedMayLoad)
{
    EXPECT_TRUE(updateMayLoad(UpdateVerdict::SIGNED));
    EXPECT_TRUE(updateMayLoad(UpdateVerdict::UNSIGNED_ALLOWED));
    EXPECT_FALSE(updateMayLoad(UpdateVerdict::MISSING));
    EXPECT_FALSE(updateMayLoad(UpdateVerdict::NOT_SIGNED));
    EXPECT_FALSE(updateMayLoad(UpdateVerdict::BAD_SIGNATURE));
}

TEST_F(UpdateFiles, UnsignedUpdatesAreTakenOnlyWhenSwitchedOnExplicitly)
{
    struct Case {
        const char* value;
        bool accepted;
    };
    EXPECT_FALSE(acceptUnsignedUpdates()) << "off without the setting";
    // The answer follows each stored value within one process, so it can't be kept from the first
    // call. The check without a setting has to come before this loop stores one.
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"yes", false}, Case{"", false}}) {
        std::string value = c.value;
        exchangeConfigValue(false, "Update", "AcceptUnsigned", value);
        EXPECT_EQ(acceptUnsignedUpdates(), c.accepted) << "AcceptUnsigned=" << c.value;
    }
}

TEST(UpdateDialogFigures, GaugeAndProgressText)
{
    // 5000 * 100 / 20000 = 25. The percentage is cut, not rounded, so one byte short of the
    // maximum shows 99; 0 of 0 has no quotient and needs its own answer.
    EXPECT_EQ(updateGaugeValue(5000, 20000), 25);
    EXPECT_EQ(updateProgressText(5000, 20000), "Transferred 5000 / 20000");
    EXPECT_EQ(updateGaugeValue(0, 20000), 0);
    EXPECT_EQ(updateGaugeValue(20000, 20000), 100);
    EXPECT_EQ(updateGaugeValue(0, 0), 100) << "nothing to come is complete";
    EXPECT_EQ(updateGaugeValue(MAX_PROGRAM_FILE_BYTES - 1, MAX_PROGRAM_FILE_BYTES), 99) << "no 32-bit overflow";
}

} // namespace
} // namespace zq::client
