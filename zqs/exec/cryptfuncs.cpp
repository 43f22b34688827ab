/*
 * Turns an argument list of varying length into one call of a named cipher, filling gaps with
 * defaults and returning at the first check that fails. The result is emptied on entry, so a
 * failure before the cipher runs leaves no old text in it.
 */
#include "zqs/exec/cryptfuncs.h"

#include "zqs/runtime/config.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/shared/errnums.h"

#include <optional>

namespace zq {

int runEncryptionFunction(bool decrypt, std::span<const std::string_view> arguments, std::string& result)
{
    result.clear();
    if (arguments.empty())
        return ERR_ENCRYPTION_KEY_MISSING;
    const std::string_view data = arguments[0];
    std::optional<std::string_view> key;
    // A key argument counts even when it is empty; only a missing one falls back to the configured
    // key.
    if (arguments.size() >= 2)
        key = arguments[1];
    else if (const std::string& configured = configSettings().option66Key; !configured.empty())
        key = configured;
    if (!key)
        return ERR_ENCRYPTION_KEY_MISSING;
    const std::string_view method = arguments.size() >= 3 ? arguments[2] : DEFAULT_ENCRYPTION_METHOD;
    std::optional<std::string_view> vector;
    if (arguments.size() >= 4)
        vector = arguments[3];

    const Encryptor* encryptor = findEncryptor(method);
    if (encryptor == nullptr)
        return ERR_ENCRYPTION_METHOD_UNKNOWN;
    if (!encryptor->allowsOperation(decrypt))
        return ERR_ENCRYPTION_ONE_WAY;
    return decrypt ? encryptor->decrypt(data, *key, vector, result) : encryptor->encrypt(data, *key, vector, result);
}

} // namespace zq
