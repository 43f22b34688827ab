/*
 * Keeps one settings record for the whole process, handed out by reference; the login name is
 * zero-filled before copying, so it stays terminated.
 */
#include "zqs/termmodel/fieldsconfig.h"

#include <cstring>

namespace zq::client {

FieldsConfig& clientFieldsConfig()
{
    static FieldsConfig config;
    return config;
}

void setFieldsConfigLoginName(const char* name)
{
    FieldsConfig& config = clientFieldsConfig();
    std::memset(config.loginName, 0, sizeof config.loginName);
    if (name)
        std::strncpy(config.loginName, name, sizeof config.loginName - 1);
}

} // namespace zq::client
