/*
 * Tests the open path from parameter text to open channel. The parser tests call parseOpenString
 * alone and look at the OpenParameters it fills. The others call openChannel, with text through
 * the fixture's open helper or, in one case, with a PreparedOpen and no text, and then inspect the
 * channel and file blocks left behind. Steps inside a test depend on their order, because a later
 * open meets the files and channels that earlier ones made.
 */
#include "zqs/files/open.h"

#include "zqs/files/closech.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/drives.h"

#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace zq;

namespace {

TEST(OpenStringParser, KeywordsValuesAndSyntax)
{
    // The error is the parser's return value, 0 for an accepted string. Order counts as well as
    // spelling: SIZE=5,REPLACE passes but REPLACE,SIZE=5 gives 605. So does agreement between
    // parameters: SROW=2T needs the T on EROW too.
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"NAME=A,RECL=10,NEW", 0},
        {"  name= a , recl= 10 , use  ", 0},
        {"NAME =A", 605},           // the keyword includes its "="
        {"NAME=A,,", 605},          // an empty parameter is no keyword
        {"NAME=A,BOGUS", 605},
        {"RECL=0", 605},
        {"RECL=32768", 605},
        {"RECL=", 605},
        {"RECL=12X", 605},
        {"NEW,USE", 605},
        {"SIZE=5,REPLACE", 0},
        {"SIZE=5,NEW", 605},
        {"REPLACE,SIZE=5", 605},
        {"SROW=2T,EROW=5", 605},
        {"SROW=2T,EROW=5T", 0},
        {"SROW=-2,SCOL=3", 0},
        {"EROW=-2", 605},
        {"FORMAT=async", 0},
        {"FORMAT=SYNC", 605},
        {"PARITY=x", 605},
        {"DATABITS=9", 605},
        {"BUFSIZE=32001", 605},
        {"EOL=lf", 0},
        {"KPS=1/5/9/13/17/21/25", 605}, // seven segments
        {"KPS=1U/5BY,KLN=4/4P", 0},
        {"OBJECT=x", 605},
        {"TMPIDX", 605},
        {"FONTSIZE=8x16", 0},
        {"FONTSIZE=8*16", 605},
        {"PARENT=NONE", 0},
        {"HTTP=PROXY", 605},
        {"CONV=", 605},
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps values set by one string from reaching the next.
        OpenParameters p;
        EXPECT_EQ(parseOpenString(c.text, static_cast<int>(std::strlen(c.text)), p), c.error) << c.text;
    }
    // The name itself is 512 characters long, and gets its own error, 600, instead of the 605 of a
    // malformed parameter.
    std::string longName = "NAME=" + std::string(512, 'x');
    OpenParameters p;
    EXPECT_EQ(parseOpenString(longName.c_str(), static_cast<int>(longName.size()), p), 600);
}

TEST(OpenStringParser, FirstKeywordInTableOrderWins)
{
    OpenParameters p;
    // SHR is a prefix of SHRI, so the longer keyword has to be tried first; otherwise SHR would
    // match and leave a stray I.
    ASSERT_EQ(parseOpenString("SHRI", 4, p), 0);
    EXPECT_EQ(p.share, SHARE_INSHRI);
    OpenParameters q;
    ASSERT_EQ(parseOpenString("SHR", 3, q), 0);
    EXPECT_EQ(q.share, SHARE_INSHR);
    OpenParameters r;
    const char* text = "KPS=1u/9B,KLN=4Y/2,CAPTION= Hello world , more";
    ASSERT_NE(parseOpenString(text, static_cast<int>(std::strlen(text)), r), 0); // " more" is no keyword
    OpenParameters s;
    text = "KPS=1u/9B,KLN=4Y/2,CAPTION= Hello world ,NAME=X  ";
    ASSERT_EQ(parseOpenString(text, static_cast<int>(std::strlen(text)), s), 0);
    // Flags for one segment are gathered from both lists: the u in KPS and the Y in KLN both land
    // in segFlags[0]. Letter case does not matter for the u.
    EXPECT_EQ(s.segFlags[0], SEGMENT_UPPER | SEGMENT_DATE);
    EXPECT_EQ(s.segFlags[1], SEGMENT_BINARY);
    // Blanks on both sides of the caption are kept, while the two after NAME=X are dropped.
    EXPECT_EQ(s.caption, " Hello world ");
    EXPECT_EQ(s.name, "X");
    EXPECT_TRUE(s.windowParameters);
}

class OpenChannelTest : public zq::testing::ChannelFileTest {
protected:
    // Returns openChannel's error number, 0 on success. The null argument is the place of a
    // prepared open, so here the file and its parameters come from the text alone.
    int open(int channel, const std::string& text, int kind, int access, int org = ORG_SEQUENTIAL, int disp = 0)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = kind;
        d.access = access;
        d.organisation = org;
        d.disposition = disp;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
};

TEST_F(OpenChannelTest, ErrorsOfTheOpen)
{
    // An existing file makes NEW fail with 4150. The 100-byte table exists but is refused with
    // 604, where a table that cannot be found gives 603.
    writeBytes("exist.dat", "");
    writeBytes("tbl100", std::string(100, 'x'));
    // Two rows reach 606 differently. KPS=8,KLN=4 covers bytes 8 to 11 of a 10-byte record. The
    // five-segment key ends at byte 80 + 50 - 1 = 129, well inside its 200-byte record, so there
    // the record's end is not the reason.
    struct Case {
        int channel;
        const char* text;
        int kind, access, org, disp;
        int error;
    } cases[] = {
        {5, "NAME=a.dat,RECL=10", FILETYPE_INTERNAL, ACCESS_OUTPUT, 0, 0, 605},  // RECL without disposition
        {210, "NAME=a.dat,RECL=10", FILETYPE_INTERNAL, ACCESS_OUTPUT, 0, 0, 4152}, // reserved: allowed, file missing
        {5, "NAME=a.dat", FILETYPE_INTERNAL, ACCESS_OUTPUT, 0, DISP_NEW, 605},    // disposition without RECL
        {5, "NAME=a.dat,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_INPUT, 0, 0, 721},
        {5, "NAME=exist.dat,RECL=10,NEW", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 4150},
        {5, "NAME=missing.dat,RECL=10", FILETYPE_EXTERNAL, ACCESS_INPUT, 0, 0, 4152},
        {5, "NAME=a.dat,RECL=10,SIZE=3", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 605},
        {5, "NAME=a.dat,KFNAME=a.key,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT, 0, 0, 607},
        {5, "NAME=a.dat,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT, ORG_KEYED, 0, 607},
        {5, "NAME=a.dat,KFNAME=a.dat,KPS=1,KLN=4,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT, ORG_KEYED, 0, 602},
        {5, "NAME=k.dat,KFNAME=k.key,KPS=1/20/40/60/80,KLN=19/20/20/20/50,RECL=200,NEW", FILETYPE_INTERNAL,
         ACCESS_OUTPUT, ORG_KEYED, 0, 606},
        {5, "NAME=k2.dat,KFNAME=k2.key,KPS=8,KLN=4,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT, ORG_KEYED, 0, 606},
        {5, "NAME=k3.dat,KFNAME=k3.key,KPS=1,KLN=4,RECL=10,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT, ORG_KEYED, 0,
         4122}, // no index engine runs the new key file
        {5, "NAME=x.txt,FORMAT=ASYNC", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 4122},
        {5, "NAME=x.txt", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTIN, 0, 0, 615},
        {5, "NAME=x.txt,SHR", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 614},
        {5, "NAME=x.txt,FONT.NAME=Arial", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 605},
        {5, "NAME=x.txt,SROW=2", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 605},
        {5, "NAME=x.txt,HTTP=CLIENT", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 605},
        {5, "NAME=x.txt,CONTROL=c.txt", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 605},
        {5, "NAME=x.txt,PRINTER_TYPE=LASER", FILETYPE_EXTERNAL, ACCESS_OUTPUT, 0, 0, 721},
        {5, "NAME=x.txt,PRINTER_TYPE=NOSUCH", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 609},
        {5, "NAME=x.txt,TRANSLATE=nosuch", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 603},
        {5, "NAME=x.txt,TRANSLATE=tbl100", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 604},
        {5, "NAME=x.txt,DATABASE=", FILETYPE_SQL, ACCESS_OUTPUT, 0, 0, 605},
        {5, "SROW=2,EROW=4,ROWS=3,SCOL=1,COLS=5", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 630},
        {5, "SROW=2,EROW=4,SCOL=1,ECOL=5,PARENT=9", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 642},
        {5, "SROW=2,EROW=4,SCOL=1,ECOL=5,PARENT=NONE", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT, 0, 0, 877},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.channel, c.text, c.kind, c.access, c.org, c.disp), c.error) << c.text;
        // A failed open must leave no channel behind. Nearly every row reuses channel 5, so a
        // leftover would disturb the rows after it.
        EXPECT_EQ(findChannel(c.channel), nullptr) << c.text;
    }
    // The file blocks must be released too, not just the channels.
    EXPECT_EQ(countFileBlocks(), 0);
    EXPECT_EQ(lastFailingChannel(), 5);
}

TEST_F(OpenChannelTest, SharingBlocksAndConflicts)
{
    ASSERT_EQ(open(1, "NAME=s.dat,RECL=8,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT), 0);
    // The same file on a second channel shares the block.
    ASSERT_EQ(open(2, "NAME=s.dat,SHR", FILETYPE_INTERNAL, ACCESS_OUTPUT), 4148); // channel 1 holds it NOSHR
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    // Neither RECL nor a disposition is given, so this relies on s.dat still existing after the
    // close above.
    ASSERT_EQ(open(1, "NAME=s.dat,SHR", FILETYPE_INTERNAL, ACCESS_OUTIN), 0);
    ASSERT_EQ(open(2, "NAME=s.dat,SHR", FILETYPE_INTERNAL, ACCESS_INPUT), 0);
    EXPECT_EQ(findChannel(1)->uffcb, findChannel(2)->uffcb);
    // Plain SHR parses to SHARE_INSHR, but on a channel opened for OUTIN it ends up as
    // SHARE_OUTSHR: the access mode has a say in the final share.
    EXPECT_EQ(findChannel(1)->ufshare, static_cast<std::uint32_t>(SHARE_OUTSHR));
    EXPECT_EQ(findChannel(1)->uflocking, 1);
    EXPECT_EQ(findChannel(2)->uflocking, 1); // another channel holds it OUTSHR
    // Three refusals while channels 1 and 2 hold the file: NEW because it exists, REPLACE because
    // it is in use, and USE because RECL=9 differs from the 8 it was created with.
    EXPECT_EQ(open(3, "NAME=s.dat,RECL=8,NEW,SHR", FILETYPE_INTERNAL, ACCESS_OUTPUT), 4150);
    EXPECT_EQ(open(3, "NAME=s.dat,RECL=8,REPLACE,SHR", FILETYPE_INTERNAL, ACCESS_OUTPUT), 4148);
    EXPECT_EQ(open(3, "NAME=s.dat,RECL=9,USE,SHR", FILETYPE_INTERNAL, ACCESS_OUTPUT), 4124);
    // Channel 1 is still open, so the number is refused even for a different file.
    EXPECT_EQ(open(1, "NAME=t.dat,RECL=8,NEW", FILETYPE_INTERNAL, ACCESS_OUTPUT), 610);
    // Two channels are open on one shared block, and the failed opens added none.
    EXPECT_EQ(countFileBlocks(), 1);
}

TEST_F(OpenChannelTest, TranslateTableInverse)
{
    // The first 256 bytes map i to 255 - i; the other 44 stay zero.
    std::string table(300, '\0');
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<char>(255 - i);
    writeBytes("tbl300", table);
    ASSERT_EQ(open(1, "NAME=out.txt,RECL=4,REPLACE,TRANSLATE=tbl300", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    ufcb* u = findChannel(1);
    ASSERT_NE(u->uftranslate, nullptr);
    EXPECT_EQ(u->uftranslate[0], 255);
    // The inverse map starts at offset 256. Byte 0 translates to 255, so entry 255 there leads
    // back to 0; likewise 254 translates to 1, so entry 1 holds 254.
    EXPECT_EQ(u->uftranslate[256 + 255], 0);
    EXPECT_EQ(u->uftranslate[256 + 1], 254);
}

TEST_F(OpenChannelTest, WindowGeometryInsideItsParent)
{
    FileChain& chain = currentFileChain();
    ufcb* console = chain.head;
    // The chain's head is the console block, given a known 24 by 80 size for the windows to fit
    // in.
    console->ufrows = 24;
    console->ufcols = 80;
    ASSERT_EQ(open(7, "SROW=3,SCOL=5,ROWS=10,COLS=20,BORDER=S", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    ufcb* w = findChannel(7);
    EXPECT_EQ(w->uftype, FILETYPE_WINDOW_DISPLAY);
    // SROW and SCOL count from 1, the stored row and column from 0: 3 becomes 2 and 5 becomes 4.
    EXPECT_EQ(w->ufrow, 2);
    EXPECT_EQ(w->ufcol, 4);
    EXPECT_EQ(w->ufreclen, 20);
    EXPECT_EQ(w->ufpagelen, 10);
    EXPECT_EQ(open(8, "SROW=2,SCOL=2,EROW=5,ECOL=10,PARENT=7", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    // The absolute row adds the parent's offset: SROW=2 is row 1 within window 7, which itself
    // starts at row 2, giving 3.
    EXPECT_EQ(findChannel(8)->ufabsrow, 3);
    // A bordered child must keep one cell of margin inside its parent.
    EXPECT_EQ(open(9, "SROW=1,SCOL=2,EROW=5,ECOL=10,PARENT=7,BORDER=S", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT),
              630);
    ASSERT_EQ(closeChannel(w, CloseOptions{}, chain), 0);
    EXPECT_EQ(findChannel(8), nullptr); // went with its parent
}

} // namespace

namespace {

// The index builder callback captures nothing, so it leaves its findings in these variables for
// the test to read once openChannel has returned.
PreparedIndexRequest g_request;
unsigned g_mode = 0;
bool g_startsInTemp = false;

TEST_F(OpenChannelTest, PreparedOpenWithTemporaryIndex)
{
    {
        std::ofstream out(root_ + "/data/odbc.dat", std::ios::binary);
        out << std::string(15, '\0');
    }
    setIndexBuilder([](const PreparedIndexRequest& r) {
        g_request = r;
        struct stat st;
        // The mode must be read during the callback, since the key file is gone after the open.
        // The name starts with a colon, which + 1 skips to get the real path. A failed stat leaves
        // 0, which cannot pass the 0600 check.
        g_mode = stat(r.keyName.c_str() + 1, &st) == 0 ? (st.st_mode & 0777) : 0;
        g_startsInTemp = r.keyName.find("/zqodbc") != std::string::npos && r.keyName[0] == ':';
        return 0;
    });
    PreparedOpen prep;
    std::strcpy(prep.dataName, "odbc.dat");
    // One segment, position 3 and length 5, followed by a zero in each list. The arrays must
    // outlive the openChannel call that reads them through prep.
    const std::int32_t positions[] = {3, 0}, lengths[] = {5, 0};
    prep.positions = positions;
    prep.lengths = lengths;
    prep.kind = FILETYPE_INTERNAL;
    prep.organisation = ORG_KEYED;
    prep.access = ACCESS_INPUT;
    prep.share = SHARE_INSHRI;
    prep.temporaryIndex = true;
    OpenDescriptor d;
    d.channel = 230;
    // No index engine runs in this build, so the open itself fails; the
    // request was structured and its file private, and it is gone again.
    EXPECT_NE(openChannel(nullptr, 0, &prep, d), 0);
    // Takes the callback out again so that later opens do not call it.
    setIndexBuilder(nullptr);
    EXPECT_EQ(g_request.dataName, "odbc.dat");
    EXPECT_EQ(g_request.position, 3);
    EXPECT_EQ(g_request.length, 5);
    EXPECT_TRUE(g_request.duplicateKeys);
    EXPECT_EQ(g_mode, 0600u);
    EXPECT_TRUE(g_startsInTemp);
    struct stat st;
    // The temporary key file must be removed even though the open failed.
    EXPECT_NE(stat(g_request.keyName.c_str() + 1, &st), 0);
}

} // namespace

namespace {

TEST_F(OpenChannelTest, WindowZeroInTextAndGuiMode)
{
    FileChain& chain = currentFileChain();
    ufcb* console = chain.head;
    EXPECT_EQ(open(0, "ROWS=20", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 630);
    EXPECT_EQ(open(0, "FORM=X", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 605);
    EXPECT_EQ(open(0, "TAB=X", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 616);
    // In text mode channel 0 is the console block itself, so the open renumbers and resizes it and
    // creates no window.
    ASSERT_EQ(open(0, "ROWS=30,COLS=100", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    EXPECT_EQ(console->ufnbr, 0);
    EXPECT_EQ(console->ufpagelen, 30);
    EXPECT_EQ(console->ufreclen, 100);
    EXPECT_EQ(recordData(*console)[0], '\n');

    // With the GUI flag set, the same kind of open makes a separate window without a parent, and
    // the console block moves to CHANNEL_GUI_CONSOLE to free number 0.
    chain.screenFlags = SCREEN_FLAG_GUI;
    ASSERT_EQ(open(0, "ROWS=10,COLS=40", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    EXPECT_EQ(console->ufnbr, CHANNEL_GUI_CONSOLE);
    ufcb* zero = findChannel(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_NE(zero, console);
    EXPECT_EQ(zero->uftype, FILETYPE_WINDOW_DISPLAY);
    EXPECT_EQ(zero->ufparent, nullptr);
    EXPECT_EQ(zero->ufreclen, 40);
    // A second OPEN of channel 0 replaces the window.
    ASSERT_EQ(open(0, "", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    // Without COLS the new window is 80 wide; the 40 of the replaced one is not carried over.
    EXPECT_EQ(findChannel(0)->ufreclen, 80);
    closeAllWindows();
    EXPECT_EQ(findChannel(0), nullptr);
    // Puts back the flag and the console's number, because the chain comes from currentFileChain
    // and is not local to this test.
    chain.screenFlags = 0;
    console->ufnbr = CHANNEL_CONSOLE;
}

} // namespace
