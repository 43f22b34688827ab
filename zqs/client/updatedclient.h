// Bringing the terminal library up to date from the interpreter, on the
// terminal's side: the program-file transfer into the update folder, the
// checks before an updated library is loaded, the hand-over of the
// connection to it, and the updated library's first step.
//
// Files arrive only under a bare name ([A-Za-z0-9._-], not starting with a
// dot) in "<local data folder>/updates" (mode 0700, ours alone); each is
// held in memory until every announced byte has come, then written beside
// its final name with mode 0600 and renamed into place. A library goes to
// the host's update loader, by absolute path, only when "<name>.sig" beside
// it is a SHA-256 signature made with the key of the certificate the
// interpreter proved in this terminal's verified TLS session
// (openssl dgst -sha256 -sign zqserver.key), or when the client's settings
// switch unsigned updates on ([Update] AcceptUnsigned=1). No key is built in.
//
// The host's loader returns a record laid out as the interpreter's binding
// of a terminal library: the module handle in word 0 and the exports after
// it, startUpdatedVersion in word 8. The hand-over gives the new library the
// user name (its module's setUserName, when it has one), the socket after a
// clean TLS shutdown (-1 when the shutdown did not finish) and the reconnect
// id, then ends this library's main loop with exit flag 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace zq::client {

// A pushed file is held whole in memory: a bound on what a peer may announce.
constexpr std::int64_t MAX_PROGRAM_FILE_BYTES = std::int64_t(256) << 20;
constexpr const char* UPDATE_FOLDER_NAME = "updates";
constexpr const char* SIGNATURE_SUFFIX = ".sig";
constexpr std::size_t MAX_UPDATE_NAME_LENGTH = 200;
// Words of the updated-client record.
constexpr int UPDATED_CLIENT_MODULE_WORD = 0;
constexpr int UPDATED_CLIENT_START_WORD = 8;
// How long the hand-over and the new library's first handshake may take.
constexpr int HANDOVER_TLS_LIMIT_MS = 10000;

// A name a pushed file may have: [A-Za-z0-9._-], 1-200 characters, not
// starting with a dot.
bool isBareUpdateName(const char* name);

// "<local data folder>/updates", made with mode 0700 when missing. 0 with
// the folder; else the language error (a folder that is a link, or not
// ours, is refused).
int updateFolder(std::string& folder);

// One program-file transfer: the announced size, then blocks, then the
// write. Every size the peer sends is checked; nothing is written unless
// the blocks added up to the announced size.
class ProgramFileTransfer {
public:
    // 0; 4128 for a name that is not bare; 9000 for a size below 0 or above
    // MAX_PROGRAM_FILE_BYTES, or when the buffer cannot be had. A transfer
    // still open is dropped.
    int begin(const char* name, std::int64_t size);
    // 0; 108 (and the transfer dropped) without a transfer or for a block
    // that goes beyond the announced size.
    int append(const std::uint8_t* bytes, std::int64_t length);
    // Writes folder/name (mode 0600, through a temporary beside it): 0, 108
    // without a transfer or when bytes are missing, else the write's error.
    // The transfer ends either way.
    int finish(const std::string& folder);
    void abandon();

    bool active() const { return m_active; }
    const std::string& name() const { return m_name; }
    std::int64_t size() const { return m_size; }
    std::int64_t received() const { return std::int64_t(m_data.size()); }

private:
    bool m_active = false;
    std::string m_name;
    std::int64_t m_size = 0;
    std::vector<std::uint8_t> m_data;
};

// Whether signaturePath holds a SHA-256 signature of the file at path made
// with the private half of key.
bool fileSignatureVerifies(const std::string& path, const std::string& signaturePath, EVP_PKEY* key);

enum class UpdateVerdict {
    SIGNED,            // the signature verifies
    UNSIGNED_ALLOWED,  // no good signature, but the settings allow that
    MISSING,           // no such file
    NOT_SIGNED,        // no signature file
    BAD_SIGNATURE,     // a signature that does not verify (or no key to verify it)
};
// What may be done with the stored library at path (signature at path.sig).
UpdateVerdict checkUpdatedLibrary(const std::string& path, EVP_PKEY* key, bool acceptUnsigned);
bool updateMayLoad(UpdateVerdict verdict);
// [Update] AcceptUnsigned=1 in the client's settings.
bool acceptUnsignedUpdates();

// ---- the requests ----------------------------------------------------------------------

int initProgramFileTransfer(const char* name, std::int32_t size);
int transferProgramFileData(const std::uint8_t* bytes, std::int32_t length);
int finishProgramFileTransfer();
// 0 when the host's loader took the checked library (the record is kept
// for getUpdatedClient), -1 when it is missing, refused or not loaded, or
// the error of finding the folder.
int loadUpdatedClient(const char* name, std::int32_t flag);
// START_ALTERNATE_VERSION_CALL: nothing without an updated-client record.
void handOverToUpdatedClient();

// The updated library's first step (its main loop, when started by
// startUpdatedVersion): TLS with the interpreter on the inherited socket,
// verified as a first connection is, else the reconnect through the
// listener with the inherited id; then START_ALTERNATE_VERSION_RET.
void reconnectUpdatedClient();

} // namespace zq::client
