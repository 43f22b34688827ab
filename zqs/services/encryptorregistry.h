// The registry of named encryption methods: every cipher in its key lengths
// and modes, then the digests, in a fixed order. It is built on first use and
// lives until freeEncryptorRegistry at exit.
//
// A method whose algorithm this machine's OpenSSL does not offer (not even in
// its legacy provider) is left out, so naming it gives "the given encryption
// method does not exist".
#pragma once

#include "zqs/services/encryptor.h"
#include "zqs/shared/listenerkey.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

using EncryptorList = std::vector<std::unique_ptr<Encryptor>>;

// The registry, built once (thread-safe). The reference stays valid until
// freeEncryptorRegistry.
const EncryptorList& buildEncryptorRegistry();

// The method whose specification text equals name without regard to case;
// nullptr when there is none.
const Encryptor* findEncryptor(std::string_view name);

// Destroys every method and the OpenSSL context behind them.
void freeEncryptorRegistry();

// The method that the built-in functions use when none is named.
constexpr std::string_view DEFAULT_ENCRYPTION_METHOD = "AES:256:CBC:128";

// Decrypts a database password stored as vector + cipher text under
// AES-256-CBC with key: 0 with the plain text, or ERR_ENCRYPTION_FAILED.
int decryptDatabasePassword(std::string_view encrypted, std::string_view key, std::string& result);

// The key the listener encrypts database passwords with: no key is built
// into the program; each installation keeps its own in LISTENER_KEY_FILE
// beside zqserver (the 32 key bytes as 64 hexadecimal digits), a regular
// file that only its owner may read. 0 with the key, or
// ERR_ENCRYPTION_FAILED (missing, readable by others, malformed), logged.
int readListenerKey(const std::string& folder, std::string& key);

// decryptDatabasePassword of the password the listener passed on the
// command line, with the key of readListenerKey in the executable's folder:
// 0 or ERR_ENCRYPTION_FAILED.
int decryptListenerPassword(std::string& result);

} // namespace zq
