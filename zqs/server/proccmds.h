// Procedure files: text files of command lines that the console reads
// instead of the keyboard. PROC and SUBPROC open one (nine levels at most),
// SKIP moves forward in the current one, PROCERR decides what a failing
// line does. The procedure feed sits in front of the console's line reader;
// it also hands the console the lines the system queues for itself (the
// continuation of a command that had to wait for the end of a run).
#pragma once

#include <string>
#include <vector>

namespace zq {

inline constexpr int MAX_PROCEDURE_LEVELS = 9;

// PROC / SUBPROC with the text after the command word. typed: the line came
// from the keyboard (a PROC from a procedure replaces the current level).
// 0 or a language error; errorPos its offset in args.
int procCommand(const std::string& args, bool subproc, bool typed, int& errorPos);

// SKIP n | SKIP label [IF condition]. 0, or a language error. When the
// command carries an IF condition, replacement receives the line to run
// instead (an IF ... THEN EXECUTE of the SKIP itself) and newLine is set.
int skipCommand(const std::string& args, std::string& replacement, bool& newLine, int& errorPos);

// PROCERR STOP | RETURN | REM.
int procerrCommand(const std::string& args, int& errorPos);

// Closes the current level (the work file the system made for it is
// removed); the enclosing level goes on.
void closeProcedureLevel();
// Closes every level and puts PROCERR back to STOP.
void closeAllProcedureLevels();
int procedureLevelCount();
// A procedure started with "*" is open: its lines stay out of the history.
bool procedureStarLevelOpen();
// Lines read so far in the current level (0 without one).
int procedureLinesRead();
// The open levels, innermost first: the file's name and lines read.
struct ProcedureLevelInfo {
    std::string name;
    int linesRead = 0;
};
std::vector<ProcedureLevelInfo> procedureLevels();
// The line being carried out came from a procedure file.
bool procedureFeedingLine();
// PROC NOECHO is in force: procedure lines are not shown on the console.
bool procedureEchoOff();
// The next line of the current procedure level as data for the command that
// reads it (INDEX and SORT without arguments): not shown and not run. False
// when no procedure is open or the level's file has ended (the level is
// then closed).
bool readProcedureData(std::string& out);
// Opens a work file the system wrote (MERGE, EDIT) as a procedure level
// that deletes the file when it closes.
int openWorkProcedure(const char* osPath, bool subproc);

// A key the terminal announced: the attention key (unless the program
// ignores it), a wake-up or a shutdown makes it true; other keys are
// dropped. Polled between procedure lines and listed lines.
bool interruptedByKey();
// The pause of "LIST -p": waits for a key; 0 for a key that stops the
// listing, 2 to 9 for those digits (lines until the next pause), else 1.
int pauseForListing();

// A line the console carries out before it reads again.
void queueCommandLine(const std::string& line);

// Puts the procedure feed in front of the console's line reader while it
// has lines to hand out (a procedure level or a queued line); once it has
// none it steps aside again.
void installProcedureFeed();

// Connects program INPUT and LINPUT on the console to the procedure that
// started the program (its next lines are the data), and PROCLVL and PROCIN
// to the procedure levels.
void installProcedureInput();

// Forgets all state (tests).
void resetProcedures();

} // namespace zq
