// Terminal procedure calls into the test library (tools/calltestlib):
// DLLCALL_CALL as the interpreter sends it, the records the function sees,
// what goes back, the library table and the start and end exports.
#include "terminal_fixture.h"

#include "zqs/client/callworker.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/dllcall.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <filesystem>
#include <unistd.h>

namespace zq::testing {
namespace {

using namespace zq::client;

const std::string LIBRARY = std::string(ZQ_BIN_DIR) + "/libzqcalltest.so";

WireValue number(double v)
{
    WireValue w;
    w.numbers = {v};
    return w;
}

WireValue text(const std::string& s, std::uint32_t maxLength)
{
    WireValue w;
    w.type = WireValue::STRING;
    w.maxStringLength = maxLength;
    w.strings = {s};
    return w;
}

struct Reply {
    std::int32_t result = -99;
    DllCallState state;
    std::vector<WireValue> values;
};

class DllCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        installTerminalDispatcher();
        setInterpreterVersion(432);
    }

    // DLLCALL_CALL with the values and a fresh call state.
    Reply call(std::int32_t operation, std::vector<WireValue> values)
    {
        SerializeArray array(std::uint32_t(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            array.setElement(std::uint32_t(i), toSerializeBuffer(values[i]));
        auto block = array.toBuffer();
        DllCallState sent;
        auto state = encodeRecord(sent);
        recordingHost().sent.clear();
        hostSends(DLLCALL_CALL, {remoteBytes(block->data(), std::int32_t(block->length())),
                                 remoteBytes(state->data(), 16), remoteInt(operation)});
        Reply r;
        for (const SentPacket& p : recordingHost().sent) {
            if (p.code != DLLCALL_RET)
                continue;
            r.result = p.args.intAt(0);
            EXPECT_TRUE(decodeRecord(p.args.bytesAt(1), p.args.bytesLength(1), r.state));
            SerializeArray back;
            if (p.args.bytesLength(2) && back.readFrom(p.args.bytesAt(2), p.args.bytesLength(2))) {
                r.values.resize(back.count());
                for (std::uint32_t i = 0; i < back.count(); ++i)
                    EXPECT_TRUE(readWireValue(back.element(i).data(), back.element(i).length(), r.values[i]));
            }
        }
        return r;
    }

    Reply dll(const std::string& function, std::vector<WireValue> arguments, const std::string& library = LIBRARY)
    {
        arguments.insert(arguments.begin(), {text(library, 200), text(function, 40)});
        return call(CALL_OPERATION_DLL, std::move(arguments));
    }
};

TEST_F(DllCallTest, NumbersAndStringsGoInAndComeBack)
{
    Reply r = dll("zq_sum", {number(1.5), number(2), number(0)});
    EXPECT_EQ(r.result, 3);
    ASSERT_EQ(r.values.size(), 5u);
    EXPECT_EQ(r.values[2].numbers[0], 3.0);
    EXPECT_EQ(r.values[3].numbers[0], 4.0);
    EXPECT_EQ(r.values[4].numbers[0], 3.5);
    EXPECT_EQ(r.values[0].strings[0], LIBRARY);

    // A string of maximum length 10 holding two characters: a 12-byte slot
    // with length 2; the callee's longer result comes back whole.
    r = dll("zq_upper", {text("ab", 10), number(5)});
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.values[2].strings[0], "AB!");
    r = dll("zq_describe", {text("", 60), number(1), text("xyz", 10)});
    EXPECT_EQ(r.values[2].strings[0], "2/62/1/0 1/8/1/0 2/12/1/0");

    // A length the callee makes up stops at the variable's maximum length.
    r = dll("zq_overlong", {text("", 6)});
    EXPECT_EQ(r.values[2].strings[0], "xxxxxx");
}

TEST_F(DllCallTest, OnlyTheNamesPassNoArgumentsAndAnAddress)
{
    EXPECT_EQ(dll("zq_noargs", {}).result, 1);
}

TEST_F(DllCallTest, TheCallStateCarriesTheCalleesErrorsAndKeys)
{
    Reply r = dll("zq_fail", {number(1)});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.state.error, 150);
    EXPECT_EQ(r.state.argumentPosition, 2);
    r = dll("zq_break", {});
    EXPECT_EQ(r.state.error, ERR_ATTENTION);
    r = dll("zq_field", {});
    EXPECT_EQ(r.state.field, 3);
    EXPECT_EQ(r.state.fkey, 7);
}

TEST_F(DllCallTest, FailuresAreErrorNumbers)
{
    EXPECT_EQ(dll("zq_sum", {}, "/nonexistent/libnothing.so").result, ERR_DLL_NOT_FOUND);
    EXPECT_EQ(dll("no_such_function", {}).result, ERR_DLL_ENTRY_POINT);
    EXPECT_EQ(call(CALL_OPERATION_DLL, {number(1), number(2)}).result, ERR_PROCEDURE_CALL);
    EXPECT_EQ(call(127, {text("x", 5)}).result, ERR_PROCEDURE_CALL);
    // A refused array sends no values back.
    Reply r = call(CALL_OPERATION_DLL, {});
    EXPECT_EQ(r.result, ERR_PROCEDURE_CALL);
    EXPECT_TRUE(r.values.empty());
    r = dll("zq_sum", {text("", 40000)});
    EXPECT_EQ(r.result, ERR_LEGACY_LIMITS);
}

// One library, loaded once, told of its start once, and of the end at the
// terminal's end; a tenth name is not recorded.
TEST_F(DllCallTest, LibrariesStayLoadedAndHearTheirStartAndEnd)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zq-dllcall-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string endFile = (dir / "ended").string();
    ::setenv("ZQ_CALLTEST_END_FILE", endFile.c_str(), 1);

    Reply r = dll("zq_starts", {});
    const int starts = r.result;
    EXPECT_GE(starts, 1);
    EXPECT_EQ(dll("zq_starts", {}).result, starts);
    // Copies in other folders are libraries of their own to the table.
    std::vector<std::string> names;
    for (int i = 0; i < LOADED_LIBRARY_SLOTS + 1; ++i) {
        std::filesystem::create_directories(dir / std::to_string(i));
        names.push_back((dir / std::to_string(i) / "libzqcalltest.so").string());
        std::filesystem::copy_file(LIBRARY, names.back());
        EXPECT_EQ(dll("zq_starts", {}, names.back()).result, 1) << i;
    }
    EXPECT_EQ(loadedLibraryCount(), LOADED_LIBRARY_SLOTS);
    // The unrecorded one is loaded again for its next call (the loader
    // keeps one copy, so its start export runs again).
    EXPECT_EQ(dll("zq_starts", {}, names.back()).result, 2);

    stopDllWorker();
    EXPECT_EQ(loadedLibraryCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(endFile));
    // The link is back afterwards: a peer may still ask this terminal.
    EXPECT_TRUE(transport().versionMatched);
    ::unsetenv("ZQ_CALLTEST_END_FILE");
    std::filesystem::remove_all(dir);
}

TEST_F(DllCallTest, OldInterpretersGetNoStartExports)
{
    stopDllWorker();
    transport().versionMatched = true;
    setInterpreterVersion(409);
    EXPECT_EQ(dll("zq_starts", {}).result, 0);
    hostSends(SETMAXVERSION_ASYNC, {remoteInt(432), remoteInt(432), remoteText("4.32g")});
    EXPECT_EQ(interpreterVersion(), 432);
}

} // namespace
} // namespace zq::testing
