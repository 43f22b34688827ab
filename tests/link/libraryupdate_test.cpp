// The interpreter's program-file transfer against a terminal in the same
// process: the blocks a file goes in, the terminal's refusals, and a file
// the server does not have.
#include "zqs/link/libraryupdate.h"
#include "zqs/link/remote.h"

#include "zqs/runtime/fatal.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/requestshapes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::server;
namespace fs = std::filesystem;

// One request flattened out of its packet: the code plus whichever arguments it carries, with an
// absent text held as an empty string.
struct Request {
    std::int32_t code = 0;
    std::string text;
    std::int32_t number = 0;
    std::string bytes;
};

// A terminal that records the update's requests and answers each with the
// number its table gives (0 by default).
struct UpdateTerminal {
    std::vector<Request> requests;
    // Holds one packet between keep and handle; a second keep before handle replaces the first.
    std::unique_ptr<SocketPacket> inbox;
    std::function<std::int32_t(const Request&)> answer = [](const Request&) { return 0; };
};
// keep and handle have no fixture argument, so they find the running test's terminal here. SetUp
// points it at the fixture's member and TearDown clears it.
UpdateTerminal* g_terminal = nullptr;

// Stands for the sending side of the link: the inbox owns a copy of the frame and the caller gets
// a borrowed pointer to it.
SocketPacket* keep(SocketPacket* packet)
{
    g_terminal->inbox.reset(SocketPacket::copyFrame(packet->frame()));
    return g_terminal->inbox.get();
}

void replyWith(std::int32_t code, std::int32_t value)
{
    RemoteArgs args;
    fillRemoteArgs(args, {remoteInt(value)});
    std::unique_ptr<SocketPacket> p(buildRemotePacket(code, args, 0));
    deliverClientPacket(p.get());
}

// Takes the packet out of the inbox, records it as a Request, then delivers the matching reply
// with the table's number. An empty inbox returns 0 without a reply.
int handle()
{
    std::unique_ptr<SocketPacket> p(std::move(g_terminal->inbox));
    if (!p)
        return 0;
    RemoteArgs args;
    EXPECT_EQ(parseRemotePacket(*p, args), REMOTE_PAYLOAD_OK);
    Request r;
    r.code = p->getMessageId();
    r.text = args.textAt(0) ? args.textAt(0) : "";
    r.number = args.intAt(1);
    if (r.code == TRANSFER_PROGRAM_FILE_DATA_CALL)
        r.bytes.assign(reinterpret_cast<const char*>(args.bytesAt(0)), args.bytesLength(0));
    // Recorded before the answer is chosen, so a refused request also shows up in the list.
    g_terminal->requests.push_back(r);
    replyWith(replyActionFor(r.code), g_terminal->answer(r));
    return 0;
}

class ProgramFileTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRemoteLayer();
        g_terminal = &terminal;
        setInProcessTerminal({keep, handle});
        // The transfer runs here with the version still unmatched, so its requests must be
        // accepted in that state.
        setVersionMatched(false);
        setFatalSuppressLevel(0);
        // The process number in the name keeps test processes running side by side out of one
        // another's files.
        dir = fs::temp_directory_path() / ("zq-program-transfer-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        resetRemoteLayer();
        g_terminal = nullptr;
        fs::remove_all(dir);
    }
    std::string fileOf(std::size_t size)
    {
        std::string bytes(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide 51200. Byte 0 is 0 but byte
        // 51200 is 51200 * 7 % 251 = 223, so swapped or repeated blocks show up in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = char(i * 7 % 251);
        const fs::path path = dir / ("f" + std::to_string(size));
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::vector<std::int32_t> codes() const
    {
        std::vector<std::int32_t> out;
        for (const Request& r : terminal.requests)
            out.push_back(r.code);
        return out;
    }

    UpdateTerminal terminal;
    fs::path dir;
};

TEST_F(ProgramFileTransferTest, FilesGoInBlocksOf51200Bytes)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> blocks;
    };
    for (const Case& c : {Case{0, {}}, Case{1, {1}}, Case{51200, {51200}}, Case{51201, {51200, 1}},
                          Case{2 * 51200 + 300, {51200, 51200, 300}}}) {
        SCOPED_TRACE(c.size);
        terminal.requests.clear();
        const std::string path = fileOf(c.size);
        ASSERT_EQ(transferProgramFileToClient(path, "lib.so"), 0);
        // The two extra requests are the opening and the closing one: an empty file gives just
        // those two, 102700 bytes give five.
        ASSERT_EQ(terminal.requests.size(), c.blocks.size() + 2);
        EXPECT_EQ(terminal.requests.front().code, INIT_PROGRAM_FILE_TRANSFER_CALL);
        EXPECT_EQ(terminal.requests.front().text, "lib.so");
        EXPECT_EQ(terminal.requests.front().number, std::int32_t(c.size));
        EXPECT_EQ(terminal.requests.back().code, FINISH_PROGRAM_FILE_TRANSFER_CALL);
        std::string received;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            const Request& block = terminal.requests[i + 1];
            EXPECT_EQ(block.code, TRANSFER_PROGRAM_FILE_DATA_CALL);
            EXPECT_EQ(block.bytes.size(), c.blocks[i]);
            received += block.bytes;
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(received, std::string(std::istreambuf_iterator<char>(in), {})) << "the file's bytes, in order";
    }
}

TEST_F(ProgramFileTransferTest, TheTerminalsRefusalEndsTheTransfer)
{
    struct Case {
        const char* what;
        std::int32_t refusedCode;
        std::vector<std::int32_t> expected;  // what reached the terminal
    };
    const Case cases[] = {
        {"refused at the start", INIT_PROGRAM_FILE_TRANSFER_CALL,
         {INIT_PROGRAM_FILE_TRANSFER_CALL, FATALERROR_CALL}},
        {"refused block", TRANSFER_PROGRAM_FILE_DATA_CALL,
         {INIT_PROGRAM_FILE_TRANSFER_CALL, TRANSFER_PROGRAM_FILE_DATA_CALL, FATALERROR_CALL}},
        {"refused at the end", FINISH_PROGRAM_FILE_TRANSFER_CALL,
         {INIT_PROGRAM_FILE_TRANSFER_CALL, TRANSFER_PROGRAM_FILE_DATA_CALL, TRANSFER_PROGRAM_FILE_DATA_CALL,
          FINISH_PROGRAM_FILE_TRANSFER_CALL, FATALERROR_CALL}},
    };
    // This size needs two data blocks, so the refused-block case also proves that the second block
    // is not sent after the first is refused.
    const std::string path = fileOf(51201);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        terminal.requests.clear();
        terminal.answer = [&c](const Request& r) { return r.code == c.refusedCode ? ERR_RESULT_TOO_LARGE : 0; };
        // The terminal's own error number comes back to the caller, after a fatal error message
        // has gone to the terminal.
        EXPECT_EQ(transferProgramFileToClient(path, "lib.so"), ERR_RESULT_TOO_LARGE);
        EXPECT_EQ(codes(), c.expected);
    }
}

// The file is looked for before anything is announced: no opening request goes out, just the fatal
// error naming the server's path.
TEST_F(ProgramFileTransferTest, AFileTheServerLacksIsToldToTheTerminal)
{
    EXPECT_EQ(transferProgramFileToClient((dir / "missing.so").string(), "lib.so"), ERR_FILE_NOT_FOUND);
    ASSERT_EQ(terminal.requests.size(), 1u);
    EXPECT_EQ(terminal.requests[0].code, FATALERROR_CALL);
    EXPECT_EQ(terminal.requests[0].text,
              "Could not find the program file " + (dir / "missing.so").string() + " on server.");
}

} // namespace
