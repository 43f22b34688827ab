// Active states of the session's native controls over field input: at the
// end of every field request the wanted state of each control is settled
// for what follows (active with a hot key on an unprotected field, or when
// the control is always active); at the start of each field edit the
// changes are shown. So during input the controls of fields of no request
// are drawn with the inactive colours. GUI console mode only.
#pragma once

namespace zq::client {

void settleActiveControls();
void showActiveControls();

} // namespace zq::client
