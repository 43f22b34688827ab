// ENCRYPT$ and DECRYPT$ over arbitrary arguments: data, key, method name and
// vector of any length and bytes, with one to four of them given, for every
// method of the registry and for names that are none. Whatever comes in,
// the functions answer a result or an error; a cipher's ENCRYPT$ result
// given back to DECRYPT$ with the same key, method and vector is the data
// again, and DECRYPT$ of any bytes never reads outside them.
//
// Input: byte 0 picks the method (past the registry's end: the name is the
// third part); byte 1 the number of arguments (1-4); the rest is data, key,
// name and vector separated by zero bytes.
#include "zqs/exec/cryptfuncs.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/shared/errnums.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "encryption: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const zq::EncryptorList& methods = zq::buildEncryptorRegistry();
    std::vector<std::string> parts(1);
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(4);
    if (data[0] < methods.size())
        parts[2] = methods[data[0]]->specification();
    const std::size_t count = 1 + data[1] % 4;
    std::vector<std::string_view> args(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));

    std::string plain;
    zq::runEncryptionFunction(true, args, plain);

    std::string sealed;
    if (zq::runEncryptionFunction(false, args, sealed) != 0)
        return 0;
    const zq::Encryptor* method = zq::findEncryptor(count >= 3 ? args[2] : zq::DEFAULT_ENCRYPTION_METHOD);
    check(method != nullptr, "a method that encrypted cannot be found");
    if (method->kind() != zq::EncryptorKind::CIPHER)
        return 0;
    std::vector<std::string_view> back = args;
    back[0] = sealed;
    check(zq::runEncryptionFunction(true, back, plain) == 0, "the result does not decrypt");
    check(plain == parts[0], "the result decrypts to other data");
    return 0;
}
