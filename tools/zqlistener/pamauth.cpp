/*
 * Checks a password and then the account in one PAM transaction: pamAuthenticate passes the
 * password by pointer to converse, which PAM's modules call back to have their prompts answered.
 */
#include "pamauth.h"

#include <openssl/crypto.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace zqlistener {
namespace {

// Answers every password prompt with the one password; other prompts get
// nothing (the terminal has no way to ask the user more).
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // Zeroed, so a prompt left unanswered keeps a null resp, which the clean-up below relies on to
    // skip it.
    auto* answers = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        answers[i].resp = strdup(password->c_str());
        if (!answers[i].resp) {
            for (int j = 0; j < i; ++j)
                if (answers[j].resp) {
                    OPENSSL_cleanse(answers[j].resp, std::strlen(answers[j].resp));
                    std::free(answers[j].resp);
                }
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    // The caller now owns the array and the copies in it and releases them with free(), hence
    // calloc and strdup.
    return PAM_SUCCESS;
}

} // namespace

bool pamAuthenticate(const std::string& service, const std::string& user, const std::string& password,
                     std::string& why)
{
    pam_conv conversation{converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    int r = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (r != PAM_SUCCESS) {
        why = "PAM cannot start";
        return false;
    }
    r = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: an expired account, for example, is refused here.
    if (r == PAM_SUCCESS)
        r = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (r != PAM_SUCCESS)
        why = pam_strerror(handle, r);
    // Comes after pam_strerror, which takes the live handle; r tells the modules' clean-up how the
    // transaction ended.
    pam_end(handle, r);
    return r == PAM_SUCCESS;
}

} // namespace zqlistener
