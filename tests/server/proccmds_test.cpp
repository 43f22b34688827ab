// Procedure levels in process: opening, nesting, SKIP and PROCERR words,
// and which files a closing level removes.
#include "zqs/server/proccmds.h"

#include "zqs/exec/inputstmt.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/server/cmdmode.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Together with the function below, answers for the terminal, so that levels can open and close
// with none connected.
int quietSender(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

// Procedure levels are kept outside the fixture and shared by the whole process, so they are reset
// both before and after each test.
class ProcedureLevels : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::setStatusLineSender(quietSender);
        m_canClose = zq::setCanCloseSender(quietCanClose);
        zq::initStatusLine();
        char pattern[] = "/tmp/zqprocsXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        zq::resetProcedures();
    }
    void TearDown() override
    {
        // The levels go first, while their files still exist and the quiet senders are still in
        // place.
        zq::resetProcedures();
        std::filesystem::remove_all(m_dir);
        zq::setStatusLineSender(nullptr);
        zq::setCanCloseSender(m_canClose);
        zq::resetRunStatus();
    }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string m_dir;
    zq::CanCloseSender m_canClose = nullptr;
};

// The first level gets a file of its own and the other eight share one. A tenth is refused and
// must leave the count at nine.
TEST_F(ProcedureLevels, NineLevelsThenTooMany)
{
    const std::string path = file("p.$$$", "PRINT 1\n");
    const std::string work = file("w.txt", "PRINT 1\n");
    for (int i = 0; i < zq::MAX_PROCEDURE_LEVELS; ++i)
        ASSERT_EQ(zq::openWorkProcedure(i == 0 ? work.c_str() : path.c_str(), true), 0) << i;
    EXPECT_EQ(zq::procedureLevelCount(), 9);
    // The status line shows the depth, so it has to follow each opening.
    EXPECT_EQ(std::string(zq::statusLineRecord().texts[zq::SL_PROC_LEVEL]).substr(0, 2), "P9");
    EXPECT_EQ(zq::openWorkProcedure(path.c_str(), true), zq::ERR_TOO_MANY_PROCEDURES);
    EXPECT_EQ(zq::procedureLevelCount(), 9);
    // A work level removes its own file when it closes, whatever its name.
    zq::closeAllProcedureLevels();
    EXPECT_EQ(zq::procedureLevelCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProcedureLevels, WordsAndErrors)
{
    std::string replacement;
    bool newLine = false;
    int pos = 0;
    // No level is open yet, and SKIP has a meaning only inside a procedure. PROCERR and the ECHO
    // words below are accepted without one.
    EXPECT_EQ(zq::skipCommand("3", replacement, newLine, pos), zq::ERR_RESERVED_WORD);
    EXPECT_EQ(zq::procerrCommand("", pos), zq::ERR_MISSING_KEYWORD);
    EXPECT_EQ(zq::procerrCommand("SOMETIMES", pos), zq::ERR_MISSING_KEYWORD);
    EXPECT_EQ(zq::procerrCommand("RETURN", pos), 0);
    EXPECT_EQ(zq::procerrCommand("REM", pos), 0);
    EXPECT_EQ(zq::procerrCommand("STOP", pos), 0);
    EXPECT_EQ(zq::procCommand("", false, true, pos), 2220);
    EXPECT_EQ(zq::procCommand("NOECHO", false, true, pos), 0);
    EXPECT_EQ(zq::procCommand("ECHO", false, true, pos), 0);

    ASSERT_EQ(zq::openWorkProcedure(file("s.txt", "A\nB\n").c_str(), true), 0);
    // Text after a line count is an error, and the position points at it: in "2 X" the X is at
    // offset 2.
    EXPECT_EQ(zq::skipCommand("2 X", replacement, newLine, pos), 1006);
    EXPECT_EQ(pos, 2);
    // A conditional SKIP is not decided here. It is rewritten as an IF statement that executes a
    // plain SKIP to the label, and newLine reports that there is a replacement to run.
    EXPECT_EQ(zq::skipCommand("LABEL IF X = 1", replacement, newLine, pos), 0);
    EXPECT_TRUE(newLine);
    EXPECT_EQ(replacement, "IF X = 1 THEN EXECUTE '*SKIP LABEL'");
    EXPECT_EQ(zq::skipCommand("99", replacement, newLine, pos), 0); // past the end: stops there
}

} // namespace

namespace {

// Lines a program reads from the procedure count in the level like the
// lines the console runs, a last line without a line feed included.
TEST_F(ProcedureLevels, ProgramInputLinesCountInTheLevel)
{
    const std::string path = file("feed.$$$", "RUN\nhello\n3, 4\nLAST\nMORE\nEND");
    ASSERT_EQ(zq::openWorkProcedure(path.c_str(), false), 0);
    // The setter returns the reader it replaces, so putting in nullptr and then restoring the old
    // one is how the test gets hold of the reader in use. Opening the level is expected to have
    // installed it.
    const zq::ConsoleLineReader feed = zq::setConsoleLineReader(nullptr);
    zq::setConsoleLineReader(feed);
    ASSERT_NE(feed, nullptr);
    zq::installProcedureInput();
    std::string line;
    int terminator = 0;
    ASSERT_EQ(feed(line, terminator), 0);
    EXPECT_EQ(line, "RUN");
    EXPECT_EQ(zq::procedureLinesRead(), 1);
    // The result is the length of the line read: 5 for "hello", then 4 for "3, 4", which is taken
    // whole, comma included.
    EXPECT_EQ(zq::readProcedureInputLine(line, 100, true, true), 5);
    EXPECT_EQ(line, "hello");
    EXPECT_EQ(zq::readProcedureInputLine(line, 100, true, true), 4);
    EXPECT_EQ(zq::procedureLinesRead(), 3);
    // Console and program read from one shared position, so the console goes on with LAST after
    // the two lines the program took.
    ASSERT_EQ(feed(line, terminator), 0);
    EXPECT_EQ(line, "LAST");
    EXPECT_EQ(zq::procedureLinesRead(), 4);
    EXPECT_GE(zq::readProcedureInputLine(line, 100, true, true), 0);
    EXPECT_GE(zq::readProcedureInputLine(line, 100, true, true), 0);
    EXPECT_EQ(line, "END");
    // Six lines although the file has five line feeds: END is counted without one.
    EXPECT_EQ(zq::procedureLinesRead(), 6);
    // Takes the procedure away as a source of program input, which TearDown does not do by itself.
    zq::setProcedureInput(zq::ProcedureInput{});
}

} // namespace
