// CONFIG INSERT end to end on a virtual display: the real zqserver with the
// real terminal library. The user turns a field to overwriting with the
// Insert key, which the terminal remembers for long fields; CONFIG INSERT ON
// sets the remembered mode back, so the next field inserts and the status
// line says INSERT; CONFIG INSERT OFF makes the next field overwrite, with
// OVER on the status line. Screenshots compared with the library's own bar.
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/image.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

class InsertModeEndToEnd : public EndToEndTest {
protected:
    InsertModeEndToEnd() : EndToEndTest("e2e-insert") {}
};

// RINPUT FIELDS of "abc" in a field of 20, the value written to insert.txt;
// the marker before it named ready<n>.
std::string fieldLines(int first, int n)
{
    return std::to_string(first) + " LET A$ = \"abc\"\n" + marker(first + 1, "ready" + std::to_string(n)) +
           std::to_string(first + 3) + " RINPUT FIELDS \"5,5,C 20\": A$\n" + std::to_string(first + 4) +
           " PRINT #8: A$\n";
}

// The status line while input waits, once it stops changing.
wxImage statusShot(const Geometry& frame)
{
    wxImage last = grabScreen(frame);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(300ms);
        wxImage next = grabScreen(frame);
        if (next.IsOk() && last.IsOk() && next.GetWidth() == last.GetWidth() &&
            std::equal(next.GetData(), next.GetData() + next.GetWidth() * next.GetHeight() * 3, last.GetData()))
            return next;
        last = next;
    }
    return last;
}

TEST_F(InsertModeEndToEnd, ConfigInsertSetsTheModeOfTheNextFieldAndTheStatusLine)
{
    const std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                                "10 DIM A$*20\n"
                                "20 OPEN #8: \"NAME=insert.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                                "30 EXECUTE \"CONFIG INSERT ON\"\n" +
                                fieldLines(40, 1) + "90 EXECUTE \"CONFIG INSERT ON\"\n" + fieldLines(100, 2) +
                                "150 EXECUTE \"CONFIG INSERT OFF\"\n" + fieldLines(160, 3) +
                                "210 CLOSE #8\n" + marker(220, "done");
    const std::string failed = start(ZQ_BIN_DIR, "SCREEN S=1E\n", program);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << log();

    // The user turns the first field to overwriting.
    ASSERT_TRUE(reached("ready1")) << log();
    pointAtFrame();
    keys("Home Insert");
    type("X");
    keys("Return");

    // CONFIG INSERT ON again: inserting, and INSERT in the entry's colours.
    ASSERT_TRUE(reached("ready2")) << log();
    const wxImage inserting = statusShot(frame());
    ASSERT_TRUE(inserting.SaveFile(artifact("e2e_insert_on.png"), wxBITMAP_TYPE_PNG));
    keys("Home");
    type("X");
    keys("Return");

    // CONFIG INSERT OFF: overwriting, OVER as expected of that setting.
    ASSERT_TRUE(reached("ready3")) << log();
    const wxImage overwriting = statusShot(frame());
    ASSERT_TRUE(overwriting.SaveFile(artifact("e2e_insert_off.png"), wxBITMAP_TYPE_PNG));
    keys("Home");
    type("X");
    keys("Return");

    ASSERT_TRUE(reached("done")) << log();
    const std::vector<std::string> values = lines(read("insert.txt"));
    ASSERT_EQ(values.size(), 3u) << read("insert.txt");
    EXPECT_EQ(values[0], "Xbc") << "Insert turned the field to overwriting";
    EXPECT_EQ(values[1], "Xabc") << "CONFIG INSERT ON: the next long field inserts";
    EXPECT_EQ(values[2], "Xbc") << "CONFIG INSERT OFF: the next long field overwrites";

    const ReferenceBar insertWord = referenceBar(frame(), {{0, {"INSERT", 0x1E}}});
    const ReferenceBar overWord = referenceBar(frame(), {{0, {"OVER", 0x1E}}});
    EXPECT_TRUE(sameField(inserting, insertWord, 0)) << "see e2e_insert_on.png";
    EXPECT_TRUE(sameField(overwriting, overWord, 0)) << "see e2e_insert_off.png";
    EXPECT_FALSE(sameField(inserting, overWord, 0));
}

} // namespace
} // namespace zq::testing
