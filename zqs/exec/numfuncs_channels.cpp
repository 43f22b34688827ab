// Numeric functions of a channel: record number, lengths and key parts.
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/server/config.h"

namespace zq {

using namespace builtin;

namespace {

constexpr int ERR_CHANNEL_ACTION = 721;

} // namespace

// 0x40: channel functions. A channel that is not open gives -1.
int evaluateChannelFunction(int code, int argCount)
{
    Args a;
    if (int e = a.take(argCount))
        return e;
    if (argCount < 1)
        return ERR_FUNCTION_NOT_DEFINED;
    const int number = roundToInt32(a.number(0));
    ufcb* u = findChannel(number);
    double v = -1;
    switch (code) {
    case fn::NUM_REC:
        if (u)
            v = static_cast<double>(u->ufrec);
        break;
    case fn::NUM_RLN:
        if (u && argCount > 1 && roundToInt32(a.number(1)) != 0)
            return ERR_CHANNEL_ACTION; // changing the record length is not supported here
        if (u)
            v = u->ufreclen;
        break;
    case fn::NUM_LINESPP:
        if (u)
            v = u->ufpagelen;
        break;
    case fn::NUM_KLN:
    case fn::NUM_KPS: {
        if (!u || u->uftype > 100)
            break;
        const fcb* keys = u->ufkbfcb;
        if (!keys || !keys->segmentTable || keys->segCount == 0)
            break;
        const int part = argCount > 1 ? roundToInt32(a.number(1)) : 0;
        if (code == fn::NUM_KLN && part == 0) {
            int total = 0;
            for (int i = 0; i < keys->segCount; ++i)
                total += keys->segmentTable[i].length;
            v = total;
            break;
        }
        const int i = part == 0 ? 0 : part - 1;
        if (i < 0 || i >= keys->segCount)
            break;
        v = code == fn::NUM_KLN ? keys->segmentTable[i].length : keys->segmentTable[i].position;
        break;
    }
    default:
        return ERR_FUNCTION_NOT_DEFINED;
    }
    return pushNumber(v);
}

int channelFileName(int number, std::string& name)
{
    name.clear();
    if (number == 0 && configSettings().options[25]) {
        name = "CON:";
        return 0;
    }
    ufcb* u = findChannel(number);
    if (!u || !u->uffcb)
        return 0;
    const fcb* b = u->uffcb;
    name = b->displayName ? b->displayName : b->fullName;
    return 0;
}

} // namespace zq
