// The fields configuration as the interpreter sent it last
// (SETFIELDSCONFIG_ASYNC): display mode, 3-D fields, cursor shape, letter
// attributes and the other settings every layer of the terminal reads. The
// dispatcher stores it and applies it to the keyboard layer and transport.
#pragma once

#include "zqs/shared/records.h"

namespace zq::client {

FieldsConfig& clientFieldsConfig();
// The session's login name in that record (cut to fit; null clears it): the
// interpreter reads it back at start-up.
void setFieldsConfigLoginName(const char* name);

} // namespace zq::client
