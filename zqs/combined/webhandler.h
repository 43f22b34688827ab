// The combined program's web handler. Here the web server is the
// program's own: every request it receives, over either listener and for
// any URL, is queued for the program's web-server channel, and the server
// serves no documents by itself.
#pragma once

namespace zq::combined {

// Installs the handler before the interpreter starts.
void installCombinedWebHandler();

} // namespace zq::combined
