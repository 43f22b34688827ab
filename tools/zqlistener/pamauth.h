// Logging a user in against the machine's accounts through PAM.
#pragma once

#include <string>

namespace zqlistener {

// Authentication and account check of user with password under service.
// false with PAM's reason in why.
bool pamAuthenticate(const std::string& service, const std::string& user, const std::string& password,
                     std::string& why);

} // namespace zqlistener
