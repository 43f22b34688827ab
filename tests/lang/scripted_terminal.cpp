// A stand-in for the terminal library: it exports the same names, records
// every frame and call it sees, and answers the interpreter from a script.
//
// Environment:
//   ZQ_SCRIPT_FILE  the script (optional: without it nothing is answered)
//   ZQ_SCRIPT_LOG   where the record goes, one line per event:
//                     CALL <export> <details>
//                     IN <code> <name> <argument>...     frames the interpreter handed over
//                     OUT <code> <name> <argument>...    frames this library sent
//                     REFUSED <reason>                    a frame the real terminal
//                                                         would refuse too (the shared
//                                                         table of request shapes); it
//                                                         gets the same refusal reply
//                   arguments: i:<n>  n (null)  t:<text>  x:<hex>
//
// Script, one rule a line ("#" starts a comment):
//   on <NAME or code> [once] [when <word>] <action> [; <action>]...
// "when" limits the rule to requests whose record line holds the word
// (screen text is recorded as hex: "when 5731" for "W1").
// actions:
//   reply <arguments>          the reply of the request (20000 - code)
//   fields <words>             FIELDS_CALL answered as scripted_fields.h says
//   send <NAME or code> <arguments>
//                              a packet of our own; for a request the
//                              interpreter's answer is awaited and recorded
//   pump <NAME or code>        runs the host's pump (as the real terminal's
//                              waits do, a message box for one) until the
//                              interpreter hands over a frame of that code
//                              (at most 30 s)
// arguments: int <n> | text <word> | text "<words with \n>" | null | hex <bytes>
// The first rule that matches (and is not a used-up "once") runs; a request
// without a rule gets no answer.
//
// Whatever the script says, the environment requests are refused as the real
// terminal refuses them (the shared rules of zqs/shared/envrequests.h): kinds
// it does not answer, values longer than the request's room, monitors it does
// not have (as many as its MONITOR_COUNT_CALL rule says, else one), and every
// window font, since this terminal has no native windows. Their values go
// back without a terminator, as the real terminal sends them.
// BUTTONS fields get the button rows the last main-window request gave, as
// on the real terminal: none unless BUTTONROWS= asked for them.
//
// Over the client/server link (a launcher such as zqclient calls
// setCommandLineArguments with host and label, connectToServer and
// enterClientMainLoop) the same script answers the same frames, recorded
// the same way. The login takes ZQ_SCRIPT_USER and the first line of
// ZQ_SCRIPT_PASSWORD_FILE; the installation's certificate is trusted as the
// real terminal trusts it (ZQ_TLS_TRUST, or zqserver.crt in the host
// folder). What in process is simply left unanswered cannot be over the
// link, where the interpreter would wait for good: such a request gets the
// refusal of the shared table (recorded as "UNANSWERED <code> <name>"),
// GETFIELDSCONFIG_CALL the fields configuration the interpreter last sent
// (its own copy stays as it was, as in process). The link's own packets
// (keep-alives, the reconnect id, VERIFY_MESSAGES_CALL) are answered
// without a record line, as the real terminal's transport answers them.
#include "scripted_fields.h"
#include "scripted_link.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/envrequests.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/requestshapes.h"
#include "zqs/shared/sock.h"
#include "zqs/termmodel/menumodel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#define SCRIPT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zq::SocketPacket;

struct Argument {
    enum Kind { INT, TEXT, NUL, BYTES } kind = NUL;
    std::int32_t value = 0;
    std::string bytes;
};

struct Action {
    bool reply = true;
    bool fields = false;  // the field model answers (scripted_fields.h)
    std::vector<std::string> words;
    std::int32_t code = 0; // for send
    std::vector<Argument> arguments;
    std::int32_t pumpUntil = 0; // pump: the code awaited
};

struct Rule {
    std::int32_t code = 0;
    bool once = false;
    bool used = false;
    std::string when;
    std::vector<Action> actions;
};

typedef void (*Delivery)(SocketPacket*);

struct Terminal {
    bool loaded = false;
    std::vector<Rule> rules;
    Delivery delivery = nullptr;
    std::unique_ptr<SocketPacket> inbox;
    std::string logPath;
    // Set once the script answered the version check with a match.
    bool versionMatched = false;
    std::string source;  // the environment the script was read from
    // The button row of the main window, as its last request set it.
    std::int32_t buttonRows = 0;
    // Replies sent so far (a request left without one is refused over the link).
    std::uint64_t repliesSent = 0;
    // The fields configuration the interpreter sent last (wire form).
    std::string fieldsConfig;
    // Host and label from setCommandLineArguments, the host folder from initClient.
    std::string host, label, hostFolder;
    // The host's pump from initClient, and the frames handed over by code.
    void (*pump)() = nullptr;
    std::map<std::int32_t, std::uint64_t> framesIn;
};

Terminal& terminal()
{
    static Terminal t;
    return t;
}

void record(const std::string& line)
{
    const std::string& path = terminal().logPath;
    if (path.empty())
        return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::int32_t codeOf(const std::string& word)
{
    if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-'))
        return std::int32_t(std::strtol(word.c_str(), nullptr, 10));
    for (std::int32_t c = zq::FIRST_ACTION_CODE; c <= zq::LAST_ACTION_CODE; ++c)
        if (const char* n = zq::actionName(c); n && word == n)
            return c;
    return 0;
}

std::string describe(const char* direction, const SocketPacket& p)
{
    std::int32_t code = p.getMessageId();
    const char* name = zq::actionName(code);
    std::string line = std::string(direction) + " " + std::to_string(code) + " " + (name ? name : "?");
    zq::RemoteArgs a;
    if (zq::parseRemotePacket(p, a) != zq::REMOTE_PAYLOAD_OK)
        return line + " MALFORMED";
    for (int i = 0; i < a.count; ++i) {
        line += ' ';
        if (a.isInteger(i)) {
            line += "i:" + std::to_string(a.ints[i]);
        } else if (a.isNull(i)) {
            line += "n";
        } else if (const char* t = a.textAt(i); t && std::strlen(t) + 1 == a.bytesLength(i)) {
            line += "t:";
            for (const char* c = t; *c; ++c)
                line += *c == '\n' ? std::string("\\n") : *c == ' ' ? std::string("\\s") : std::string(1, *c);
        } else {
            line += "x:";
            char hex[3];
            for (std::uint32_t k = 0; k < a.bytesLength(i); ++k) {
                std::snprintf(hex, sizeof hex, "%02X", a.bytesAt(i)[k]);
                line += hex;
            }
        }
    }
    return line;
}

// The packet's line in the record; described only when there is a record.
void recordPacket(const char* direction, const SocketPacket& p)
{
    if (!terminal().logPath.empty())
        record(describe(direction, p));
}

// ---- script ----------------------------------------------------------------------

struct Words {
    std::string text;
    std::size_t at = 0;
    bool next(std::string& word, bool& quoted)
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        quoted = false;
        word.clear();
        if (at >= text.size())
            return false;
        if (text[at] == ';') {
            ++at;
            word = ";";
            return true;
        }
        if (text[at] == '"') {
            quoted = true;
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                    word += text[at] == 'n' ? '\n' : text[at];
                } else {
                    word += text[at];
                }
            }
            ++at;
            return true;
        }
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != ';')
            word += text[at++];
        return true;
    }
};

void loadScript(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f) {
        record("SCRIPT missing " + std::string(path));
        return;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f)) {
        Words w{buffer};
        std::string word;
        bool quoted;
        if (!w.next(word, quoted) || word != "on")
            continue;
        Rule rule;
        w.next(word, quoted);
        rule.code = codeOf(word);
        Action* action = nullptr;
        while (w.next(word, quoted)) {
            if (!quoted && word == "once") {
                rule.once = true;
            } else if (!quoted && !action && word == "when") {
                w.next(rule.when, quoted);
            } else if (!quoted && word == ";") {
                action = nullptr;
            } else if (!quoted && !action && word == "fields") {
                rule.actions.emplace_back();
                action = &rule.actions.back();
                action->fields = true;
            } else if (action && action->fields) {
                action->words.push_back(word);
            } else if (!quoted && !action && word == "pump") {
                rule.actions.emplace_back();
                action = &rule.actions.back();
                action->reply = false;
                w.next(word, quoted);
                action->pumpUntil = codeOf(word);
            } else if (!quoted && !action && (word == "reply" || word == "send")) {
                rule.actions.emplace_back();
                action = &rule.actions.back();
                action->reply = word == "reply";
                if (!action->reply) {
                    w.next(word, quoted);
                    action->code = codeOf(word);
                }
            } else if (action && !quoted) {
                Argument a;
                std::string value;
                if (word == "int") {
                    w.next(value, quoted);
                    a.kind = Argument::INT;
                    a.value = std::int32_t(std::strtol(value.c_str(), nullptr, 0));
                } else if (word == "text") {
                    w.next(value, quoted);
                    a.kind = Argument::TEXT;
                    a.bytes = value;
                } else if (word == "hex") {
                    w.next(value, quoted);
                    a.kind = Argument::BYTES;
                    for (std::size_t k = 0; k + 1 < value.size(); k += 2)
                        a.bytes += char(std::strtol(value.substr(k, 2).c_str(), nullptr, 16));
                }
                action->arguments.push_back(a);
            }
        }
        terminal().rules.push_back(rule);
    }
    std::fclose(f);
}

// Reads the script and the record's name; again when they changed, for a
// host that loads the library more than once in one process.
void load()
{
    Terminal& t = terminal();
    const char* log = std::getenv("ZQ_SCRIPT_LOG");
    const char* script = std::getenv("ZQ_SCRIPT_FILE");
    const std::string source = std::string(log ? log : "") + '\n' + (script ? script : "");
    if (t.loaded && source == t.source)
        return;
    t.loaded = true;
    t.source = source;
    t.rules.clear();
    t.versionMatched = false;
    t.logPath = log ? log : "";
    if (script)
        loadScript(script);
}

// ---- sending -----------------------------------------------------------------------

void dispatchFromLink(std::unique_ptr<SocketPacket> packet);

void deliver(SocketPacket* packet)
{
    recordPacket("OUT", *packet);
    if (zq::isReplyAction(packet->getMessageId()))
        terminal().repliesSent++;
    if (scripted::linkUp())
        scripted::linkWrite(*packet);
    else if (terminal().delivery)
        terminal().delivery(packet);
}

// Over the link the answer to a request of ours comes as a packet of its
// own; what the interpreter sends before it is handled on the way.
std::unique_ptr<SocketPacket> awaitAnswer(std::int32_t code)
{
    const std::int32_t reply = zq::replyActionFor(code);
    for (;;) {
        bool closed = false;
        std::unique_ptr<SocketPacket> p = scripted::linkNext(1000, closed);
        if (closed)
            return nullptr;
        if (!p)
            continue;
        if (p->getMessageId() == reply) {
            recordPacket("IN", *p);
            return p;
        }
        dispatchFromLink(std::move(p));
    }
}

void send(std::int32_t code, const std::vector<Argument>& arguments)
{
    std::vector<zq::RemoteArg> list;
    for (const Argument& a : arguments) {
        if (a.kind == Argument::INT)
            list.push_back(zq::remoteInt(a.value));
        else if (a.kind == Argument::TEXT)
            list.push_back(zq::remoteBytes(a.bytes.c_str(), std::int32_t(a.bytes.size() + 1)));
        else if (a.kind == Argument::BYTES && !a.bytes.empty())
            list.push_back(zq::remoteBytes(a.bytes.data(), std::int32_t(a.bytes.size())));
        else
            list.push_back(zq::remoteNull());
    }
    zq::RemoteArgs args;
    if (zq::fillRemoteArgs(args, list.data(), int(list.size())) != zq::REMOTE_PAYLOAD_OK)
        return;
    std::unique_ptr<SocketPacket> packet(zq::buildRemotePacket(code, args, 0));
    if (!packet)
        return;
    if (code == zq::CHECK_VERSION_RET && args.intAt(0) == 1)
        terminal().versionMatched = true;
    deliver(packet.get());
    Terminal& t = terminal();
    if (zq::isRequestAction(code)) {
        // In process the interpreter answered (or not) through a nested
        // transferMessage.
        std::unique_ptr<SocketPacket> answer(scripted::linkUp() ? awaitAnswer(code) : std::move(t.inbox));
        if (!answer)
            record("NOANSWER " + std::to_string(code));
    }
}

// The monitors the script gives this terminal.
std::int32_t scriptedMonitorCount()
{
    for (const Rule& rule : terminal().rules)
        if (rule.code == zq::MONITOR_COUNT_CALL && !rule.actions.empty() && rule.actions[0].reply &&
            !rule.actions[0].arguments.empty() && rule.actions[0].arguments[0].kind == Argument::INT)
            return rule.actions[0].arguments[0].value;
    return 1;
}

// What the real terminal would refuse of an environment request, or 0.
int refusal(std::int32_t code, const zq::RemoteArgs& a)
{
    switch (code) {
    case zq::GET_ENV_VALUE_CALL:
        return zq::envValueKindRefusal(a.intAt(0));
    case zq::GET_ENV_OPEN_CALL:
        return zq::envOpenRefusal(a.intAt(1), false);
    case zq::MONITOR_INFO_CALL:
        return zq::monitorNumberRefusal(a.intAt(0), scriptedMonitorCount());
    default:
        return 0;
    }
}

// A scripted value reply as the real terminal would send it: no terminator,
// and 10006 when the value does not fit the room the request gave.
std::vector<Argument> environmentReply(std::int32_t code, const zq::RemoteArgs& a, std::vector<Argument> reply)
{
    if (code != zq::GET_ENV_VALUE_CALL && code != zq::GET_ENV_OPEN_CALL)
        return reply;
    if (reply.size() < 2 || reply[1].kind == Argument::NUL)
        return reply;
    if (reply[1].kind == Argument::TEXT)
        reply[1].kind = Argument::BYTES;
    const int kind = code == zq::GET_ENV_VALUE_CALL ? a.intAt(0) : 0;
    const std::int32_t capacity = code == zq::GET_ENV_VALUE_CALL ? a.intAt(1) : a.intAt(2);
    if (int e = zq::envValueFitRefusal(kind, reply[1].bytes.size(), capacity)) {
        reply[0] = Argument{Argument::INT, e, {}};
        reply[1] = Argument{};
    }
    return reply;
}

// A menu the real terminal cannot build (arrays that are not strings or
// differ in length, a bad indentation, too many items) is refused with its
// error, whatever the script says; the same tree builder decides.
int menuRefusal(const zq::RemoteArgs& a)
{
    std::vector<std::string> arrays[3];
    for (int i = 0; i < 3; ++i)
        if (!zq::client::decodeMenuStrings(a.bytesAt(i + 1), a.bytesLength(i + 1), arrays[i]))
            return zq::ERR_MENU_INDENTATION;
    zq::client::MenuTree tree;
    return tree.build(arrays[0], arrays[1], arrays[2]);
}

// The rules of the real terminal's dispatcher: a frame that does not keep
// to its shape is recorded, answered with its refusal reply and goes no
// further.
bool refused(const SocketPacket& packet)
{
    const std::int32_t code = packet.getMessageId();
    zq::RemoteArgs args;
    if (zq::parseRemotePacket(packet, args) != zq::REMOTE_PAYLOAD_OK) {
        record("REFUSED malformed payload of " + std::to_string(code));
        return true;
    }
    const zq::PacketVerdict verdict = zq::checkTerminalPacket(code, args, terminal().versionMatched);
    if (verdict)
        return false;
    record("REFUSED " + verdict.reason);
    zq::RemoteArgs answer;
    if (verdict.answerable && zq::refusalReply(code, verdict.error, answer)) {
        std::unique_ptr<SocketPacket> reply(zq::buildRemotePacket(zq::replyActionFor(code), answer, 0));
        if (reply)
            deliver(reply.get());
    }
    return true;
}

// The main window gets the rows its request asks for (none below zero); the
// "keep" count leaves them as they were.
void takeButtonRows(const zq::RemoteArgs& args)
{
    const std::int32_t rows = args.intAt(5);
    if (rows != zq::KEEP_BUTTON_ROWS)
        terminal().buttonRows = rows > 0 ? rows : 0;
}

void answerFields(std::int32_t code, const zq::RemoteArgs& args, const std::vector<std::string>& words)
{
    const scripted::FieldsAnswer a = scripted::answerFieldsCall(args, words, terminal().buttonRows, terminal().fieldsConfig);
    if (!a.shown.empty())
        record("FIELDS SHOWN " + a.shown);
    if (a.errorValue >= 0)
        send(zq::ERROR_VARIABLE_ASYNC,
             {Argument{Argument::INT, a.errorValue, {}}, Argument{Argument::INT, a.errorElement, {}}});
    std::vector<Argument> reply{Argument{Argument::INT, a.result, {}}, Argument{Argument::BYTES, 0, a.state},
                                Argument{a.hasValues ? Argument::BYTES : Argument::NUL, 0, a.values}};
    send(zq::replyActionFor(code), reply);
}

// The pump of a terminal that waits for the user: until the interpreter has
// handed over one more frame of the code (or 30 s passed).
void pumpUntilFrame(std::int32_t code)
{
    Terminal& t = terminal();
    const std::uint64_t before = t.framesIn[code];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.pump && t.framesIn[code] == before && std::chrono::steady_clock::now() < end) {
        t.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    record(t.framesIn[code] == before ? "PUMP gave up" : "PUMP done");
}

void handle(const SocketPacket& packet)
{
    std::int32_t code = packet.getMessageId();
    // Described for the rules that match on the text (most have none).
    bool described = false;
    std::string line;
    if (refused(packet))
        return;
    zq::RemoteArgs args;
    if (zq::parseRemotePacket(packet, args) == zq::REMOTE_PAYLOAD_OK) {
        if (code == zq::MAINWINDOW_CALL)
            takeButtonRows(args);
        if (code == zq::SETFIELDSCONFIG_ASYNC)
            terminal().fieldsConfig.assign(reinterpret_cast<const char*>(args.bytesAt(0)), args.bytesLength(0));
        if (int e = refusal(code, args)) {
            send(zq::replyActionFor(code), {Argument{Argument::INT, e, {}}, Argument{}});
            return;
        }
        if (code == zq::MENUDISPLAY_CALL) {
            if (int e = menuRefusal(args)) {
                send(zq::replyActionFor(code), {Argument{Argument::INT, e, {}}});
                return;
            }
        }
    }
    for (Rule& rule : terminal().rules) {
        if (rule.code != code || (rule.once && rule.used))
            continue;
        if (!rule.when.empty() && !described) {
            line = describe("IN", packet);
            described = true;
        }
        if (!rule.when.empty() && line.find(rule.when) == std::string::npos)
            continue;
        rule.used = true;
        for (const Action& action : rule.actions) {
            if (action.pumpUntil != 0) {
                pumpUntilFrame(action.pumpUntil);
                continue;
            }
            if (action.fields) {
                answerFields(code, args, action.words);
                continue;
            }
            send(action.reply ? zq::replyActionFor(code) : action.code,
                 action.reply ? environmentReply(code, args, action.arguments) : action.arguments);
        }
        return;
    }
}

// ---- over the link -------------------------------------------------------------------

void writeUnrecorded(std::int32_t code, zq::RemoteArgs& args)
{
    std::unique_ptr<SocketPacket> packet(zq::buildRemotePacket(code, args, 0));
    if (packet)
        scripted::linkWrite(*packet);
}

// The fields configuration for GETFIELDSCONFIG_CALL: what the interpreter
// last sent, else the record's defaults.
void answerFieldsConfig()
{
    std::string block = terminal().fieldsConfig;
    if (block.size() != zq::FieldsConfig::WIRE_SIZE) {
        zq::FieldsConfig defaults;
        auto encoded = zq::serializeFieldsConfig(defaults);
        block.assign(reinterpret_cast<const char*>(encoded->data()), encoded->length());
    }
    send(zq::GETFIELDSCONFIG_RET, {Argument{Argument::BYTES, 0, block}});
}

// A request the script left unanswered would hold the interpreter for good.
void answerUnanswered(std::int32_t code)
{
    const char* name = zq::actionName(code);
    record("UNANSWERED " + std::to_string(code) + " " + (name ? name : "?"));
    if (code == zq::GETFIELDSCONFIG_CALL) {
        answerFieldsConfig();
        return;
    }
    zq::RemoteArgs refusal;
    if (zq::refusalReply(code, zq::ERR_TERMINAL_NOT_AVAILABLE, refusal))
        writeUnrecorded(zq::replyActionFor(code), refusal);
}

void dispatchFromLink(std::unique_ptr<SocketPacket> packet)
{
    const std::int32_t code = packet->getMessageId();
    if (code == zq::SET_RECONNECT_ID_CALL || code == zq::VERIFY_MESSAGES_CALL) {
        zq::RemoteArgs none;
        if (!refused(*packet))
            writeUnrecorded(zq::replyActionFor(code), none);
        return;
    }
    recordPacket("IN", *packet);
    ++terminal().framesIn[code];
    const std::uint64_t before = terminal().repliesSent;
    handle(*packet);
    if (zq::isRequestAction(code) && terminal().repliesSent == before && scripted::linkUp())
        answerUnanswered(code);
}

} // namespace

// ---- exports ---------------------------------------------------------------------------

SCRIPT_EXPORT Delivery initTransferFunctions(Delivery delivery)
{
    load();
    terminal().delivery = delivery;
    record("CALL initTransferFunctions");
    return delivery;
}

SCRIPT_EXPORT int initClient(unsigned char mode, const char* identification, const char* executablePath,
                             const char* workingDirectory, const char* hostDirectory, void* updateLoader,
                             void* exitHook, void (*pump)(), void (*idle)())
{
    load();
    terminal().hostFolder = hostDirectory ? hostDirectory : "";
    terminal().pump = pump;
    record("CALL initClient mode=" + std::to_string(mode) + " id=" + (identification ? identification : "(null)") +
           " loader=" + (updateLoader ? "set" : "null") + " exit=" + (exitHook ? "set" : "null") +
           " pump=" + (pump ? "set" : "null") + " idle=" + (idle ? "set" : "null") +
           " dir=" + (hostDirectory ? hostDirectory : "(null)"));
    if (pump)
        pump();
    if (idle)
        idle();
    return 0;
}

SCRIPT_EXPORT SocketPacket* transferMessage(SocketPacket* packet)
{
    load();
    Terminal& t = terminal();
    t.inbox.reset(SocketPacket::copyFrame(packet->frame()));
    if (t.inbox) {
        recordPacket("IN", *t.inbox);
        ++t.framesIn[t.inbox->getMessageId()];
    }
    return t.inbox.get();
}

SCRIPT_EXPORT int receiveMessage(void)
{
    std::unique_ptr<SocketPacket> packet(std::move(terminal().inbox));
    if (packet)
        handle(*packet);
    return 0;
}

SCRIPT_EXPORT int processPendingEventsExport(void) { return 0; }
SCRIPT_EXPORT int processIdleEventsExport(void) { return 0; }

// Through the listener to the interpreter process, as the launcher asks.
SCRIPT_EXPORT int connectToServer(void)
{
    load();
    Terminal& t = terminal();
    if (t.host.empty() || t.label.empty()) {
        record("LINK no host and label");
        return -1;
    }
    scripted::LinkLogin login;
    login.host = t.host;
    login.label = t.label;
    const char* user = std::getenv("ZQ_SCRIPT_USER");
    login.user = user ? user : "";
    if (const char* file = std::getenv("ZQ_SCRIPT_PASSWORD_FILE"))
        std::getline(std::ifstream(file), login.password);
    login.trustFolder = t.hostFolder;
    std::string failure;
    const bool up = scripted::connectLink(login, failure);
    std::fill(login.password.begin(), login.password.end(), '\0');
    record(up ? std::string("CALL connectToServer") : "LINK failed: " + failure);
    return up ? 0 : -1;
}

SCRIPT_EXPORT int startUpdatedVersion(int, const void*) { return 0; }
SCRIPT_EXPORT void* getUpdatedClient(void) { return nullptr; }

// Serves the link until the interpreter closes it.
SCRIPT_EXPORT int enterClientMainLoop(void)
{
    for (;;) {
        bool closed = false;
        std::unique_ptr<SocketPacket> p = scripted::linkNext(1000, closed);
        if (closed)
            break;
        if (p)
            dispatchFromLink(std::move(p));
    }
    scripted::closeLink();
    record("CALL enterClientMainLoop ended");
    return 0;
}

SCRIPT_EXPORT int exitClientMainLoop(void) { return 0; }

SCRIPT_EXPORT int setCommandLineArguments(int count, char** arguments)
{
    if (count == 3 && arguments && arguments[1] && arguments[2]) {
        terminal().host = arguments[1];
        terminal().label = arguments[2];
    }
    return 0;
}
#ifndef SCRIPT_WITHOUT_PLUGIN_ARGUMENTS
SCRIPT_EXPORT void* setPluginArguments(const void*, void*, void* flag) { return flag; }
#endif
