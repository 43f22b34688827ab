// OPEN: what the open string asks for (openstring.cpp reads it) becomes a
// channel block in the current program's channel list, with its file
// blocks and opened files, or a window on the terminal.
#include "zqs/files/open.h"


#include "zqs/files/channels_border.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/closech.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/printsubst.h"
#include "zqs/files/recio.h"
#include "zqs/files/share.h"
#include "zqs/files/termfiles.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

WindowOpenHooks g_windowHooks;
IndexBuilder g_indexBuilder = nullptr;
StatusLineHook g_statusHook = nullptr;
ZQ_HOOK_TABLE(WindowOpenHooks, g_windowHooks, ZQ_HOOK(openWindow), ZQ_HOOK(openMainWindow), ZQ_HOOK(openDllScreen));
ZQ_HOOK_SLOT(IndexBuilder, g_indexBuilder);
ZQ_HOOK_SLOT(StatusLineHook, g_statusHook);
// Name and channel of the latest failure that went through Failure::fail() or recordFailingFile().
// A successful open does not clear them, and an open refused before its channel block exists
// leaves them as they were; -1 means no channel has been recorded yet.
std::string g_lastFailingName;
int g_lastFailingChannel = -1;

std::string g_recordedFileName; // FILE$ without arguments

} // namespace

void setRecordedFileName(std::string_view name) { g_recordedFileName.assign(name); }
const std::string& recordedFileName() { return g_recordedFileName; }

void setWindowOpenHooks(const WindowOpenHooks& hooks) { g_windowHooks = hooks; }
void setIndexBuilder(IndexBuilder builder) { g_indexBuilder = builder; }
void setOpenStatusLineHook(StatusLineHook hook) { g_statusHook = hook; }
const char* lastFailingFileName() { return g_lastFailingName.c_str(); }
// Unlike Failure::fail(), this also changes what FILE$ returns. A null name is recorded as an
// empty one.
void recordFailingFile(const char* name, int channel)
{
    g_lastFailingName = name ? name : "";
    g_lastFailingChannel = channel;
    setRecordedFileName(g_lastFailingName);
}
int lastFailingChannel() { return g_lastFailingChannel; }

namespace {

// The statement an SQL channel runs: the OPEN statement's SQL text, else
// the file NAME= names, its line feeds made blanks. 0, 605 (neither), 9000
// or the file's error.
int loadSqlText(fcb& block, const OpenDescriptor& d, const OpenParameters& p)
{
    // Text in the descriptor wins over NAME=, and a negative length counts as zero. Where a call
    // fails without leaving an error number, 4152 is returned, so a failure can't be mistaken for
    // the 0 of success.
    std::string text;
    if (d.sqlText) {
        text.assign(d.sqlText, static_cast<std::size_t>(std::max(0, d.sqlLength)));
    } else {
        if (p.name.empty())
            return 605;
        char full[PATH_BUFFER];
        if (qualifyFileName(p.name.c_str(), full, PATH_BUFFER) < 0)
            return getLastZqError() ? getLastZqError() : 4152;
        const int h = zqOpenFile(full, nullptr, 0, OFW_EXISTING);
        if (h < 0)
            return getLastZqError() ? getLastZqError() : 4152;
        server::ByteBuffer contents;
        const int e = contents.loadFile(h);
        zqCloseFile(h);
        if (e)
            return e;
        text.assign(reinterpret_cast<const char*>(contents.data()), static_cast<std::size_t>(contents.length()));
        std::replace(text.begin(), text.end(), '\n', ' ');
    }
    // Old text is freed and the pointer overwritten at once, so after a failed allocation the
    // block holds null and not a dangling pointer.
    std::free(block.sqlText);
    block.sqlText = static_cast<char*>(std::malloc(text.size() + 1));
    if (!block.sqlText)
        return 9000;
    std::memcpy(block.sqlText, text.data(), text.size());
    block.sqlText[text.size()] = '\0';
    return 0;
}

} // namespace

// Creates the file as well as choosing its name, so no other process can take the name before the
// index is built. The mask and the mode keep it private to the user. The result carries a leading
// ":" before the path: with TMPDIR=/var/tmp it is ":/var/tmp/zqodbc" and six generated characters.
// An unset or empty TMPDIR means /tmp.
int makeTemporaryIndexName(std::string& out)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zqodbcXXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    mode_t old = umask(077);
    int fd = mkstemp(buf.data());
    umask(old);
    if (fd < 0) {
        setOsError(errno);
        return getLastZqError();
    }
    fchmod(fd, 0600);
    close(fd);
    out = std::string(":") + buf.data();
    // Names are copied into arrays of PATH_BUFFER bytes, terminator included, so a name of exactly
    // that many characters is already too long. The file was created above and has to be removed
    // here.
    if (out.size() >= PATH_BUFFER) {
        unlink(buf.data());
        return 4129;
    }
    return 0;
}

namespace {

// 4320 stands in when no error number was left, because callers would read 0 as success.
int lastError()
{
    int e = getLastZqError();
    return e ? e : 4320;
}

// A key file is looked up as FILETYPE_INTERNAL before its real kind is known, while a block
// already open may have become FILETYPE_BTREE in openFileBlock(). Treating the two as one lets a
// second channel find that block.
bool sameKindClass(int a, int b)
{
    auto norm = [](int k) { return k == FILETYPE_BTREE ? FILETYPE_INTERNAL : k; };
    return norm(a) == norm(b);
}

// Window channels share a single block with an empty name, found by its kind and made at the first
// window. Its useCount counts the windows. Null means no block could be made.
fcb* sharedWindowBlock()
{
    for (fcb* b = fileBlockList(); b; b = b->next)
        if (b->fileKind == FILETYPE_WINDOW_DISPLAY)
            return b;
    fcb* b = newFileBlock("");
    if (b) {
        b->fileKind = FILETYPE_WINDOW_DISPLAY;
        b->recLen = 1;
    }
    return b;
}

// A CONTROL= file's settings until the channel's block takes them.
struct HttpControlHolder {
    // openChannel() sets this to null when the data block takes the settings over; until then each
    // early return frees them through the destructor.
    HttpClientControlFile* settings = nullptr;
    HttpControlHolder() = default;
    HttpControlHolder(const HttpControlHolder&) = delete;
    HttpControlHolder& operator=(const HttpControlHolder&) = delete;
    ~HttpControlHolder()
    {
        if (settings && httpChannelHooks().freeControl)
            httpChannelHooks().freeControl(settings);
    }
};

// Finds a block on the same file or makes a new one: 0 or an error.
int findOrCreateBlock(const std::string& name, int kind, int share, bool shareGiven, bool keyedChannel,
                      bool forceNew, fcb*& out)
{
    // Matching goes by full name and kind class over the list of file blocks. A match is returned
    // without touching useCount, which openFileBlock() raises later. SQL and HTTP channels skip
    // the search and get a block of their own, with the name kept as given.
    out = nullptr;
    char full[PATH_BUFFER];
    if (kind == FILETYPE_SQL || forceNew) {
        std::strncpy(full, name.c_str(), sizeof full - 1);
        full[sizeof full - 1] = '\0';
    } else {
        if (name.empty())
            return 4152;
        if (isPrinterName(name.c_str()) || isDebugName(name.c_str())) {
            std::strncpy(full, name.c_str(), sizeof full - 1);
            full[sizeof full - 1] = '\0';
        } else if (qualifyFileName(name.c_str(), full, PATH_BUFFER) < 0) {
            return lastError();
        }
        // Printer names are not matched, so two channels on one printer have a block each.
        // Debugger names are matched like files.
        if (!isPrinterName(full)) {
            for (fcb* b = fileBlockList(); b; b = b->next) {
                if (b->fileKind == 0 || !sameKindClass(b->fileKind, kind) || std::strcmp(b->fullName, full) != 0)
                    continue;
                // Only the current program's channels are compared here, whether they use the
                // block as data file or as key file. One conflicting share type refuses the open
                // with 4148.
                for (ufcb* u = currentFileChain().head; u; u = u->ufnext) {
                    if (u->uffcb != b && u->ufkbfcb != b)
                        continue;
                    // Without a SHARE= the share argument is just the SHARE_NOSHR default, which
                    // the program did not ask for, so it is not held against a keyed channel's
                    // data file. openChannel() afterwards takes over the share type of a writer
                    // channel, if there is one.
                    if (u->uforg == ORG_KEYED && u->uffcb == b && !shareGiven)
                        continue;
                    if (shareTypesConflict(share, static_cast<int>(u->ufshare)))
                        return 4148;
                }
                out = b;
                return 0;
            }
        }
    }
    out = newFileBlock(full);
    if (!out)
        return 9000;
    out->fileKind = kind; // found by the key file's lookup before it opens
    return 0;
}

// True when a path has a ".." step.
bool climbs(std::string_view path)
{
    // Steps are cut at either kind of slash and compared whole: "a/../b" gives "a" and then "..",
    // so it climbs, while "a..b" is one ordinary step. After a trailing slash, start equals the
    // length, which substr still accepts and turns into an empty step.
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

// A key file on the terminal's machine named from its current folder,
// beside a data file named from its root: the data file's journal cannot
// name it from the data file's folder, so the terminal is asked for its
// full path now, while its current folder is still the one it was opened
// in. The terminal makes that path by joining names, while its OPEN
// follows a ".." from where a symbolic link led: a name that climbs is not
// asked for. Without a full path the file's keyed changes are refused.
void qualifyTerminalKeyFile(const fcb& data, const fcb& key)
{
    if (!isRemotePath(data.fullName) || !isRemotePath(key.fullName) || !isRemoteHandle(key.osHandle))
        return;
    // Both names are known to be remote here, so the first two characters are the "@:" prefix. The
    // path is asked for only when the data name goes on with "/" and the key name does not, as
    // with "@:/data/orders" and "@:orders.key", and only when the handle has no full path yet.
    const char* keyRest = key.fullName + 2;
    if (data.fullName[2] != '/' || keyRest[0] == '/' || !remoteHandleFullPath(key.osHandle).empty())
        return;
    if (climbs(keyRest)) {
        logMessage(2, "%s: a name with \"..\" beside %s is not made a full path; its keyed changes are refused",
                   key.fullName, data.fullName);
        return;
    }
    // A failure is logged and the open goes on.
    if (int r = qualifyRemoteHandle(key.osHandle, key.fullName))
        logMessage(2, "%s: the terminal gave no full path (ZQ error %i); its keyed changes beside %s are refused",
                   key.fullName, r, data.fullName);
}

// Two separate paths: a block already in use is only checked for compatibility and counted once
// more, while a fresh one has its fields filled and its file opened by fileBlockAction(). useCount
// rises only on success. Failure::fail() relies on that: a block with no use, no handle and no
// other channel is freed outright.
int openFileBlock(fcb& b, int kind, int access, int recl, int disposition, int share, bool reserve,
                  const std::int32_t* positions, const std::int32_t* lengths, const std::uint8_t* flags,
                  int segments, bool linked, bool auth)
{
    if (b.osHandle != 0 || b.useCount > 0) {
        if (disposition == DISP_NEW)
            return 4150;
        if (disposition == DISP_REPLACE)
            return 4148;
        // outputOpen is 2 only if the first opener asked for more than input. A later channel
        // can't widen that, so it gets 608 when it wants to write.
        if (access > ACCESS_INPUT && b.outputOpen != 2)
            return 608;
        // Asking to use an open file with a given layout must match it exactly: a file open with
        // record length 80 refuses 100 with 4124, and so does a different number, position or
        // length of key segments.
        if ((kind == FILETYPE_INTERNAL || kind == FILETYPE_BTREE) && disposition == DISP_USE) {
            if (recl != b.recLen || segments != b.segCount)
                return 4124;
            for (int i = 0; i < segments; ++i)
                if (!b.segmentTable || b.segmentTable[i].position != positions[i] ||
                    b.segmentTable[i].length != lengths[i])
                    return 4124;
        }
        // A reservation needs the file to itself, so it is refused once another channel has the
        // block open.
        if (reserve)
            return 4148;
        ++b.useCount;
        return 0;
    }
    if (b.fileKind != FILETYPE_ASYNC) // a serial port stays one
        b.fileKind = kind;
    b.httpAllRequests = auth ? 1 : 0;
    b.recLen = static_cast<std::int16_t>(
        (kind == FILETYPE_EXTERNAL || kind == FILETYPE_INTERNAL || kind == FILETYPE_DISPLAY || kind == FILETYPE_BTREE)
            ? recl
            : 1);
    b.outputOpen = access > ACCESS_INPUT ? 2 : 0;
    b.byteOrder = BYTE_ORDER_NATIVE;
    if (reserve) {
        // A result of -9999 does not stop the open, and the block is still marked as reserved.
        // Other nonzero results end it and are returned as positive numbers, whichever sign they
        // came with.
        int r = shareReserve(b.fullName);
        if (r != 0 && r != -9999)
            return r < 0 ? -r : r;
        b.reservedHere = true;
    }
    bool keyedOpen = false;
    if (positions && segments > 0 && positions[0] > 0) {
        delete[] b.segmentTable;
        // One entry more than the maximum leaves room for the end mark even when the table is
        // full. Segments at positions 1 and 20 fill entries 0 and 1, entry 2 gets
        // SEGMENT_TABLE_END and segCount becomes 2. A position of 0 ends the list early.
        b.segmentTable = new KeySegment[MAX_KEY_SEGMENTS + 1];
        int n = 0;
        b.keyFlags = 0;
        for (; n < segments && n < MAX_KEY_SEGMENTS && positions[n] > 0; ++n) {
            b.segmentTable[n].position = static_cast<std::int16_t>(positions[n]);
            b.segmentTable[n].length = static_cast<std::uint8_t>(lengths[n]);
            b.segmentTable[n].flags = flags ? flags[n] : 0;
            if (b.segmentTable[n].flags)
                b.keyFlags = HEADER_FLAG_KEYFLAGS;
        }
        b.segmentTable[n].position = SEGMENT_TABLE_END;
        b.segCount = static_cast<std::uint8_t>(n);
        // A linked data file also gets a segment table, but is opened with the ordinary action and
        // not as a key file.
        keyedOpen = !linked;
    }
    // The two low bits of the disposition are added to the base action, so the action numbers
    // following each base must stay consecutive and in the order of those bits.
    int code = (keyedOpen ? ACTION_OPEN_KEYED : ACTION_OPEN) + (disposition & 3);
    int r = fileBlockAction(b, code, share);
    if (r) {
        // The reservation was taken before the open and would otherwise outlast it.
        if (b.reservedHere) {
            shareReleaseReservation(b.fullName);
            b.reservedHere = false;
        }
        return r;
    }
    ++b.useCount;
    return 0;
}

// Builds the channel's translation from a file: 256 bytes for an input channel, otherwise 512,
// where the second half may be missing and is then derived. 603 means the file could not be found,
// opened or shared, 604 that it holds fewer than 256 bytes.
int readTranslateTable(ufcb& u, const std::string& name, int access)
{
    char full[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) < 0)
        return 603;
    int h = zqOpenFile(full, nullptr, 0, OFW_EXISTING);
    if (h < 0)
        return 603;
    if (zqIsRegularFile(h) == 1) {
        // The share lock wants a file block, and this file has none, so a scratch one serves while
        // the table is read. Every way out from here releases the share and closes the handle.
        fcb scratch;
        if (shareLock(scratch, h, SHARE_INSHR) != 0 || sharePlaceholder(h)) {
            shareRelease(h);
            zqCloseFile(h);
            return 603;
        }
    }
    std::uint8_t table[512];
    int want = access == ACCESS_INPUT ? 256 : 512;
    int got = 0;
    // A read may return less than asked, so reading goes on until enough has come. An error ends
    // the loop just like the end of the file; the count below decides whether the table is usable.
    while (got < want) {
        int n = zqReadFile(h, table + got, want - got);
        if (n <= 0)
            break;
        got += n;
    }
    shareRelease(h);
    zqCloseFile(h);
    if (got < 256)
        return 604;
    auto* t = static_cast<std::uint8_t*>(std::malloc(512));
    if (!t)
        return 9000;
    std::memcpy(t, table, 256);
    if (access == ACCESS_INPUT) {
        u.uftranslateLength = 256;
    } else {
        if (got >= 512) {
            std::memcpy(t + 256, table + 256, 256);
        } else {
            // Starts with each byte standing for itself, so values the first half never yields
            // stay unchanged, then enters the reverse of each mapping. If table[65] is 97, entry
            // 256 + 97 becomes 65. When two bytes map to the same value, the higher one wins. A
            // second half that is only partly in the file is not used.
            for (int i = 0; i < 256; ++i)
                t[256 + i] = static_cast<std::uint8_t>(i);
            for (int i = 0; i < 256; ++i)
                t[256 + table[i]] = static_cast<std::uint8_t>(i);
        }
        u.uftranslateLength = 512;
    }
    // The old table goes only now that the new one is complete, so a failure above leaves the
    // channel's table alone.
    std::free(u.uftranslate);
    u.uftranslate = t;
    return 0;
}

// Empty text and failed parsing both leave out untouched; openChannel() counts on this by
// presetting the window's attributes with the defaults.
int parseAttributes(const std::string& text, AttributeEntry& out)
{
    if (text.empty())
        return 0;
    server::ParsedAttributes parsed;
    int r = server::parseDisplayAttributeString(text, t.defaultAttributes, server::currentAttributeSettings(), parsed);
    if (r)
        return r;
    out = parsed.entry;
    return 0;
}

// Negative, so it can be confused neither with 0 nor with a language error.
constexpr int CONTINUE_AS_WINDOW = -1;

// OPEN of channel 0: 0 or an error, or CONTINUE_AS_WINDOW in GUI mode, where
// the console becomes channel 225 and channel 0 opens as a new window.
int openWindowZero(FileChain& chain, OpenParameters& p, const AttributeEntry& attributes, const std::string& whole)
{
    if (p.gui)
        return 605;
    if (p.given[OP_TAB])
        return 616;
    // Windows close before the size is checked, so a 630 from below comes back with them already
    // gone.
    closeAllWindows();
    ufcb* console = chain.head;
    if (!console)
        return 0;
    if (chain.screenFlags & SCREEN_FLAG_LIBRARY)
        return g_windowHooks.openDllScreen ? g_windowHooks.openDllScreen(*console, whole.c_str()) : 0;
    const bool gui = (chain.screenFlags & SCREEN_FLAG_GUI) != 0;
    // Geometry values are stored by their option's distance from OP_SROW, while windowGeometry()
    // reads the same array by plain index. Reordering these options would break both.
    int rows = p.given[OP_ROWS] ? p.geometry[OP_ROWS - OP_SROW] : 24;
    int cols = p.given[OP_COLS] ? p.geometry[OP_COLS - OP_SROW] : 80;
    // Text mode needs at least 24 rows and 80 columns, GUI mode at least one of each; 250 is the
    // limit for both. ROWS=20 is therefore refused in text mode and accepted in GUI mode.
    if (rows < (gui ? 1 : 24) || rows > 250 || cols < (gui ? 1 : 80) || cols > 250)
        return 630;
    if (gui) {
        // Giving the console another number frees channel 0. Without it, openChannel() would find
        // channel 0 still in the chain and refuse the new window with 610.
        console->ufnbr = CHANNEL_GUI_CONSOLE;
        console->ufattr = t.defaultAttributes;
    } else {
        console->ufnbr = CHANNEL_CONSOLE; // again, after GUI mode
        console->ufattr = attributes;
    }
    console->ufrows = static_cast<float>(rows);
    console->ufcols = static_cast<float>(cols);
    console->ufpagelen = rows;
    console->ufreclen = static_cast<std::int16_t>(cols);
    console->windowFlags = p.windowFlags;
    if (g_windowHooks.openMainWindow) {
        int r = g_windowHooks.openMainWindow(*console, p);
        if (r)
            return r;
    }
    int r = allocateRecordBuffer(*console, cols);
    if (r)
        return r;
    recordData(*console)[0] = '\n';
    if (!gui)
        return 0;
    // Channel 0 itself: a window of the console's size without parent.
    p.parent = CHANNEL_NO_PARENT;
    // Size is filled in only where the program left it open. With SROW= and EROW= both given,
    // adding ROWS would make three values for one direction, which windowGeometry() rejects with
    // 630.
    if (!p.given[OP_ROWS] && !(p.given[OP_SROW] && p.given[OP_EROW])) {
        p.given[OP_ROWS] = true;
        p.geometry[OP_ROWS - OP_SROW] = rows;
    }
    if (!p.given[OP_COLS] && !(p.given[OP_SCOL] && p.given[OP_ECOL])) {
        p.given[OP_COLS] = true;
        p.geometry[OP_COLS - OP_SROW] = cols;
    }
    return CONTINUE_AS_WINDOW;
}

// Geometry of a window inside its parent: 0 or 630.
int windowGeometry(ufcb& u, const OpenParameters& p, const ufcb* parent, bool margin)
{
    // Each direction takes two of first, last and count and works out the third: SROW=5 with
    // ROWS=10 ends at row 14, and EROW=14 with ROWS=10 starts at row 5. A count alone starts at 1.
    // All three together, or a single edge, give 630.
    const std::int32_t* g = p.geometry;
    bool sr = p.given[OP_SROW], er = p.given[OP_EROW], rw = p.given[OP_ROWS];
    bool sc = p.given[OP_SCOL], ec = p.given[OP_ECOL], cl = p.given[OP_COLS];
    // Held in 64 bits so that sums of extreme 32-bit values can't overflow before the checks see
    // them.
    std::int64_t srow = g[0], scol = g[1], erow = g[2], ecol = g[3], rows = g[4], cols = g[5];
    if (rw && sr && er)
        return 630;
    if (cl && sc && ec)
        return 630;
    if (rw && er && !sr) srow = erow - rows + 1;
    else if (rw && sr) erow = srow + rows - 1;
    else if (!rw && sr && er) rows = erow - srow + 1;
    else if (!rw) return 630;
    else { srow = 1; erow = rows; } // rows alone: from the first row
    if (cl && ec && !sc) scol = ecol - cols + 1;
    else if (cl && sc) ecol = scol + cols - 1;
    else if (!cl && sc && ec) cols = ecol - scol + 1;
    else if (!cl) return 630;
    else { scol = 1; ecol = cols; }
    // A border or tab needs one free cell on each side within the parent. In a parent of 24 rows,
    // a bordered window may cover rows 2 to 23 and a plain one rows 1 to 24. A parent without a
    // size is not checked.
    const std::int64_t m = margin ? 1 : 0;
    if (parent) {
        std::int64_t pr = static_cast<std::int64_t>(parent->ufrows), pc = static_cast<std::int64_t>(parent->ufcols);
        if (pr > 0 && pc > 0) {
            if (srow - 1 < m || scol - 1 < m || erow > pr - m || ecol > pc - m)
                return 630;
        }
    }
    // The column count becomes the channel's record length, a 16-bit signed field, hence the limit
    // of 32767.
    if (erow < srow || ecol < scol || rows < 1 || cols < 1 || cols > 32767)
        return 630;
    // Options count from 1, the stored position from 0. The absolute position adds the parent's:
    // SROW=5 in a parent whose ufabsrow is 3 gives ufrow 4 and ufabsrow 7.
    u.ufrow = static_cast<float>(srow - 1);
    u.ufcol = static_cast<float>(scol - 1);
    u.ufrows = static_cast<float>(rows);
    u.ufcols = static_cast<float>(cols);
    u.ufabsrow = u.ufrow + (parent ? parent->ufabsrow : 0);
    u.ufabscol = u.ufcol + (parent ? parent->ufabscol : 0);
    return 0;
}

// Undoes a half-made open. Once openChannel() has put the channel into the chain, its error
// returns go through fail(), which records the name, detaches and frees or closes the blocks,
// removes the channel and hands the error back for returning.
struct Failure {
    ufcb* u = nullptr;
    FileChain* chain = nullptr;
    const OpenDescriptor* d = nullptr;

    int fail(int error, const char* name)
    {
        g_lastFailingName = name ? name : "";
        g_lastFailingChannel = d->channel;
        // OPTION 17 shows a sharing error itself in the same field.
        if (!d->quiet && g_statusHook && name && *name && !sharingErrorShownOnStatusLine(error))
            g_statusHook((" " + g_lastFailingName).c_str());
        if (u) {
            fcb* data = u->uffcb;
            fcb* key = u->ufkbfcb;
            // A block with no handle, no use and no other channel was never opened, so there is
            // nothing to close and it is freed directly. The channel's pointer is cleared first,
            // as the channel outlives the block for a few steps.
            if (data && data->useCount == 0 && data->osHandle == 0 && countBlockUsers(data) == 1) {
                u->uffcb = nullptr;
                freeFileBlock(data);
                data = nullptr;
            }
            if (key && key->useCount == 0 && key->osHandle == 0 && countBlockUsers(key) == 1) {
                u->ufkbfcb = nullptr;
                freeFileBlock(key);
                key = nullptr;
            }
            if (data) {
                // The writer list links channels directly, so this one has to leave it before it
                // is freed, or the next walk over the list would follow a dead pointer.
                for (ufcb** p = &data->writerChannels; *p; p = &(*p)->ufsamefile)
                    if (*p == u) {
                        *p = u->ufsamefile;
                        break;
                    }
                closeFileBlock(FCLOSE, data, 0, 0);
            }
            if (key)
                closeFileBlock(KCLOSE, key, 0, 0);
            unlinkChannel(u, *chain);
            freeUfcb(u);
            u = nullptr;
        }
        return error;
    }
};

} // namespace

// Works in three stages: options are gathered from the text or from the prepared request into one
// OpenParameters, combinations are checked, then the channel is built and its files opened, data
// file before key file. Errors in the first two stages return directly, with no channel to undo.
// With neither text nor request the result is 605.
int openChannel(const char* text, int length, const PreparedOpen* prepared, OpenDescriptor& d)
{
    OpenParameters p;
    FileChain& chain = currentFileChain();
    // A temporary index made for this open goes again unless the open succeeds.
    struct TemporaryFile {
        std::string name;
        bool keep = false;
        ~TemporaryFile()
        {
            // The first character is the ":" of the language name, which the operating system's
            // path does not have.
            if (!keep && name.size() > 1)
                unlink(name.c_str() + 1);
        }
    } temporary;
    std::string& temporaryKey = temporary.name;
    if (text) {
        std::string combined;
        const ChannelSettings settings = channelSettings();
        std::string defaults = trimRight(settings.openDefaults ? settings.openDefaults : "");
        // Defaults apply to channel 0 only and go in front of the statement's text: "ROWS=30" and
        // "COLS=100" are parsed as "ROWS=30,COLS=100". With empty text the comma is left out.
        if (d.channel == CHANNEL_CONSOLE && !defaults.empty()) {
            combined = defaults;
            if (length > 0)
                combined += ",";
            combined.append(text, static_cast<std::size_t>(length));
            int r = parseOpenString(combined.data(), static_cast<int>(combined.size()), p);
            if (r)
                return r;
        } else {
            int r = parseOpenString(text, length, p);
            if (r)
                return r;
        }
    } else if (prepared) {
        // A prepared request fills the same fields the parser would, so both go through the same
        // checks. A record length of 0 counts as not given, and a negative share leaves the
        // parser's default.
        p.name = prepared->dataName;
        p.kfname = prepared->keyName;
        p.given[OP_NAME] = true;
        p.given[OP_KFNAME] = !p.kfname.empty();
        p.recl = prepared->recordLength;
        p.given[OP_RECL] = prepared->recordLength > 0;
        p.pageoflow = prepared->pageOverflow;
        p.given[OP_PAGEOFLOW] = prepared->pageOverflow > 0;
        if (prepared->share >= 0) {
            p.share = prepared->share;
        }
        d.kind = prepared->kind;
        d.organisation = prepared->organisation;
        d.access = prepared->access;
        d.disposition = prepared->disposition;
        for (int i = 0; prepared->positions && i < MAX_KEY_SEGMENTS && prepared->positions[i] > 0; ++i) {
            p.segPositions[i] = prepared->positions[i];
            p.segLengths[i] = prepared->lengths ? prepared->lengths[i] : 0;
            p.segFlags[i] = prepared->flags ? static_cast<std::uint8_t>(prepared->flags[i]) : 0;
            p.positionCount = p.lengthCount = i + 1;
            if (prepared->temporaryIndex)
                break; // one key
        }
        // The index has to exist before the key file is opened below. It is built over the first
        // key segment alone, and any failure from here on lets the guard above delete the file.
        if (prepared->temporaryIndex) {
            int r = makeTemporaryIndexName(temporaryKey);
            if (r)
                return r;
            if (!g_indexBuilder)
                return 4122;
            PreparedIndexRequest request;
            request.dataName = prepared->dataName;
            request.keyName = temporaryKey;
            request.position = p.segPositions[0];
            request.length = p.segLengths[0];
            r = g_indexBuilder(request);
            if (r)
                return r;
            p.kfname = temporaryKey;
            p.given[OP_KFNAME] = true;
        }
    } else {
        return 605;
    }

    // FILE$ follows only names a program wrote in its OPEN, not those of prepared opens.
    if (!prepared && p.given[OP_NAME])
        setRecordedFileName(p.name);

    // Checks, in order.
    AttributeEntry windowAttributes = t.defaultAttributes;
    AttributeEntry borderAttributes{}, tabAttributes{};
    // BORDER= is a border specification followed by its attributes.
    std::uint8_t borderCharacters[BORDER_CHARACTERS];
    if (!p.border.empty()) {
        int used = 0;
        if (int e = parseBorderSpec(p.border, borderCharacters, used))
            return e;
        p.borderAttributes = p.border.substr(static_cast<std::size_t>(used));
    }
    int r = parseAttributes(p.attributes, windowAttributes);
    if (r == 0)
        r = parseAttributes(p.borderAttributes, borderAttributes);
    if (r == 0)
        r = parseAttributes(p.tabAttributes, tabAttributes);
    if (r)
        return r;
    // Border and tab without attributes of their own look like the window.
    p.borderEntry = p.borderAttributes.empty() ? windowAttributes : borderAttributes;
    p.tabEntry = p.tabAttributes.empty() ? windowAttributes : tabAttributes;
    if (p.fontParameters && !p.windowParameters)
        return 605;
    int kind = d.kind;
    if (kind == FILETYPE_DISPLAY_REQUEST)
        kind = p.windowParameters ? FILETYPE_WINDOW_DISPLAY : FILETYPE_DISPLAY;
    if (d.channel == CHANNEL_CONSOLE) {
        // Passes on the statement's own text, without the defaults joined in front of it above.
        std::string whole(text ? text : "", text ? static_cast<std::size_t>(std::max(0, length)) : 0);
        r = openWindowZero(chain, p, windowAttributes, whole);
        if (r != CONTINUE_AS_WINDOW)
            return r;
        kind = FILETYPE_WINDOW_DISPLAY;
    }
    if (p.async && kind != FILETYPE_DISPLAY)
        return 4122;
    if (p.given[OP_CONTROL] && p.http != 2)
        return 605;
    if (p.http && kind != FILETYPE_DISPLAY)
        return 605;
    HttpControlHolder control;
    if (p.given[OP_CONTROL]) {
        if (!httpChannelHooks().loadControl)
            return 4122;
        if (int e = httpChannelHooks().loadControl(p.control.c_str(), control.settings))
            return e;
    }
    if (kind == FILETYPE_DISPLAY && d.access == ACCESS_OUTIN && !p.async && !p.http)
        return 615;
    if (p.windowParameters && (kind != FILETYPE_WINDOW_DISPLAY || d.organisation != ORG_SEQUENTIAL))
        return 605;
    std::string database;
    if (kind == FILETYPE_SQL) {
        if (p.database.empty())
            return 605;
        const SqlChannelHooks& sql = sqlChannelHooks();
        if (!sql.checkConnection || !sql.attachStatement)
            return 4122;
        // Both SQL hooks get this upper-case spelling. The cast matters: toupper is undefined for
        // negative values, which a plain char may hold.
        for (char ch : p.database)
            database += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if ((r = sql.checkConnection(database.c_str())) != 0)
            return r;
    }
    int disposition = p.disposition ? p.disposition : d.disposition;
    if (p.sizeGiven) {
        if (kind == FILETYPE_EXTERNAL)
            return 605;
        if (disposition == DISP_NONE)
            disposition = DISP_NEW;
    }
    const bool keyed = d.organisation == ORG_KEYED;
    // A key file name and keyed organisation must come together. The index build is let through
    // here without a key file name and gets its own error, 601, further down.
    if ((p.given[OP_KFNAME] && !keyed) || (keyed && !p.given[OP_KFNAME] && d.channel != CHANNEL_INDEX_BUILD))
        return 607;
    const bool shareGiven = p.share >= 0;
    // No SHARE= means SHARE_NOSHR. A channel that may write turns the input share types into their
    // output counterparts, so SHARE_INSHR becomes SHARE_OUTSHR, which a display file then refuses
    // with 614.
    int share = shareGiven ? p.share : SHARE_NOSHR;
    if (d.access != ACCESS_INPUT) {
        if (share == SHARE_INSHRI)
            share = SHARE_OUTSHRI;
        else if (share == SHARE_INSHR)
            share = SHARE_OUTSHR;
    }
    if (kind == FILETYPE_DISPLAY && share == SHARE_OUTSHR)
        return 614;
    if (disposition != DISP_NONE && d.access == ACCESS_INPUT)
        return 721;
    if (findChannelIn(chain, d.channel))
        return 610;
    // A file dialog name stands for the file the user picks: the block,
    // its sharing and FILE$ belong to that file, not to the dialog text
    // (two dialogs with one text are two files).
    if (kind != FILETYPE_WINDOW_DISPLAY && d.channel != CHANNEL_INDEX_BUILD && isFileDialogName(p.name.c_str())) {
        char chosen[PATH_BUFFER];
        if ((r = zqFileDialog(p.name.c_str(), chosen)) != 0)
            return r;
        p.name = chosen;
    }

    // From the moment the channel is in the chain, errors must leave through f.fail(); a plain
    // return would keep a half-open channel there.
    Failure f;
    f.chain = &chain;
    f.d = &d;
    ufcb* u = newUfcb();
    if (!u)
        return 9000;
    f.u = u;
    appendChannel(chain, u);
    u->ufnbr = d.channel;
    u->uftype = kind;
    u->ufshare = static_cast<std::uint32_t>(share);
    u->shareGiven = shareGiven;
    if (p.given[OP_TRANSLATE] && (r = readTranslateTable(*u, p.translate, d.access)) != 0)
        return f.fail(r, p.translate.c_str());

    // Building the channel.
    if (kind == FILETYPE_WINDOW_DISPLAY) {
        ufcb* parent = nullptr;
        if (p.parent == CHANNEL_NO_PARENT) {
            if (!(chain.screenFlags & SCREEN_FLAG_GUI))
                return f.fail(877, p.name.c_str());
            if (p.given[OP_TAB])
                return f.fail(616, p.name.c_str());
        } else {
            // A negative number means no PARENT= was given and the console is taken. Any other
            // parent must itself be a window.
            int pn = p.parent < 0 ? CHANNEL_CONSOLE : p.parent;
            parent = findChannelIn(chain, pn);
            if (!parent || (pn != CHANNEL_CONSOLE && parent->uftype != FILETYPE_WINDOW_DISPLAY))
                return f.fail(642, p.name.c_str());
        }
        u->ufparent = parent;
        u->ufgui = ((chain.screenFlags & SCREEN_FLAG_LIBRARY) || (p.gui && !(p.windowFlags & 4))) ? 1 : 0;
        u->ufborder = p.border.empty() ? 0 : 1;
        u->ufborderchar = p.border.empty() ? 0 : static_cast<std::uint8_t>(p.border[0]);
        // Border characters belong to the session, not to the window, so each OPEN with a border
        // replaces them.
        if (!p.border.empty())
            std::memcpy(sessionBorderCharacters(), borderCharacters, BORDER_CHARACTERS);
        if (!u->ufgui) {
            const bool margin = u->ufborder || p.given[OP_TAB];
            if ((r = windowGeometry(*u, p, parent, margin)) != 0)
                return f.fail(r, p.name.c_str());
        }
        // Size becomes page and record length: a window of 10 rows and 40 columns gets page length
        // 10 and record length 40. GUI windows skip the geometry above and keep the sizes of the
        // new block; a record length below 1 is raised to 1 later.
        u->ufpagelen = static_cast<std::int32_t>(u->ufrows);
        p.recl = static_cast<std::int32_t>(u->ufcols);
        u->ufattr = windowAttributes;
        u->windowFlags = p.windowFlags;
        u->ufshare = SHARE_INSHR;
    } else {
        u->ufformat = p.async ? FILETYPE_ASYNC : 0;
        u->ufeol = p.eol;
        u->ufrec = 0;
        u->ufbytepos = 0;
        u->ufwait = static_cast<std::uint32_t>(p.wait);
        u->ufretry = p.retry;
    }
    u->ufaccess = d.access;
    u->ufcloseatend = p.given[OP_NOCLOSE] ? 0 : 1;
    u->ufconv = p.conv;
    u->uforg = static_cast<std::uint8_t>(d.organisation);
    u->ufcopies = p.copies;
    if (kind == FILETYPE_DISPLAY || kind == FILETYPE_WINDOW_DISPLAY)
        u->ufpageoflow = p.given[OP_PAGEOFLOW] ? p.pageoflow : channelSettings().pageOverflow;
    // A web page or request body has no pages: no overflow unless asked for.
    if (p.http && !p.given[OP_PAGEOFLOW])
        u->ufpageoflow = 0;
    if (d.channel == CHANNEL_INDEX_BUILD && p.kfname.empty())
        return f.fail(601, p.name.c_str());
    if (p.given[OP_PRINTER] || p.given[OP_PRINTER_TYPE]) {
        if (kind != FILETYPE_DISPLAY)
            return f.fail(721, p.name.c_str());
        if (p.given[OP_PRINTER] && !channelSettings().allowPrinter)
            return f.fail(605, p.name.c_str());
        if (p.given[OP_PRINTER_TYPE] && isPrinterName(p.name.c_str()))
            return f.fail(636, p.name.c_str());
        const std::string& typeName = p.given[OP_PRINTER_TYPE] ? p.printerType : p.printer;
        const auto& types = configSettings().printerTypes;
        int found = 0;
        // Names are compared without regard to case, and with no break the last match wins. The
        // number is stored from 1, the third type as 3, so that 0 can mean none was found.
        for (std::size_t i = 0; i < types.size(); ++i)
            if (!types[i].name.empty() && strcasecmp(types[i].name.c_str(), typeName.c_str()) == 0) {
                found = static_cast<int>(i) + 1;
                u->ufprnhasinit = types[i].hasInit;
                u->ufprnhasreset = types[i].hasReset;
            }
        if (!found)
            return f.fail(609, p.name.c_str());
        u->ufprn_table = found;
    }
    if (p.given[OP_PRINTFILE]) {
        if (kind != FILETYPE_DISPLAY)
            return f.fail(721, p.name.c_str());
        // Kept as the language name: where it lands is decided at the close,
        // on the machine that writes it.
        char full[PATH_BUFFER];
        if (qualifyFileName(p.printFile.c_str(), full, PATH_BUFFER) < 0)
            return f.fail(lastError(), p.printFile.c_str());
        u->ufprintfile = strdup(full);
        if (!u->ufprintfile)
            return f.fail(9000, p.name.c_str());
    }

    // Data block.
    fcb* data = nullptr;
    if (d.channel != CHANNEL_INDEX_BUILD) {
        if (kind == FILETYPE_WINDOW_DISPLAY) {
            data = sharedWindowBlock();
            r = data ? 0 : 9000;
        } else {
            r = findOrCreateBlock(p.name, kind, share, shareGiven, keyed, p.http != 0, data);
        }
        if (r)
            return f.fail(r, p.name.c_str());
        // Attached before anything else can fail, so that f.fail() finds the block and releases
        // it.
        u->uffcb = data;
        data->httpMode = p.http;
        if (control.settings) {
            // Ownership passes to the block; clearing the holder prevents a second free.
            data->httpControl = control.settings;
            control.settings = nullptr;
        }
        if (kind == FILETYPE_SQL) {
            if ((r = loadSqlText(*data, d, p)) == 0)
                r = sqlChannelHooks().attachStatement(*data, database.c_str());
            if (r)
                return f.fail(r, p.name.c_str());
        }
        if (kind == FILETYPE_INTERNAL || kind == FILETYPE_EXTERNAL) {
            // Without a SHARE= the channel takes the share type of the first writer on the data
            // file. The local copy changes too, because the opens below use it.
            if (!shareGiven) {
                for (ufcb* w = data->writerChannels; w; w = w->ufsamefile) {
                    u->ufshare = w->ufshare;
                    share = static_cast<int>(w->ufshare);
                    break;
                }
            }
            // For a file not yet open the version is noted for its opening; for one already open
            // it can only be compared, with 4125 on a difference.
            if (p.given[OP_VERSION]) {
                if (data->osHandle == 0)
                    data->versionRequested = p.version;
                else if (data->fileVersion != p.version)
                    return f.fail(4125, data->fullName);
            }
        }
    }
    // Key block.
    fcb* key = nullptr;
    if (keyed || d.channel == CHANNEL_INDEX_BUILD) {
        r = findOrCreateBlock(p.kfname, FILETYPE_INTERNAL, share, shareGiven, true, false, key);
        if (r)
            return f.fail(r, p.kfname.c_str());
        // Tested before the key pointer is set, so the block hangs on the channel only once when
        // f.fail() releases it.
        if (key == data)
            return f.fail(602, p.kfname.c_str());
        u->ufkbfcb = key;
        if (!temporaryKey.empty())
            key->createMode = 1;
    }
    if (p.async && data) {
        // Must be set before openFileBlock(), which keeps this kind and otherwise puts in the
        // channel's own.
        data->fileKind = FILETYPE_ASYNC;
        data->bufSize = p.bufsize;
        data->baud = p.baud;
        data->parity = p.parity;
        data->dataBits = p.dataBits;
        data->stopBits = p.stopBits;
    } else {
        if (data)
            data->blockWait = p.wait;
        if (key)
            key->blockWait = p.wait;
    }

    const bool linked = p.given[OP_LINKED];
    if (kind == FILETYPE_WINDOW_DISPLAY) {
        if (!data->useCount)
            data->fileKind = FILETYPE_WINDOW_DISPLAY;
        ++data->useCount;
        // GUI windows prefer their own hook and fall back to the ordinary one. With no hook
        // installed, r is still 0 and the channel opens without a window being drawn by anyone.
        if (u->ufgui && g_windowHooks.openDllScreen) {
            std::string whole(text ? text : "", text ? static_cast<std::size_t>(length) : 0);
            r = g_windowHooks.openDllScreen(*u, whole.c_str());
        } else if (g_windowHooks.openWindow) {
            r = g_windowHooks.openWindow(*u, p);
        }
        if (r)
            return f.fail(r, p.name.c_str());
    } else {
        // A channel locks records if it shares for output, or if it named a share type while
        // another channel of this program shares the same data file for output.
        if (share == SHARE_OUTSHR) {
            u->uflocking = 1;
        } else if (shareGiven && data) {
            for (ufcb* o = chain.head; o; o = o->ufnext)
                if (o != u && o->uffcb == data && o->ufshare == SHARE_OUTSHR)
                    u->uflocking = 1;
        }
        u->uflockingdefault = u->uflocking;
        if (kind == FILETYPE_DISPLAY && !p.given[OP_RECL])
            p.recl = 132;
        if (kind == FILETYPE_INTERNAL) {
            // For a data block marked as created just now, the keyed open drops its disposition,
            // so the file is neither created again nor is RECL= expected.
            if (keyed && data && data->createdNow)
                disposition = DISP_NONE;
            // RECL= is required with a disposition and forbidden without one: NEW without RECL= is
            // 605, and so is a plain open with RECL=80. Reserved channel numbers are exempt.
            bool needRecl = disposition != DISP_NONE;
            if (!isReservedChannelNumber(d.channel) && needRecl != p.given[OP_RECL])
                return f.fail(605, p.name.c_str());
            if (channelSettings().linkAllInternal && data && data->osHandle == 0)
                data->linkedExtra = LINKED_EXTRA;
        } else if (kind != FILETYPE_SQL && kind != FILETYPE_DISPLAY && !p.given[OP_RECL] &&
                   kind != FILETYPE_WINDOW_DISPLAY) {
            return f.fail(605, p.name.c_str());
        }
        int segCount = std::min(p.positionCount, p.lengthCount);
        if (linked && segCount > 0 && disposition == DISP_NONE)
            return f.fail(605, p.name.c_str());
        if (linked && data && data->osHandle == 0)
            data->linkedExtra = LINKED_EXTRA;
        // A linked record starts with its two link words: a shorter record
        // has no room for them.
        if (linked && kind == FILETYPE_INTERNAL && disposition != DISP_NONE && p.recl < LINK_WORDS_LENGTH)
            return f.fail(4122, p.name.c_str());
        if (data) {
            r = openFileBlock(*data, kind, d.access, p.recl, disposition, share, p.given[OP_RESERVE],
                              linked ? p.segPositions : nullptr, p.segLengths, p.segFlags, linked ? segCount : 0,
                              linked, p.given[OP_AUTH]);
            if (r)
                return f.fail(r, data->fullName);
            // An existing file's record length is known only after its open, so the earlier test
            // against RECL= is repeated on the real value.
            if (linked && kind == FILETYPE_INTERNAL && data->recLen < LINK_WORDS_LENGTH)
                return f.fail(4122, data->fullName);
        }
        if (key) {
            if (disposition != DISP_NONE || linked) {
                // Segments must lie within the record: with 80 bytes, position 75 may have length
                // 6, ending at 80, but not 7. On a linked file they start at 9 or later, behind
                // the link words. At least one segment is needed, and together they may not exceed
                // 128 bytes.
                int total = 0;
                bool bad = segCount < 1 || p.positionCount != p.lengthCount;
                for (int i = 0; i < segCount; ++i) {
                    int minPos = linked ? 9 : 1;
                    if (p.segLengths[i] < 1 || p.segPositions[i] < minPos ||
                        p.segPositions[i] + p.segLengths[i] - 1 > (data ? data->recLen : p.recl))
                        bad = true;
                    total += p.segLengths[i];
                }
                if (bad || total > 128)
                    return f.fail(606, key->fullName);
            }
            bool isam = p.given[OP_ISAM] || (!p.given[OP_BTREE] && channelSettings().isamDefault);
            int keyKind = isam ? FILETYPE_INTERNAL : FILETYPE_BTREE;
            int total = 0;
            for (int i = 0; i < segCount; ++i)
                total += p.segLengths[i];
            // A 10-byte key gives a record length of 14 for ISAM and 256 for a B-tree; B-tree keys
            // of 50 bytes or more use 512.
            int keyRecl = isam ? total + 4 : (total < 50 ? 256 : 512);
            int keyDisposition = disposition == DISP_RECREATE_KEY ? DISP_REPLACE : disposition;
            if (disposition == DISP_RECREATE_KEY && key->createMode != 1)
                key->createMode = 137;
            r = openFileBlock(*key, keyKind, d.access, keyRecl, keyDisposition, share, false, p.segPositions,
                              p.segLengths, p.segFlags, segCount, false, false);
            // The open may find a different kind of key file than assumed. That is accepted unless
            // the program named the kind itself.
            if (r == 0 && (p.given[OP_ISAM] || p.given[OP_BTREE]) && key->fileKind != keyKind)
                r = 4122;
            if (r)
                return f.fail(r, key->fullName);
            if (d.channel == CHANNEL_INDEX_BUILD) {
                // The index build reads and writes the key file in the data file's place.
                u->uffcb = key;
                // With both pointers on one block, a failing open would close it twice.
                u->ufkbfcb = nullptr;
                data = key;
            }
        }
    }

    // Record buffers.
    int recordBytes = p.recl;
    // The opened file decides the record length of an internal file, not the option. Its buffer
    // gets one byte more: length 80 makes ufreclen 80 and ufbuflen 81.
    if (kind == FILETYPE_INTERNAL && data)
        recordBytes = data->recLen;
    if (kind == FILETYPE_SQL)
        recordBytes = 1;
    if (recordBytes < 1)
        recordBytes = 1;
    u->ufreclen = static_cast<std::int16_t>(recordBytes);
    u->ufbuflen = static_cast<std::uint32_t>(recordBytes + (kind == FILETYPE_INTERNAL ? 1 : 0));
    // The header word alone (OPTION 51 gives every file one) does not make a channel walk chains.
    u->uflinked = (kind == FILETYPE_INTERNAL && linked) ? 1 : 0;
    if (keyed && d.access > ACCESS_INPUT && data) {
        bool present = false;
        // Writers to one data file are listed once per key file, so a second channel on the same
        // key file stays off the list. Key files of different kinds can't be kept up together and
        // give 4127.
        for (ufcb* w = data->writerChannels; w; w = w->ufsamefile) {
            if (w->ufkbfcb == key)
                present = true;
            if (w->ufkbfcb && key && w->ufkbfcb->fileKind != key->fileKind)
                return f.fail(4127, key->fullName);
        }
        if (!present) {
            u->ufsamefile = data->writerChannels;
            data->writerChannels = u;
        }
        if (key)
            qualifyTerminalKeyFile(*data, *key);
        if (keyedAccessHooks().openWriter && (r = keyedAccessHooks().openWriter(*u)) != 0)
            return f.fail(r, data->fullName);
    }
    if ((r = allocateRecordBuffer(*u, recordBytes)) != 0)
        return f.fail(r, p.name.c_str());
    if (kind == FILETYPE_INTERNAL && d.access == ACCESS_INPUT && !u->uflinked) {
        int block = d.organisation == ORG_SEQUENTIAL ? READ_AHEAD_SEQUENTIAL : READ_AHEAD_OTHER;
        // Rounded down to whole records: a block of 1000 bytes with 81 bytes per record would give
        // 12 records, 972 bytes. A record larger than the block gives 0 and no read-ahead buffer.
        int size = block / static_cast<int>(u->ufbuflen) * static_cast<int>(u->ufbuflen);
        if (size > 0) {
            u->ufrdbuf = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
            if (!u->ufrdbuf)
                return f.fail(9000, p.name.c_str());
            u->ufrdbufSize = size;
        }
    }
    if (kind == FILETYPE_DISPLAY) {
        u->ufpagelen = 66;
        if (d.access == ACCESS_OUTPUT && (r = performFileAction(*u, ACTION_DISPLAY_END, 0)) != 0)
            return f.fail(r, p.name.c_str());
    }
    // A printer gets the printer type its name selects.
    if (kind == FILETYPE_DISPLAY && isPrinterName(p.name.c_str()) &&
        (r = chooseChannelPrinterType(*u, p.name.c_str())) != 0)
        return f.fail(r, p.name.c_str());
    if (d.rec > 0)
        u->ufrec = d.rec;
    // Set only after the last step that can fail; any return before this deletes the temporary
    // index.
    temporary.keep = true;
    return 0;
}

// The listing and printer channels are always sequential display output, and quiet keeps a failing
// name off the status line. Other channels start from the descriptor's own defaults. The text must
// not be null.
int openChannelByString(const char* text, int channel)
{
    OpenDescriptor d;
    d.channel = channel;
    if (channel == CHANNEL_LISTING || channel == CHANNEL_PRINTER) {
        d.kind = FILETYPE_DISPLAY;
        d.access = ACCESS_OUTPUT;
        d.disposition = DISP_USE;
        d.organisation = ORG_SEQUENTIAL;
        d.quiet = 1;
    }
    return openChannel(text, static_cast<int>(std::strlen(text)), nullptr, d);
}

void applyOpenDefaults()
{
    ConfigSettings& config = configSettings();
    // Empty text leaves only the configured defaults to parse. If that fails while defaults are
    // set, they are taken as the cause: logged, shown, cleared, and the console is opened once
    // more, this time without looking at the result. With no defaults set, the error is dropped
    // here.
    const int r = openChannelByString("", CHANNEL_CONSOLE);
    if (r == 0 || config.openDefaults.empty())
        return;
    logMessage(2, "OPENDFLT \"%s\" ignored: error %d", config.openDefaults.c_str(), r);
    std::int32_t answer = 0;
    server::showMessageBox("OPENDFLT ignored", "Invalid OPENDFLT", "OK", "ERR", answer);
    config.openDefaults.clear();
    openChannelByString("", CHANNEL_CONSOLE);
}

} // namespace zq
