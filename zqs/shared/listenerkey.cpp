/*
 * Reads the installation's key from its file and uses it to encrypt and decrypt login passwords.
 * readListenerKeyFile turns the hexadecimal text into raw key bytes; encryptLoginPassword and
 * decryptLoginPassword take those bytes and share runCipher, which works in either direction. The
 * random vector travels in front of the cipher text, so decryption needs just the message and the
 * key. Results go out through string parameters that are cleared first, so a failure leaves them
 * empty.
 */
#include "zqs/shared/listenerkey.h"

#include "zqs/shared/hexdigits.h"
#include "zqs/platform/securerandom.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs the whole of in through AES-256-CBC in one direction; false on any
// failure (out is then cleared).
bool runCipher(bool encrypt, std::string_view in, std::string_view key, const unsigned char* vector,
               std::string& out)
{
    out.clear();
    if (key.size() != LISTENER_KEY_LENGTH)
        return false;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), vector, encrypt ? 1 : 0) != 1)
        return false;
    // The update step can write up to one block more than its input and the final step one more
    // block of 16, so 32 spare bytes cover both.
    std::string buffer(in.size() + 32, '\0');
    int first = 0, last = 0;
    unsigned char* at = reinterpret_cast<unsigned char*>(buffer.data());
    const bool ok = EVP_CipherUpdate(ctx.get(), at, &first, reinterpret_cast<const unsigned char*>(in.data()),
                                     int(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx.get(), at + first, &last) == 1;
    if (ok)
        out.assign(buffer.data(), std::size_t(first + last));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return ok;
}

} // namespace

std::string listenerKeyFileIn(const std::string& folder)
{
    if (folder.empty())
        return LISTENER_KEY_FILE;
    return folder.back() == '/' ? folder + LISTENER_KEY_FILE : folder + "/" + LISTENER_KEY_FILE;
}

bool readListenerKeyFile(const std::string& path, std::string& key, std::string& error)
{
    key.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "The listener key file " + path + " cannot be opened.";
        return false;
    }
    struct stat st {};
    char text[2 * LISTENER_KEY_LENGTH + 3] = {};
    ssize_t got = -1;
    // The checks look at the open descriptor, not at the path, so they describe the very file that
    // is read. The mask 077 refuses a permission bit for group or others: 0600 passes, 0640 does
    // not.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0)
        got = ::read(fd, text, sizeof text - 1);
    else
        error = "The listener key file " + path + " must be a regular file that only its owner can read.";
    ::close(fd);
    if (got < 0)
        return false;
    std::size_t n = std::size_t(got);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        --n;
    std::string bytes;
    // A text that is not exactly 64 characters once its line ends are cut skips the loop, and a
    // bad digit leaves it early; either way bytes stays short and the length test below refuses
    // it. The pair 1f gives 1 * 16 + 15 = 31.
    for (std::size_t i = 0; n == 2 * LISTENER_KEY_LENGTH && i < n; i += 2) {
        const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        bytes.push_back(char(hi * 16 + lo));
    }
    OPENSSL_cleanse(text, sizeof text);
    if (bytes.size() != LISTENER_KEY_LENGTH) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        error = "The listener key file " + path + " does not hold 64 hexadecimal digits.";
        return false;
    }
    key = std::move(bytes);
    return true;
}

bool encryptLoginPassword(std::string_view password, std::string_view key, std::string& out)
{
    out.clear();
    unsigned char vector[PASSWORD_VECTOR_LENGTH];
    std::string cipher;
    if (!platform::fillSecureRandom(vector, sizeof vector) || !runCipher(true, password, key, vector, cipher))
        return false;
    out.assign(reinterpret_cast<const char*>(vector), sizeof vector);
    out += cipher;
    return true;
}

bool decryptLoginPassword(std::string_view encrypted, std::string_view key, std::string& out)
{
    out.clear();
    // Padding adds at least one byte, so even an empty password fills a block and 16 + 16 = 32
    // bytes is the least. The most is 16 + (99 / 16 + 1) * 16 = 128.
    if (encrypted.size() < PASSWORD_VECTOR_LENGTH + 16 || encrypted.size() > MAX_ENCRYPTED_PASSWORD ||
        encrypted.size() % 16 != 0)
        return false;
    const auto* vector = reinterpret_cast<const unsigned char*>(encrypted.data());
    return runCipher(false, encrypted.substr(PASSWORD_VECTOR_LENGTH), key, vector, out);
}

} // namespace zq
