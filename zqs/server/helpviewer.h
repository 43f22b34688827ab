// The help viewer: a topic of a help file page by page in the console
// window, its list of related topics, and the topics seen before. Command
// mode's help on a typed line, HELP$ and the terminal's help key use it.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// Shows the topic of reference ("[*]topic[,file]") until the user leaves:
// 0, or 4273, 4122, 4129, 4206 or the error of opening the file. answer
// receives the name of the topic shown last.
int showHelpTopic(std::string_view reference, std::string& answer);

// Tells command mode, HELP$ and the terminal's help key to use the viewer.
void installHelpViewer();

// Forgets the open file and the history (tests).
void resetHelpViewer();

} // namespace zq
