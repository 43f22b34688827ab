// PRINT to a display file with printer substitutions: keys of the channel's
// printer type and of the default type, parameterised keys and their
// errors, "[INIT+]" before the first line and "[RESET+]" at close, the
// built-in model sequence.
#include "channel_program_fixture.h"

#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/printsubst.h"
#include "zqs/files/rawcopy.h"
#include "zqs/runtime/config.h"

namespace zq {
namespace {

class PrinterSubstitutionTest : public ChannelProgramTest {
protected:
    std::vector<PrinterType> savedTypes;
    BuiltinPrinterTable savedModel = BuiltinPrinterTable::None;

    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        registerBuiltinFunctions();
        ConfigSettings& c = configSettings();
        savedTypes = c.printerTypes;
        savedModel = c.builtinPrinter;
        PrinterType plain;
        plain.substitutions = {{"[BOLD]", "\x1b" "B", 0}, {"[ITALIC]", "<i>", 0}, {"+\x01", "P1", 0}};
        PrinterType laser;
        laser.name = "LASER";
        laser.hasInit = laser.hasReset = true;
        laser.substitutions = {{"[INIT+]", "I!", 0},
                               {"[RESET+]", "R!", 0},
                               {"[BOLD]", "<b>", 0},
                               {"[FONT(NAME,SIZE)]", "F:NAME/SIZE;", 0},
                               {"[PAGE]", "\f", 66}};
        c.printerTypes = {plain, laser};
    }
    void TearDown() override
    {
        ChannelProgramTest::TearDown();
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
        configSettings().printerTypes = savedTypes;
        configSettings().builtinPrinter = savedModel;
    }
};

constexpr const char* OPEN_LASER = "10 OPEN #1: \"NAME=p.txt,NEW,RECL=80,PRINTER_TYPE=LASER\", DISPLAY, OUTPUT";

TEST_F(PrinterSubstitutionTest, KeysAreReplacedAndInitAndResetFrameTheOutput)
{
    run({OPEN_LASER, "20 PRINT #1: \"a[bold]b[FONT(Arial,12)]c[italic]\"", "30 PRINT #1: \"plain\"",
         "40 PRINT #1: \"x+\" & CHR$(1) & \"y[PAGE]\"", "50 LET L = LINESPP(1)", "60 CLOSE #1:", "70 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    // The channel's own [BOLD] wins over the default type's; [italic] and the
    // plus key come from the default type. The line end follows the line as
    // printed (its last byte is "]", not the form feed it became).
    EXPECT_EQ(file("p.txt"), "I!a<b>bF:Arial/12;c<i>\r\nplain\r\nxP1y\f\r\nR!");
    EXPECT_EQ(num("L"), 66); // [PAGE] carries 66 lines per page
}

TEST_F(PrinterSubstitutionTest, BadParameterListsStopTheLineAtTheKey)
{
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"20 PRINT #1: \"x[FONT(Arial)]y\"", 6243},  // one argument for two names
        {"20 PRINT #1: \"x[FONT(Arial]y\"", 6242},   // no ")" before the "]"
        {"20 PRINT #1: \"x[FONT(Arial,12\"", 6242},  // no "]"
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        run({OPEN_LASER, c.line, "30 CLOSE #1:", "40 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.line;
        TearDown();
        SetUp();
        run({OPEN_LASER, c.line, "30 END"});
        closeProgramChannels(2, nullptr);
        EXPECT_EQ(file("p.txt"), "I!xR!") << c.line; // the bytes before the key went out
    }
}

TEST_F(PrinterSubstitutionTest, BuiltInModelSequence)
{
    configSettings().builtinPrinter = BuiltinPrinterTable::Epson;
    run({"10 OPEN #1: \"NAME=m.txt,NEW,RECL=80,PRINTER_TYPE=LASER\", DISPLAY, OUTPUT",
         "20 PRINT #1: \"A+\" & CHR$(2) & CHR$(5) & CHR$(0) & CHR$(15) & CHR$(0) & CHR$(66) & \"B\"",
         "30 CLOSE #1:", "40 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("m.txt"), "I!A\x0F\x1B\x43\x42" "B\r\nR!");
}

TEST_F(PrinterSubstitutionTest, ChannelsWithoutATypeWriteTheLineAsItStands)
{
    run({"10 OPEN #1: \"NAME=r.txt,NEW,RECL=80\", DISPLAY, OUTPUT", "20 PRINT #1: \"a[BOLD]b\"", "30 CLOSE #1:",
         "40 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("r.txt"), "a[BOLD]b\r\n");
}

TEST_F(PrinterSubstitutionTest, ANarrowLineCannotCarryInitOrReset)
{
    run({"10 OPEN #1: \"NAME=n.txt,NEW,RECL=5,PRINTER_TYPE=LASER\", DISPLAY, OUTPUT",
         "20 PRINT #1: \"ab\" IOERR 40", "30 STOP", "40 LET E = ERR", "50 CLOSE #1: IOERR 70", "60 STOP",
         "70 LET F = ERR", "80 CLOSE #1:", "90 END"});
    EXPECT_EQ(num("E"), 9000);
    EXPECT_EQ(num("F"), 9000); // the reset is not tried again: the second CLOSE works
    EXPECT_EQ(findChannel(1), nullptr);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

struct CaptionCall {
    int channel;
    int flags;
    std::string data;
};
std::vector<CaptionCall> g_captions;

void recordCaption(ufcb& w, const AttributeEntry&, int flags, const std::string& data)
{
    g_captions.push_back({w.ufnbr, flags, data});
}

using WindowBorderTest = ChannelProgramTest;

TEST_F(WindowBorderTest, BorderFormOfPrintOnAWindow)
{
    g_captions.clear();
    PrintScreenHooks hooks = printScreenHooks();
    hooks.caption = recordCaption;
    setPrintScreenHooks(hooks);
    run({"10 OPEN #2: \"SROW=2,SCOL=2,ROWS=5,COLS=20,BORDER=S\", DISPLAY, OUTPUT",
         "20 PRINT #2, BORDER \"d\": \"Totals\"", "30 PRINT #2, BORDER \"b\":",
         "40 OPEN #3: \"SROW=10,SCOL=2,ROWS=5,COLS=20\", DISPLAY, OUTPUT", "50 PRINT #3, BORDER \"S\": \"x\"",
         "60 END"});
    EXPECT_EQ(lastErrorNumber(), 721); // #3 has no border
    ASSERT_EQ(g_captions.size(), 2u);
    EXPECT_EQ(g_captions[0].channel, 2);
    EXPECT_EQ(g_captions[0].data, "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA" "Totals");
    EXPECT_EQ(g_captions[1].data, std::string(8, ' '));
}

TEST_F(WindowBorderTest, BorderCharactersNeedTheLineDrawOption)
{
    run({"10 OPEN #2: \"SROW=2,SCOL=2,ROWS=5,COLS=20,BORDER=H\", DISPLAY, OUTPUT", "20 END"});
    EXPECT_EQ(lastErrorNumber(), 807);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(PrinterSubstitutionTest, CopyingAFileIntoAChannelAppliesTheSubstitutions)
{
    std::ofstream(root + "/data/raw.txt", std::ios::binary) << "a[BOLD]b\r\n[FONT(Arial,9)]\nlast";
    run({OPEN_LASER, "20 PRINT #1: \"gone\"", "30 END"});
    ufcb* u = findChannel(1);
    ASSERT_NE(u, nullptr);
    EXPECT_FALSE(fileCopyInProgress());
    EXPECT_EQ(copyFileToChannel((":" + root + "/data/raw.txt").c_str(), *u), 0);
    EXPECT_FALSE(fileCopyInProgress());
    EXPECT_NE(copyFileToChannel((":" + root + "/data/none.txt").c_str(), *u), 0);
    closeProgramChannels(2, nullptr);
    // The file was emptied first; the reset went out once, at the end of the copy.
    EXPECT_EQ(file("p.txt"), "a<b>b\r\nF:Arial/9;\r\nlast\r\nR!");
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(PrinterSubstitutionTest, APrinterNameSelectsItsType)
{
    auto& selections = configSettings().printerSelections;
    const auto saved = selections;
    struct Case {
        std::vector<PrinterSelection> selections;
        const char* printer;
        int error;
        int type; // 1-based; 0 none
    } cases[] = {
        {{{"LASER", "hp"}}, "PRN:/HP LaserJet", 0, 2},  // a selection pattern, any case
        {{{"NOSUCH", "hp"}}, "PRN:/HP LaserJet", 609, 0},
        {{{"NOSUCH", "canon"}}, "PRN:/laser 5", 0, 2},  // no selection: a type named in it
        {{}, "PRN:/inkjet", 0, 0},
    };
    for (const auto& c : cases) {
        selections = c.selections;
        ufcb u;
        EXPECT_EQ(chooseChannelPrinterType(u, c.printer), c.error) << c.printer;
        EXPECT_EQ(u.ufprn_table, c.type) << c.printer;
        EXPECT_EQ(u.ufprnhasreset, c.type ? 1 : 0) << c.printer;
    }
    selections = saved;
}

} // namespace
} // namespace zq
