// MERGE and EDIT: program lines brought in as text. Both list lines into a
// work file in the session's private folder and feed that file to the
// console as a procedure, so every line goes through ordinary line entry.
#pragma once

#include <string>
#include <vector>

namespace zq {

// MERGE name [ADD | n]: the first stage rewrites the line into
// "MERGE <name [#[n]] >workfile" (replacement, a new line to carry out);
// the second stage (a line with ">") lists the named program renumbered as
// asked into the work file and opens it as a procedure level. 0 or a
// language error; errorPos the offset in args of the word at fault.
int mergeCommand(const std::string& args, std::string& replacement, bool& newLine, int& errorPos);

// EDIT [-] [~] [name]: writes the program to its edit file, starts the
// EDITOR program on it (as an argument vector, no shell) and applies the
// edited file: at once with NOWAIT or "~", else at the next empty line.
int editCommand(const std::string& args, int& errorPos);

// The edited file compared with the program: new and changed lines and
// "del n" for dropped ones go to a work file run as a procedure.
int applyEditedProgram();

// The procedure lines that turn the listed program into the edited text:
// edited lines that are new or differ, in number order, and "del n" for a
// listed line the edit dropped; identical lines are left out. Every edited
// line must begin with its line number (1154), at most 99999 (434), each
// number once (1156). An empty listing gives every edited line.
int editedLineChanges(const std::vector<std::string>& listed, const std::vector<std::string>& edited,
                      std::string& changes);

// An edit waits for the user's empty line.
bool editPending();
void clearEditPending();

// The first free work-file name "w<tag>.<n><suffix>" in the session's
// private folder, created empty (O_EXCL, no links followed): 0 with the OS
// path, or the language error.
int makeSessionWorkFile(const char* suffix, std::string& osPath);

} // namespace zq
