/*
 * Reads settings and password entries from text files and decodes two login messages from raw
 * bytes. Each configuration line goes straight into the caller's ListenerConfig, and the first bad
 * line ends the reading. Hashing writes the algorithm, iteration count, salt and hash into one
 * string, and checking takes count and salt back from that string to repeat the derivation. The
 * password file is opened anew for each lookup, so no entries are held between calls. The message
 * parsers test the length before they touch a byte, then check the decoded text.
 */
#include "listenerconfig.h"

#include "zqs/shared/hexdigits.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zqlistener {
namespace {

// Used for new hashes and for unknown users. Stored entries carry their own count, so a change
// here leaves them usable.
constexpr int PBKDF2_ITERATIONS = 100000;
constexpr int SALT_BYTES = 16;
constexpr int HASH_BYTES = 32;

// "\r" is among the stripped characters, so a file with CRLF line ends reads the same as one with
// LF.
std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string toHex(const unsigned char* p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Needs an even number of digits, high one first: "4f" gives 4 * 16 + 15 = 79. After a bad digit
// out holds the bytes decoded so far, so callers must drop it on false.
bool fromHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = zq::hexDigitValue(hex[i]), low = zq::hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
    }
    return true;
}

// Empty parts between separators are kept but a trailing one is not: "a::b" gives three parts,
// "a:" one, and an empty string none.
std::vector<std::string> split(const std::string& s, char by)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

// out must have room for HASH_BYTES. Salt and password go in with their lengths, so zero bytes
// inside them count.
bool derive(const std::string& password, const std::string& salt, int iterations, unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                             int(salt.size()), iterations, EVP_sha256(), HASH_BYTES, out) == 1;
}

} // namespace

// Settings read before a bad line stay in config when this returns false. A key given twice keeps
// its last value, and keys match in either case.
bool readListenerConfig(const std::string& path, ListenerConfig& config, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' divides the line, so a value may itself contain '='.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = path + " line " + std::to_string(number) + ": no '='";
            return false;
        }
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // toupper is undefined for negative values, which a char above 127 can be; hence the cast.
        for (char& c : key)
            c = char(std::toupper((unsigned char)c));
        if (key == "PORT") {
            config.port = std::atoi(value.c_str());
            if (config.port <= 0 || config.port > 65535) {
                error = path + " line " + std::to_string(number) + ": bad port";
                return false;
            }
        } else if (key == "LOCAL") {
            config.localOnly = value == "1";
        } else if (key == "SERVER") {
            config.server = value;
        } else if (key == "CERT") {
            config.certFile = value;
        } else if (key == "KEY") {
            config.keyFile = value;
        } else if (key == "PASSWORD_FILE") {
            config.passwordFile = value;
        } else if (key == "PAM_SERVICE") {
            config.pamService = value;
        } else if (key == "LOG") {
            config.logFile = value;
        } else if (key == "PASSWORD_KEY") {
            config.passwordKeyFile = value;
        } else if (key == "SESSION_IDS") {
            config.sessionIds = value == "1";
        } else if (key == "LOGIN_TITLE") {
            config.loginTitle = value;
        } else if (key == "LOGIN_MESSAGE") {
            config.loginMessage = value;
        } else if (key == "FIRST_FRAME_SECONDS" || key == "HANDSHAKE_SECONDS" || key == "ANSWER_SECONDS") {
            const int n = std::atoi(value.c_str());
            // atoi stops at the first non-digit, so "10s" would pass as 10 without the search for
            // other characters. An empty value becomes 0 and fails the lower bound.
            if (n < 1 || n > 3600 || value.find_first_not_of("0123456789") != std::string::npos) {
                error = path + " line " + std::to_string(number) + ": " + key + " takes 1 to 3600 seconds";
                return false;
            }
            (key == "HANDSHAKE_SECONDS" ? config.handshakeSeconds
             : key == "ANSWER_SECONDS"  ? config.answerSeconds
                                        : config.firstFrameSeconds) = n;
        } else if (key == "FAILURE_RECORDS") {
            const long n = std::atol(value.c_str());
            if (n < 1 || n > 1000000 || value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos) {
                error = path + " line " + std::to_string(number) + ": FAILURE_RECORDS takes 1 to 1000000 records";
                return false;
            }
            config.failureRecords = int(n);
        } else if (key == "HANDSHAKES") {
            const long n = std::atol(value.c_str());
            if (n < MIN_HANDSHAKES || n > MAX_HANDSHAKES || value.size() > 5 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                error = path + " line " + std::to_string(number) + ": HANDSHAKES takes " +
                        std::to_string(MIN_HANDSHAKES) + " to " + std::to_string(MAX_HANDSHAKES) + " connections";
                return false;
            }
            config.handshakes = int(n);
        } else if (key == "LABEL") {
            std::size_t c1 = value.find(':');
            if (c1 == std::string::npos || c1 == 0) {
                error = path + " line " + std::to_string(number) + ": LABEL=name:directory[:arguments]";
                return false;
            }
            // For "demo:/srv/app:-a b" c1 is 4 and c2 is 13, so the directory is the 8 characters
            // from 5 and the arguments are "-a" and "b". Later colons belong to the arguments, and
            // repeated blanks add no empty ones.
            std::size_t c2 = value.find(':', c1 + 1);
            LabelEntry entry;
            entry.directory = value.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            if (c2 != std::string::npos)
                for (const std::string& a : split(value.substr(c2 + 1), ' '))
                    if (!a.empty())
                        entry.arguments.push_back(a);
            config.labels[value.substr(0, c1)] = entry;
        } else {
            error = path + " line " + std::to_string(number) + ": unknown key " + key;
            return false;
        }
    }
    return true;
}

// Returns an empty string when random bytes or the derivation fail, so callers must test for that
// before storing the result.
std::string hashPassword(const std::string& password)
{
    unsigned char salt[SALT_BYTES];
    unsigned char hash[HASH_BYTES];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return "";
    std::string s(reinterpret_cast<char*>(salt), sizeof salt);
    if (!derive(password, s, PBKDF2_ITERATIONS, hash))
        return "";
    return "pbkdf2-sha256:" + std::to_string(PBKDF2_ITERATIONS) + ":" + toHex(salt, sizeof salt) + ":" +
           toHex(hash, sizeof hash);
}

namespace {

// The defaults have the sizes the derivation and comparison expect, so checkPassword can run both
// even when no entry was found.
struct PasswordEntry {
    int iterations = PBKDF2_ITERATIONS;
    std::string salt = std::string(SALT_BYTES, '\0');
    std::string hash = std::string(HASH_BYTES, '\0');
};

// user's well-formed line of the password file; false when there is none.
bool findEntry(const std::string& passwordFile, const std::string& user, PasswordEntry& entry)
{
    std::ifstream in(passwordFile);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split(trim(line), ':');
        if (f.size() != 5 || f[0] != user || f[1] != "pbkdf2-sha256")
            continue;
        int n = std::atoi(f[2].c_str());
        std::string s, h;
        // The comparison reads HASH_BYTES from the stored hash, so any other length must be
        // refused here. A malformed line is skipped and the search goes on, so a later good line
        // for the same user still counts. Decoding into locals leaves entry untouched until a line
        // passes.
        if (n < 1000 || n > 10000000 || !fromHex(f[3], s) || !fromHex(f[4], h) || h.size() != HASH_BYTES)
            continue;
        entry.iterations = n;
        entry.salt = s;
        entry.hash = h;
        return true;
    }
    return false;
}

} // namespace

bool checkPassword(const std::string& passwordFile, const std::string& user, const std::string& password)
{
    PasswordEntry entry;
    // The result is kept rather than acted on at once: an unknown user still goes through a
    // derivation with the default 100000 iterations, and known decides only at the end.
    const bool known = findEntry(passwordFile, user, entry);
    unsigned char got[HASH_BYTES];
    bool derived = derive(password, entry.salt, entry.iterations, got);
    bool same = CRYPTO_memcmp(got, entry.hash.data(), HASH_BYTES) == 0;
    // A plain memset of a buffer about to go out of scope may be optimized away; this call is not.
    OPENSSL_cleanse(got, sizeof got);
    return known && derived && same;
}

bool hasPasswordEntry(const std::string& passwordFile, const std::string& user)
{
    PasswordEntry entry;
    return findEntry(passwordFile, user, entry);
}

namespace {
// The field ends at its first zero byte, or takes all n bytes when there is none.
std::string fieldText(const unsigned char* p, std::size_t n)
{
    std::size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}
} // namespace

bool parseInitMessage(const unsigned char* payload, std::size_t length, InitMessage& out)
{
    // 4 bytes of version and 16 of session id come before the label. A length of exactly 20 passes
    // here but fails at the end, where an empty label is refused.
    if (length < 20 || length > 20 + MAX_LABEL_LENGTH)
        return false;
    // High byte first: 0, 0, 1, 2 gives 258. The casts keep the shift by 24 out of signed
    // arithmetic.
    out.version = int((std::uint32_t(payload[0]) << 24) | (std::uint32_t(payload[1]) << 16) |
                      (std::uint32_t(payload[2]) << 8) | payload[3]);
    out.sessionId.assign(reinterpret_cast<const char*>(payload + 4), 16);
    out.label.assign(reinterpret_cast<const char*>(payload + 20), length - 20);
    // Through the unsigned cast, bytes above 127 pass and only control characters are refused.
    for (char c : out.label)
        if (static_cast<unsigned char>(c) < 32)
            return false;
    return !out.label.empty();
}

// Overwrites the characters before the string member releases its memory. This also covers a parse
// that returned false after filling in the password.
PlainCredentials::~PlainCredentials()
{
    OPENSSL_cleanse(password.data(), password.size());
}

bool parsePlainAnswer(const unsigned char* payload, std::size_t length, PlainCredentials& out)
{
    // Exactly 201 bytes: the flag at 0, the user from 1, the password from 101. The flag must be 0
    // or 1.
    if (length != 1 + 2 * CREDENTIAL_FIELD || payload[0] > 1)
        return false;
    out.confirmed = payload[0] == 1;
    out.user = fieldText(payload + 1, CREDENTIAL_FIELD);
    out.password = fieldText(payload + 1 + CREDENTIAL_FIELD, CREDENTIAL_FIELD);
    // A colon separates the fields of the password file, so a name containing one could not match
    // a line there. The password is not restricted this way.
    for (char c : out.user)
        if (static_cast<unsigned char>(c) < 32 || c == ':')
            return false;
    return true;
}

} // namespace zqlistener
