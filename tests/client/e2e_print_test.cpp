// Printing end to end on a virtual display: the real zqserver with the real
// terminal library runs a program (loaded from its source text at READY)
// that prints a two-page report with fonts and a box. To PDF: the file is
// read back with poppler's tools; to PREVIEW: the preview window opens and
// shows the first page exactly as this library renders it; to a CUPS queue
// of a private scheduler: the job arrives; DIRECT: to a raw queue: the bytes
// arrive unchanged.
#include "e2e_support.h"
#include "terminal_fixture.h"
#include "../spool/private_cups.h"
#include "tests/client/clientserver_site.h"

#include "zqs/print/printframework.h"
#include "zqs/shared/errnums.h"
#include "zqs/print/printpage.h"
#include "zqs/print/printpreview.h"
#include "zqs/windows/initwx.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The page count pdfinfo reports for a file (-1 when it reports none).
int pdfPages(const std::string& file)
{
    const std::string info = run("pdfinfo '" + file + "' 2>&1");
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The report: a title in a serif face at a large size, a line in a fixed
// face, a boxed total, and a second page.
const char* const REPORT_LINES[] = {
    "10 LET E$=CHR$(27)",
    "30 PRINT #1: E$&\"font='DejaVu Serif'\"&E$&\"(s24VQuarterly Report\"",
    "40 PRINT #1: E$&\"font='DejaVu Sans Mono'\"&E$&\"(s12VLine of detail\"",
    "50 PRINT #1: E$&\"begin_box|Boxed total|\"&E$&\"end_box\"",
    "60 PRINT #1: CHR$(12)&\"Second page\"",
    "70 CLOSE #1:",
};

// The spool data those lines write (CR LF after each line).
std::string reportSpoolData()
{
    const std::string e(1, '\x1B');
    return e + "font='DejaVu Serif'" + e + "(s24VQuarterly Report\r\n" + e + "font='DejaVu Sans Mono'" + e +
           "(s12VLine of detail\r\n" + e + "begin_box|Boxed total|" + e + "end_box\r\n" + "\fSecond page\r\n";
}

// The pictures of the picture report: tile.png, 36 x 24 pixels in four
// coloured quarters (red, blue; green, yellow), and wide.png, 200 x 100,
// cyan on the left half and magenta on the right.
void writePictures(const fs::path& folder)
{
    wxInitAllImageHandlers();
    wxImage tile(36, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 36; ++x) {
            const bool right = x >= 18, bottom = y >= 12;
            if (!bottom)
                tile.SetRGB(x, y, right ? 0 : 255, 0, right ? 255 : 0);
            else
                tile.SetRGB(x, y, right ? 255 : 0, right ? 255 : 160, 0);
        }
    wxImage wide(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            wide.SetRGB(x, y, x < 100 ? 0 : 255, x < 100 ? 255 : 0, 255);
    tile.SaveFile((folder / "tile.png").string(), wxBITMAP_TYPE_PNG);
    wide.SaveFile((folder / "wide.png").string(), wxBITMAP_TYPE_PNG);
}

// A report of two pictures into a PDF file: the tile over 3.25 x 1 inches
// at (1, 1) inches, the wide picture in proportion in 2 x 2 inches at
// (1, 3). Lines end with lineEnd.
std::string pictureReport(const std::string& output, const std::string& lineEnd)
{
    const std::string lines[] = {
        "10 LET E$=CHR$(27)",
        "20 OPEN #1: \"NAME=PDF:/,RECL=250,PRINTFILE=" + output + "\", DISPLAY, OUTPUT",
        "30 PRINT #1: E$&\"position='1,1'\"&E$&\"picture='3.25,1,tile.png:TILE'\"",
        "40 PRINT #1: E$&\"position='1,3'\"&E$&\"picture='2,2,wide.png:NOCACHE:ISOTROPIC'\"",
        "50 CLOSE #1:",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

// The report's page read back at 72 dots per inch, where a picture pixel
// is a page pixel: the tile repeated at its own size, cut after six and a
// half tiles, and the wide picture 2 x 1 inches, centred in its square.
::testing::AssertionResult picturesAsPrinted(const fs::path& pdf)
{
    const fs::path base = pdf.parent_path() / "pictures-page";
    run("pdftoppm -r 72 -f 1 -l 1 -singlefile -png '" + pdf.string() + "' '" + base.string() + "'");
    wxInitAllImageHandlers();
    wxImage page;
    if (!page.LoadFile(base.string() + ".png", wxBITMAP_TYPE_PNG))
        return ::testing::AssertionFailure() << "no page rendered from " << pdf;
    std::string wrong;
    // Pictures travel as JPEG: colours come back near, not exact.
    auto expect = [&](int x, int y, int r, int g, int b, const char* what) {
        const int pr = page.GetRed(x, y), pg = page.GetGreen(x, y), pb = page.GetBlue(x, y);
        if (std::abs(pr - r) > 60 || std::abs(pg - g) > 60 || std::abs(pb - b) > 60)
            wrong += std::string("\n  ") + what + " at (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                     std::to_string(pr) + "," + std::to_string(pg) + "," + std::to_string(pb);
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 6; ++column) {
            const int x = 72 + 36 * column, y = 72 + 24 * row;
            expect(x + 9, y + 6, 255, 0, 0, "red quarter");
            expect(x + 27, y + 6, 0, 0, 255, "blue quarter");
            expect(x + 9, y + 18, 0, 160, 0, "green quarter");
            expect(x + 27, y + 18, 255, 255, 0, "yellow quarter");
        }
    expect(72 + 216 + 9, 72 + 6, 255, 0, 0, "the half tile's red quarter");
    expect(72 + 234 + 6, 72 + 6, 255, 255, 255, "right of the tiled rectangle");
    expect(72 + 36, 216 + 18, 255, 255, 255, "above the wide picture");
    expect(72 + 36, 216 + 72, 0, 255, 255, "the wide picture's cyan half");
    expect(72 + 108, 216 + 72, 255, 0, 255, "the wide picture's magenta half");
    expect(72 + 36, 216 + 126, 255, 255, 255, "below the wide picture");
    if (!wrong.empty())
        return ::testing::AssertionFailure() << "pixels differ:" << wrong;
    return ::testing::AssertionSuccess();
}

// A report of one line on its own channel to a printer (a PDF file unless
// another device is given; no PRINTFILE= when printFile is empty); the
// error its CLOSE gave (0: none) is written into close<number>.txt on the
// interpreter's side, and the program goes on. Reports 1 to 12 each have
// lines and a channel of their own (#9 is the error file's).
std::string pdfReport(int number, const std::string& printFile, const std::string& text,
                      const std::string& device = "PDF:/")
{
    const int line = number * 80;
    const std::string c = std::to_string(number < 9 ? number : number + 1);
    auto at = [&](int step) { return std::to_string(line + step) + " "; };
    return at(0) + "OPEN #" + c + ": \"NAME=" + device + ",RECL=250" +
           (printFile.empty() ? "" : ",PRINTFILE=" + printFile) + "\", DISPLAY, OUTPUT\n" + at(1) + "PRINT #" + c +
           ": \"" + text + "\"\n" + at(2) + "LET E=0\n" + at(3) + "CLOSE #" + c + ": IOERR " +
           std::to_string(line + 5) + "\n" + at(4) + "GOTO " + std::to_string(line + 6) + "\n" + at(5) +
           "LET E=ERR\n" + at(6) + "OPEN #9: \"NAME=close" + std::to_string(number) +
           ".txt,REPLACE\", DISPLAY, OUTPUT\n" + at(7) + "PRINT #9: STR$(E)\n" + at(8) + "CLOSE #9\n";
}

// The files of a folder whose names begin with prefix.
std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path());
    return found;
}

// The forms a PRINTFILE= name is written in, each read as any language
// name and landing at the same place relative to the folders of the
// machine that writes it (the terminal's; stand-alone, the one the program
// runs in): drive C maps to the folder each program runs in, "name/dir" is
// the file name in the folder dir, ":" an OS path there. "*" stands for
// that folder's absolute path. A folder that is not there fails that
// report's CLOSE, and the print stays in the interpreter's spool folder.
// Raw jobs (to the private CUPS queue "zqraw") name their files alike.
// Drive D is the folder "d" on each machine, drive E the folder "e" named
// with a drive letter and in full on the terminal's (printNamesDrives).
struct PrintName {
    const char* device;
    const char* printFile; // empty: none
    const char* text;
    const char* written; // in the terminal's folder; empty: its spool folder's zqpdf name
    int error;           // the CLOSE's
};
const PrintName PRINT_NAMES[] = {
    {"PDF:/", "order.pdf", "Order total", "order.pdf", 0},
    {"PDF:/", "monthly.pdf/reports", "Monthly figures", "reports/monthly.pdf", 0},
    {"PDF:/", "reports\\weekly.pdf", "Weekly figures", "reports/weekly.pdf", 0},
    {"PDF:/", "C:\\drv.pdf", "Drive letter", "drv.pdf", 0},
    {"PDF:/", "D:\\mapped.pdf", "Mapped drive", "d/mapped.pdf", 0},
    {"PDF:/", "E:\\synced.pdf", "Drive with a full terminal path", "e/synced.pdf", 0},
    {"PDF:/", ":*/reports/absolute.pdf", "Absolute OS name", "reports/absolute.pdf", 0},
    {"PDF:/", ":reports/relative.pdf", "Relative OS name", "reports/relative.pdf", 0},
    {"PDF:/", "@:second.pdf", "Second order", "second.pdf", 0},
    {"PDF:/", "lost.pdf/missing", "Not written anywhere", "", ERR_PDF_END},
    {"PDF:/", "", "Spool folder copy", "", 0},
    {"DIRECT:/zqraw", "copy.prn/reports", "Raw in slash notation", "reports/copy.prn", 0},
    {"DIRECT:/zqraw", "reports\\back.prn", "Raw in a sub-folder", "reports/back.prn", 0},
};

std::string printNamesDrives(const fs::path& terminal)
{
    return "DRIVE C:,.,.,\\\nDRIVE D:,d,d,\\\nDRIVE E:,e,C:" + (terminal / "e").string() + ",\\\n";
}

std::string printNamesProgram(const fs::path& terminal)
{
    std::string program;
    for (std::size_t i = 0; i < std::size(PRINT_NAMES); ++i) {
        std::string name = PRINT_NAMES[i].printFile;
        if (name.rfind(":*", 0) == 0)
            name = ":" + terminal.string() + name.substr(2);
        program += pdfReport(int(i) + 1, name, PRINT_NAMES[i].text, PRINT_NAMES[i].device);
    }
    return program;
}

// The reports of printNamesProgram read back: the files in the terminal's
// folder (zqpdf names in its spool folder), the CLOSE errors in the
// interpreter's folder and the prints kept in its spool folder.
void expectPrintNames(const fs::path& terminal, const fs::path& terminalSpool, const fs::path& interpreter,
                      const std::string& diagnostics)
{
    const std::string files = run("find '" + terminal.string() + "' '" + interpreter.string() +
                                  "' -name '*.pdf' -o -name '*.prn' -o -name 'reports' -o -name 'missing'");
    for (std::size_t i = 0; i < std::size(PRINT_NAMES); ++i) {
        const PrintName& r = PRINT_NAMES[i];
        SCOPED_TRACE(std::string(r.device) + " PRINTFILE=" + r.printFile);
        const std::string closed = readFile(interpreter / ("close" + std::to_string(i + 1) + ".txt"));
        EXPECT_EQ(std::atoi(closed.c_str()), r.error) << "the CLOSE's error" << diagnostics;
        if (r.error) {
            EXPECT_NE(run("grep -l '" + std::string(r.text) + "' '" + (interpreter / "spool").string() + "'/qvspl*"),
                      "")
                << run("ls -la '" + (interpreter / "spool").string() + "'") << diagnostics;
            continue;
        }
        fs::path written = terminal / r.written;
        if (!*r.written) {
            const auto spooled = filesStartingWith(terminalSpool, "zqpdf");
            ASSERT_EQ(spooled.size(), 1u) << files << diagnostics;
            written = spooled.front();
        }
        ASSERT_TRUE(fs::exists(written)) << files << diagnostics;
        const std::string content =
            written.extension() == ".pdf" ? run("pdftotext '" + written.string() + "' -") : readFile(written);
        EXPECT_NE(content.find(r.text), std::string::npos) << written;
    }
    // Nothing where other readings put them: a file "monthly.pdf" or a
    // folder of that name, names with backslashes, a folder "lost.pdf".
    EXPECT_TRUE(filesStartingWith(terminal, "monthly.pdf").empty()) << files;
    EXPECT_TRUE(filesStartingWith(terminal, "lost.pdf").empty()) << files;
    EXPECT_TRUE(filesStartingWith(terminal, "reports\\").empty()) << run("ls -a '" + terminal.string() + "'");
    EXPECT_TRUE(filesStartingWith(terminal, ".\\").empty()) << run("ls -a '" + terminal.string() + "'");
}

// A copy of the installation's programs and libraries in folder, as a
// terminal folder copied without the PDF library: everything but it (and
// the test programs and the workstation file other sessions use). Hard
// links where the file system allows.
void copyInstallationWithoutPdfLibrary(const fs::path& folder)
{
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(ZQ_BIN_DIR)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.rfind("test_", 0) == 0 || name.rfind("pdflib", 0) == 0 ||
            name == "zarovaro.dat")
            continue;
        std::error_code linked;
        fs::create_hard_link(e.path(), folder / name, linked);
        if (linked)
            fs::copy_file(e.path(), folder / name, fs::copy_options::overwrite_existing);
    }
}

// Two reports to PDF files, each CLOSE's error into close<n>.txt.
std::string twoPdfReports()
{
    return pdfReport(1, "first.pdf", "First report") + pdfReport(2, "", "Second report");
}

// The boxes the process shows besides its main frame (they share its
// title), as the X server has them on the screen.
int boxesShown(pid_t owner)
{
    int boxes = 0;
    for (const Geometry& g : visibleWindowsOf(owner, "^Veltrane!$"))
        boxes += !isMainFrame(g);
    return boxes;
}

// The terminal's data in the folder, which also comes first on PATH (a
// PDF viewer of the test's).
SessionOptions printOptions()
{
    SessionOptions o;
    o.server.dataHome = true;
    o.server.programsFirst = true;
    return o;
}

class PrintEndToEnd : public EndToEndTest {
protected:
    PrintEndToEnd() : EndToEndTest("e2e-print", printOptions()) {}
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // A workstation file of its own: sessions on the machine at the same
        // time would otherwise take WSID 01, which the spool names below hold.
        configure("ZAROVARO :" + dir().string() + "\n");
    }
    void TearDown() override { kill(); }

    // The program's source text: the report opened on `open` (its OPEN
    // line), then `after` (lines 80 on); at its end it leaves finished.txt.
    void writeProgram(const std::string& open, const std::vector<std::string>& after = {})
    {
        std::ofstream p(dir() / "report.zqs", std::ios::binary);
        p << REPORT_LINES[0] << "\r\n20 OPEN #1: \"" << open << "\", DISPLAY, OUTPUT\r\n";
        for (std::size_t i = 1; i < std::size(REPORT_LINES); ++i)
            p << REPORT_LINES[i] << "\r\n";
        for (const std::string& line : after)
            p << line << "\r\n";
        p << "998 OPEN #9: \"NAME=finished.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT\r\n"
             "999 CLOSE #9:\r\n";
    }

    void startServer()
    {
        const std::string failed = launch(m_bin);
        ASSERT_TRUE(failed.empty()) << failed;
    }

    static void type(const std::string& text) { typeLine(text); }

    // Starts the session, answers the start-up window, loads the program
    // and runs it.
    void runProgram()
    {
        startServer();
        if (HasFatalFailure())
            return;
        Geometry frame;
        const std::string failed = openMainFrame({-50, 24}, frame);
        ASSERT_TRUE(failed.empty()) << failed;
        pointAt(frame);
        settled();
        m_console = frame;
        type("LOAD REPORT SOURCE");
        settled();
        type("RUN");
    }

    // Waits for the program to finish, then ends the session with SYSTEM.
    void waitForExit()
    {
        ASSERT_TRUE(waitFor([&] { return fs::exists(dir() / "finished.txt"); }, 60s))
            << "the program did not finish\n" << sessionLog();
        settled();
        pointAt(m_console);
        type("SYSTEM");
        int status = 0;
        ASSERT_TRUE(ended(20s, status)) << "the session did not end\n" << sessionLog();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read("server.out");
    }

    std::string sessionLog() const { return read("session.log"); }

    Geometry m_console;
    // Where the programs are started from.
    std::string m_bin = ZQ_BIN_DIR;
};

TEST_F(PrintEndToEnd, ReportToPdfFile)
{
    if (run("command -v xdotool").empty() || run("command -v pdftotext").empty())
        GTEST_SKIP() << "xdotool or poppler's tools are not installed";
    // One report with PRINTFILE=, one in the spool folder's own PDF name,
    // opened afterwards in the viewer the name gives.
    const fs::path viewer = dir() / "zqviewer";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << (dir() / "viewed.txt").string() << "\"\n";
    fs::permissions(viewer, fs::perms::owner_all);
    writeProgram("NAME=PDF:/,RECL=250,PRINTFILE=report.pdf",
                   {"80 OPEN #1: \"NAME=PDF:/zqviewer,RECL=250\", DISPLAY, OUTPUT",
                    "90 PRINT #1: \"Spool folder copy\"", "100 CLOSE #1:"});
    runProgram();
    if (HasFatalFailure())
        return;
    waitForExit();
    const fs::path pdf = dir() / "report.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << sessionLog();
    EXPECT_EQ(pdfPages(pdf.string()), 2);
    const std::string text = run("pdftotext -layout '" + pdf.string() + "' -");
    EXPECT_NE(text.find("Quarterly Report"), std::string::npos) << text;
    EXPECT_NE(text.find("Line of detail"), std::string::npos) << text;
    EXPECT_NE(text.find("Boxed total"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page"), std::string::npos) << text;
    EXPECT_LT(text.find("Boxed total"), text.find('\f')) << "the second page starts after the box";
    const std::string fonts = run("pdffonts '" + pdf.string() + "'");
    EXPECT_NE(fonts.find("DejaVuSerif"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
    // The box: ink around "Boxed total" on a page rendered back.
    run("pdftoppm -r 50 -f 1 -l 1 -png '" + pdf.string() + "' '" + (dir() / "page").string() + "'");
    wxInitAllImageHandlers();
    wxImage page;
    ASSERT_TRUE(page.LoadFile((dir() / "page-1.png").string(), wxBITMAP_TYPE_PNG));
    int dark = 0;
    for (int y = 0; y < page.GetHeight(); ++y)
        for (int x = 0; x < page.GetWidth(); ++x)
            dark += page.GetRed(x, y) < 128;
    EXPECT_GT(dark, 200) << "text and a box on page 1";

    // The second report went to the spool folder as zqpdf, WSID 01, session 1.
    EXPECT_TRUE(fs::exists(dir() / "spool" / "zqpdf011.00.pdf")) << sessionLog();
    // The viewer got the file as its one argument.
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir() / "viewed.txt"); }, 10s)) << sessionLog();
    const std::string viewed = readFile(dir() / "viewed.txt");
    EXPECT_EQ(fs::path(viewed.substr(0, viewed.size() - 1)).filename(), "zqpdf011.00.pdf") << viewed;
    EXPECT_EQ(std::count(viewed.begin(), viewed.end(), '|'), 1) << viewed;
    EXPECT_NE(run("pdftotext '" + (dir() / "spool" / "zqpdf011.00.pdf").string() + "' -").find("Spool folder copy"),
              std::string::npos);
}

// A report that puts nothing on a page (one blank line) has no page: no
// PDF file is written, neither at its PRINTFILE= nor in the spool folder,
// the viewer is not started, and CLOSE succeeds, as for an empty spool
// file.
TEST_F(PrintEndToEnd, ReportWithoutAPageWritesNoPdf)
{
    if (run("command -v xdotool").empty())
        GTEST_SKIP() << "xdotool is not installed";
    const fs::path viewer = dir() / "zqviewer";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << (dir() / "viewed.txt").string() << "\"\n";
    fs::permissions(viewer, fs::perms::owner_all);
    std::ofstream(dir() / "report.zqs", std::ios::binary)
        << "10 OPEN #1: \"NAME=PDF:/zqviewer,RECL=250,PRINTFILE=empty.pdf\", DISPLAY, OUTPUT\r\n"
           "20 PRINT #1: \"\"\r\n"
           "30 CLOSE #1:\r\n"
           "40 OPEN #1: \"NAME=PDF:/zqviewer,RECL=250\", DISPLAY, OUTPUT\r\n"
           "50 PRINT #1: \"\"\r\n"
           "60 CLOSE #1:\r\n"
           "998 OPEN #9: \"NAME=finished.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT\r\n"
           "999 CLOSE #9:\r\n";
    runProgram();
    if (HasFatalFailure())
        return;
    waitForExit();
    EXPECT_FALSE(fs::exists(dir() / "empty.pdf")) << sessionLog();
    if (fs::exists(dir() / "spool")) {
        for (const auto& e : fs::directory_iterator(dir() / "spool"))
            EXPECT_NE(e.path().extension(), ".pdf") << e.path() << " was left\n" << sessionLog();
    }
    // Nothing more happens: a viewer started would have written by now.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(dir() / "viewed.txt")) << "the viewer was started";
}

// The names stand-alone (and in zqcombined): the terminal's folder is the
// one the program runs in, its spool folder the interpreter's.
TEST_F(PrintEndToEnd, ReportsToPdfFilesWhereTheirNamesSay)
{
    if (run("command -v xdotool").empty() || run("command -v pdftotext").empty())
        GTEST_SKIP() << "xdotool or poppler's tools are not installed";
    PrivateCups cups({"zqraw"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    fs::create_directories(dir() / "reports");
    fs::create_directories(dir() / "d");
    fs::create_directories(dir() / "e");
    configure("ZAROVARO :" + dir().string() + "\n" + printNamesDrives(dir()));
    std::ofstream(dir() / "report.zqs", std::ios::binary)
        << printNamesProgram(dir()) << "998 OPEN #9: \"NAME=finished.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT\n"
                                       "999 CLOSE #9:\n";
    runProgram();
    if (HasFatalFailure())
        return;
    waitForExit();
    expectPrintNames(dir(), dir() / "spool", dir(), sessionLog());
    // With the raw jobs' files written, nothing went to the queue.
    EXPECT_TRUE(cups.jobs("zqraw", 0).empty());
}

// An installation without its PDF library: each PDF report's CLOSE gets
// 4616 at once, no box waits for an answer (none is on the screen), the
// log names the library looked for, and the program goes on.
TEST_F(PrintEndToEnd, WithoutThePdfLibraryAReportFailsAtOnceWith4616)
{
    if (run("command -v xdotool").empty())
        GTEST_SKIP() << "xdotool is not installed";
    copyInstallationWithoutPdfLibrary(dir() / "install");
    m_bin = (dir() / "install").string();
    std::ofstream(dir() / "report.zqs", std::ios::binary)
        << twoPdfReports() << "998 OPEN #9: \"NAME=finished.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT\n"
                              "999 CLOSE #9:\n";
    runProgram();
    if (HasFatalFailure())
        return;
    // A box would hold the program until answered: nobody answers here.
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir() / "finished.txt"); }, 30s))
        << boxesShown(server()) << " boxes on the screen\n" << sessionLog();
    EXPECT_EQ(boxesShown(server()), 0);
    for (const char* closed : {"close1.txt", "close2.txt"})
        EXPECT_EQ(std::atoi(read(closed).c_str()), ERR_PDF_LIBRARY) << closed << "\n" << sessionLog();
    EXPECT_FALSE(fs::exists(dir() / "first.pdf"));
    const std::string log = sessionLog();
    EXPECT_NE(log.find("Failed to find pdf library " + (dir() / "install" / "pdflib4-Linux.so").string()),
              std::string::npos)
        << log;
    waitForExit();
}

// Pictures in a report: the options of the picture specification are read
// (TILE repeats the picture at its own size, ISOTROPIC keeps its
// proportions), and the terminal gets the pictures from the interpreter.
TEST_F(PrintEndToEnd, PicturesFollowTheirOptions)
{
    if (run("command -v xdotool").empty() || run("command -v pdftoppm").empty())
        GTEST_SKIP() << "xdotool or poppler's tools are not installed";
    writePictures(dir());
    std::ofstream(dir() / "report.zqs", std::ios::binary)
        << pictureReport("pictures.pdf", "\r\n")
        << "998 OPEN #9: \"NAME=finished.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT\r\n"
           "999 CLOSE #9:\r\n";
    runProgram();
    if (HasFatalFailure())
        return;
    waitForExit();
    ASSERT_TRUE(fs::exists(dir() / "pictures.pdf")) << sessionLog();
    EXPECT_TRUE(picturesAsPrinted(dir() / "pictures.pdf")) << sessionLog();
}

// The first page as the preview draws it at 150 %: the sheet at the
// screen's resolution, the page drawn on it by the library.
wxImage referencePage(client::SpoolLayout& layout, int width, int height)
{
    wxBitmap bitmap(width, height, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        client::printSpoolPage(layout, dc, float(width) / 8.5f, float(height) / 11.0f, 600, 600, 0, 0, 1);
    }
    return bitmap.ConvertToImage();
}

std::vector<std::uint8_t> darkMask(const wxImage& image)
{
    std::vector<std::uint8_t> mask(std::size_t(image.GetWidth()) * image.GetHeight());
    const unsigned char* d = image.GetData();
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = (d[3 * i] + d[3 * i + 1] + d[3 * i + 2]) < 3 * 128;
    return mask;
}

// Where the template's dark pixels sit in the image with at most `slack`
// pixels differing; false when nowhere.
bool findInk(const std::vector<std::uint8_t>& image, int iw, int ih, const std::vector<std::uint8_t>& tmpl, int tw,
             int th, int slack)
{
    for (int y = 0; y + th <= ih; ++y)
        for (int x = 0; x + tw <= iw; ++x) {
            int differ = 0;
            for (int ty = 0; ty < th && differ <= slack; ++ty)
                for (int tx = 0; tx < tw; ++tx)
                    if (image[std::size_t((y + ty) * iw + x + tx)] != tmpl[std::size_t(ty * tw + tx)] &&
                        ++differ > slack)
                        break;
            if (differ <= slack)
                return true;
        }
    return false;
}

// The dark pixels of the report's title as the preview may show it.
struct Ink {
    std::vector<std::uint8_t> mask;
    int width = 0, height = 0;
};

// The title's line laid out here at the preview's zoom: the ink of the
// page's top two inches, for each sheet size the preview may show: the
// zoom of the paper at the screen's resolution, give or take the
// toolkit's rounding.
void reportTitleInks(std::vector<Ink>& titles)
{
    const std::string data = reportSpoolData();
    client::NWPrinting job(1, nullptr);
    ASSERT_EQ(job.layout().setData(std::vector<std::uint8_t>(data.begin(), data.end())), 0);
    ASSERT_EQ(job.layout().paginate(), 0);
    EXPECT_EQ(job.layout().pageCount(), 2);
    const wxSize ppi = wxScreenDC().GetPPI();
    for (int dw = -1; dw <= 1; ++dw)
        for (int dh = -1; dh <= 1; ++dh) {
            const wxImage page = referencePage(job.layout(), int(8.5 * 1.5 * ppi.x) + dw, int(11 * 1.5 * ppi.y) + dh);
            ASSERT_TRUE(page.IsOk());
            const wxImage top = page.GetSubImage(wxRect(0, 0, page.GetWidth() * 3 / 4, page.GetHeight() * 2 / 11));
            const std::vector<std::uint8_t> topMask = darkMask(top);
            int minX = top.GetWidth(), minY = top.GetHeight(), maxX = -1, maxY = -1;
            for (int y = 0; y < top.GetHeight(); ++y)
                for (int x = 0; x < top.GetWidth(); ++x)
                    if (topMask[std::size_t(y * top.GetWidth() + x)]) {
                        minX = std::min(minX, x);
                        minY = std::min(minY, y);
                        maxX = std::max(maxX, x);
                        maxY = std::max(maxY, y);
                    }
            ASSERT_GE(maxX, minX) << "no ink at the top of the reference page";
            const wxImage ink = top.GetSubImage(wxRect(minX, minY, maxX - minX + 1, maxY - minY + 1));
            titles.push_back({darkMask(ink), ink.GetWidth(), ink.GetHeight()});
        }
}

// Whether the preview window shows the report's title. The preview paints
// its page when the machine gets to it: look again until the title shows.
// The last picture read goes to shot.
bool previewShowsTitle(const Geometry& preview, const std::vector<Ink>& titles, wxImage& shot)
{
    return waitFor(
        [&] {
            shot = grabScreen(preview);
            if (!shot.IsOk())
                return false;
            const std::vector<std::uint8_t> shotMask = darkMask(shot);
            for (const Ink& title : titles)
                if (findInk(shotMask, shot.GetWidth(), shot.GetHeight(), title.mask, title.width, title.height,
                            int(title.mask.size() / 50)))
                    return true;
            return false;
        },
        60s, 500ms);
}

// The preview window, once it shows at a readable size; width 0 when none.
Geometry previewWindow()
{
    Geometry preview;
    waitFor(
        [&] {
            auto found = visibleWindows("Document$");
            if (found.empty())
                return false;
            preview = found.front();
            return preview.width > 300;
        },
        30s, 20ms);
    return preview.width > 300 ? preview : Geometry{};
}

// Escape in the preview closes it (no window manager here to hand it the
// focus on a click); whether it went.
bool closePreview()
{
    run("xdotool search --onlyvisible --name 'Document$' windowfocus");
    settled();
    run("xdotool key Escape");
    return waitFor([] { return visibleWindows("Document$").empty(); }, 10s);
}

TEST_F(PrintEndToEnd, ReportInPreviewWindow)
{
    // The program waits for the test to have seen the preview.
    writeProgram("NAME=PREVIEW:/,RECL=250",
                   {"80 IF EXISTS(\"seen\") THEN GOTO 998", "90 LET X=SLEEP(0.2)", "95 GOTO 80"});
    runProgram();
    if (HasFatalFailure())
        return;
    const Geometry preview = previewWindow();
    ASSERT_GT(preview.width, 0) << "no preview window\n" << sessionLog();
    // Painted with its text at once, without being moved.
    const wxImage mapped = paintedPicture("Document$");
    savePng(mapped, "e2e_preview_mapped.png");
    EXPECT_LT(blackShare(mapped), 0.25) << "the preview is black; see e2e_preview_mapped.png";
    EXPECT_GT(inkShare(mapped), 0.002) << "the preview shows no text; see e2e_preview_mapped.png";
    std::vector<Ink> titles;
    reportTitleInks(titles);
    if (HasFatalFailure())
        return;
    wxImage shot;
    const bool found = previewShowsTitle(preview, titles, shot);
    ASSERT_TRUE(shot.IsOk()) << "the screen could not be read";
    shot.SaveFile(artifact("e2e_preview.png"), wxBITMAP_TYPE_PNG);
    std::ofstream(dir() / "seen") << "1";
    EXPECT_TRUE(found) << "the report's title is not in the preview; see " << artifact("e2e_preview.png");
    EXPECT_TRUE(closePreview()) << "the preview stayed open";
    waitForExit();
}

TEST_F(PrintEndToEnd, ReportToCupsQueueAndRawBytes)
{
    PrivateCups cups({"zqreport", "zqraw"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    fs::create_directories(dir() / "raw");
    // WIN: prints through the print framework; DIRECT: sends the bytes as
    // they are, once per copy.
    writeProgram("NAME=WIN:/zqreport,RECL=250",
                   {"80 OPEN #2: \"NAME=DIRECT:/zqraw,RECL=250,COPIES=2,EOL=NONE\", DISPLAY, OUTPUT",
                    "90 PRINT #2: CHR$(27)&\"E\"&CHR$(0)&CHR$(255)&\"raw\"&CHR$(12);", "100 CLOSE #2:",
                    // With PRINTFILE= the bytes go to that file, named as a
                    // PDF's is: here the file copy.prn in the folder raw.
                    "102 OPEN #2: \"NAME=DIRECT:/zqraw,RECL=250,EOL=NONE,PRINTFILE=copy.prn/raw\", DISPLAY, OUTPUT",
                    "104 PRINT #2: \"raw copy\"&CHR$(12);", "106 CLOSE #2:",
                    // The machine's printers, one a line.
                    "110 DIM P$(1)*80", "120 LET N=PRINTER_LIST(P$)",
                    "130 OPEN #3: \"NAME=printers.txt,REPLACE,RECL=100\", DISPLAY, OUTPUT",
                    "140 PRINT #3: STR$(N)", "150 FOR I=1 TO N", "160 PRINT #3: P$(I)", "170 NEXT I",
                    "180 CLOSE #3:"});
    runProgram();
    if (HasFatalFailure())
        return;
    waitForExit();
    const auto printed = cups.jobs("zqreport");
    ASSERT_EQ(printed.size(), 1u) << sessionLog();
    // The framework hands CUPS a PDF of the two pages.
    const fs::path job = dir() / "job.pdf";
    std::ofstream(job, std::ios::binary) << printed[0];
    EXPECT_EQ(pdfPages(job.string()), 2);
    EXPECT_NE(run("pdftotext '" + job.string() + "' -").find("Quarterly Report"), std::string::npos);
    const auto raw = cups.jobs("zqraw", 2);
    ASSERT_EQ(raw.size(), 2u) << sessionLog();
    const std::string bytes = std::string("\x1B" "E") + '\0' + "\xFF" "raw\f";
    EXPECT_EQ(raw[0], bytes);
    EXPECT_EQ(raw[1], bytes);
    EXPECT_EQ(readFile(dir() / "raw" / "copy.prn"), "raw copy\f") << sessionLog();
    // Both queues are listed, the count first, the default destination
    // (the first queue) leading.
    std::istringstream listed(readFile(dir() / "printers.txt"));
    std::vector<std::string> names;
    for (std::string line; std::getline(listed, line);) {
        line.erase(line.find_last_not_of(" \r") + 1);
        line.erase(0, line.find_first_not_of(' '));
        names.push_back(line);
    }
    ASSERT_EQ(names.size(), 3u) << readFile(dir() / "printers.txt") << sessionLog();
    EXPECT_EQ(names[0], "2");
    EXPECT_EQ(names[1], "zqreport");
    EXPECT_EQ(names[2], "zqraw");
    // The trace lines of framework printing.
    const std::string log = sessionLog();
    std::size_t at = 0;
    for (const char* line : {"About to start printing timer value", "Initializing printer device context ",
                             "device name was zqreport", "Printer device context initialized, examining",
                             "Printer settings examined, about to begin printing ", "Printing page by page ",
                             "Printing page 1 ", "Printing page 2 ", "finished printing page by page ",
                             "finished printing ", "Printing succeeded, timer value"}) {
        const auto found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

// Client/server: the pictures are in the interpreter's folder only, where
// the terminal could not read them itself; the PDF file is the terminal's.
class ClientServerPrint : public ::testing::Test, protected ListenerSite {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
};

TEST_F(ClientServerPrint, PicturesComeFromTheInterpretersMachine)
{
    if (!haveXdotool() || run("command -v pdftoppm").empty())
        GTEST_SKIP() << "xdotool or poppler's tools are not installed";
    ASSERT_EQ(open("csprint", pictureReport("@:pictures.pdf", "\n") + marker(998, "ran.txt")), "");
    writePictures(dir / "app");
    ASSERT_FALSE(fs::exists(dir / "client" / "tile.png"));
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 90s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    const fs::path pdf = dir / "client" / "pictures.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << run("find '" + dir.string() + "' -name '*.pdf'") << diagnostics();
    EXPECT_TRUE(picturesAsPrinted(pdf)) << diagnostics();
}

// Reports to print files in one session (PRINT_NAMES): the terminal writes
// them on its machine, each name where a stand-alone session puts it
// relative to its own folder (drive C maps to the folder each program runs
// in), and without PRINTFILE= in its spool folder; after a report that
// could not be written the next ones still print.
TEST_F(ClientServerPrint, ReportsToPdfFilesOnTheTerminalsMachine)
{
    if (!haveXdotool() || run("command -v pdftotext").empty())
        GTEST_SKIP() << "xdotool or poppler's tools are not installed";
    PrivateCups cups({"zqraw"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    ASSERT_EQ(open("csreport", ""), "");
    // The program and the drives name the terminal's folder, known once
    // the site is.
    const fs::path terminal = dir / "client";
    std::ofstream(appDir() / "zqconfig.sys", std::ios::app) << printNamesDrives(terminal);
    std::ofstream(appDir() / "prog.txt") << printNamesProgram(terminal) + marker(998, "ran.txt");
    fs::create_directories(terminal / "reports");
    for (const char* drive : {"d", "e"}) {
        fs::create_directories(terminal / drive);
        fs::create_directories(appDir() / drive);
    }
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 90s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    expectPrintNames(terminal, terminal, dir / "app", diagnostics());
    // Nothing on the interpreter's side, and no spool file left on the
    // terminal's.
    const std::string pdfs = run("find '" + dir.string() + "' -name '*.pdf'");
    EXPECT_FALSE(fs::exists(dir / "app" / "order.pdf")) << pdfs;
    EXPECT_FALSE(fs::exists(dir / "app" / "reports")) << pdfs;
    EXPECT_TRUE(fs::is_empty(appDir() / "d")) << pdfs;
    EXPECT_TRUE(fs::is_empty(appDir() / "e")) << pdfs;
    EXPECT_TRUE(filesStartingWith(terminal, "zqspool").empty()) << run("ls -a '" + terminal.string() + "'");
}

// A terminal folder copied without the PDF library: the program gets 4616
// at once from each PDF report's CLOSE, the terminal shows no box, and the
// session goes on over the link to its end.
TEST_F(ClientServerPrint, TerminalWithoutThePdfLibraryAnswers4616AtOnce)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(open("csnopdf", twoPdfReports() + marker(998, "ran.txt")), "");
    copyInstallationWithoutPdfLibrary(dir / "terminal");
    clientBin = (dir / "terminal").string();
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s))
        << boxesShown(client) << " boxes on the screen" << diagnostics();
    EXPECT_EQ(boxesShown(client), 0);
    for (const char* closed : {"close1.txt", "close2.txt"})
        EXPECT_EQ(std::atoi(readFile(dir / "app" / closed).c_str()), ERR_PDF_LIBRARY) << closed << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_NE(readFile(appDir() / "session.log").find("Failed to find pdf library"), std::string::npos)
        << diagnostics();
}

// A report in the preview window in client/server mode: the window shows
// on the terminal with the report's title.
TEST_F(ClientServerPrint, ReportInPreviewWindow)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    // The title is laid out by this program's library as the terminal's.
    resetTerminal();
    std::string program = std::string(REPORT_LINES[0]) + "\n20 OPEN #1: \"NAME=PREVIEW:/,RECL=250\", DISPLAY, OUTPUT\n";
    for (std::size_t i = 1; i < std::size(REPORT_LINES); ++i)
        program += std::string(REPORT_LINES[i]) + "\n";
    // The program waits for the test to have seen the preview.
    program += "80 IF EXISTS(\"seen\") THEN GOTO 998\n90 LET X=SLEEP(0.2)\n95 GOTO 80\n" + marker(998, "ran.txt");
    ASSERT_EQ(open("cspreview", program), "");
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    const Geometry preview = previewWindow();
    ASSERT_GT(preview.width, 0) << "no preview window" << diagnostics();
    std::vector<Ink> titles;
    reportTitleInks(titles);
    if (HasFatalFailure())
        return;
    wxImage shot;
    const bool found = previewShowsTitle(preview, titles, shot);
    ASSERT_TRUE(shot.IsOk()) << "the screen could not be read";
    shot.SaveFile(artifact("e2e_cs_preview.png"), wxBITMAP_TYPE_PNG);
    std::ofstream(dir / "app" / "seen") << "1";
    EXPECT_TRUE(found) << "the report's title is not in the preview; see " << artifact("e2e_cs_preview.png");
    EXPECT_TRUE(closePreview()) << "the preview stayed open";
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

} // namespace
} // namespace zq::testing
