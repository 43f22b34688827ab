// The STATUS command: its items, the status header and the reports chosen;
// and the keyword tree that answers ENV$ of STATUS paths.
#pragma once

#include <string>

namespace zq {

// STATUS [items]: 0 or a language error; errorPos receives the offset of
// the item that failed. Output goes to the console or a ">file" target.
int statusCommand(const std::string& arguments, int& errorPos);

// The whole keyword tree, once (CLIENT_PLATFORM, SERVER_PLATFORM, STATUS).
void walkStatusTree();

// Installs the ENV$ query of STATUS paths.
void installStatusHooks();

} // namespace zq
