/*
 * Builds the list of encryption methods from two fixed tables and looks them up by specification
 * text. The first lookup creates the registry under a mutex: an OpenSSL context of its own, its
 * providers, then one object for each table row that OpenSSL can serve, while the rest are logged
 * and left out. The password functions sit on top, reading the listener's key from a file and
 * decrypting with the default method. Pointers and references handed out die with
 * freeEncryptorRegistry, so it must run after their last use.
 */
#include "zqs/services/encryptorregistry.h"

#include "zqs/runtime/session.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <string_view>
#include <utility>

namespace zq {
namespace {

// One cipher in one key length and mode, with the OpenSSL algorithm behind it.
struct CipherRow {
    // First part of the specification text, and what vectorBytesOf uses to choose the block size.
    const char* name;
    int keyBits;
    const char* mode;
    // The name passed to EVP_CIPHER_fetch; it does not appear in the specification text.
    const char* openSslName;
};

// Registration order: the ciphers, within each its key lengths and modes.
// The old ciphers (DES, RC4, RC2, BF, CAST5, IDEA, SEED) live in OpenSSL's
// legacy provider; a build without one of them leaves its rows out.
constexpr CipherRow CIPHER_ROWS[] = {
    {"DES", 64, "ECB", "DES-ECB"},
    {"DES", 64, "CFB64", "DES-CFB"},
    {"DES", 64, "CFB1", "DES-CFB1"},
    {"DES", 64, "CFB8", "DES-CFB8"},
    {"DES", 64, "OFB", "DES-OFB"},
    {"DES", 64, "CBC", "DES-CBC"},
    {"DES-EDE", 128, "ECB", "DES-EDE"},
    {"DES-EDE", 128, "CFB64", "DES-EDE-CFB"},
    {"DES-EDE", 128, "OFB", "DES-EDE-OFB"},
    {"DES-EDE", 128, "CBC", "DES-EDE-CBC"},
    {"DES-EDE3", 192, "ECB", "DES-EDE3"},
    {"DES-EDE3", 192, "CFB64", "DES-EDE3-CFB"},
    {"DES-EDE3", 192, "CFB1", "DES-EDE3-CFB1"},
    {"DES-EDE3", 192, "CFB8", "DES-EDE3-CFB8"},
    {"DES-EDE3", 192, "OFB", "DES-EDE3-OFB"},
    {"DES-EDE3", 192, "CBC", "DES-EDE3-CBC"},
    {"RC4", 128, "STREAM", "RC4"},
    {"RC4", 40, "STREAM", "RC4-40"},
    {"RC2", 128, "ECB", "RC2-ECB"},
    {"RC2", 128, "CBC", "RC2-CBC"},
    {"RC2", 40, "CBC", "RC2-40-CBC"},
    {"RC2", 64, "CBC", "RC2-64-CBC"},
    {"RC2", 128, "CFB64", "RC2-CFB"},
    {"RC2", 128, "OFB", "RC2-OFB"},
    {"BF", 128, "ECB", "BF-ECB"},
    {"BF", 128, "CBC", "BF-CBC"},
    {"BF", 128, "CFB64", "BF-CFB"},
    {"BF", 128, "OFB", "BF-OFB"},
    {"CAST5", 128, "ECB", "CAST5-ECB"},
    {"CAST5", 128, "CBC", "CAST5-CBC"},
    {"CAST5", 128, "CFB64", "CAST5-CFB"},
    {"CAST5", 128, "OFB", "CAST5-OFB"},
    {"AES", 128, "ECB", "AES-128-ECB"},
    {"AES", 128, "CBC", "AES-128-CBC"},
    {"AES", 128, "CFB1", "AES-128-CFB1"},
    {"AES", 128, "CFB8", "AES-128-CFB8"},
    {"AES", 128, "CFB128", "AES-128-CFB"},
    {"AES", 128, "OFB", "AES-128-OFB"},
    {"AES", 192, "ECB", "AES-192-ECB"},
    {"AES", 192, "CBC", "AES-192-CBC"},
    {"AES", 192, "CFB1", "AES-192-CFB1"},
    {"AES", 192, "CFB8", "AES-192-CFB8"},
    {"AES", 192, "CFB128", "AES-192-CFB"},
    {"AES", 192, "OFB", "AES-192-OFB"},
    {"AES", 256, "ECB", "AES-256-ECB"},
    {"AES", 256, "CBC", "AES-256-CBC"},
    {"AES", 256, "CFB1", "AES-256-CFB1"},
    {"AES", 256, "CFB8", "AES-256-CFB8"},
    {"AES", 256, "CFB128", "AES-256-CFB"},
    {"AES", 256, "OFB", "AES-256-OFB"},
    {"IDEA", 128, "ECB", "IDEA-ECB"},
    {"IDEA", 128, "CFB64", "IDEA-CFB"},
    {"IDEA", 128, "OFB", "IDEA-OFB"},
    {"IDEA", 128, "CBC", "IDEA-CBC"},
    {"CAMELLIA", 128, "ECB", "CAMELLIA-128-ECB"},
    {"CAMELLIA", 128, "CBC", "CAMELLIA-128-CBC"},
    {"CAMELLIA", 128, "CFB1", "CAMELLIA-128-CFB1"},
    {"CAMELLIA", 128, "CFB8", "CAMELLIA-128-CFB8"},
    {"CAMELLIA", 128, "CFB128", "CAMELLIA-128-CFB"},
    {"CAMELLIA", 128, "OFB", "CAMELLIA-128-OFB"},
    {"CAMELLIA", 192, "ECB", "CAMELLIA-192-ECB"},
    {"CAMELLIA", 192, "CBC", "CAMELLIA-192-CBC"},
    {"CAMELLIA", 192, "CFB1", "CAMELLIA-192-CFB1"},
    {"CAMELLIA", 192, "CFB8", "CAMELLIA-192-CFB8"},
    {"CAMELLIA", 192, "CFB128", "CAMELLIA-192-CFB"},
    {"CAMELLIA", 192, "OFB", "CAMELLIA-192-OFB"},
    {"CAMELLIA", 256, "ECB", "CAMELLIA-256-ECB"},
    {"CAMELLIA", 256, "CBC", "CAMELLIA-256-CBC"},
    {"CAMELLIA", 256, "CFB1", "CAMELLIA-256-CFB1"},
    {"CAMELLIA", 256, "CFB8", "CAMELLIA-256-CFB8"},
    {"CAMELLIA", 256, "CFB128", "CAMELLIA-256-CFB"},
    {"CAMELLIA", 256, "OFB", "CAMELLIA-256-OFB"},
    {"SEED", 128, "ECB", "SEED-ECB"},
    {"SEED", 128, "CBC", "SEED-CBC"},
    {"SEED", 128, "CFB128", "SEED-CFB"},
    {"SEED", 128, "OFB", "SEED-OFB"},
};

// Runs at compile time over the whole table. Key lengths must be whole bytes because they are
// divided by 8 wherever a byte count is needed.
constexpr bool keyLengthsFit()
{
    for (const auto& row : CIPHER_ROWS)
        if (row.keyBits > MAX_SSL_KEYLENGTH || row.keyBits % 8 != 0)
            return false;
    return true;
}
static_assert(keyLengthsFit(), "keyLength <= MAX_SSL_KEYLENGTH");

struct DigestRow {
    const char* name;
    const char* openSslName;  // nullptr: OpenSSL no longer has the algorithm
};

// "SHA" is the withdrawn first SHA (SHA-0), which OpenSSL dropped entirely;
// "DSS" and "DSS-1" are SHA-1 under the names of the DSA signature digests.
constexpr DigestRow DIGEST_ROWS[] = {
    {"MD5", "MD5"},
    {"SHA", nullptr},
    {"SHA-1", "SHA1"},
    {"DSS", "SHA1"},
    {"DSS-1", "SHA1"},
    {"MDC-2", "MDC2"},
    {"RIPEMD-160", "RIPEMD160"},
};

// Vector length in bytes: none for ECB and the stream cipher, else one block.
int vectorBytesOf(const CipherRow& row)
{
    std::string_view mode = row.mode;
    if (mode == "ECB" || mode == "STREAM")
        return 0;
    std::string_view name = row.name;
    // AES, CAMELLIA and SEED have 16-byte blocks and the other block ciphers in the table 8. The
    // feedback width in the mode name plays no part: AES in CFB8 still takes a 16-byte vector,
    // giving "AES:128:CFB8:128".
    return name == "AES" || name == "CAMELLIA" || name == "SEED" ? 16 : 8;
}

// The registry and the OpenSSL library context its algorithms come from. A
// context of its own keeps the legacy provider away from the process's TLS.
struct Registry {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    EncryptorList methods;

    // Members are destroyed only after this body has run, so without the explicit clear the
    // algorithms would outlive their providers and context.
    ~Registry()
    {
        methods.clear();  // the algorithms go before the providers that hold them
        if (legacyProvider)
            OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider)
            OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(context);
    }
};

// Guards creating and dropping the registry only. Callers go through the returned list without
// holding it, which works because the list does not change once it is built.
std::mutex g_registryMutex;
std::unique_ptr<Registry> g_registry;

void logLeftOut(const char* specification, const char* why)
{
    logMessage(6, "Encryption method %s is not available: %s.", specification, why);
}

// Adds one table row to the list, or logs why it is left out. A missing algorithm is not an error
// for the registry as a whole.
void registerCipher(Registry& registry, const CipherRow& row)
{
    const int vectorBytes = vectorBytesOf(row);
    const std::string specification = cipherSpecification(row.name, row.keyBits, row.mode, vectorBytes);
    // A successful fetch returns a reference that must be released once: by the new EncryptorData,
    // or below when the lengths do not match.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(registry.context, row.openSslName, nullptr);
    if (cipher == nullptr) {
        ERR_clear_error();
        logLeftOut(specification.c_str(), "OpenSSL does not offer it");
        return;
    }
    // The registry's lengths must be the cipher's own: the key buffer and the
    // vector placement rely on them.
    if (EVP_CIPHER_get_key_length(cipher) != row.keyBits / 8 || EVP_CIPHER_get_iv_length(cipher) != vectorBytes) {
        EVP_CIPHER_free(cipher);
        logLeftOut(specification.c_str(), "OpenSSL's key or vector length differs");
        return;
    }
    registry.methods.push_back(std::make_unique<EncryptorData>(row.name, row.keyBits, row.mode, vectorBytes, cipher));
}

void registerDigest(Registry& registry, const DigestRow& row)
{
    // A row without an OpenSSL name skips the fetch and is logged like an algorithm that OpenSSL
    // lacks.
    EVP_MD* digest = row.openSslName ? EVP_MD_fetch(registry.context, row.openSslName, nullptr) : nullptr;
    if (digest == nullptr) {
        ERR_clear_error();
        logLeftOut(row.name, "OpenSSL does not offer it");
        return;
    }
    registry.methods.push_back(std::make_unique<HashData>(row.name, digest));
}

// Always returns a registry, possibly with an empty list. buildEncryptorRegistry keeps that one
// too, so a failed load is not tried again until the registry has been freed.
std::unique_ptr<Registry> createRegistry()
{
    auto registry = std::make_unique<Registry>();
    registry->context = OSSL_LIB_CTX_new();
    if (registry->context) {
        // The default provider is loaded by name because OpenSSL stops loading it by itself once
        // another provider, here the legacy one, has been loaded explicitly.
        registry->defaultProvider = OSSL_PROVIDER_load(registry->context, "default");
        registry->legacyProvider = OSSL_PROVIDER_load(registry->context, "legacy");
        if (!registry->legacyProvider)
            logMessage(6, "OpenSSL's legacy provider is not available; the old ciphers are left out.");
    }
    // A missing legacy provider is tolerated, so the errors it left in the queue are dropped.
    ERR_clear_error();
    // Also covers a context that could not be created, as defaultProvider is then still null.
    if (!registry->defaultProvider) {
        logMessage(2, "OpenSSL's default provider cannot be loaded; no encryption methods are available.");
        return registry;
    }
    for (const auto& row : CIPHER_ROWS)
        registerCipher(*registry, row);
    for (const auto& row : DIGEST_ROWS)
        registerDigest(*registry, row);
    return registry;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // Folds only A to Z, so the result does not depend on the process's locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

const EncryptorList& buildEncryptorRegistry()
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!g_registry)
        g_registry = createRegistry();
    return g_registry->methods;
}

// Searches in registration order, building the registry if needed. "aes:256:cbc:128" finds the
// same object as the upper-case form, but every part must be present, as there are no defaults for
// omitted ones.
const Encryptor* findEncryptor(std::string_view name)
{
    for (const auto& method : buildEncryptorRegistry())
        if (equalIgnoringCase(method->specification(), name))
            return method.get();
    return nullptr;
}

void freeEncryptorRegistry()
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // Runs the Registry destructor under the lock. A later lookup would build a new registry with
    // new objects.
    g_registry.reset();
}

// With no vector passed, decrypt takes the first 16 bytes as the vector. A stored value of 48
// bytes is thus 16 of vector and 32 of cipher text, holding 16 to 31 bytes of password.
int decryptDatabasePassword(std::string_view encrypted, std::string_view key, std::string& result)
{
    result.clear();
    const Encryptor* method = findEncryptor(DEFAULT_ENCRYPTION_METHOD);
    // Happens when the registry came up without this method, for example because the default
    // provider did not load.
    if (method == nullptr)
        return ERR_ENCRYPTION_FAILED;
    return method->decrypt(encrypted, key, std::nullopt, result);
}

int readListenerKey(const std::string& folder, std::string& key)
{
    std::string error;
    // The folder and the file name are joined as they are, so the separator must already be in one
    // of them.
    if (readListenerKeyFile(folder + LISTENER_KEY_FILE, key, error))
        return 0;
    logMessage(2, "%s", error.c_str());
    return ERR_ENCRYPTION_FAILED;
}

int decryptListenerPassword(std::string& result)
{
    result.clear();
    std::string key;
    // Without a key there is nothing to decrypt with; result is already empty at this point, as on
    // any other failure.
    if (int e = readListenerKey(processPaths().exeDirectory, key))
        return e;
    // The outcome is kept in a variable so that the key is wiped before returning, whether or not
    // decryption succeeded.
    const int e = decryptDatabasePassword(listenerDatabasePassword(), key, result);
    OPENSSL_cleanse(key.data(), key.size());
    return e;
}

} // namespace zq
