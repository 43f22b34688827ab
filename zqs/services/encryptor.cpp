/*
 * Encrypts and decrypts strings with one OpenSSL cipher, or digests them, behind a common
 * interface. Both cipher directions first settle the vector (given, drawn at random, or taken from
 * the front of the data) and then call run, which pads the key, feeds the input in pieces and
 * appends the output to what result already holds. Contexts and key buffers are local to a call,
 * so the objects keep no state between calls. Failures go through failed, which leaves result
 * empty.
 */
#include "zqs/services/encryptor.h"

#include "zqs/platform/securerandom.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zq {
namespace {

// Lets a unique_ptr own the context, so that the early returns on failure release it too.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// EVP takes lengths as int: larger inputs go through in pieces of this size.
constexpr std::size_t EVP_CHUNK = 1u << 30;

// A buffer that forgets its contents when it goes out of scope.
template <std::size_t N>
struct WipedBuffer {
    std::array<unsigned char, N> bytes{};
    // OPENSSL_cleanse is used because a plain memset of a dying buffer may be optimised away.
    ~WipedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Copies at most limit bytes of text into a zero-filled buffer.
template <std::size_t N>
void fillPadded(WipedBuffer<N>& buffer, std::string_view text, std::size_t limit)
{
    // The bound N keeps the copy inside the buffer whatever limit says. A 5-byte key for a 256-bit
    // cipher has limit 32: 5 bytes are copied and the other 27 key bytes stay zero.
    std::size_t n = std::min({text.size(), limit, N});
    std::copy_n(reinterpret_cast<const unsigned char*>(text.data()), n, buffer.bytes.begin());
}

int failed(std::string& result)
{
    // Emptying OpenSSL's error queue as well keeps this failure from being reported by a later,
    // unrelated OpenSSL call on the same thread.
    result.clear();
    ERR_clear_error();
    return ERR_ENCRYPTION_FAILED;
}

} // namespace

std::string cipherSpecification(std::string_view cipherName, int keyBits, std::string_view mode, int vectorBytes)
{
    std::string text(cipherName);
    text += ':';
    text += std::to_string(keyBits);
    text += ':';
    text += mode;
    text += ':';
    // The vector length is given in bytes but named in bits: 16 becomes 128, and a method without
    // a vector ends in ":0".
    text += std::to_string(vectorBytes * 8);
    return text;
}

Encryptor::Encryptor(std::string specification, EncryptorKind kind)
    : m_specification(std::move(specification)), m_kind(kind)
{
}

Encryptor::~Encryptor() = default;

// The base class is initialised before the members, so the specification is built from cipherName
// and mode before they are moved from.
EncryptorData::EncryptorData(std::string cipherName, int keyBits, std::string mode, int vectorBytes,
                             EVP_CIPHER* cipher)
    : Encryptor(cipherSpecification(cipherName, keyBits, mode, vectorBytes), EncryptorKind::CIPHER),
      m_cipherName(std::move(cipherName)),
      m_keyBits(keyBits),
      m_mode(std::move(mode)),
      m_vectorBytes(vectorBytes),
      m_cipher(cipher)
{
}

EncryptorData::~EncryptorData()
{
    EVP_CIPHER_free(m_cipher);
}

bool EncryptorData::allowsOperation(bool) const
{
    return true;
}

int EncryptorData::encrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                           std::string& result) const
{
    // The inputs must not be views into result, which is emptied here before they are read.
    result.clear();
    WipedBuffer<MAX_VECTOR_BYTES> vectorBuffer;
    const auto vectorLength = static_cast<std::size_t>(m_vectorBytes);
    if (vector) {
        fillPadded(vectorBuffer, *vector, vectorLength);
    } else if (vectorLength > 0) {
        if (!platform::fillSecureRandom(vectorBuffer.bytes.data(), vectorLength)) {
            logMessage(2, "The system's random source failed; no initialisation vector for %s.",
                       specification().c_str());
            return failed(result);
        }
        // The drawn vector becomes the start of the output, and run appends the cipher text behind
        // it. A given vector is not stored, so the caller must supply it again to decrypt.
        result.assign(reinterpret_cast<const char*>(vectorBuffer.bytes.data()), vectorLength);
    }
    return run(true, data, key, vectorBuffer.bytes.data(), result);
}

int EncryptorData::decrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                           std::string& result) const
{
    result.clear();
    WipedBuffer<MAX_VECTOR_BYTES> vectorBuffer;
    const auto vectorLength = static_cast<std::size_t>(m_vectorBytes);
    if (vector) {
        fillPadded(vectorBuffer, *vector, vectorLength);
    } else {
        // Data shorter than the vector is refused, since remove_prefix beyond the end is
        // undefined. For methods without a vector the length is 0 and the data stays whole.
        if (data.size() < vectorLength)
            return failed(result);
        fillPadded(vectorBuffer, data.substr(0, vectorLength), vectorLength);
        data.remove_prefix(vectorLength);
    }
    return run(false, data, key, vectorBuffer.bytes.data(), result);
}

// Runs the cipher over input and appends its output to result. The key is
// cut or zero-padded to the key length; the vector buffer holds at least the
// cipher's vector length.
int EncryptorData::run(bool encrypting, std::string_view input, std::string_view key, const unsigned char* vector,
                       std::string& result) const
{
    WipedBuffer<MAX_SSL_KEYLENGTH> keyBuffer;
    fillPadded(keyBuffer, key, static_cast<std::size_t>(m_keyBits / 8));

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex2(context.get(), m_cipher, keyBuffer.bytes.data(), m_vectorBytes > 0 ? vector : nullptr,
                              encrypting ? 1 : 0, nullptr)
               != 1)
        return failed(result);

    // The block size is 1 for stream-like modes. With AES in CBC, a drawn vector and 20 input
    // bytes, the room is 16 + 20 + 16 = 52, of which 48 end up used.
    const std::size_t blockSize = static_cast<std::size_t>(std::max(EVP_CIPHER_CTX_get_block_size(context.get()), 1));
    std::size_t used = result.size();
    // Room for all the output: block modes add at most one block over the input.
    result.resize(used + input.size() + blockSize);
    // Empty input skips the loop, but the final call below still writes one whole padding block in
    // ECB and CBC.
    for (std::size_t offset = 0; offset < input.size(); offset += EVP_CHUNK) {
        int piece = static_cast<int>(std::min(EVP_CHUNK, input.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(result.data() + used), &written,
                             reinterpret_cast<const unsigned char*>(input.data() + offset), piece)
            != 1)
            return failed(result);
        used += static_cast<std::size_t>(written);
    }
    int written = 0;
    // In ECB and CBC decryption this checks the padding, so a wrong key usually fails here. The
    // other modes have no such check and return 0 with meaningless bytes.
    if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(result.data() + used), &written) != 1) {
        // A failed decryption may have left plain text of earlier blocks.
        OPENSSL_cleanse(result.data(), result.size());
        return failed(result);
    }
    used += static_cast<std::size_t>(written);
    // Cuts off the spare room, leaving any vector prefix plus the bytes actually written.
    result.resize(used);
    return ERR_NONE;
}

HashData::HashData(std::string name, EVP_MD* digest)
    : Encryptor(std::move(name), EncryptorKind::DIGEST), m_digest(digest)
{
}

HashData::~HashData()
{
    EVP_MD_free(m_digest);
}

bool HashData::allowsOperation(bool decrypt) const
{
    return !decrypt;
}

int HashData::encrypt(std::string_view data, std::string_view, std::optional<std::string_view>,
                      std::string& result) const
{
    result.clear();
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex2(context.get(), m_digest, nullptr) != 1)
        return failed(result);
    // Empty data skips the loop and still yields a full-length digest.
    for (std::size_t offset = 0; offset < data.size(); offset += EVP_CHUNK) {
        std::size_t piece = std::min(EVP_CHUNK, data.size() - offset);
        if (EVP_DigestUpdate(context.get(), data.data() + offset, piece) != 1)
            return failed(result);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return failed(result);
    result.assign(reinterpret_cast<const char*>(digest), length);
    return ERR_NONE;
}

int HashData::decrypt(std::string_view, std::string_view, std::optional<std::string_view>, std::string& result) const
{
    result.clear();
    return ERR_NONE;
}

} // namespace zq
