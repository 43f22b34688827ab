// The terminal's requests for file contents: the pictures and PDF data the
// interpreter named to it (GETPICTUREDATA_CALL, GET_PDF_DATA_CALL) and the
// system pictures beside the executable (GET_SYSTEM_PICTURE_CALL). A file the
// session did not name to the terminal is refused.
#pragma once

#include <cstdint>
#include <vector>

namespace zq::server {
struct RemoteRequestHooks;
}

namespace zq {

// Reads the file a request names: 0 with the contents, or the error number.
int readRequestedFile(const char* name, std::int32_t replyCode, std::vector<std::uint8_t>& contents);

// Answers the request with the file's contents or the error.
void sendFileData(const char* name, std::int32_t replyCode);

// Fills the file-data handler of the remote layer's hooks (start-up installs
// the hooks once).
void addFileDataRequestHooks(server::RemoteRequestHooks& hooks);

} // namespace zq
