#include "zqs/termmodel/fieldsconfig.h"

namespace zq::client {

FieldsConfig& clientFieldsConfig()
{
    static FieldsConfig config;
    return config;
}

} // namespace zq::client
