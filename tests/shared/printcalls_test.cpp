// The printer calls cross the link in one argument order: what one side
// builds the other reads back unchanged, through a real packet.
#include "zqs/shared/printcalls.h"

#include "zqs/shared/actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace zq;

// Packs the arguments into a packet and parses it again, as the receiving side does.
template <std::size_t N>
struct Crossing {
    // Held as a member so that the packet lives as long as the arguments parsed from it.
    std::unique_ptr<SocketPacket> packet;
    RemoteArgs received;
    // N is deduced from the array the argument builder returns, so the count passed on always fits
    // the call being tested. The checks are EXPECT ones because googletest's ASSERT macros cannot
    // be used in a constructor.
    Crossing(std::int32_t action, const std::array<RemoteArg, N>& args)
    {
        RemoteArgs sent;
        EXPECT_EQ(fillRemoteArgs(sent, args.data(), int(N)), REMOTE_PAYLOAD_OK);
        packet.reset(buildRemotePacket(action, sent, 0));
        EXPECT_NE(packet, nullptr);
        EXPECT_EQ(parseRemotePacket(*packet, received), REMOTE_PAYLOAD_OK);
    }
};

TEST(PrintCalls, OpenRequestAndReplyRoundTrip)
{
    // The null title is the second pass: it must arrive as absent with an empty text, which
    // differs from a title that is present.
    for (const char* title : {"Monthly report", static_cast<const char*>(nullptr)}) {
        PrinterOpenRequest sent;
        sent.printerName = OptionalText("WIN:/Laser 2");
        sent.kind = PRINT_KIND_PREVIEW;
        sent.copies = 3;
        sent.documentName = OptionalText(title);
        Crossing c(PRINTER_OPEN_CALL, printerOpenArgs(sent));
        PrinterOpenRequest got;
        ASSERT_TRUE(readPrinterOpenArgs(c.received, got));
        EXPECT_EQ(got.printerName.text, "WIN:/Laser 2");
        EXPECT_EQ(got.kind, PRINT_KIND_PREVIEW);
        EXPECT_EQ(got.copies, 3);
        EXPECT_EQ(got.documentName.present, title != nullptr);
        EXPECT_EQ(got.documentName.text, title ? title : "");
    }
    // The numbers all differ, so two fields swapped on the way, such as the paper bin 4 and the
    // media type 9, would show up.
    PrinterOpenReply reply{0, 7, "Laser 2 @capture:/spool", 4, 9};
    Crossing c(PRINTER_OPEN_RET, printerOpenReplyArgs(reply));
    PrinterOpenReply got;
    ASSERT_TRUE(readPrinterOpenReply(c.received, got));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.job, 7);
    EXPECT_EQ(got.printer, "Laser 2 @capture:/spool");
    EXPECT_EQ(got.paperBin, 4);
    EXPECT_EQ(got.mediaType, 9);
}

TEST(PrintCalls, SpoolAndCloseRoundTrip)
{
    // A folder with a colon and backslashes has to come through as it is, with no change to its
    // separators.
    PrinterSpoolRequest spool{"@:C:\\spool"};
    Crossing s(PRINTER_SPOOL_CALL, printerSpoolArgs(spool));
    PrinterSpoolRequest gotSpool;
    ASSERT_TRUE(readPrinterSpoolArgs(s.received, gotSpool));
    EXPECT_EQ(gotSpool.folder, "@:C:\\spool");

    PrinterSpoolReply spooled{0, OptionalText("@:C:\\spool\\zqspool01.3")};
    Crossing r(PRINTER_SPOOL_RET, printerSpoolReplyArgs(spooled));
    PrinterSpoolReply gotSpooled;
    ASSERT_TRUE(readPrinterSpoolReply(r.received, gotSpooled));
    EXPECT_EQ(gotSpooled.spoolFile.text, "@:C:\\spool\\zqspool01.3");

    // The spool file comes first, the output file second: a PDF's name must
    // never be taken for the file to print.
    PrinterCloseRequest close;
    close.spoolFile = OptionalText("/tmp/spool/qvspl01.0");
    close.outputFile = OptionalText("/tmp/out/report.pdf");
    close.job = 12;
    close.cancel = 1;
    Crossing k(PRINTER_CLOSE_CALL, printerCloseArgs(close));
    // Looks at the raw argument slot before the reader is used. If builder and reader both swapped
    // the two files, the round trip below would still succeed, and only this line would notice.
    EXPECT_STREQ(k.received.textAt(printcall::CLOSE_SPOOL_FILE), "/tmp/spool/qvspl01.0");
    PrinterCloseRequest gotClose;
    ASSERT_TRUE(readPrinterCloseArgs(k.received, gotClose));
    EXPECT_EQ(gotClose.spoolFile.text, "/tmp/spool/qvspl01.0");
    EXPECT_EQ(gotClose.outputFile.text, "/tmp/out/report.pdf");
    EXPECT_EQ(gotClose.job, 12);
    EXPECT_EQ(gotClose.cancel, 1);

    // A request with nothing filled in must cross as two absent names. It is read into gotClose,
    // which still holds both names from the read before, so the reader has to reset them and not
    // merely skip what is absent.
    PrinterCloseRequest bare;
    Crossing b(PRINTER_CLOSE_CALL, printerCloseArgs(bare));
    ASSERT_TRUE(readPrinterCloseArgs(b.received, gotClose));
    EXPECT_FALSE(gotClose.spoolFile.present);
    EXPECT_FALSE(gotClose.outputFile.present);
}

// Each case spoils one thing in an otherwise plausible argument list, so a refusal points to the
// rule named in its text. The readers get the arguments directly, without a packet between.
TEST(PrintCalls, MalformedArgumentsAreRefused)
{
    // Sent by length as three bytes, so the receiver finds no terminating zero within the
    // argument.
    const char unterminated[] = {'W', 'I', 'N'};
    // Exactly MAX_PRINTER_TEXT characters are already too many, so the longest text accepted is
    // shorter than the limit.
    std::string tooLong(MAX_PRINTER_TEXT, 'p');
    struct Case {
        // The lambdas capture nothing and so convert to this plain function pointer, which lets
        // one table hold readers for different record types.
        const char* what;
        std::initializer_list<RemoteArg> args;
        bool (*read)(const RemoteArgs&);
    } cases[] = {
        {"kind given as text", {remoteText("PRN:"), remoteText("2"), remoteInt(1), remoteNull()},
         [](const RemoteArgs& a) { PrinterOpenRequest r; return readPrinterOpenArgs(a, r); }},
        {"name without its zero", {remoteBytes(unterminated, 3), remoteInt(2), remoteInt(1), remoteNull()},
         [](const RemoteArgs& a) { PrinterOpenRequest r; return readPrinterOpenArgs(a, r); }},
        {"too few arguments", {remoteText("PRN:"), remoteInt(2)},
         [](const RemoteArgs& a) { PrinterOpenRequest r; return readPrinterOpenArgs(a, r); }},
        {"chosen printer too long", {remoteInt(0), remoteInt(1), remoteText(tooLong.c_str()), remoteInt(0), remoteInt(0)},
         [](const RemoteArgs& a) { PrinterOpenReply r; return readPrinterOpenReply(a, r); }},
        {"spool folder missing", {remoteNull()},
         [](const RemoteArgs& a) { PrinterSpoolRequest r; return readPrinterSpoolArgs(a, r); }},
        {"job handle as text", {remoteNull(), remoteNull(), remoteText("1"), remoteInt(0)},
         [](const RemoteArgs& a) { PrinterCloseRequest r; return readPrinterCloseArgs(a, r); }},
    };
    for (const Case& c : cases) {
        RemoteArgs args;
        // Filling has to succeed first: these lists are well formed as arguments, and it is the
        // reader of the particular call that must refuse them.
        ASSERT_EQ(fillRemoteArgs(args, c.args), REMOTE_PAYLOAD_OK) << c.what;
        EXPECT_FALSE(c.read(args)) << c.what;
    }
}

} // namespace
