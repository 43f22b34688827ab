/*
 * Keeps the lists of channels and file blocks, and turns the header of internal and B-tree files
 * into bytes and back. Each FileChain is created with the console channel as its head, and lookups
 * walk the chain in t.currentChain or, when that is null, the main one. File blocks sit in one
 * global list of their own and are freed by freeFileBlock. Reading a header works out its byte
 * order from the length field and stores that order in the block, and later writes use it.
 * channelSettings gathers configuration values into one struct unless an override is set.
 */
#include "zqs/files/channels.h"

#include "zqs/files/handles.h"
#include "zqs/files/httpchannel.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zq {

namespace {

// A function static exists from the first call on, so a chain can register itself even while other
// static objects are still being set up.
std::vector<FileChain*>& chains()
{
    static std::vector<FileChain*> list;
    return list;
}

fcb* g_fileBlocks = nullptr;
SqlChannelHooks g_sqlHooks;
ZQ_HOOK_TABLE(SqlChannelHooks, g_sqlHooks, ZQ_HOOK(checkConnection), ZQ_HOOK(attachStatement),
              ZQ_HOOK(releaseStatement));

} // namespace

// Goes up whenever a chain is created or destroyed and a channel is appended, unlinked or freed.
// Code that remembers a ufcb pointer can compare the count to learn that the pointer may be stale.
std::uint32_t detail::g_channelListChanges = 0;
const ChannelSettings* detail::g_settingsOverride = nullptr;

void setSqlChannelHooks(const SqlChannelHooks& hooks) { g_sqlHooks = hooks; }
const SqlChannelHooks& sqlChannelHooks() { return g_sqlHooks; }

// Both ends of each range count as reserved; 253 to 255 lie between the ranges and do not.
bool isReservedChannelNumber(int number)
{
    return (number >= 200 && number <= 252) || (number >= 256 && number <= 299);
}

// ---- channel lists ----

FileChain::FileChain()
{
    head = newUfcb();
    ZQ_ASSERT(head != nullptr);
    head->ufnbr = CHANNEL_CONSOLE;
    head->uftype = 0;
    head->ufcloseatend = 0;
    allocateRecordBuffer(*head, 80);
    // The terminal takes identifier 0 for "the current chain": every chain
    // gets its own nonzero one.
    static std::int32_t lastIdentifier = 0;
    identifier = ++lastIdentifier;
    chains().push_back(this);
    ++detail::g_channelListChanges;
}

FileChain::~FileChain()
{
    ++detail::g_channelListChanges;
    auto& list = chains();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    ufcb* u = head;
    while (u) {
        // The link must be read before freeUfcb deletes the block that holds it.
        ufcb* next = u->ufnext;
        freeUfcb(u);
        u = next;
    }
}

FileChain& mainFileChain()
{
    static FileChain* chain = new FileChain; // lives for the process
    return *chain;
}

FileChain& currentFileChain()
{
    return t.currentChain ? *t.currentChain : mainFileChain();
}

// Calls mainFileChain first so that the main chain is in the list even if nothing has used it yet.
// The result is the live vector: creating or destroying a chain while looping over it invalidates
// the iterators.
const std::vector<FileChain*>& allFileChains()
{
    mainFileChain();
    return chains();
}

ufcb* findChannelIn(FileChain& chain, int number)
{
    for (ufcb* u = chain.head; u; u = u->ufnext)
        if (u->ufnbr == number)
            return u;
    return nullptr;
}

ufcb* findChannel(int number) { return findChannelIn(currentFileChain(), number); }

// Searches the current chain only and returns the first channel that refers to the block through
// either uffcb or ufkbfcb.
ufcb* findChannelByFile(const fcb* block)
{
    for (ufcb* u = currentFileChain().head; u; u = u->ufnext)
        if (u->uffcb == block || u->ufkbfcb == block)
            return u;
    return nullptr;
}

void appendChannel(FileChain& chain, ufcb* u)
{
    ++detail::g_channelListChanges;
    // Clearing the link keeps a block that came from another list from bringing its old tail
    // along.
    u->ufnext = nullptr;
    if (!chain.head) {
        chain.head = u;
        return;
    }
    ufcb* p = chain.head;
    while (p->ufnext)
        p = p->ufnext;
    p->ufnext = u;
}

// Takes the channel out of the chain without freeing it; the caller still owns u. Walking by the
// address of each link lets the head be removed in the same way as a later block.
void unlinkChannel(ufcb* u, FileChain& chain)
{
    ++detail::g_channelListChanges;
    for (ufcb** p = &chain.head; *p; p = &(*p)->ufnext) {
        if (*p == u) {
            *p = u->ufnext;
            u->ufnext = nullptr;
            return;
        }
    }
}

ufcb* newUfcb() { return new (std::nothrow) ufcb; }

// Replaces the record buffer with a blank one; the old contents are not carried over. The new
// memory is obtained before the old is freed, so on error 9000 the channel keeps its previous
// buffer. A negative size counts as 0.
int allocateRecordBuffer(ufcb& u, int dataBytes)
{
    if (dataBytes < 0)
        dataBytes = 0;
    auto* p = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(dataBytes) + LENGTH_WORD + 1 + LINE_END_ROOM));
    if (!p)
        return 9000;
    std::free(u.ufbuffer);
    u.ufbuffer = p;
    std::memset(p + LENGTH_WORD, ' ', static_cast<std::size_t>(dataBytes) + 1);
    setBufferLength(u, 1);
    return 0;
}

namespace {
void (*g_keyRelease)(ufcb&) = nullptr;
ZQ_HOOK_SLOT(ChannelKeyRelease, g_keyRelease);
}

void setChannelKeyRelease(void (*release)(ufcb& u)) { g_keyRelease = release; }

// Does not touch any chain, so a channel still linked must first go through unlinkChannel, or the
// chain keeps a dangling pointer. The key release hook runs before the buffers go, while the
// channel is still whole.
void freeUfcb(ufcb* u)
{
    if (!u)
        return;
    ++detail::g_channelListChanges;
    if (g_keyRelease && (u->ufkw || u->uflastkey))
        g_keyRelease(*u);
    std::free(u->ufbuffer);
    std::free(u->uftranslate);
    std::free(u->ufrdbuf);
    std::free(u->ufprintfile);
    std::free(u->ufkeybuf);
    delete u;
}

// ---- file blocks ----

fcb* newFileBlock(const char* fullName)
{
    fcb* b = new (std::nothrow) fcb;
    if (!b)
        return nullptr;
    if (fullName) {
        // A name that does not fit is cut, leaving the last byte of fullName unwritten.
        std::strncpy(b->fullName, fullName, sizeof b->fullName - 1);
    }
    // New blocks go to the end, so the list stays in order of creation.
    fcb** p = &g_fileBlocks;
    while (*p)
        p = &(*p)->next;
    *p = b;
    return b;
}

void freeFileBlock(fcb* block)
{
    if (!block)
        return;
    for (fcb** p = &g_fileBlocks; *p; p = &(*p)->next) {
        if (*p == block) {
            *p = block->next;
            break;
        }
    }
    // The HTTP and SQL hooks receive the block itself, so they have to run before its members and
    // the block are released.
    if ((block->httpState || block->httpControl) && httpChannelHooks().release)
        httpChannelHooks().release(*block);
    if (block->sqlStatement && g_sqlHooks.releaseStatement)
        g_sqlHooks.releaseStatement(*block);
    // The segment table is released with delete[] and the two texts with free, so code that fills
    // these members must allocate them to match.
    delete[] block->segmentTable;
    std::free(block->displayName);
    std::free(block->sqlText);
    delete block;
}

fcb* fileBlockList() { return g_fileBlocks; }

int countFileBlocks()
{
    int n = 0;
    for (fcb* b = g_fileBlocks; b; b = b->next)
        ++n;
    return n;
}

// ---- internal-file header ----

int newHeaderLength(int recLen, int segCount, bool linked)
{
    // A record takes recLen + 1 bytes, and the header is rounded up to whole records of that size.
    int s = recLen + 1;
    int need = INTERNAL_HEADER_LENGTH + (linked ? 4 : 0) + (segCount > 0 ? 4 * segCount + 2 : 0);
    if (s > MAX_HEADER_LENGTH)
        return MAX_HEADER_LENGTH;
    if (s >= need)
        return s;
    // With recLen 9 and two segments in a linked file, s is 10 and need is 15 + 4 + 10 = 29, which
    // rounds up to 30.
    return (need + s - 1) / s * s;
}

void putInt16(std::uint8_t* p, std::int16_t v, int byteOrder)
{
    auto u = static_cast<std::uint16_t>(v);
    if (byteOrder == BYTE_ORDER_BIG) {
        p[0] = static_cast<std::uint8_t>(u >> 8);
        p[1] = static_cast<std::uint8_t>(u);
    } else {
        p[0] = static_cast<std::uint8_t>(u);
        p[1] = static_cast<std::uint8_t>(u >> 8);
    }
}

// 258 is stored as 0, 0, 1, 2 in big-endian order and as 2, 1, 0, 0 in any other order. Going
// through unsigned keeps the bit pattern of negative values.
void putInt32(std::uint8_t* p, std::int32_t v, int byteOrder)
{
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        int shift = byteOrder == BYTE_ORDER_BIG ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<std::uint8_t>(u >> shift);
    }
}

std::int16_t getInt16(const std::uint8_t* p, int byteOrder)
{
    std::uint16_t u = byteOrder == BYTE_ORDER_BIG ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                                  : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    return static_cast<std::int16_t>(u);
}

std::int32_t getInt32(const std::uint8_t* p, int byteOrder)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = byteOrder == BYTE_ORDER_BIG ? 24 - 8 * i : 8 * i;
        u |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return static_cast<std::int32_t>(u);
}

// One field list serves both directions, so reading and writing cannot drift apart. With neither
// mode bit set it only measures, and with both set it writes. The fields take 4 + 4 + 1 + 2 + 2 +
// 1 + 1 = 15 bytes; changing their order or size also moves the header length that
// readInternalHeader fetches at offset 11.
int serializeInternalHeader(std::uint8_t* buf, fcb& b, int mode, int byteOrder)
{
    int measured = 0;
    auto field32 = [&](std::int32_t& v) {
        if ((mode & SERIALIZE_WRITE))
            putInt32(buf + measured, v, byteOrder);
        else if ((mode & SERIALIZE_READ))
            v = getInt32(buf + measured, byteOrder);
        measured += 4;
    };
    auto field16 = [&](std::int16_t& v) {
        if ((mode & SERIALIZE_WRITE))
            putInt16(buf + measured, v, byteOrder);
        else if ((mode & SERIALIZE_READ))
            v = getInt16(buf + measured, byteOrder);
        measured += 2;
    };
    auto field8 = [&](std::uint8_t& v) {
        if ((mode & SERIALIZE_WRITE))
            buf[measured] = v;
        else if ((mode & SERIALIZE_READ))
            v = buf[measured];
        measured += 1;
    };
    field32(b.recordCount);
    field32(b.fileVersion);
    std::uint8_t kind = static_cast<std::uint8_t>(b.fileKind);
    field8(kind);
    if ((mode & SERIALIZE_READ))
        b.fileKind = kind;
    field16(b.recLen);
    field16(b.headerLen);
    field8(b.segCount);
    field8(b.headerFlags);
    ZQ_ASSERT(measured == INTERNAL_HEADER_LENGTH);
    return measured;
}

// Reads from where the handle stands, without seeking, so the caller must have it at the start of
// the file. On failure nothing in b changes except osPos, which moves once all the bytes have been
// read.
int readInternalHeader(fcb& b, int handle)
{
    std::uint8_t buf[INTERNAL_HEADER_LENGTH];
    int n = zqReadFile(handle, buf, INTERNAL_HEADER_LENGTH);
    if (n != INTERNAL_HEADER_LENGTH)
        return 4122;
    b.osPos = INTERNAL_HEADER_LENGTH;
    int order;
    // The order is not known yet, so the header length is tried as big-endian first and the other
    // order is used only if that value is out of range. Bytes 0 and 20, for example, give 20 one
    // way and 5120 the other.
    std::int16_t h = getInt16(buf + 11, BYTE_ORDER_BIG);
    if (h >= INTERNAL_HEADER_LENGTH && h <= MAX_HEADER_LENGTH) {
        order = BYTE_ORDER_BIG;
    } else {
        h = getInt16(buf + 11, BYTE_ORDER_NATIVE);
        if (h < INTERNAL_HEADER_LENGTH || h > MAX_HEADER_LENGTH)
            return 4122;
        order = BYTE_ORDER_NATIVE;
    }
    // Decoding into a scratch block lets the checks below reject the header before b is altered.
    fcb copy = {};
    serializeInternalHeader(buf, copy, SERIALIZE_READ, order);
    if (copy.fileKind != FILETYPE_INTERNAL && copy.fileKind != FILETYPE_BTREE)
        return 4122;
    // A record length the header cannot hold, or more segments than a file
    // may carry, is a damaged header, not something to size buffers by.
    if (copy.recLen < 1 || copy.segCount > MAX_KEY_SEGMENTS ||
        INTERNAL_HEADER_LENGTH + 4 * copy.segCount > copy.headerLen || copy.recordCount < 0)
        return 4122;
    // The low four bits select the collation. A file with key segments must have 0 or 4 there,
    // else 632; a file without segments is not checked.
    int nibble = copy.headerFlags & 0x0F;
    if (copy.segCount > 0 && nibble != 0 && nibble != 4)
        return 632;
    b.byteOrder = order;
    b.recordCount = copy.recordCount;
    b.fileVersion = copy.fileVersion;
    b.fileKind = copy.fileKind;
    b.recLen = copy.recLen;
    b.headerLen = copy.headerLen;
    b.segCount = copy.segCount;
    b.headerFlags = copy.headerFlags;
    b.collateAlternate = nibble;
    b.keyFlags = copy.headerFlags & HEADER_FLAG_KEYFLAGS;
    b.linkedExtra = (copy.headerFlags & HEADER_FLAG_LINKED) ? LINKED_EXTRA : 0;
    return 0;
}

namespace {

// Rebuilds headerFlags entirely from the three fields, so a bit set directly in headerFlags does
// not survive a write.
void buildFlags(fcb& b)
{
    b.headerFlags = static_cast<std::uint8_t>((b.collateAlternate ? HEADER_FLAG_ALTERNATE : 0) |
                                              (b.keyFlags ? HEADER_FLAG_KEYFLAGS : 0) |
                                              (b.linkedExtra == LINKED_EXTRA ? HEADER_FLAG_LINKED : 0));
}

} // namespace

int writeInternalHeader(fcb& b, int handle)
{
    ZQ_ASSERT(b.byteOrder);
    buildFlags(b);
    std::uint8_t buf[INTERNAL_HEADER_LENGTH];
    serializeInternalHeader(buf, b, SERIALIZE_WRITE, b.byteOrder);
    // The position counts as unknown until the write succeeds, so a failed seek or a short write
    // leaves osPos at -1.
    b.osPos = -1;
    if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0)
        return 1;
    if (zqWriteFile(handle, buf, INTERNAL_HEADER_LENGTH) != INTERNAL_HEADER_LENGTH)
        return 1;
    b.osPos = INTERNAL_HEADER_LENGTH;
    return 0;
}

// Writes the fixed part, four bytes per segment and the free-list head, with zeros up to
// headerLen; writeInternalHeader rewrites only the first 15 bytes. For a linked file with two
// segments and headerLen 30, the segments fill bytes 15 to 22, the head 23 to 26, and the last
// three are zero.
int writeInternalHeaderFull(fcb& b, int handle)
{
    ZQ_ASSERT(b.byteOrder);
    buildFlags(b);
    std::uint8_t buf[MAX_HEADER_LENGTH] = {};
    serializeInternalHeader(buf, b, SERIALIZE_WRITE, b.byteOrder);
    int pos = INTERNAL_HEADER_LENGTH;
    for (int i = 0; i < b.segCount && b.segmentTable && pos + 4 <= MAX_HEADER_LENGTH; ++i) {
        putInt16(buf + pos, b.segmentTable[i].position, b.byteOrder);
        buf[pos + 2] = b.segmentTable[i].length;
        buf[pos + 3] = b.segmentTable[i].flags;
        pos += 4;
    }
    // The head goes right after the last segment, always big-endian whatever byteOrder says, and
    // is left out when headerLen has no room for it.
    if (b.linkedExtra == LINKED_EXTRA && pos + 4 <= b.headerLen)
        putInt32(buf + pos, b.freeHead, BYTE_ORDER_BIG);
    int total = std::clamp<int>(b.headerLen, INTERNAL_HEADER_LENGTH, MAX_HEADER_LENGTH);
    b.osPos = -1;
    if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0)
        return 1;
    if (zqWriteFile(handle, buf, total) != total)
        return 1;
    b.osPos = total;
    return 0;
}

// ---- settings ----

ChannelSettings channelSettings()
{
    if (detail::g_settingsOverride)
        return *detail::g_settingsOverride;
    const ConfigSettings& c = configSettings();
    ChannelSettings s;
    s.nullRecordCheck = c.nullRecordCheck;
    s.linkAllInternal = c.options[51] != 0;
    s.closeGoesOn = c.options[69] != 0;
    s.allowPrinter = c.options[47] != 0;
    s.isamDefault = c.defaultIndexFormat == FILETYPE_INTERNAL;
    s.pageOverflow = c.pageOverflow;
    // These are the same two values that readInternalHeader accepts for a file with key segments.
    s.collation = c.collate ? 4 : 0;
    s.openDefaults = c.openDefaults.c_str();
    s.baseYear = server::fieldsConfig().baseYear;
    s.acceptInvalidYearKeys = c.options[27] != 0;
    s.defaultBtreeVersion = c.defaultBtreeVersion;
    s.btreeVerify = &c.btreeVerify;
    return s;
}

// Only the pointer is kept, so the settings must outlive the override; passing null returns to the
// configuration.
void overrideChannelSettings(const ChannelSettings* settings) { detail::g_settingsOverride = settings; }

} // namespace zq
