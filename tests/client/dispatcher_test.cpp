// The terminal dispatcher: every request is answered, files on this machine
// through the OS file layer, operations this terminal does not carry with an
// error, unknown codes through the fatal path.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/termmodel/fontflags.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/namedattrs.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/screenactions.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <wx/image.h>
#include <wx/mstream.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::testing {
namespace {

using namespace zq::client;

// Fixture for requests sent as the interpreter would send them: hostSends delivers a packet, and
// whatever the terminal sends back collects in recordingHost().sent, where the tests read it.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state is cleared before the dispatcher is installed, so a test starts without
        // handles, remapped keys or settings from an earlier one.
        resetTerminal();
        resetDispatcherState();
        resetKeyLayer();
        installTerminalDispatcher();
        // Silences the beep; a test that counts beeps sets its own hook after this.
        keyQueueHooks().beep = [] {};
        // The process id in the name keeps test programs running at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() / ("zq-dispatch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        resetKeyLayer();
        resetDispatcherState();
        std::filesystem::remove_all(dir_);
    }
    // Sends a request and returns the one reply it produced (log lines sent
    // to the interpreter on the way are not counted).
    const SentPacket& ask(std::int32_t code, std::initializer_list<RemoteArg> args)
    {
        // The returned reference points into this list, so the next ask or clear ends its life.
        // Copy out what is needed later, as the tests do with file handles.
        recordingHost().sent.clear();
        hostSends(code, args);
        std::erase_if(recordingHost().sent, [](const SentPacket& p) { return p.code == LOG_EVENT_ASYNC; });
        EXPECT_EQ(recordingHost().sent.size(), 1u) << actionName(code);
        // An empty packet is added after a missing reply so that back() below has an element; the
        // count check has already failed the test by then.
        if (recordingHost().sent.empty())
            recordingHost().sent.emplace_back();
        // Each request code has its own reply code; an answer under another code would not match
        // the call the interpreter is waiting on.
        EXPECT_EQ(recordingHost().sent.back().code, replyActionFor(code));
        return recordingHost().sent.back();
    }
    // The texts of the log lines the terminal sent the interpreter.
    static std::vector<std::string> logLines()
    {
        // The text is argument 1 of a log packet. Call this before the log packets are erased from
        // the list, as ask does.
        std::vector<std::string> lines;
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == LOG_EVENT_ASYNC)
                lines.push_back(p.text(1));
        return lines;
    }
    // Puts "@::" before the full path. An empty name gives the directory itself with a slash at
    // its end.
    std::string path(const char* name) const { return "@::" + (dir_ / name).string(); }
    std::filesystem::path dir_;
};

std::int64_t int64At(const SentPacket& p, int i)
{
    // Any length but 8 gives -99, a value no test expects, so a malformed argument fails the
    // comparison instead of being read past its end.
    return p.args.bytesLength(i) == 8 ? std::int64_t(readBigEndian64(p.args.bytesAt(i))) : -99;
}

TEST_F(DispatcherTest, FileRequestsRunOnTheOsLayerWithHandlesAbove500)
{
    // An empty name is refused with 4152, and the handle in the second argument is then -1.
    EXPECT_EQ(ask(OPEN_FILE_CALL, {remoteText(""), remoteInt(2), remoteInt(OFW_REPLACE)}).args.intAt(0), 4152);
    EXPECT_EQ(recordingHost().sent.back().args.intAt(1), -1);

    const std::string name = path("data.txt");
    const SentPacket& opened = ask(OPEN_FILE_CALL, {remoteText(name.c_str()), remoteInt(2), remoteInt(OFW_REPLACE)});
    ASSERT_EQ(opened.args.intAt(0), 0);
    // Copied out because opened refers to the reply list, which the next request clears.
    const int h = opened.args.intAt(1);
    // Handles given out here lie between 501 and 999.
    EXPECT_GT(h, 500);
    EXPECT_LT(h, 1000);

    const SentPacket& wrote = ask(WRITE_FILE_CALL, {remoteInt(h), remoteBytes("hello", 5)});
    EXPECT_EQ(wrote.args.intAt(0), 0);
    EXPECT_EQ(wrote.args.intAt(1), 5);
    EXPECT_EQ(int64At(ask(GET_FILE_SIZE_CALL, {remoteInt(h)}), 1), 5);

    std::uint8_t zero[8] = {};
    // Writing left the position at 5, the end of the file. Without going back to 0 the read below
    // would find nothing.
    const SentPacket& sought = ask(SEEKFILE_CALL, {remoteInt(h), remoteBytes(zero, 8), remoteInt(SEEK_METHOD_START)});
    EXPECT_EQ(sought.args.intAt(0), 0);
    EXPECT_EQ(int64At(sought, 1), 0);

    // The reply carries the status, the number of bytes read and then the bytes, which have no
    // terminator.
    const SentPacket& read = ask(READ_FILE_CALL, {remoteInt(h), remoteInt(5)});
    EXPECT_EQ(read.args.intAt(0), 0);
    EXPECT_EQ(read.args.intAt(1), 5);
    ASSERT_EQ(read.args.bytesLength(2), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.args.bytesAt(2)), 5), "hello");

    // A size from the other side never sizes an allocation it cannot carry.
    const SentPacket& huge = ask(READ_FILE_CALL, {remoteInt(h), remoteInt(0x7FFFFFFF)});
    EXPECT_NE(huge.args.intAt(0), 0);
    EXPECT_EQ(huge.args.intAt(1), -1);

    // 64-bit values travel as 8 bytes with the highest first, so this is 1. The unlock has to name
    // the same range as the lock.
    std::uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ask(LOCK_FILE_CALL, {remoteInt(h), remoteBytes(zero, 8), remoteBytes(one, 8)}).args.intAt(0), 0);
    EXPECT_EQ(ask(UNLOCK_FILE_CALL, {remoteInt(h), remoteBytes(zero, 8), remoteBytes(one, 8)}).args.intAt(0), 0);
    // A short 64-bit block is refused, not read past.
    EXPECT_NE(ask(LOCK_FILE_CALL, {remoteInt(h), remoteBytes(zero, 4), remoteBytes(one, 8)}).args.intAt(0), 0);
    EXPECT_EQ(ask(CLOSE_FILE_CALL, {remoteInt(h)}).args.intAt(0), 0);
    // The second close fails because the first gave the handle up.
    EXPECT_NE(ask(CLOSE_FILE_CALL, {remoteInt(h)}).args.intAt(0), 0);

    // The pattern is matched in the test's own directory, which holds one file at this point. The
    // answer is a serialized array with one encoded directory entry in each element.
    const SentPacket& listed = ask(FIND_FILES_CALL, {remoteText(path("*.txt").c_str()), remoteInt(LIST_FILES)});
    ASSERT_EQ(listed.args.intAt(0), 0);
    SerializeArray array;
    ASSERT_TRUE(array.readFrom(listed.args.bytesAt(1), listed.args.bytesLength(1)));
    ASSERT_EQ(array.count(), 1u);
    DirListEntry entry;
    // The decoder returns a value above 0 when it could read the entry; only then are the fields
    // below worth comparing.
    ASSERT_GT(decodeDirListEntry(array.element(0).data(), int(array.element(0).length()), entry), 0);
    EXPECT_STREQ(entry.name, "data.txt");
    EXPECT_EQ(entry.size, 5u);

    EXPECT_EQ(ask(FILE_ISDIRECTORY_CALL, {remoteText(path("").c_str())}).args.intAt(1), 1);
    EXPECT_EQ(ask(DELETE_FILE_CALL, {remoteText(name.c_str())}).args.intAt(0), 0);
    // Deleting again fails, which also shows that the first delete really removed the file.
    EXPECT_NE(ask(DELETE_FILE_CALL, {remoteText(name.c_str())}).args.intAt(0), 0);
}

// A replacing rename writes its file through to the disk first (key files
// and copies are built beside their target and renamed over it): a file
// still open there replaces the old one whole, a FIFO of that name does not
// hold the terminal up, and a missing file leaves the target as it was.
TEST_F(DispatcherTest, ReplacingRenamesOfRegularFilesFifosAndMissingFiles)
{
    std::ofstream(dir_ / "old.key") << "old";
    const SentPacket& opened =
        ask(OPEN_FILE_CALL, {remoteText(path("old.key.zqnew").c_str()), remoteInt(2), remoteInt(OFW_REPLACE)});
    ASSERT_EQ(opened.args.intAt(0), 0);
    const int h = opened.args.intAt(1);
    // The handle stays open across the renames below and is closed only after them, so the first
    // case renames a file that is still being written.
    ASSERT_EQ(ask(WRITE_FILE_CALL, {remoteInt(h), remoteBytes("new", 3)}).args.intAt(1), 3);
    // Nobody has the other end of this pipe open, so an ordinary open of it, as for a flush, would
    // wait for ever.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // The order matters: the last case aims a missing file at old.key after the first has replaced
    // it, so finding "new" at the end also proves that the failed rename left the target alone.
    const struct {
        const char *from, *to;
        bool done;
    } cases[] = {{"old.key.zqnew", "old.key", true}, {"pipe", "piped", true}, {"gone", "old.key", false}};
    for (const auto& c : cases) {
        const SentPacket& renamed =
            ask(RENAME_FILE_CALL, {remoteText(path(c.from).c_str()), remoteText(path(c.to).c_str()), remoteInt(1)});
        // Both arguments of the reply are 0 on success and both are something else on failure.
        EXPECT_EQ(renamed.args.intAt(0) == 0, c.done) << c.from;
        EXPECT_EQ(renamed.args.intAt(1) == 0, c.done) << c.from;
    }
    EXPECT_EQ(ask(CLOSE_FILE_CALL, {remoteInt(h)}).args.intAt(0), 0);
    std::ifstream in(dir_ / "old.key");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "old.key.zqnew"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "piped"));
}

TEST_F(DispatcherTest, RelativeClientNamesFollowTheClientDirectory)
{
    // Skipping 3 characters takes the "@::" off again, so the request gets a plain path. It ends
    // in a slash, which the stored directory below no longer has.
    EXPECT_EQ(ask(SET_DIRECTORY_CALL, {remoteText(path("").c_str() + 3), remoteNull()}).args.intAt(0), 0);
    EXPECT_EQ(clientCurrentDirectory(), dir_.string());
    // With a single colon the name is relative and is resolved against the directory just set, so
    // sub appears inside dir_.
    EXPECT_EQ(ask(MKDIR_CALL, {remoteText("@:sub")}).args.intAt(0), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "sub"));
    EXPECT_EQ(ask(RMDIR_CALL, {remoteText("@:sub")}).args.intAt(0), 0);

    // The step "a/.." cancels out, "." is dropped and slashes turn into backslashes, which leaves
    // c:\work\b\c. A path without a drive has no such form and is answered with null.
    const SentPacket& sync = ask(MAKE_SYNC_PATH_CALL, {remoteText("c:/work/a/../b/./c")});
    EXPECT_EQ(sync.text(0), "c:\\work\\b\\c");
    EXPECT_TRUE(ask(MAKE_SYNC_PATH_CALL, {remoteText("work\\b")}).args.isNull(0));
    // A device name such as STD_OUT: is not a regular file name; the answer is in the second
    // argument, after the status.
    EXPECT_EQ(ask(IS_REGULAR_NAME_CALL, {remoteText("STD_OUT:")}).args.intAt(1), 0);
    EXPECT_EQ(ask(IS_REGULAR_NAME_CALL, {remoteText("report.txt")}).args.intAt(1), 1);
}

TEST_F(DispatcherTest, KeyboardAndRemapRequests)
{
    // Queueing a key sets the notified mark, and the keyboard request clears it. While it is set,
    // further keys are not announced.
    enqueueKey('q', nullptr);
    EXPECT_EQ(keyQueue().keyboardNotified, 1);
    EXPECT_EQ(ask(KEYBOARD_CALL, {remoteInt(1), remoteInt(-1)}).args.intAt(0), 'q');
    EXPECT_EQ(keyQueue().keyboardNotified, 0);
    // The queue is empty now, and with -1 as the value the request answers -1 at once instead of
    // waiting.
    EXPECT_EQ(ask(KEYBOARD_CALL, {remoteInt(1), remoteInt(-1)}).args.intAt(0), -1);

    // The text holds hexadecimal key codes: 71 is q and 7A is z. "7g" is not hexadecimal and is
    // refused, and the mapping already made stays, as the z at the end shows.
    EXPECT_EQ(ask(REMAPKEY_CALL, {remoteText("71 7A")}).args.intAt(0), 0);
    EXPECT_EQ(ask(REMAPKEY_CALL, {remoteText("7g")}).args.intAt(0), -1);
    recordingHost().sent.clear();
    enqueueKey('q', nullptr);
    // The first key after a keyboard request tells the interpreter once.
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, KEYBOARD_MOUSE_ASYNC);
    EXPECT_EQ(ask(KEYBOARD_CALL, {remoteInt(2), remoteInt(1)}).args.intAt(0), 'z');
}

TEST_F(DispatcherTest, OperationsThisTerminalLacksAnswerWithErrors)
{
    // Default records, encoded only to get blocks of the right size: 63 bytes for the window, 87
    // for the input state and 8 for the position. The refusals below then come from something
    // other than a bad length.
    WindowBlock window;
    auto block = encodeRecord(window);
    InputState state;
    auto stateBlock = encodeRecord(state);
    const SentPacket& fields = ask(FIELDS_CALL, {remoteInt(0), remoteInt(0), remoteInt(0),
                                                 remoteBytes(stateBlock->data(), 87), remoteNull(), remoteNull(),
                                                 remoteNull(), remoteNull()});
    // A fields request without its specifications is refused, not run.
    EXPECT_EQ(fields.args.intAt(0), ERR_INVALID_PARAMETER_COUNT);
    PositionPair position;
    auto place = encodeRecord(position);
    EXPECT_EQ(ask(SCREEN_CALL, {remoteBytes(block->data(), 63), remoteInt(161), remoteBytes(place->data(), 8),
                                remoteInt(0), remoteInt(0), remoteNull(), remoteInt(0), remoteNull()})
                  .args.intAt(0),
              ERR_TERMINAL_NOT_AVAILABLE);
    // Printing is here, but a job that was never opened cannot close.
    EXPECT_EQ(ask(PRINTER_CLOSE_CALL, {remoteNull(), remoteNull(), remoteInt(0), remoteInt(0)}).args.intAt(0),
              ERR_INVALID_FILE_NUMBER);
    EXPECT_EQ(ask(LOAD_ALTERNATE_VERSION_CALL, {remoteText("x.so"), remoteInt(0)}).args.intAt(0), -1);
    EXPECT_EQ(ask(MENUDISPLAY_CALL, {remoteInt(0), remoteNull(), remoteNull(), remoteNull()}).args.intAt(0), 0);
    EXPECT_EQ(ask(MENUCHANGE_CALL, {remoteInt(0), remoteNull(), remoteInt(0)}).args.intAt(0), 841);
    EXPECT_EQ(ask(INIT_CONFIG_GUI_CALL, {}).args.intAt(0), 43);
    // An unknown kind has its own error, 10005, apart from the 10006 for a known kind whose text
    // does not fit the room.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(99), remoteInt(80)}).args.intAt(0), 10005);
    // The reply has no arguments at all; ask still makes sure that it was sent.
    EXPECT_EQ(ask(VERIFY_MESSAGES_CALL, {}).args.count, 0);
    // None of these refusals may open an error box: the error goes back in the reply and the
    // terminal carries on.
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
}

TEST_F(DispatcherTest, KeysTypedBeforeTheHandshakeOnlyBeep)
{
    int beeps = 0;
    // The hook's lambda captures nothing, so it reaches the local count through a static pointer,
    // set again on every run.
    static int* counter = nullptr;
    counter = &beeps;
    keyQueueHooks().beep = [] { ++*counter; };
    // Stands for the time before the handshake: the key may not be announced to the interpreter
    // yet, and the user hears a beep instead.
    transport().versionMatched = false;
    recordingHost().sent.clear();
    enqueueKey('a', nullptr);
    EXPECT_TRUE(recordingHost().sent.empty());
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    EXPECT_EQ(beeps, 1);
    transport().versionMatched = true;
    enqueueKey('b', nullptr);
    // Once the versions match, the same call sends one notification and the count of beeps stays
    // at 1.
    EXPECT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(beeps, 1);
}

// Nothing the interpreter sends reaches an assertion: a request that does
// not keep to its shape is logged and answered with its refusal reply, a
// notification or a code the terminal never receives is logged and dropped.
TEST_F(DispatcherTest, MalformedPacketsAreRefusedWithALogLineNeverAsserted)
{
    // Of the right length, so the cases that use it are refused for their other arguments.
    std::uint8_t attribute[16] = {};
    // The logged text is only a part of the expected line. The answer is the first argument of the
    // reply and counts only for requests; a notification has no reply to carry it.
    struct Case {
        const char* what;
        std::int32_t code;
        std::vector<RemoteArg> args;
        const char* logged;
        bool answered;
        std::int32_t answer;
    };
    const std::vector<Case> cases = {
        {"the procedure's break poll with value 0", KEYBOARD_CALL, {remoteInt(9), remoteInt(0)},
         "KEYBOARD_CALL[10018] refused: keyboard kind 9 takes the value -1 (no wait), not 0", true, -1},
        {"an unknown keyboard kind", KEYBOARD_CALL, {remoteInt(8), remoteInt(-1)}, "keyboard kind 8 is unknown", true,
         -1},
        {"a screen request cut short", SCREEN_CALL, {remoteNull(), remoteInt(161)}, "2 arguments, 8 expected", true,
         ERR_INVALID_PARAMETER_COUNT},
        {"a fatal error without its text", FATALERROR_CALL, {remoteNull(), remoteInt(0)}, "argument 1 is null", true,
         0},
        {"a status-line field without its attribute", SLUPDATE_PART_ASYNC,
         {remoteInt(0), remoteNull(), remoteText("RUN")}, "argument 2 is null", false, 0},
        {"a status-line field out of range", SLUPDATE_PART_ASYNC,
         {remoteInt(-1), remoteBytes(attribute, 16), remoteText("RUN")}, "status-line field -1", false, 0},
        {"a notification of the terminal's own", KEYBOARD_MOUSE_ASYNC, {}, "not a message this terminal receives",
         false, 0},
    };
    for (const Case& c : cases) {
        recordingHost().sent.clear();
        RemoteArgs args;
        // The arguments themselves are well formed and pass this step, so the refusal has to come
        // from the dispatcher's check of the message's shape.
        ASSERT_EQ(fillRemoteArgs(args, c.args.data(), int(c.args.size())), REMOTE_PAYLOAD_OK);
        std::unique_ptr<SocketPacket> packet(buildRemotePacket(c.code, args, 10));
        transferMessage(packet.get());
        receiveMessage();
        // Taken before the log packets are erased below; after that the list holds only replies.
        const auto lines = logLines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << c.what << ": " << lines[0];
        std::erase_if(recordingHost().sent, [](const SentPacket& p) { return p.code == LOG_EVENT_ASYNC; });
        if (c.answered) {
            ASSERT_EQ(recordingHost().sent.size(), 1u) << c.what;
            // A refusal goes out under the request's normal reply code, so the caller's wait ends
            // as it would after a success.
            EXPECT_EQ(recordingHost().sent[0].code, replyActionFor(c.code)) << c.what;
            EXPECT_EQ(recordingHost().sent[0].args.intAt(0), c.answer) << c.what;
        } else {
            EXPECT_TRUE(recordingHost().sent.empty()) << c.what;
        }
    }
    // Before the version match no other reply may go out: a request is
    // refused unanswered (and its log line waits for the match too).
    transport().versionMatched = false;
    recordingHost().sent.clear();
    hostSends(KEYBOARD_CALL, {remoteInt(1), remoteInt(-1)});
    EXPECT_TRUE(recordingHost().sent.empty());
    transport().versionMatched = true;
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    EXPECT_TRUE(recordingHost().exitCodes.empty());
}

TEST_F(DispatcherTest, FieldsConfigurationIsKeptAndApplied)
{
    FieldsConfig config;
    // The first two settings have visible effects: unattended reaches both the key layer and the
    // host, and option44 makes the wheel act as arrow keys. The cursor shape is checked only by
    // reading it back.
    config.unattended = 1;
    config.option44 = 1;
    config.cursorShape = 3;
    auto block = encodeRecord(config);
    // A notification has no reply, so it is sent directly; ask would fail for want of one.
    hostSends(SETFIELDSCONFIG_ASYNC, {remoteBytes(block->data(), std::int32_t(block->length()))});
    EXPECT_TRUE(keyLayerState().unattendedMode);
    EXPECT_TRUE(host().unattended);
    EXPECT_TRUE(keyLayerState().wheelAsArrows);
    const SentPacket& back = ask(GETFIELDSCONFIG_CALL, {});
    FieldsConfig read;
    ASSERT_TRUE(decodeRecord(back.args.bytesAt(0), back.args.bytesLength(0), read));
    EXPECT_EQ(read.cursorShape, 3);
    EXPECT_EQ(read.unattended, 1);
    // A record of the wrong size is refused; the settings stay as they were
    // and the terminal goes on.
    hostSends(SETFIELDSCONFIG_ASYNC, {remoteBytes(block->data(), 100)});
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    const SentPacket& again = ask(GETFIELDSCONFIG_CALL, {});
    ASSERT_TRUE(decodeRecord(again.args.bytesAt(0), again.args.bytesLength(0), read));
    EXPECT_EQ(read.cursorShape, 3);
    // Turned off again so that a later test does not run unattended.
    host().unattended = false;
}

TEST_F(DispatcherTest, AttributeFontAndStatusLine)
{
    // With the table empty, the first font to be registered gets number 1, which the checks below
    // rely on.
    clearFontFaceTable();
    AttributeEntry a;
    auto attribute = encodeRecord(a);
    const SentPacket& font = ask(CONFIG_ATTRIBUTE_CALL, {remoteText("TITLE"), remoteBytes(attribute->data(), 16),
                                                         remoteBytes(attribute->data(), 16),
                                                         remoteText("Courier:BOLD")});
    ASSERT_EQ(font.args.bytesLength(0), 4u);
    // The 4 bytes are two 16-bit numbers, high byte first: the font's number in the table and then
    // its flags.
    EXPECT_EQ(readBigEndian16(font.args.bytesAt(0)), 1);
    EXPECT_EQ(readBigEndian16(font.args.bytesAt(0) + 2), FONT_BOLD);
    // The table keeps the name in capitals and without the ":BOLD" part, which went into the
    // flags.
    EXPECT_EQ(ask(GET_FONT_NAME_CALL, {remoteInt(1)}).text(0), "COURIER");

    // Twelve characters for a field that shows seven: the text is cut to "INPUT-L" and two blanks
    // follow before the next field.
    hostSends(SLUPDATE_PART_ASYNC, {remoteInt(0), remoteBytes(attribute->data(), 16), remoteText("INPUT-LONGER")});
    hostSends(SLUPDATE_PART_ASYNC, {remoteInt(7), remoteBytes(attribute->data(), 16), remoteText("1234")});
    const std::string line = formatStatusLineText();
    // Has to hold before the cuts below, because substr throws when its start lies beyond the end
    // of the text.
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(0, 9), "INPUT-L  ");
    // Field 7 begins at column 75; four digits and a blank fill the line to 80.
    EXPECT_EQ(line.substr(75, 5), "1234 ");
}

TEST_F(DispatcherTest, PdfReplyWithAnErrorLeavesThePictureOutput)
{
    // A made-up address that is never followed. It only shows whether the dispatcher wrote to the
    // output.
    void* picture = reinterpret_cast<void*>(0x1234);
    std::int32_t status = 0;
    // The outputs are listed in the order of the reply's arguments, picture first and status
    // second. The types are lost in void*, so nothing but this order keeps them right.
    void* outs[2] = {&picture, &status};
    auto packet = makePacket(GET_PDF_DATA_RET, {remoteBytes("x", 1), remoteInt(7)});
    RemoteArgs args;
    ASSERT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK);
    dispatchRemoteAction(*packet, args, outs);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(picture, reinterpret_cast<void*>(0x1234));
}

TEST_F(DispatcherTest, DialogsCheckTheirArgumentsFirst)
{
    // The two codes tell which argument was wrong: -810 for the buttons "OKX" and -811 for the
    // icon "HUH". Both come back before any box is shown.
    EXPECT_EQ(ask(MSGBOX_CALL, {remoteText("t"), remoteText("c"), remoteText("OKX"), remoteText("INF")}).args.intAt(0),
              -810);
    EXPECT_EQ(ask(MSGBOX_CALL, {remoteText("t"), remoteText("c"), remoteText("YN"), remoteText("HUH")}).args.intAt(0),
              -811);
    // With 0 as the second argument the text is shown and the request is answered, but the
    // terminal does not exit.
    EXPECT_EQ(ask(FATALERROR_CALL, {remoteText("Disk on fire"), remoteInt(0)}).args.intAt(0), 0);
    EXPECT_EQ(recordingHost().errorBoxes, (std::vector<std::string>{"Disk on fire"}));
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    // Nobody is there to choose in unattended mode, so the selection is answered with 1 without
    // waiting for a user.
    host().unattended = true;
    SerializeArray choices(2);
    // The length 3 leaves out the terminator of the literal; an element is its bytes and nothing
    // more.
    choices.setElementView(0, reinterpret_cast<const std::uint8_t*>("One"), 3);
    choices.setElementView(1, reinterpret_cast<const std::uint8_t*>("Two"), 3);
    auto block = choices.toBuffer();
    EXPECT_EQ(ask(SELECT_CHOICE_CALL, {remoteInt(0), remoteText("Pick"),
                                       remoteBytes(block->data(), std::int32_t(block->length())), remoteInt(1)})
                  .args.intAt(0),
              1);
    host().unattended = false;
}

TEST_F(DispatcherTest, PictureRepliesAreDecodedOrNull)
{
    wxImage source(2, 2);
    // PNG loses nothing, so this pixel must come back with a red value of exactly 255.
    source.SetRGB(0, 0, 255, 0, 0);
    wxMemoryOutputStream out;
    ASSERT_TRUE(source.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::vector<std::uint8_t> png(out.GetSize());
    out.CopyTo(png.data(), png.size());

    // The same bytes twice: once whole, and once cut to 7, one short of the 8-byte signature every
    // PNG begins with, so they cannot be decoded.
    for (auto [bytes, length, decoded] : {std::tuple{png.data(), int(png.size()), true},
                                          std::tuple{png.data(), 7, false}}) {
        // Starts as something other than null, so a null afterwards must have been written by the
        // dispatcher.
        wxImage* picture = reinterpret_cast<wxImage*>(0x1);
        void* outs[1] = {&picture};
        auto packet = makePacket(GET_SYSTEM_PICTURE_RET, {remoteBytes(bytes, length), remoteInt(0)});
        RemoteArgs args;
        ASSERT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK);
        dispatchRemoteAction(*packet, args, outs);
        EXPECT_EQ(picture != nullptr, decoded);
        if (picture) {
            EXPECT_EQ(picture->GetWidth(), 2);
            EXPECT_EQ(picture->GetRed(0, 0), 255);
            // The decoded picture belongs to whoever asked for it.
            delete picture;
        }
    }
}

TEST_F(DispatcherTest, EnvironmentTextsCutToNothingGoBackAsNull)
{
    // A room of one byte leaves no text: the answer is a null marker, never
    // an argument of length 0 (which cannot be sent).
    for (int kind = 1; kind <= 16; ++kind) {
        const SentPacket& r = ask(GET_ENV_VALUE_CALL, {remoteInt(kind), remoteInt(1)});
        EXPECT_TRUE(r.args.isNull(1)) << kind;
    }
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
}

TEST_F(DispatcherTest, ResynchronisationFramesThatGetHereAreRefused)
{
    // They belong to the client/server link; here they are refused like any
    // message this terminal does not receive, at most with a refusal reply.
    for (std::int32_t code : {RESYNC_CALL, RESYNC_RET}) {
        recordingHost().sent.clear();
        hostSends(code, {});
        EXPECT_LE(recordingHost().sent.size(), 1u) << actionName(code);
        // Whatever comes back must not be a request itself, as the other side would then owe an
        // answer to a refusal.
        for (const SentPacket& p : recordingHost().sent)
            EXPECT_FALSE(isRequestAction(p.code)) << actionName(code);
        EXPECT_TRUE(recordingHost().errorBoxes.empty()) << actionName(code);
        EXPECT_TRUE(recordingHost().exitCodes.empty()) << actionName(code);
    }
}

TEST_F(DispatcherTest, FileTimesNoFileTimeHoldsAreRefused)
{
    const std::string name = path("t.txt");
    std::ofstream(dir_ / "t.txt") << "x";
    // A time travels as the 8 bytes of a double, high byte first. The bits are copied into an
    // integer so that they can be written in that order.
    auto seconds = [](double s) {
        std::uint64_t bits;
        std::memcpy(&bits, &s, 8);
        std::array<std::uint8_t, 8> b;
        writeBigEndian64(b.data(), bits);
        return b;
    };
    // NaN needs a check of its own, since it compares false with every limit. -1.0e13 seconds is
    // finite and would even fit a 64-bit count, but lies more than 300000 years before 1970;
    // 1.0e300 fits no integer type.
    for (double bad : {std::nan(""), HUGE_VAL, -1.0e13, 1.0e300}) {
        const auto b = seconds(bad);
        const SentPacket& r = ask(SET_FILE_TIME_CALL, {remoteText(name.c_str()), remoteBytes(b.data(), 8)});
        EXPECT_EQ(r.args.intAt(0), ERR_ILLEGAL_PARAMETER) << bad;
        EXPECT_EQ(r.args.intAt(1), -1) << bad;
    }
    // A double holds this whole number exactly, so the file's time can be compared for equality.
    const auto good = seconds(1700000000.0);
    EXPECT_EQ(ask(SET_FILE_TIME_CALL, {remoteText(name.c_str()), remoteBytes(good.data(), 8)}).args.intAt(0), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
}

TEST_F(DispatcherTest, NamedAttributesAndColoursReachTheLists)
{
    // The lists belong to the terminal and outlive a test, so they are emptied first, and the font
    // table too, to make Courier number 1 again.
    term::NamedAttributes& lists = term::terminalNamedAttributes();
    lists.freeAttributes();
    clearFontFaceTable();
    AttributeEntry off, on;
    // Different words for off and on, so that each lookup below shows which of the two entries it
    // returned.
    off.attribute = 0x04;
    on.attribute = 0x0C;
    auto offBytes = encodeRecord(off);
    auto onBytes = encodeRecord(on);
    ask(CONFIG_ATTRIBUTE_CALL, {remoteText("Warn"), remoteBytes(offBytes->data(), 16),
                                remoteBytes(onBytes->data(), 16), remoteText("Courier:BOLD")});
    AttributeEntry e;
    // The flag picks the entry, true for on and false for off. The name is found in any letter
    // case, although it was defined as "Warn".
    ASSERT_EQ(lists.lookupAttribute("WARN", true, e), 0);
    EXPECT_EQ(e.attribute, 0x0Cu);
    EXPECT_EQ(e.fontFace, 1);  // both entries carry the font
    EXPECT_EQ(e.fontFlags, FONT_BOLD);
    ASSERT_EQ(lists.lookupAttribute("warn", false, e), 0);
    EXPECT_EQ(e.attribute, 0x04u);
    EXPECT_EQ(e.fontFace, 1);

    hostSends(CONFIG_COLOR_ASYNC, {remoteText("sky"), remoteInt(0x87CEEB)});
    std::uint32_t rgb = 0;
    ASSERT_EQ(lists.lookupColor("SKY", rgb), 0);
    EXPECT_EQ(rgb, 0x87CEEBu);

    // Messages that have nothing to do with a saved screen leave it alone.
    const int handle = storeSavedArea(std::make_unique<SavedCells>());
    hostSends(FIELDSPRINTLN_ASYNC, {remoteInt(handle), remoteText("line"), remoteInt(2)});
    hostSends(MENUNONRETAINED_ASYNC, {});
    hostSends(ATTRIBUTE_CLEAR_ASYNC, {});
    // Taking the area hands it over to the caller, so it can be checked only once and is released
    // right here.
    EXPECT_NE(takeSavedArea(handle), nullptr);
    EXPECT_EQ(lists.lookupAttribute("warn", true, e), ERR_ATTRIBUTE_NOT_DEFINED);
    EXPECT_EQ(lists.lookupColor("sky", rgb), 0);  // colours stay
}

} // namespace
} // namespace zq::testing
