// Field control kinds and colour parts end to end on a virtual display: the
// real zqserver with the real terminal library.
//
// In GUI mode every control kind the field compiler accepts is shown with
// PRINT FIELDS: a kind whose control this terminal carries (its maker is
// registered) shows, one it does not carry fails with 10005 instead of
// showing nothing; an INPUT FIELDS on such a field fails at once instead of
// waiting for a click that cannot come. The table reads which kinds have
// makers, so a kind that gets its control leaves the error by itself.
//
// The colour part of a field attribute ("/#12345", five digits) is checked
// only in GUI mode (812); with GUI OFF it is skipped.
#include "e2e_fields_fixture.h"

#include "zqs/controls/controlfactory.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/fieldspec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The control type the terminal chooses in GUI mode for a field of output.
int guiControlType(const std::string& spec)
{
    FieldsConfig config;
    term::FieldCompileContext context;
    context.config = &config;
    context.window.rows = 24;
    context.window.columns = 80;
    std::vector<term::FieldRecord> fields;
    term::FieldsState state;
    term::FieldCompileResult result;
    if (term::compileFieldSpecs(context, {spec}, 1, fields, state, result) != 0 || fields.size() != 1)
        return -1;
    term::ControlChoice choice;
    choice.guiControls = true;
    if (term::chooseControlType(fields[0], term::REQUEST_OUTPUT, term::FIELDS_MODE_FIELDS, choice) != 0)
        return -1;
    return fields[0].controlType;
}

struct Kind {
    const char* spec;
    int type;  // what the compiler makes of it
};

// Every control kind a field's text may name, with a plain label first.
const Kind KINDS[] = {
    {"5,10,C 10", term::CONTROL_LABEL},
    {"5,10,TEXT 2/20", term::CONTROL_TEXT},
    {"5,10,CHECK 8", term::CONTROL_CHECK},
    {"5,10,RADIO 8", term::CONTROL_RADIO},
    {"5,10,P 5/20", term::CONTROL_PICTURE},
    {"5,10,PICTURE 5/20", term::CONTROL_PICTURE},
    {"5,10,COMBO 10", term::CONTROL_COMBO},
    {"5,10,LIST 5/20", term::CONTROL_LIST},
    {"5,10,GRID 5/40", term::CONTROL_GRID},
    {"5,10,COMP 2/30", term::CONTROL_COMPONENT},
};

TEST(FieldKinds, TheTableNamesTheKindTheCompilerMakes)
{
    for (const Kind& k : KINDS)
        EXPECT_EQ(guiControlType(k.spec), k.type) << k.spec;
}

class FieldKindsEndToEnd : public TextAndGuiTest {
protected:
    FieldKindsEndToEnd() : TextAndGuiTest("e2e-fieldkinds-") {}
};

// One statement per line of results.txt: 0 or the error it ended with.
std::string trapped(int line, const std::string& statement)
{
    const std::string l = std::to_string(line);
    return l + " LET E=0\n" + std::to_string(line + 1) + " " + statement + " ERROR " + std::to_string(line + 3) +
           "\n" + std::to_string(line + 2) + " GOTO " + std::to_string(line + 4) + "\n" + std::to_string(line + 3) +
           " LET E=ERR\n" + std::to_string(line + 4) + " PRINT #8: STR$(E)\n";
}

TEST_P(FieldKindsEndToEnd, UnshownKindsFailAndColourPartsCountOnlyInGuiMode)
{
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "10 DIM X$*20\n"
                          "20 OPEN #8: \"NAME=results.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n" +
                          trapped(100, "PRINT FIELDS \"5,5,C 10,/#12345\": \"x\"");
    int line = 200;
    if (GetParam()) {
        for (const Kind& k : KINDS) {
            program += trapped(line, std::string("PRINT FIELDS \"") + k.spec + "\": \"Tick\"");
            line += 10;
        }
        // Only a kind without its control: one with it would wait for the user.
        if (!client::controlKindCarried(term::CONTROL_CHECK))
            program += trapped(line, "INPUT FIELDS \"7,10,CHECK 8\": X$");
    }
    program += "900 CLOSE #8\n" + marker(910, "done");
    startProgram(modeConfig(), program);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("done", 500ms)) << "the program did not finish (a field waits?)\n"
                                                    << m_session->log();
    const std::vector<std::string> results = e2e::lines(m_session->read("results.txt"));
    ASSERT_FALSE(results.empty()) << m_session->log();
    EXPECT_EQ(results[0], GetParam() ? "812" : "0") << "the colour part /#12345";
    if (!GetParam())
        return;
    const bool checkCarried = client::controlKindCarried(term::CONTROL_CHECK);
    ASSERT_EQ(results.size(), (checkCarried ? 1 : 2) + std::size(KINDS)) << m_session->read("results.txt");
    for (std::size_t i = 0; i < std::size(KINDS); ++i) {
        const bool carried = client::controlKindCarried(KINDS[i].type);
        if (carried)
            EXPECT_NE(results[1 + i], "10005") << KINDS[i].spec << " has its control";
        else
            EXPECT_EQ(results[1 + i], "10005") << KINDS[i].spec << " has no control in this terminal";
    }
    if (!checkCarried)
        EXPECT_EQ(results.back(), "10005") << "INPUT FIELDS on a check box without its control";
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, FieldKindsEndToEnd, ::testing::Bool(), textOrGui);

} // namespace
} // namespace zq::testing
