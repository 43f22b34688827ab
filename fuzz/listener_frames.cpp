// The listener beyond a terminal's first two frames: what a terminal may
// send first or during the login (reconnect, logoff, the encrypted answer,
// a session id), what an interpreter sends on its line, and the
// reports of connection processes applied to the main process's counts of
// failed logins, session ids and handshakes under way, on a clock the input
// moves.
//
// The input is a list of steps: a kind byte, then for frames a frame as the
// listener reads it (big-endian length and type, at most the largest login
// message).
#include "tools/zqlistener/listenerframes.h"
#include "tools/zqlistener/loginguard.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/serialize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zqlistener;

const std::string KEY(32, '\x5a');

std::unique_ptr<zq::SocketPacket> frameAt(const std::uint8_t* data, std::size_t size, std::size_t& at)
{
    if (size - at < zq::SOCKET_PACKET_HEADER_LENGTH)
        return nullptr;
    const std::uint32_t length = zq::readBigEndian32(data + at);
    if (length < std::uint32_t(zq::SOCKET_PACKET_HEADER_LENGTH) || length > MAX_LOGIN_FRAME || length > size - at)
        return nullptr;
    std::unique_ptr<zq::SocketPacket> p(zq::SocketPacket::copyFrame(data + at));
    at += length;
    return p;
}

void terminalFrame(const zq::SocketPacket& m)
{
    std::string id;
    switch (m.getMessageId()) {
    case zq::RECONNECT_TERMINAL_REQUEST:
        if (readReconnectRequest(m, id) && id.size() != zq::RECONNECT_ID_LENGTH)
            __builtin_trap();
        break;
    case zq::LISTENER_LOGOFF:
        if (readLogoff(m, id) && id.size() != zq::SESSION_ID_LENGTH)
            __builtin_trap();
        break;
    case zq::SECURITY_SESSION_ID:
        if (readSessionIdAnswer(m, id) && (id.size() != zq::SESSION_ID_LENGTH || isNullId(id)))
            __builtin_trap();
        break;
    case zq::SECURITY_ANSWER_ENCRYPTED: {
        PlainCredentials c;
        if (readEncryptedAnswer(m.payload(), m.payloadLength(), KEY, c) &&
            (c.user.size() > CREDENTIAL_FIELD || c.password.size() > zq::MAX_PASSWORD_LENGTH))
            __builtin_trap();
        break;
    }
    default:
        break;
    }
}

// A user name and a password from the input, sealed as the terminal does:
// the listener must read back exactly what was sealed.
void sealedAnswer(const std::uint8_t* data, std::size_t n)
{
    const std::size_t split = n ? data[0] % (n + 1) : 0;
    const std::string user(reinterpret_cast<const char*>(data), split);
    const std::string password(reinterpret_cast<const char*>(data) + split, n - split);
    std::string sealed;
    if (!zq::encryptLoginPassword(password, KEY, sealed))
        return;
    std::string payload(9 + user.size() + sealed.size(), '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(payload.data());
    at[0] = 1;
    zq::writeBigEndian32(at + 1, std::uint32_t(user.size()));
    std::memcpy(at + 5, user.data(), user.size());
    zq::writeBigEndian32(at + 5 + user.size(), std::uint32_t(sealed.size()));
    std::memcpy(at + 9 + user.size(), sealed.data(), sealed.size());
    PlainCredentials c;
    const bool read = readEncryptedAnswer(at, payload.size(), KEY, c);
    const bool fits = user.size() <= CREDENTIAL_FIELD && password.size() <= zq::MAX_PASSWORD_LENGTH &&
                      password.find('\0') == std::string::npos && user.find(':') == std::string::npos;
    bool plainUser = true;
    for (char ch : user)
        plainUser = plainUser && static_cast<unsigned char>(ch) >= 32;
    if (read != (fits && plainUser) || (read && (c.user != user || c.password != password)))
        __builtin_trap();
}

constexpr std::size_t GUARD_RECORDS = 16;  // small, so that full tables forget records

// A fixed salt and seed: an input replays the same way every time.
struct MainProcess {
    LoginGuard guard{GUARD_RECORDS, "fuzz"};
    SessionStore sessions;
    Admission admission{MIN_HANDSHAKES, 1};  // few places: an input soon fills them
    std::vector<long> places;  // oldest first
    std::time_t now = 1000000;
    std::string checking;
    bool checkingKnown = false;
    std::string address = "127.0.0.1";
    int failuresInARow = 0;

    void apply(const zq::SocketPacket& m)
    {
        ControlReport r;
        if (!readControlReport(m, r))
            return;
        switch (r.type) {
        case CONTROL_LOGIN_ASK: {
            if (!checking.empty())
                return;
            // Names starting with an odd byte stand for the password file's users.
            const bool known = !r.user.empty() && (r.user[0] & 1);
            const GuardVerdict v = guard.ask(r.user, address, known, now);
            if (v.kind == VERDICT_GO) {
                checking = r.user;
                checkingKnown = known;
            }
            if (v.seconds < 0 || v.seconds > LOCK_SECONDS)
                __builtin_trap();
            break;
        }
        case CONTROL_LOGIN_FAILED:
        case CONTROL_LOGIN_OK:
            if (checking != r.user)
                return;
            checking.clear();
            if (r.type == CONTROL_LOGIN_OK) {
                guard.succeeded(r.user, address, checkingKnown, now);
                admission.remember(r.user, address);
            } else {
                guard.failed(r.user, address, checkingKnown, now);
            }
            break;
        case CONTROL_SESSION_NEW:
            sessions.add(r.sessionId, r.user);
            break;
        case CONTROL_SESSION_END:
            sessions.remove(r.sessionId);
            break;
        case CONTROL_SESSION_ASK: {
            std::string user;
            sessions.find(r.sessionId, user);
            break;
        }
        default:
            break;
        }
        // Each table holds its bound, one more while a check is under way.
        if (sessions.size() > MAX_SESSIONS || guard.records() > 3 * (GUARD_RECORDS + 1))
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MainProcess listener;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t kind = data[at++];
        switch (kind % 6) {
        case 0:
            if (auto m = frameAt(data, size, at))
                terminalFrame(*m);
            else
                return 0;
            break;
        case 1:
            if (auto m = frameAt(data, size, at)) {
                std::string id;
                pid_t claimed = 0;
                if (readInterpreterRequest(*m, id, claimed) && (id.size() != zq::RECONNECT_ID_LENGTH || claimed <= 0))
                    __builtin_trap();
            } else {
                return 0;
            }
            break;
        case 2:
            if (auto m = frameAt(data, size, at))
                listener.apply(*m);
            else
                return 0;
            break;
        case 3:
            listener.now += kind / 6 * 8;
            break;
        case 4: {
            const std::size_t n = std::min<std::size_t>(size - at, kind);
            sealedAnswer(data + at, n);
            at += n;
            break;
        }
        case 5: {
            // A connection from one of a few addresses comes or goes.
            const std::string address = "10.0.0." + std::to_string(kind / 12 % 8);
            auto& places = listener.places;
            if (kind / 6 % 2) {
                if (!places.empty()) {
                    listener.admission.release(places.front());
                    places.erase(places.begin());
                }
            } else if (const Admission::Decision d = listener.admission.admit(address, listener.now);
                       d.id != Admission::NONE) {
                if (d.victim != Admission::NONE) {
                    listener.admission.release(d.victim);
                    places.erase(std::remove(places.begin(), places.end(), d.victim), places.end());
                }
                places.push_back(d.id);
                listener.admission.setBusy(d.id, kind / 24 % 2);
                listener.admission.setProgress(d.id, Progress(kind / 48 % (PROGRESS_DONE + 1)));
            } else if (listener.admission.strike(address, listener.now) &&
                       listener.admission.strikesOf(address, listener.now) != PENALTY_STRIKES) {
                __builtin_trap();
            }
            if (listener.admission.total() != int(places.size()) || listener.admission.total() > listener.admission.places())
                __builtin_trap();
            listener.address = address;
            break;
        }
        }
    }
    return 0;
}
