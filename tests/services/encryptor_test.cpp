/*
 * Checks the encryption methods handed out by the registry: which names exist and in what order,
 * what each method computes, and how calls treat keys, vectors and bad input. Expected values come
 * from two directions. Tables of known answers pin down each cipher family and digest, and
 * ModeReference then rebuilds the chaining modes on top of the ECB methods, so the ECB rows must
 * hold before a mode comparison means anything. Methods the local OpenSSL may lack are tolerated
 * when absent but checked in full when present. The later tests look methods up by name through
 * the method() helper and use short literal inputs.
 */
#include "zqs/services/encryptor.h"
#include "zqs/services/encryptorregistry.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zq {
namespace {

// Turns each pair of hex digits into one byte, so "6b" gives 6 << 4 | 11 = 0x6b. Input is not
// validated: characters that are not hex digits yield meaningless bytes, so table entries must be
// typed with care.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    // Digits sort below letters in ASCII, so one comparison tells them apart. OR with 0x20 folds
    // upper case to lower: 'B' (0x42) becomes 'b' (0x62), and 'b' - 'a' + 10 = 11.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Testing i + 1 rather than subtracting from size() keeps an empty string from wrapping round,
    // and drops a lone last digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return bytes;
}

// Tests compare through this so that a failed expectation prints readable hex instead of raw
// bytes.
std::string toHex(std::string_view bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    // The loop variable must be unsigned: a byte such as 0xff held in a signed char would shift to
    // a negative index into DIGITS.
    for (unsigned char c : bytes) {
        hex.push_back(DIGITS[c >> 4]);
        hex.push_back(DIGITS[c & 15]);
    }
    return hex;
}

// Methods this machine's OpenSSL may lack: IDEA and MDC-2 are often built
// out of the legacy provider. "SHA" (the withdrawn SHA-0) is never offered.
bool mayBeMissing(std::string_view specification)
{
    // The prefix covers all the IDEA modes at once. A name listed here is allowed to be absent,
    // not required to be, so the tests still check it when it is registered.
    return specification.starts_with("IDEA:") || specification == "MDC-2" || specification == "SHA";
}

// Every method in registration order, as the registry's contract lists them.
std::vector<std::string> expectedSpecifications()
{
    // The order of the add calls matters, because the result is compared with the registry element
    // by element.
    std::vector<std::string> names;
    // Appends cipher:keyBits:mode:vectorBits for each combination, with keys in the outer loop, so
    // all six modes of AES:128 come before the first of AES:192. ECB and STREAM take no vector and
    // end in 0 whatever blockBits says; AES with key 256 and CBC gives "AES:256:CBC:128".
    auto add = [&](const char* cipher, std::initializer_list<int> keys, std::initializer_list<const char*> modes,
                   int blockBits) {
        for (int key : keys)
            for (std::string_view mode : modes)
                names.push_back(std::string(cipher) + ":" + std::to_string(key) + ":" + std::string(mode) + ":"
                                + (mode == "ECB" || mode == "STREAM" ? "0" : std::to_string(blockBits)));
    };
    add("DES", {64}, {"ECB", "CFB64", "CFB1", "CFB8", "OFB", "CBC"}, 64);
    add("DES-EDE", {128}, {"ECB", "CFB64", "OFB", "CBC"}, 64);
    add("DES-EDE3", {192}, {"ECB", "CFB64", "CFB1", "CFB8", "OFB", "CBC"}, 64);
    add("RC4", {128, 40}, {"STREAM"}, 0);
    // RC2 takes three calls because its 40 and 64 bit CBC entries stand between the 128 bit CBC
    // and CFB64 entries; merging them would change the order.
    add("RC2", {128}, {"ECB", "CBC"}, 64);
    add("RC2", {40, 64}, {"CBC"}, 64);
    add("RC2", {128}, {"CFB64", "OFB"}, 64);
    add("BF", {128}, {"ECB", "CBC", "CFB64", "OFB"}, 64);
    add("CAST5", {128}, {"ECB", "CBC", "CFB64", "OFB"}, 64);
    add("AES", {128, 192, 256}, {"ECB", "CBC", "CFB1", "CFB8", "CFB128", "OFB"}, 128);
    add("IDEA", {128}, {"ECB", "CFB64", "OFB", "CBC"}, 64);
    add("CAMELLIA", {128, 192, 256}, {"ECB", "CBC", "CFB1", "CFB8", "CFB128", "OFB"}, 128);
    add("SEED", {128}, {"ECB", "CBC", "CFB128", "OFB"}, 128);
    for (const char* digest : {"MD5", "SHA", "SHA-1", "DSS", "DSS-1", "MDC-2", "RIPEMD-160"})
        names.push_back(digest);
    return names;
}

TEST(EncryptorRegistry, HoldsEveryMethodInOrderLeavingOutOnlyWhatOpenSslLacks)
{
    std::vector<std::string> registered;
    for (const auto& method : buildEncryptorRegistry())
        registered.push_back(method->specification());

    // A name that may be missing is still expected when the registry has it, so its position is
    // checked too. Any other absent name stays in the list and makes the comparison fail.
    std::vector<std::string> expected;
    for (const auto& name : expectedSpecifications())
        if (!mayBeMissing(name) || std::find(registered.begin(), registered.end(), name) != registered.end())
            expected.push_back(name);
    EXPECT_EQ(registered, expected);
    // Needs its own check: the filter above would accept "SHA" if it were registered.
    EXPECT_EQ(findEncryptor("SHA"), nullptr);
}

TEST(EncryptorRegistry, FindsByWholeNameIgnoringCase)
{
    const Encryptor* method = findEncryptor("aes:256:cbc:128");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->specification(), "AES:256:CBC:128");
    EXPECT_EQ(method->kind(), EncryptorKind::CIPHER);
    EXPECT_EQ(findEncryptor("sha-1")->kind(), EncryptorKind::DIGEST);
    // Near misses of a real name: a prefix of it, a longer string that starts with it, a key size
    // that is not offered, nothing at all, and a trailing space. A lookup that compared only part
    // of the name or trimmed it would find something here.
    for (const char* missing : {"AES:256:CBC", "AES:256:CBC:1280", "AES:512:CBC:128", "", "AES:256:CBC:128 "})
        EXPECT_EQ(findEncryptor(missing), nullptr) << missing;
}

// Published known answers. For ECB and CBC the output carries one more
// block of padding after the published cipher text.
struct KnownAnswer {
    const char* method;
    // Hex, like the vector. The rows give keys of exactly the method's length, for example 10
    // digits for RC4:40, so cutting and zero padding play no part in these answers.
    const char* key;
    const char* vector;  // nullptr: the mode has none
    const char* plain;   // hex
    const char* cipher;  // hex
};

// NIST SP 800-38A, appendix F.
constexpr char AES_KEY_128[] = "2b3f4c92420bce57e3989dce43c2c7c5";
constexpr char AES_KEY_192[] = "8efce3ba4155384898a7bdf66435bfbf5e4c0cdc298278fc";
constexpr char AES_KEY_256[] = "603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f";
constexpr char SP800_38A_VECTOR[] = "000102030405060708090a0b0c0d0e0f";
// Two blocks are needed to tell CFB128 from OFB. Both encrypt the vector to mask the first block,
// so for the 128 bit key both answers begin 3b3fd92e...e83cfb4a; they part at the second block,
// c8a64537 against 7789508d.
constexpr char SP800_38A_TWO_BLOCKS[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
constexpr char SP800_38A_ONE_BLOCK[] = "6bc1bee22e409f96e93d7e117393172a";
// Eighteen bytes, two more than a block, so by the end the feedback register holds cipher text
// alone and nothing of the vector.
constexpr char SP800_38A_CFB8_TEXT[] = "6bc1bee22e409f96e93d7e117393172aae2d";
// FIPS 81, appendix B: "Now is the time for all ".
constexpr char FIPS81_KEY[] = "0123456789abcdef";
constexpr char FIPS81_VECTOR[] = "1234567890abcdef";
constexpr char FIPS81_TEXT[] = "4e6f77206973207468652074696d6520666f7220616c6c20";
// NIST SP 800-67 and the NIST TDES mode examples: three distinct keys.
constexpr char TDES_KEY[] = "0123456789abcdef23456789abcdef01456789abcdef0123";
constexpr char TDES_VECTOR[] = "f69f2445df4f9b17";
constexpr char TDES_TEXT[] = "6bc1bee22e409f96e93d7e117393172a";
// Eric Young's Blowfish chaining vectors.
constexpr char BF_KEY[] = "0123456789abcdeff0e1d2c3b4a59687";
constexpr char BF_VECTOR[] = "fedcba9876543210";
// Twenty-nine bytes, three 8-byte blocks and five more, so the CFB64 and OFB rows also check a
// partial last block. The CBC row uses the same text filled with zeros to 32 bytes.
constexpr char BF_TEXT[] = "37363534333231204e6f77206973207468652074696d6520666f722000";

// A method may have several rows. To cover a newly registered cipher family at least one row must
// be added here, or the check at the end of CiphersGivePublishedAnswers fails.
const KnownAnswer KNOWN_ANSWERS[] = {
    {"AES:128:ECB:0", AES_KEY_128, nullptr, SP800_38A_ONE_BLOCK, "3aacfe979310d85510e0d59509aa53e9"},
    {"AES:192:ECB:0", AES_KEY_192, nullptr, SP800_38A_ONE_BLOCK, "bdfa072e03a7f49bf442d4f31f33cb13"},
    {"AES:256:ECB:0", AES_KEY_256, nullptr, SP800_38A_ONE_BLOCK, "f3aebfb953309cefe7e49d93d1aa9a68"},
    {"AES:128:CBC:128", AES_KEY_128, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"AES:192:CBC:128", AES_KEY_192, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
    {"AES:256:CBC:128", AES_KEY_256, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    {"AES:128:CFB1:128", AES_KEY_128, SP800_38A_VECTOR, "6bc1", "68b3"},
    {"AES:192:CFB1:128", AES_KEY_192, SP800_38A_VECTOR, "6bc1", "9359"},
    {"AES:256:CFB1:128", AES_KEY_256, SP800_38A_VECTOR, "6bc1", "9029"},
    {"AES:128:CFB8:128", AES_KEY_128, SP800_38A_VECTOR, SP800_38A_CFB8_TEXT, "3bba9b0595769241d05741a8147863684033"},
    {"AES:192:CFB8:128", AES_KEY_192, SP800_38A_VECTOR, SP800_38A_CFB8_TEXT, "cd780b90794eac8bd314f974585d6432a7aa"},
    {"AES:256:CFB8:128", AES_KEY_256, SP800_38A_VECTOR, SP800_38A_CFB8_TEXT, "dc836adfc7546ec458a3d499f58fb8d4764f"},
    {"AES:128:CFB128:128", AES_KEY_128, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"},
    {"AES:192:CFB128:128", AES_KEY_192, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"},
    {"AES:256:CFB128:128", AES_KEY_256, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"},
    {"AES:128:OFB:128", AES_KEY_128, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"},
    {"AES:192:OFB:128", AES_KEY_192, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"},
    {"AES:256:OFB:128", AES_KEY_256, SP800_38A_VECTOR, SP800_38A_TWO_BLOCKS,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"},

    {"DES:64:ECB:0", FIPS81_KEY, nullptr, FIPS81_TEXT, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"DES:64:CBC:64", FIPS81_KEY, FIPS81_VECTOR, FIPS81_TEXT, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"DES:64:CFB64:64", FIPS81_KEY, FIPS81_VECTOR, FIPS81_TEXT, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
    {"DES:64:OFB:64", FIPS81_KEY, FIPS81_VECTOR, FIPS81_TEXT, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
    {"DES:64:CFB8:64", FIPS81_KEY, FIPS81_VECTOR, "4e6f7720697320746865", "f31fda07011462ee187f"},
    // Two-key EDE with both halves equal is single DES (SP 800-67), so the
    // FIPS 81 answers hold for the doubled key.
    {"DES-EDE:128:ECB:0", "0123456789abcdef0123456789abcdef", nullptr, FIPS81_TEXT,
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"DES-EDE:128:CBC:64", "0123456789abcdef0123456789abcdef", FIPS81_VECTOR, FIPS81_TEXT,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"DES-EDE:128:CFB64:64", "0123456789abcdef0123456789abcdef", FIPS81_VECTOR, FIPS81_TEXT,
     "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
    {"DES-EDE:128:OFB:64", "0123456789abcdef0123456789abcdef", FIPS81_VECTOR, FIPS81_TEXT,
     "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
    {"DES-EDE3:192:ECB:0", TDES_KEY, nullptr, "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"DES-EDE3:192:CBC:64", TDES_KEY, TDES_VECTOR, TDES_TEXT, "2079c3d53aa763e193b79e2569ab5262"},
    {"DES-EDE3:192:CFB64:64", TDES_KEY, TDES_VECTOR, TDES_TEXT, "078bb74e59ce7ed67666de9cf95eaf3f"},

    // RFC 6229.
    {"RC4:128:STREAM:0", "0102030405060708090a0b0c0d0e0f10", nullptr, "00000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"RC4:40:STREAM:0", "0102030405", nullptr, "00000000000000000000000000000000",
     "b2396305f03dc027ccc3524a0a1118a8"},
    // RFC 2268, section 5; one CBC block under a zero vector is the ECB block.
    {"RC2:128:ECB:0", "88bca90e90875a7f0f79c384627bafb2", nullptr, "0000000000000000", "2269552ab0f85ca6"},
    {"RC2:64:CBC:64", "ffffffffffffffff", "0000000000000000", "ffffffffffffffff", "278b27e42e2f0d49"},
    {"RC2:64:CBC:64", "3000000000000000", "0000000000000000", "1000000000000001", "30649edf9be7d2c2"},
    // No vector for 40-bit RC2 was ever published; this is OpenSSL's own
    // regression answer for it.
    {"RC2:40:CBC:64", "0000000000", "0000000000000000", "0102030405060708", "61ae28bcf59d1f6f"},
    // Eric Young's vectors. Blowfish uses its key cyclically, so an 8-byte
    // key written twice is the same key.
    {"BF:128:ECB:0", "00000000000000000000000000000000", nullptr, "0000000000000000", "4ef997456198dd78"},
    {"BF:128:ECB:0", "ffffffffffffffffffffffffffffffff", nullptr, "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"BF:128:CBC:64", BF_KEY, BF_VECTOR, "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
    {"BF:128:CFB64:64", BF_KEY, BF_VECTOR, BF_TEXT, "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3"},
    {"BF:128:OFB:64", BF_KEY, BF_VECTOR, BF_TEXT, "e73214a2822139ca62b343cc5b65587310dd908d0c241b2263c2cf80da"},
    // RFC 2144, appendix B.1.
    {"CAST5:128:ECB:0", "0123456712345678234567893456789a", nullptr, "0123456789abcdef", "238b4fe5847e44b2"},
    // The designers' IDEA example.
    {"IDEA:128:ECB:0", "00010002000300040005000600070008", nullptr, "0000000100020003", "11fbed2b01986de5"},
    // RFC 3713, appendix A.
    {"CAMELLIA:128:ECB:0", "0123456789abcdeffedcba9876543210", nullptr, "0123456789abcdeffedcba9876543210",
     "67673138549669730857065648eabe43"},
    {"CAMELLIA:192:ECB:0", "0123456789abcdeffedcba98765432100011223344556677", nullptr,
     "0123456789abcdeffedcba9876543210", "b4993401b3e996f84ee5cee7d79b09b9"},
    {"CAMELLIA:256:ECB:0", "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", nullptr,
     "0123456789abcdeffedcba9876543210", "9acc237dff16d76c20ef7c919e3a7509"},
    // RFC 4269 (ECB) and RFC 4196 (CBC).
    {"SEED:128:ECB:0", "00000000000000000000000000000000", nullptr, "000102030405060708090a0b0c0d0e0f",
     "5ebac6e0054e166819aff1cc6d346cdb"},
    {"SEED:128:CBC:128", "ed2401ad22fa255991bafdb01fefd697", "93eb149f92c9905bae5cd34da06c3c8e",
     "b40d7003d9b6904b35622750c91a24575bb9a632364aa26e3ac0cf3a9c9d0dcb",
     "f072c5b1a0588c105af8301adcd91dd067f6822155304bf3aad75ceb44341c25"},
};

// Tells which modes fill the text to whole blocks and so give more output than input. The other
// modes return as many bytes as they were given, apart from a vector put in front.
bool isPadded(const EncryptorData& method)
{
    return method.mode() == "ECB" || method.mode() == "CBC";
}

TEST(EncryptorKnownAnswers, CiphersGivePublishedAnswers)
{
    // Collects family names such as "AES", not full specifications: one row is enough for a family
    // here, and EveryChainingModeMatchesItsDefinition looks after the separate modes.
    std::set<std::string> covered;
    for (const auto& row : KNOWN_ANSWERS) {
        SCOPED_TRACE(row.method);
        // The cast gives null both for a name that is not registered and for a method that is not
        // a cipher; either is a failure unless the name may be missing.
        const auto* method = dynamic_cast<const EncryptorData*>(findEncryptor(row.method));
        if (method == nullptr) {
            EXPECT_TRUE(mayBeMissing(row.method));
            continue;
        }
        covered.insert(method->cipherName());
        const std::string key = fromHex(row.key), plain = fromHex(row.plain), expected = fromHex(row.cipher);
        // Stays empty for rows without a vector, which is different from passing an empty string.
        std::optional<std::string> vector;
        if (row.vector)
            vector = fromHex(row.vector);

        std::string output;
        ASSERT_EQ(method->encrypt(plain, key, vector, output), ERR_NONE);
        if (isPadded(*method)) {
            // Whole blocks with the padding block after the published ones.
            EXPECT_EQ(toHex(output.substr(0, expected.size())), row.cipher);
            // The plain texts in the padded rows are whole blocks, so padding must add a further
            // block: one AES block gives 32 bytes, of which the first 16 are compared with the
            // table.
            EXPECT_GT(output.size(), expected.size());
        } else {
            EXPECT_EQ(toHex(output), row.cipher);
            std::string back;
            // Without padding the published cipher text can be decrypted as it stands. In ECB and
            // CBC it lacks the padding block, so those modes only decrypt their own output below.
            ASSERT_EQ(method->decrypt(expected, key, vector, back), ERR_NONE);
            EXPECT_EQ(back, plain);
        }
        std::string back;
        ASSERT_EQ(method->decrypt(output, key, vector, back), ERR_NONE);
        EXPECT_EQ(back, plain);
    }
    // Every cipher family that is registered has an answer above.
    for (const auto& method : buildEncryptorRegistry()) {
        // Runs over what is registered, not over the full list, so a build without IDEA passes
        // while a family nobody wrote a row for does not.
        if (const auto* cipher = dynamic_cast<const EncryptorData*>(method.get())) {
            EXPECT_TRUE(covered.count(cipher->cipherName())) << cipher->specification();
        }
    }
}

// Here the text is plain characters, unlike the hex plain text of KnownAnswer; only the digest is
// hex.
struct DigestAnswer {
    const char* method;
    const char* text;
    const char* digest;
};

const DigestAnswer DIGEST_ANSWERS[] = {
    // RFC 1321, appendix A.5.
    {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    // FIPS 180-2, appendix A; DSS and DSS-1 are SHA-1 under the signature names.
    {"SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"DSS", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"DSS-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    // The RIPEMD-160 designers' test values.
    {"RIPEMD-160", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"RIPEMD-160", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    // ISO/IEC 10118-2 (MDC-2 with DES).
    {"MDC-2", "", "52525252525252522525252525252525"},
    {"MDC-2", "The quick brown fox jumps over the lazy dog", "000ed54e093d61679aefbeae05bfe33a"},
};

TEST(EncryptorKnownAnswers, DigestsGivePublishedAnswersIgnoringKeyAndVector)
{
    std::set<std::string> covered;
    for (const auto& row : DIGEST_ANSWERS) {
        SCOPED_TRACE(std::string(row.method) + " of \"" + row.text + "\"");
        const Encryptor* method = findEncryptor(row.method);
        if (method == nullptr) {
            EXPECT_TRUE(mayBeMissing(row.method));
            continue;
        }
        covered.insert(row.method);
        std::string output;
        ASSERT_EQ(method->encrypt(row.text, "any key", std::nullopt, output), ERR_NONE);
        EXPECT_EQ(toHex(output), row.digest);
        // Both the key and the vector differ from the first call, yet the digest must not. Reusing
        // output also shows that a result replaces the earlier content instead of being appended
        // to it.
        ASSERT_EQ(method->encrypt(row.text, "", std::string_view("vector"), output), ERR_NONE);
        EXPECT_EQ(toHex(output), row.digest);
    }
    for (const auto& method : buildEncryptorRegistry()) {
        if (method->kind() == EncryptorKind::DIGEST) {
            // Digests are matched by full name, so DSS and DSS-1 need rows of their own although
            // they give the SHA-1 answer.
            EXPECT_TRUE(covered.count(method->specification())) << method->specification();
        }
    }
}

// Each chaining mode written out from its definition (NIST SP 800-38A) over
// the block function of the same cipher's ECB method, itself checked above.
// This catches a method wired to the wrong OpenSSL mode, for every cipher.
class ModeReference {
public:
    // Holds the ECB method by reference, so it must outlive this object. The block size has to be
    // that of the cipher behind it; the test passes the vector's length, which is one block for
    // each chaining mode.
    ModeReference(const Encryptor& ecb, std::string key, std::size_t blockBytes)
        : m_ecb(ecb), m_key(std::move(key)), m_block(blockBytes)
    {
    }

    // Computes the cipher text for one mode. feedback is a private copy that starts as the vector,
    // must be one block long, and carries the chain from step to step; what is fed back is what
    // separates the modes.
    std::string output(std::string_view mode, std::string feedback, const std::string& plain) const
    {
        std::string out;
        if (mode == "CBC") {
            std::string padded = plain;
            // Each padding byte holds the number of bytes added. For 41 bytes and a block of 16,
            // 41 % 16 = 9, so seven bytes of 0x07 bring it to 48. A text of whole blocks gets a
            // full block more, never none.
            padded.append(m_block - plain.size() % m_block, static_cast<char>(m_block - plain.size() % m_block));
            for (std::size_t i = 0; i < padded.size(); i += m_block) {
                // The previous cipher block is mixed in before encryption, and the result becomes
                // the feedback for the next block.
                feedback = encryptBlock(exclusiveOr(padded.substr(i, m_block), feedback));
                out += feedback;
            }
        } else if (mode == "OFB") {
            for (std::size_t i = 0; i < plain.size(); i += m_block) {
                // The encrypted register is fed back on its own, so the key stream does not depend
                // on the text. A short last piece uses just the front of it.
                feedback = encryptBlock(feedback);
                out += exclusiveOr(plain.substr(i, m_block), feedback);
            }
        } else if (mode == "CFB1") {
            for (unsigned char byte : plain) {
                unsigned char outByte = 0;
                // Bits are taken from the most significant down, and each one costs a whole block
                // encryption: 41 bytes take 328 of them.
                for (int bit = 7; bit >= 0; --bit) {
                    // Masks one text bit with the top bit of the encrypted register. The cast to
                    // unsigned makes the shift yield 0 or 1 even where char is signed.
                    int c = ((byte >> bit) & 1) ^ (static_cast<unsigned char>(encryptBlock(feedback)[0]) >> 7);
                    outByte |= static_cast<unsigned char>(c << bit);
                    // It is the cipher bit, not the text bit, that enters the register.
                    shiftInBit(feedback, c);
                }
                out.push_back(static_cast<char>(outByte));
            }
        } else {  // CFB8, CFB64, CFB128: segments of s bits
            // CFB64 and CFB128 both feed back a full block, 8 bytes for the former and 16 for the
            // latter, so m_block serves for both.
            std::size_t segment = mode == "CFB8" ? 1 : m_block;
            for (std::size_t i = 0; i < plain.size(); i += segment) {
                std::string c = exclusiveOr(plain.substr(i, segment), encryptBlock(feedback));
                // Drops as many bytes from the front as are added at the end, which keeps the
                // register one block long. In CFB8 it moves on by one byte; with a full segment it
                // becomes the cipher block itself.
                feedback = feedback.substr(c.size()) + c;
                out += c;
            }
        }
        return out;
    }

private:
    // The ECB method appends a padding block to a whole block, so 16 bytes come back as 32 and
    // only the first 16 are the bare block function.
    std::string encryptBlock(const std::string& block) const
    {
        std::string out;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(m_ecb.encrypt(block, m_key, std::nullopt, out), ERR_NONE);
        return out.substr(0, m_block);
    }

    // The result is as long as text, so pad may be longer but must not be shorter. The modes rely
    // on this for short last pieces.
    static std::string exclusiveOr(const std::string& text, const std::string& pad)
    {
        std::string out = text;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>(out[i] ^ pad[i]);
        return out;
    }

    // Shifts the whole string left by one bit, dropping the top bit and placing bit at the bottom:
    // bytes 81 40 with bit 1 become 02 81.
    static void shiftInBit(std::string& bytes, int bit)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Going from front to back, the next byte has not been shifted yet when its top bit is
            // read; the opposite order would carry the wrong bit.
            int carry = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) >> 7 : bit;
            bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) << 1 | carry);
        }
    }

    const Encryptor& m_ecb;
    std::string m_key;
    std::size_t m_block;
};

TEST(EncryptorModes, EveryChainingModeMatchesItsDefinition)
{
    // 41 is a multiple of neither 8 nor 16, so CBC has to pad and the full-segment modes end in a
    // piece of 1 or 9 bytes.
    const std::string plain = "Forty-one bytes of a record to encrypt.!!";
    int checked = 0;
    for (const auto& entry : buildEncryptorRegistry()) {
        const auto* method = dynamic_cast<const EncryptorData*>(entry.get());
        // Digests fail the cast, and ciphers without a vector have no chaining to check.
        if (method == nullptr || method->vectorBytes() == 0)
            continue;
        // Keeps the cipher and key size and swaps the mode: AES:256:CBC:128 is checked against
        // AES:256:ECB:0.
        std::string ecbName = method->cipherName() + ":" + std::to_string(method->keyBits()) + ":ECB:0";
        const Encryptor* ecb = findEncryptor(ecbName);
        if (ecb == nullptr)
            continue;  // RC2 in 40 and 64 bits comes in CBC only; its known answers cover it
        SCOPED_TRACE(method->specification());
        std::string key(static_cast<std::size_t>(method->keyBits() / 8), '\0');
        // Fills the full key length with differing bytes, 0x31, 0x38, 0x3f and so on, wrapping
        // past 0xff in long keys. The parts of a triple DES key therefore differ, which a repeated
        // byte would not give.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<char>(0x31 + 7 * i);
        std::string vector(static_cast<std::size_t>(method->vectorBytes()), '\0');
        for (std::size_t i = 0; i < vector.size(); ++i)
            vector[i] = static_cast<char>(0xA5 ^ (13 * i));

        ModeReference reference(*ecb, key, static_cast<std::size_t>(method->vectorBytes()));
        std::string output;
        ASSERT_EQ(method->encrypt(plain, key, vector, output), ERR_NONE);
        EXPECT_EQ(toHex(output), toHex(reference.output(method->mode(), vector, plain)));
        ++checked;
    }
    // Guards against the loop passing because it skipped everything. The expected list gives 55
    // comparisons without IDEA and 58 with it.
    EXPECT_GT(checked, 40);
}

const Encryptor& method(const char* name)
{
    const Encryptor* found = findEncryptor(name);
    EXPECT_NE(found, nullptr) << name;
    // Static, so the returned reference stays valid after the call.
    static const HashData none("none", nullptr);
    return found ? *found : none;
}

TEST(EncryptorData, WithoutVectorDrawsOnePutInFront)
{
    const Encryptor& aes = method("AES:256:CBC:128");
    // Exactly one AES block, so the padding has to add a whole block rather than fill up a part
    // one.
    const std::string sixteen = "0123456789abcdef";
    std::string first, second, back;
    ASSERT_EQ(aes.encrypt(sixteen, "secret", std::nullopt, first), ERR_NONE);
    ASSERT_EQ(aes.encrypt(sixteen, "secret", std::nullopt, second), ERR_NONE);
    EXPECT_EQ(first.size(), 48u);  // vector, the block, the padding block
    // Text and key are the same in both calls, so the difference can only come from the vector
    // drawn for each; the next line compares the two vectors directly.
    EXPECT_NE(first, second);
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
    // With no vector given, decrypt takes the first 16 bytes as the vector and the rest as cipher
    // text.
    ASSERT_EQ(aes.decrypt(first, "secret", std::nullopt, back), ERR_NONE);
    EXPECT_EQ(back, sixteen);
    // The vector in front is the one to give when decrypting the rest.
    ASSERT_EQ(aes.decrypt(first.substr(16), "secret", first.substr(0, 16), back), ERR_NONE);
    EXPECT_EQ(back, sixteen);
}

TEST(EncryptorData, GivenVectorRepeatsAndStaysOut)
{
    const Encryptor& aes = method("AES:256:CBC:128");
    std::string first, second, back;
    ASSERT_EQ(aes.encrypt("text", "secret", std::string_view("iv"), first), ERR_NONE);
    ASSERT_EQ(aes.encrypt("text", "secret", std::string_view("iv"), second), ERR_NONE);
    EXPECT_EQ(first, second);
    // Four bytes of text and twelve of padding make one block; a vector in front would have made
    // it 32.
    EXPECT_EQ(first.size(), 16u);
    ASSERT_EQ(aes.decrypt(first, "secret", std::string_view("iv"), back), ERR_NONE);
    EXPECT_EQ(back, "text");
    // Without it the one block is taken for the vector, leaving no cipher text.
    EXPECT_EQ(aes.decrypt(first, "secret", std::nullopt, back), ERR_ENCRYPTION_FAILED);
}

TEST(EncryptorData, KeysAndVectorsAreCutOrZeroPadded)
{
    const Encryptor& aes = method("AES:128:CBC:128");
    // Passes an explicit vector each time, so equal inputs give equal output and the comparisons
    // below depend on the key and vector alone.
    auto run = [&](std::string_view key, std::string_view vector) {
        std::string out;
        EXPECT_EQ(aes.encrypt("payload", key, vector, out), ERR_NONE);
        return out;
    };
    const std::string zeros(40, '\0');
    // One character and 15 zero bytes spell out the 16-byte key and vector that the short forms
    // must stand for.
    EXPECT_EQ(run("k", "v"), run(std::string("k") + zeros.substr(0, 15), std::string("v") + zeros.substr(0, 15)));
    EXPECT_EQ(run("0123456789abcdefEXTRA", "fedcba9876543210MORE"), run("0123456789abcdef", "fedcba9876543210"));
    // These two show that the key and the vector really affect the result; without them a method
    // ignoring both would pass the equalities above.
    EXPECT_NE(run("k", "v"), run("K", "v"));
    EXPECT_NE(run("k", "v"), run("k", "V"));
    // An empty key is a key of zero bytes.
    EXPECT_EQ(run("", "v"), run(zeros.substr(0, 16), "v"));
}

TEST(EncryptorData, ModesWithoutVectorPutNothingInFront)
{
    for (const char* name : {"AES:128:ECB:0", "RC4:128:STREAM:0"}) {
        SCOPED_TRACE(name);
        const Encryptor& cipher = method(name);
        std::string first, second, back;
        ASSERT_EQ(cipher.encrypt("sixteen bytes!!!", "key", std::nullopt, first), ERR_NONE);
        ASSERT_EQ(cipher.encrypt("sixteen bytes!!!", "key", std::nullopt, second), ERR_NONE);
        // Repeating the call gives the same bytes, since no vector is drawn for these modes.
        EXPECT_EQ(first, second);
        // The text is 16 bytes: RC4 returns as many, while ECB adds a padding block and returns
        // 32.
        EXPECT_EQ(first.size(), std::string_view(name).starts_with("RC4") ? 16u : 32u);
        ASSERT_EQ(cipher.decrypt(first, "key", std::nullopt, back), ERR_NONE);
        EXPECT_EQ(back, "sixteen bytes!!!");
    }
}

TEST(EncryptorData, EmptyAndBinaryDataRoundTrip)
{
    // The explicit length keeps the zero bytes at both ends; built from the literal alone, the
    // string would stop at the first one and be empty.
    const std::string binary("\0\x01\xff\x80zero\0", 9);
    for (const char* name : {"AES:256:CBC:128", "AES:128:CFB1:128", "DES-EDE3:192:OFB:64"}) {
        SCOPED_TRACE(name);
        // Empty text is an edge case for each mode: CBC still has a padding block to write, while
        // CFB1 and OFB have nothing beyond the vector.
        for (const std::string& data : {std::string(), binary}) {
            std::string out, back;
            ASSERT_EQ(method(name).encrypt(data, binary, std::nullopt, out), ERR_NONE);
            ASSERT_EQ(method(name).decrypt(out, binary, std::nullopt, back), ERR_NONE);
            EXPECT_EQ(back, data);
        }
    }
}

TEST(EncryptorData, BadCipherTextFailsAndLeavesNoResult)
{
    const Encryptor& aes = method("AES:256:CBC:128");
    // Filled beforehand, and again before each case, so the checks can tell a cleared result from
    // one that was never touched.
    std::string out = "previous";
    // Shorter than the vector it must hold.
    EXPECT_EQ(aes.decrypt("ten bytes!", "key", std::nullopt, out), ERR_ENCRYPTION_FAILED);
    EXPECT_EQ(out, "");
    // A vector and a part block.
    out = "previous";
    // 36 bytes are 16 of vector and 20 of cipher text, one block and four bytes over.
    EXPECT_EQ(aes.decrypt(std::string(36, 'x'), "key", std::nullopt, out), ERR_ENCRYPTION_FAILED);
    EXPECT_EQ(out, "");
    // Whole blocks whose last one does not end in valid padding: a block of
    // 0x11 bytes, kept without the padding block that followed it.
    std::string bad;
    // 0x11 is 17, more than the 16 bytes of a block, so it cannot be a padding count.
    ASSERT_EQ(aes.encrypt(std::string(16, '\x11'), "key", std::string_view("iv"), bad), ERR_NONE);
    out = "previous";
    // Must use the same vector as the encryption: in CBC it is mixed into the first block, and
    // another one would change the last byte and might by chance leave valid padding.
    EXPECT_EQ(aes.decrypt(bad.substr(0, 16), "key", std::string_view("iv"), out), ERR_ENCRYPTION_FAILED);
    EXPECT_EQ(out, "");
}

TEST(EncryptorDirections, DigestsWorkOneWayCiphersBoth)
{
    EXPECT_TRUE(method("SHA-1").allowsOperation(false));
    // The argument is true for decryption and false for encryption.
    EXPECT_FALSE(method("SHA-1").allowsOperation(true));
    EXPECT_TRUE(method("DES:64:ECB:0").allowsOperation(false));
    EXPECT_TRUE(method("DES:64:ECB:0").allowsOperation(true));
    std::string out = "previous";
    // Decrypting with a digest is not reported as an error; it succeeds and empties the result, so
    // callers who need to know must ask allowsOperation.
    EXPECT_EQ(method("MD5").decrypt("abc", "key", std::nullopt, out), ERR_NONE);
    EXPECT_EQ(out, "");
}

TEST(EncryptorRegistry, DatabasePasswordsDecryptUnderTheDefaultMethod)
{
    std::string encrypted, plain;
    // Encrypted without a vector, so the stored value carries its own in front, which is where
    // decryptDatabasePassword has to find it.
    ASSERT_EQ(method("AES:256:CBC:128").encrypt("db-password", "the database key", std::nullopt, encrypted),
              ERR_NONE);
    EXPECT_EQ(decryptDatabasePassword(encrypted, "the database key", plain), ERR_NONE);
    EXPECT_EQ(plain, "db-password");
    // Five bytes cannot even hold the 16-byte vector.
    EXPECT_EQ(decryptDatabasePassword("short", "the database key", plain), ERR_ENCRYPTION_FAILED);
}

TEST(EncryptorRegistry, FreedRegistryIsBuiltAgainOnUse)
{
    // Makes sure the registry has been built, so that the next call has something to free.
    ASSERT_NE(findEncryptor("MD5"), nullptr);
    freeEncryptorRegistry();
    // Looks the method up afresh instead of keeping the pointer from before the free, and the
    // digest below shows that the rebuilt entry works.
    const Encryptor* md5 = findEncryptor("MD5");
    ASSERT_NE(md5, nullptr);
    std::string out;
    EXPECT_EQ(md5->encrypt("abc", "", std::nullopt, out), ERR_NONE);
    EXPECT_EQ(toHex(out), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace zq
