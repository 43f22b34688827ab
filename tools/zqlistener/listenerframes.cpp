/*
 * Turns peer frames into checked values by comparing lengths first and copying bytes only
 * afterwards. Two helpers carry the shared rules: one takes a lone id from a frame, the other
 * judges user names, for encrypted logins and control reports alike. Outputs may already be partly
 * filled when a reader returns false, so they mean something only after true. The last function
 * builds the layout that the control reader splits again.
 */
#include "listenerframes.h"

#include "zqs/shared/reconnect.h"
#include "zqs/shared/serialize.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace zqlistener {
namespace {

bool readId(const zq::SocketPacket& m, std::string& id)
{
    // The frame length counts the header too, and must match exactly: trailing bytes are refused
    // as well as missing ones.
    if (m.getLength() != zq::SOCKET_PACKET_HEADER_LENGTH + zq::SESSION_ID_LENGTH)
        return false;
    id.assign(reinterpret_cast<const char*>(m.payload()), zq::SESSION_ID_LENGTH);
    return true;
}

bool acceptableUser(const std::string& user)
{
    if (user.size() > CREDENTIAL_FIELD)
        return false;
    // The cast keeps bytes from 128 up from counting as negative, hence as control characters.
    // LoginGuard joins name and address with a newline, so its keys rely on this rule.
    return std::none_of(user.begin(), user.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == ':'; });
}

} // namespace

bool isNullId(const std::string& id)
{
    // An empty string also counts as null.
    return std::all_of(id.begin(), id.end(), [](char c) { return c == 0; });
}

bool readReconnectRequest(const zq::SocketPacket& m, std::string& id)
{
    // readId copies SESSION_ID_LENGTH bytes, so it can serve reconnect ids only while both lengths
    // agree.
    static_assert(zq::RECONNECT_ID_LENGTH == int(zq::SESSION_ID_LENGTH));
    return m.getLength() == zq::RECONNECT_TERMINAL_FRAME && readId(m, id);
}

bool readLogoff(const zq::SocketPacket& m, std::string& sessionId)
{
    return readId(m, sessionId);
}

bool readSessionIdAnswer(const zq::SocketPacket& m, std::string& sessionId)
{
    return readId(m, sessionId) && !isNullId(sessionId);
}

bool readEncryptedAnswer(const unsigned char* payload, std::size_t length, std::string_view key,
                         PlainCredentials& out)
{
    if (length < 9 || payload[0] > 1)
        return false;
    const std::uint32_t n = zq::readBigEndian32(payload + 1);
    // n is bounded before it is used as an offset; this then ensures that the second length field
    // lies inside the payload.
    if (n > CREDENTIAL_FIELD || length < 9 + std::size_t(n))
        return false;
    // With n = 5 the name fills bytes 5 to 9, this length bytes 10 to 13 and the ciphertext starts
    // at 14; m = 32 then needs a length of exactly 46.
    const std::uint32_t m = zq::readBigEndian32(payload + 5 + n);
    if (m > zq::MAX_ENCRYPTED_PASSWORD || length != 9 + std::size_t(n) + m)
        return false;
    out.confirmed = payload[0] == 1;
    out.user.assign(reinterpret_cast<const char*>(payload + 5), n);
    if (!acceptableUser(out.user))
        return false;
    if (!out.confirmed)
        return true; // a cancel carries no password
    std::string password;
    const bool opened = zq::decryptLoginPassword(
        std::string_view(reinterpret_cast<const char*>(payload + 9 + n), m), key, password);
    const bool fits = opened && password.size() <= zq::MAX_PASSWORD_LENGTH &&
                      password.find('\0') == std::string::npos;
    if (fits)
        out.password = password;
    // Reached on failure too, so a rejected password is wiped from this local buffer as well.
    OPENSSL_cleanse(password.data(), password.size());
    return fits;
}

bool readInterpreterRequest(const zq::SocketPacket& m, std::string& id, pid_t& claimed)
{
    const std::int32_t type = m.getMessageId();
    if ((type != zq::RECONNECT_SERVER_REQUEST && type != zq::RECONNECT_SERVER_REGISTER) ||
        m.getLength() != zq::RECONNECT_SERVER_FRAME)
        return false;
    id.assign(reinterpret_cast<const char*>(m.payload()), zq::RECONNECT_ID_LENGTH);
    std::uint32_t value = 0;
    // Bytes 39 30 00 00 (hex) give 0x3039, process id 12345.
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(m.payload()[zq::RECONNECT_ID_LENGTH + i]) << (8 * i);
    claimed = pid_t(value);
    // Refuses zero, and values that turn negative as a pid_t.
    return claimed > 0;
}

bool readControlReport(const zq::SocketPacket& m, ControlReport& out)
{
    // Clears what an earlier report left in a reused object.
    out = ControlReport{};
    out.type = m.getMessageId();
    const char* p = reinterpret_cast<const char*>(m.payload());
    const std::uint32_t n = m.payloadLength();
    switch (out.type) {
    case CONTROL_LOGIN_ASK:
    case CONTROL_LOGIN_FAILED:
    case CONTROL_LOGIN_OK:
        out.user.assign(p, n);
        return acceptableUser(out.user);
    case CONTROL_SESSION_ASK:
    case CONTROL_SESSION_END:
    case CONTROL_RECONNECT_ASK:
        return readId(m, out.sessionId);
    case CONTROL_SESSION_NEW:
        // Checked first because the subtraction below is unsigned and would wrap; exactly 16 bytes
        // leave an empty name, which passes.
        if (n < zq::SESSION_ID_LENGTH)
            return false;
        out.sessionId.assign(p, zq::SESSION_ID_LENGTH);
        out.user.assign(p + zq::SESSION_ID_LENGTH, n - zq::SESSION_ID_LENGTH);
        return acceptableUser(out.user);
    case CONTROL_HANDED_OVER:
    case CONTROL_DEADLINE:
    case CONTROL_ANSWER_DEADLINE:
        return n == 0;
    case CONTROL_PROGRESS:
        if (n != 1 || m.payload()[0] > PROGRESS_DONE)
            return false;
        out.progress = Progress(m.payload()[0]);
        return true;
    // The main process's own answers, CONTROL_VERDICT and CONTROL_SESSION_USER, end here too: they
    // are not reports.
    default:
        return false;
    }
}

std::unique_ptr<zq::SocketPacket> makeControlReport(std::int32_t type, const std::string& sessionId,
                                                    const std::string& user)
{
    // The id goes first, where CONTROL_SESSION_NEW expects it; types with one field leave the
    // other string empty.
    const std::string payload = sessionId + user;
    auto p = std::make_unique<zq::SocketPacket>(std::int32_t(payload.size()), type);
    if (!payload.empty())
        std::memcpy(p->payload(), payload.data(), payload.size());
    return p;
}

} // namespace zqlistener
