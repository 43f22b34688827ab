#include "zqs/client/coreactions.h"

#include "zqs/client/clientstate.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/windows/settings.h"

#include <cstring>

namespace zq::client {
namespace {

void storeInt(std::span<void* const> outputs, std::size_t i, std::int32_t value)
{
    if (i < outputs.size() && outputs[i])
        *static_cast<std::int32_t*>(outputs[i]) = value;
}

} // namespace

bool dispatchCoreAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs)
{
    const std::int32_t code = packet.getMessageId();
    switch (code) {
    case CHECK_VERSION_CALL: {
        const char* theirs = args.textAt(0);
        const bool match = theirs && std::strcmp(theirs, getVersionText()) == 0;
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
        return true;
    case SESSIONID_CALL: {
        int first = -1, mask = 0;
        const int count = findLiveSessions(first, mask);
        CallFunctionRemote(SESSIONID_RET, {remoteInt(count), remoteInt(first), remoteInt(mask)});
        return true;
    }
    case ZQMAINEXITTING_CALL:
        // The interpreter itself is ending: answer, then let the main loop end
        // without telling it again.
        CallFunctionRemote(ZQMAINEXITTING_RET, {});
        setExitFlags(EXIT_FLAG_SESSION_ENDS);
        return true;

    // Replies without a result.
    case UNATTENDED_INPUT_RET:
    case PRINTSCREEN_RET:
    case KEYBOARDSHELL_RET:
    case ZQCLIENTCLOSE_RET:
    case VERIFY_MESSAGES_RET:
    case ZQMAINEXITTING_RET:
    case START_ALTERNATE_VERSION_RET:
    case SET_RECONNECT_ID_RET:
        return true;

    // Replies carrying one integer for the waiting caller.
    case IS_MARKED_LINE_RET:
    case SAVE_SCREEN_RET:
    case MONITOR_COUNT_RET:
    case CURTAB_RET:
    case SELECT_CHOICE_RET:
    case SET_ICON_RET:
    case FONT_SIZE_POSN_RET:
    case MSGBOX_RET:
    case PRINTER_CLOSE_RET:
    case SET_DIRECTORY_RET:
    case CTRLYHELP_RET:
    case INIT_CONFIG_GUI_RET:
    case GETCURRENTDAYS_RET:
    case CLIENTSHELL_RET:
    case CONFIGWAIT_RET:
    case OPENDLLSCREEN_RET:
    case MENUGETOPTION_RET:
    case MENUCHANGE_RET:
    case REMAPKEY_RET:
    case FATALERROR_RET:
    case FINISH_PROGRAM_FILE_TRANSFER_RET:
    case TRANSFER_PROGRAM_FILE_DATA_RET:
    case INIT_PROGRAM_FILE_TRANSFER_RET:
    case LOAD_ALTERNATE_VERSION_RET:
    case CHECK_VERSION_RET:
        storeInt(outputs, 0, args.intAt(0));
        return true;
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
    RemoteDispatcher current = setRemoteDispatcher(dispatchDefault);
    if (current)
        setRemoteDispatcher(current);
}

void dispatchDefault(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs)
{
    if (dispatchCoreAction(packet, args, outputs))
        return;
    char name[64];
    logEvent(2, "Action %s is not handled by this terminal", formatAction(packet.getMessageId(), name, sizeof name));
}

} // namespace zq::client
