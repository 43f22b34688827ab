// Named methods of symmetric encryption and message digests: one object per
// method, carrying out one operation at a time through OpenSSL's EVP layer.
//
// Byte layout of a cipher's output:
//
//   +--------------------------+-------------------------------+
//   | vector (vectorBytes)     | cipher text (padded in ECB    |
//   | only when none was given |  and CBC to whole blocks)     |
//   +--------------------------+-------------------------------+
//
// A digest's output is the raw digest, nothing else.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zq {

// Longest key a method may declare, in bits; the key buffer has this many bytes.
constexpr int MAX_SSL_KEYLENGTH = 256;
// Longest initialisation vector, in bytes.
constexpr int MAX_VECTOR_BYTES = 32;

// A cipher's specification text: "%s:%i:%s:%i" of cipher name, key bits,
// mode and vector bits ("AES:256:CBC:128").
std::string cipherSpecification(std::string_view cipherName, int keyBits, std::string_view mode, int vectorBytes);

enum class EncryptorKind : int { CIPHER = 1, DIGEST = 2 };

class Encryptor {
public:
    Encryptor(std::string specification, EncryptorKind kind);
    virtual ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Whether the method works in that direction (digests only encrypt).
    virtual bool allowsOperation(bool decrypt) const = 0;
    // Both return 0 with result holding the output, or ERR_ENCRYPTION_FAILED
    // with result empty. The inputs are never changed; the key is copied into
    // a buffer that is wiped before the call returns.
    virtual int encrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                        std::string& result) const = 0;
    virtual int decrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                        std::string& result) const = 0;

    // The name under which the method is found ("AES:256:CBC:128", "SHA-1").
    const std::string& specification() const { return m_specification; }
    EncryptorKind kind() const { return m_kind; }

private:
    std::string m_specification;
    EncryptorKind m_kind;
};

// A cipher in one key length and mode.
class EncryptorData final : public Encryptor {
public:
    // cipher: a fetched OpenSSL cipher whose reference this object takes over.
    EncryptorData(std::string cipherName, int keyBits, std::string mode, int vectorBytes, EVP_CIPHER* cipher);
    ~EncryptorData() override;

    bool allowsOperation(bool decrypt) const override;
    // Without a vector a random one is drawn and put in front of the output;
    // a given vector is zero-padded or cut to the vector length.
    int encrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                std::string& result) const override;
    // Without a vector the first vector-length bytes of data are the vector.
    int decrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                std::string& result) const override;

    const std::string& cipherName() const { return m_cipherName; }
    int keyBits() const { return m_keyBits; }
    const std::string& mode() const { return m_mode; }
    int vectorBytes() const { return m_vectorBytes; }

private:
    int run(bool encrypting, std::string_view input, std::string_view key, const unsigned char* vector,
            std::string& result) const;

    std::string m_cipherName;
    int m_keyBits;
    std::string m_mode;
    int m_vectorBytes;
    EVP_CIPHER* m_cipher;
};

// A message digest; its specification text is the digest's name.
class HashData final : public Encryptor {
public:
    // digest: a fetched OpenSSL digest whose reference this object takes over.
    HashData(std::string name, EVP_MD* digest);
    ~HashData() override;

    bool allowsOperation(bool decrypt) const override;
    // The raw digest of data; key and vector are ignored.
    int encrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                std::string& result) const override;
    // A digest cannot be undone: empties result and returns 0 (callers ask
    // allowsOperation first and never get here).
    int decrypt(std::string_view data, std::string_view key, std::optional<std::string_view> vector,
                std::string& result) const override;

private:
    EVP_MD* m_digest;
};

} // namespace zq
