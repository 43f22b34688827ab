// The release this library reports in the version handshake. It is an
// object of its own, so that a library reporting another release (the
// update tests need one) differs from the product in this object alone.
#include "zqs/client/clientutils.h"
#include "zqs/shared/version.h"

namespace zq::client {

const char* getVersionText() { return VERSION_TEXT; }

} // namespace zq::client
