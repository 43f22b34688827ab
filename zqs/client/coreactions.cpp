/*
 * Answers the requests and replies that the terminal core handles itself, and connects the window,
 * print and attribute layers to it through hooks. Each incoming packet is first checked against
 * the shape of its code, then treated as a common reply shape, then matched by code. Replies
 * unpack into output slots supplied by whoever waits for them, while requests are answered with a
 * remote call. Codes left over are reported as unhandled, so another dispatcher can take them or
 * the default one logs them.
 */
#include "zqs/client/coreactions.h"

#include "zqs/client/printsetup.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/printsetup.h"
#include "zqs/client/remote.h"
#include "zqs/client/sessions.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/requestshapes.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/namedattrs.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/windowhooks.h"

#include <wx/image.h>

#include <cstring>

namespace zq::client {
namespace {

// A missing or null slot means the caller does not want the value. A slot that is given must point
// to a 32-bit integer.
void storeInt(std::span<void* const> outputs, std::size_t i, std::int32_t value)
{
    if (i < outputs.size() && outputs[i])
        *static_cast<std::int32_t*>(outputs[i]) = value;
}

} // namespace

bool refuseMalformedPacket(const SocketPacket& packet, const RemoteArgs& args)
{
    const std::int32_t code = packet.getMessageId();
    // The handshake state goes into the check, so the verdict can depend on whether versions have
    // been matched.
    const PacketVerdict verdict = checkTerminalPacket(code, args, transport().versionMatched);
    if (verdict)
        return false;
    logEvent(0, "%s", verdict.reason.c_str());
    RemoteArgs answer;
    // Packets that cannot be answered, or have no refusal reply, are just logged. They still count
    // as refused, so the caller stops there.
    if (verdict.answerable && refusalReply(code, verdict.error, answer))
        sendRemotePacket(buildRemotePacket(replyActionFor(code), answer, 0));
    return true;
}

// True means the packet is finished with, not that it succeeded. The check must stay first, since
// the code below reads arguments by position.
bool dispatchCoreAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs)
{
    if (refuseMalformedPacket(packet, args))
        return true;
    const std::int32_t code = packet.getMessageId();
    // Replies of the common shapes are unpacked as both sides agree on them.
    switch (replyShape(code)) {
    case ReplyShape::EMPTY:
        return true;
    case ReplyShape::ONE_INTEGER:
        storeInt(outputs, 0, args.intAt(0));
        return true;
    case ReplyShape::OTHER:
        break;
    }
    switch (code) {
    case CHECK_VERSION_CALL: {
        const char* theirs = args.textAt(0);
        const bool match = theirs && std::strcmp(theirs, getVersionText()) == 0;
        // A mismatch, or a missing version text, is answered with 0 and leaves the flag as it was.
        if (match)
            transport().versionMatched = true;
        CallFunctionRemote(CHECK_VERSION_RET, {remoteInt(match ? 1 : 0)});
        return true;
    }
    case GET_PLATFORM_CONFIG_CALL:
        CallFunctionRemote(GET_PLATFORM_CONFIG_RET, {remoteText(getBuildPlatform()), remoteText(getBuildConfiguration()),
                                                     remoteText(getVersionText()), remoteText(USER_INTERFACE_KIND)});
        return true;
    case GET_CLIENT_PLATFORM_CALL:
        sendClientPlatformReply();
        // The interpreter's last start-up request: the terminal's tables are
        // all filled by now (the hook check reads this).
        writeHookReportIfAsked("zqclientdll");
        return true;
    case SESSIONID_CALL: {
        int first = -1, mask = 0;
        const int count = findLiveSessions(first, mask);
        CallFunctionRemote(SESSIONID_RET, {remoteInt(count), remoteInt(first), remoteInt(mask)});
        return true;
    }
    case ZQMAINEXITTING_CALL:
        // The interpreter itself is ending: answer, close the terminal's
        // windows, then let the main loop end without telling it again. The
        // GUI library stays up: the host still pumps it until it unloads us.
        CallFunctionRemote(ZQMAINEXITTING_RET, {});
        shutdownTerminal(false);
        setExitFlags(EXIT_FLAG_SESSION_ENDS);
        return true;

    // Two integers match neither common shape above, so they are unpacked here.
    case CURWINDOW_RET:
        storeInt(outputs, 0, args.intAt(0));
        storeInt(outputs, 1, args.intAt(1));
        return true;
    default:
        return false;
    }
}

void installDefaultDispatcher()
{
    // The current dispatcher can be learned just by replacing it, so the default goes in first and
    // any earlier one is put straight back. The hooks are installed in both cases.
    RemoteDispatcher current = setRemoteDispatcher(dispatchDefault);
    if (current)
        setRemoteDispatcher(current);
    installWindowHooks();
    installNamedAttributeHooks();
    installPrintHooks();
}

void installNamedAttributeHooks()
{
    // Named attributes hold their font faces like every other user of a face.
    term::NamedAttributeHooks hooks;
    // Moving from face 3 to face 5 takes one reference off 3 and adds one to 5, so the total stays
    // the same.
    hooks.moveFontReference = [](std::uint16_t from, std::uint16_t to) {
        changeFontFaceReference(from, -1);
        changeFontFaceReference(to, +1);
    };
    hooks.setInactiveColours = [](const AttributeEntry& gui) {
        setInactiveColours(getBackgroundColour(gui), getForegroundColour(gui));
    };
    term::setNamedAttributeHooks(hooks);
}

namespace {

int sendCloseRequest(int code)
{
    CallFunctionRemote(ZQCLIENTCLOSE_CALL, {remoteInt(code)});
    TransportState& t = transport();
    // Set for this one wait; the mode is WAIT_STRICT again before returning, whatever the result.
    t.clientWaitMode = WAIT_DISCARD;
    const int result = ReceiveFunctionRemote(ZQCLIENTCLOSE_RET);
    t.clientWaitMode = WAIT_STRICT;
    return result;
}

// The caller owns the returned picture. Null means that versions are not matched yet or that the
// exchange failed.
wxImage* requestSystemPicture(const char* name)
{
    if (!transport().versionMatched)
        return nullptr;
    wxImage* picture = nullptr;
    if (CallFunctionRemote(GET_SYSTEM_PICTURE_CALL, {remoteText(name)}) != 0 ||
        ReceiveFunctionRemote(GET_SYSTEM_PICTURE_RET, {&picture}) != 0) {
        // The wait may fail after a picture was already stored, so it is freed here; if nothing
        // was stored, deleting null does nothing.
        delete picture;
        return nullptr;
    }
    return picture;
}

} // namespace

void installWindowHooks()
{
    WindowHooks hooks;
    hooks.sendCloseRequest = sendCloseRequest;
    hooks.systemPicture = requestSystemPicture;
    // Passed as an argument to "%s", so percent signs in the text are printed as they are.
    hooks.logEvent = [](int level, const char* text) { logEvent(level, "%s", text); };
    setWindowHooks(hooks);
}

// An unknown code gets a log line and no reply.
void dispatchDefault(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs)
{
    if (dispatchCoreAction(packet, args, outputs))
        return;
    char name[64];
    logEvent(2, "Action %s is not handled by this terminal", formatAction(packet.getMessageId(), name, sizeof name));
}

} // namespace zq::client
