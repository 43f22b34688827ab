// Connects the database layer to the units below it that reach it through
// hook tables: the configuration reader's DATABASE directive and the file
// layer's SQL channels. The interpreter installs it at start-up, before the
// configuration is read.
#pragma once

namespace zq {

void installDatabaseServices();

} // namespace zq
