/*
 * Builds, reorganises and verifies key index files for internal data files, asked for by a command
 * text, by the lines of a running procedure or by a prepared request. Each form becomes an
 * IndexRequest and goes to runIndex, which chooses between checking and building. A build reads
 * the data file once, passes key and record number pairs through an external sorter, feeds the
 * sorted stream to an ISAM or B-tree writer, and commits the new file last. Verification sorts the
 * data file's keys in the same way and compares them, key by key, with the entries of the existing
 * index.
 */
#include "zqs/keyed/indexcmd.h"

#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/keyed/btree1.h"
#include "zqs/keyed/btree2.h"
#include "zqs/keyed/extsort.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/keyedio.h"
#include "zqs/keyed/keyindex.h"
#include "zqs/keyed/keyfilewriter.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/keyed/utilitychannel.h"
#include "zqs/keyed/utilityhooks.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zq::keyed {

namespace {

// MAX_NAME bounds the file names and the work folder of the command text. MAX_KEY bounds the sum
// of all segment lengths of a key, not a single segment.
constexpr int MAX_NAME = 511;
constexpr int MAX_KEY = 128;
constexpr int DATA_CHANNEL = 203;
constexpr int CHECK_CHANNEL = 204;
// Records between two looks at the interrupt. It must divide both 1000 and 1500, because
// progress() is called only at these counts and tests for multiples of those two numbers.
constexpr int CHECK_EVERY = 500;
constexpr const char* IN_PROGRESS = "Create Index File in progress";

std::string upperCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A run of blanks, commas and tabs counts as one separator, so "A, B" gives two words and no word
// is ever empty. parseIndexCommand relies on that when it looks at a word's first character.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// "1/5U/9": numbers with optional segment letters. False when malformed.
bool parseNumberList(const std::string& word, std::vector<int>& numbers, std::vector<std::uint8_t>& flags)
{
    const char* p = word.c_str();
    while (*p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        // The limit is tested after each digit, so v is refused as soon as it passes 99999 and
        // cannot overflow, however many digits follow.
        long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + (*p - '0');
            if (v > 99999)
                return false;
            ++p;
        }
        numbers.push_back(static_cast<int>(v));
        // parseKeyLetters moves p past the letters it takes, so what stands at p next must be a
        // slash or the end. "1/5U/9" gives the numbers 1, 5 and 9, with the letter's flags in the
        // second place only; both vectors grow together.
        flags.push_back(parseKeyLetters(p));
        if (*p == '/')
            ++p;
        else if (*p)
            return false;
    }
    // Callers copy the numbers into the request's segments by index, so a list longer than
    // MAX_SEGMENTS has to be refused here.
    return !numbers.empty() && numbers.size() <= MAX_SEGMENTS;
}

// The option word matched by its first max(length, 3) characters.
bool optionIs(const std::string& word, const char* keyword)
{
    // The whole word must be a beginning of the keyword: "REP" and "REPLAC" both match REPLACE,
    // "RE" is too short and "REPLACED" too long. Keywords that share their first letters are told
    // apart only by the order in which the caller tests them.
    const std::size_t n = std::max<std::size_t>(word.size(), 3);
    if (word.size() < 3 || word.size() > std::strlen(keyword))
        return false;
    return std::strncmp(word.c_str(), keyword, n) == 0;
}

// Failure shows as an empty result with error set. On success error is left as it was, so callers
// set it to 0 first.
std::string osPathOf(const std::string& languageName, int& error)
{
    char full[PATH_BUFFER];
    if (qualifyFileName(languageName.c_str(), full, PATH_BUFFER) < 0) {
        error = ERR_FILE_NOT_FOUND;
        return {};
    }
    // A file on the terminal's machine keeps its "@:" name: it is reached
    // through the terminal.
    if (isRemotePath(full))
        return full;
    char os[PATH_BUFFER];
    if (zqPathToOsPath(full, os, PATH_BUFFER) != 0) {
        error = ERR_FILE_NOT_FOUND;
        return {};
    }
    return os;
}

// The data file on a channel of the current program, read without locks.
int openData(UtilityChannel& data, const std::string& name, int share)
{
    const int r = data.open(DATA_CHANNEL, name, ACCESS_INPUT, share, DISP_NONE, 0);
    // With no control block behind it, a refused file type is reported as a data file that is not
    // internal. Any other failure to open keeps its own code.
    if (r == ERR_INVALID_FILE_TYPE && !data.get())
        return ERR_INDEX_NOT_INTERNAL;
    if (r)
        return r;
    ufcb* u = data.get();
    if (u->uffcb->fileKind != FILETYPE_INTERNAL)
        return ERR_INDEX_NOT_INTERNAL;
    u->uflockopt = LOCKOPT_RELEASE;
    return 0;
}

// The listing of duplicate and bad keys: a file, or the console's row 23.
class Listing {
public:
    ~Listing()
    {
        // A listing file ends with the byte 0x1A, the DOS end-of-file character. A console listing
        // has no descriptor and gets nothing.
        if (fd_ >= 0) {
            const char eof = 0x1A;
            (void)!::write(fd_, &eof, 1);
            ::close(fd_);
        }
    }
    int open(const std::string& name)
    {
        // No name is not an error: fd_ stays -1, and that is what sends line() to the console.
        if (name.empty())
            return 0;
        std::string n = name;
        if (upperCase(n.substr(0, 4)) == "PRN:")
            n = "PRN";
        int error = 0;
        const std::string os = osPathOf(n, error);
        if (os.empty())
            return error;
        if (isRemotePath(os.c_str()))
            return ERR_INVALID_FILE_TYPE; // listings go to this machine's files
        fd_ = ::open(os.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            utilityStatus(name);
            return languageErrorFromErrno(errno);
        }
        return 0;
    }
    void line(const std::uint8_t* key, int keyLength, long long number)
    {
        std::string text;
        // Bytes below 32 are shown as blanks, so that a binary key holding a line feed or another
        // control code cannot break up the listing.
        for (int i = 0; i < keyLength; ++i)
            text += key[i] < 32 ? ' ' : static_cast<char>(key[i]);
        text += "    " + std::to_string(number);
        if (fd_ >= 0) {
            text += "\r\n";
            (void)!::write(fd_, text.data(), text.size());
        } else {
            utilityText(23, 0, text);
            utilityScroll();
        }
    }

private:
    int fd_ = -1;
};

// Number, order, position, length and letters of the segments must all agree. The index kind is
// not compared, so a VERIFY request need not name the right one.
bool sameSegments(const KeyLayout& a, const IndexRequest& r)
{
    if (a.count != r.segmentCount)
        return false;
    for (int i = 0; i < a.count; ++i)
        if (a.segments[i].position != r.segments[i].position || a.segments[i].length != r.segments[i].length ||
            a.segments[i].flags != r.segments[i].flags)
            return false;
    return true;
}

// The existing key file's header: 0, 4152 when missing, or another error.
int readExistingHeader(const std::string& os, KeyFileHeader& h)
{
    if (isRemotePath(os.c_str())) {
        ZqFileGuard file(zqOpenFile(os.c_str(), nullptr, 0, OFW_EXISTING));
        if (!file.get())
            return getLastZqError() ? getLastZqError() : ERR_FILE_NOT_FOUND;
        std::uint8_t head[MAX_HEADER];
        // A small key file may hold fewer than MAX_HEADER bytes, so the read is cut to the file's
        // size and the parser is told how many bytes it really has.
        const std::int64_t n = std::min<std::int64_t>(zqGetFileSize(file.get()), MAX_HEADER);
        if (n < HEADER_BYTES)
            return ERR_INVALID_FILE_TYPE;
        if (int r = remotePread(file.get(), head, n, 0))
            return r;
        return parseKeyFileHeader(head, static_cast<int>(n), h);
    }
    const int fd = ::open(os.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ERR_FILE_NOT_FOUND : languageErrorFromErrno(errno);
    std::uint8_t head[MAX_HEADER];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n < HEADER_BYTES)
        return ERR_INVALID_FILE_TYPE;
    return parseKeyFileHeader(head, static_cast<int>(n), h);
}

// The version byte of an existing B-tree key file (1 or 2), 0 when it has none.
int existingBtreeVersion(const std::string& os)
{
    // Every failure gives 0, the same as an unknown version. runIndex puts the answer in
    // btreeVersion, where build() takes 0 to mean that the configured default decides.
    if (isRemotePath(os.c_str())) {
        ZqFileGuard file(zqOpenFile(os.c_str(), nullptr, 0, OFW_EXISTING));
        std::uint8_t version = 0;
        if (!file.get() || remotePread(file.get(), &version, 1, VERSION_OFFSET) != 0)
            return 0;
        return version == 1 || version == 2 ? version : 0;
    }
    const int fd = ::open(os.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::uint8_t version = 0;
    const bool got = ::pread(fd, &version, 1, VERSION_OFFSET) == 1;
    ::close(fd);
    return got && (version == 1 || version == 2) ? version : 0;
}

// Called at multiples of CHECK_EVERY, so most calls show nothing new: 1000, 2000 and 3000 give the
// short text, 1500 and 4500 the long one, and 500 or 2500 leave the status as it is. 3000 divides
// by both numbers and falls to the first test.
void progress(long long count)
{
    if (count % 1000 == 0)
        utilityStatus(" indexing ..");
    else if (count % 1500 == 0)
        utilityStatus(" indexing ....");
}

// The error ends collectKeys and with it the run. In a build this comes before the commit.
int interruptCheck()
{
    if (utilityInterrupt() == 0)
        return 0;
    utilityStatus(" print GO to proceed");
    return ERR_INDEX_INTERRUPTED;
}

// The sorter of the keys, its work file in the run's work folder.
int beginSort(ExternalSorter& sorter, int recordSize, const std::string& workPath)
{
    // The callback holds its own copy of the folder, so it does not depend on this function's
    // arguments when the sorter asks for a work file later. A negative result of begin() becomes
    // the out-of-memory error; a positive one is already an error code and passes through.
    std::string folder = workPath;
    const int r = sorter.begin(sortMemoryBudget(utilitySortMemory()), recordSize,
                               [folder](std::string& path, int* error) {
                                   const int fd = createUtilityWorkFile("INDEX", folder, path, error);
                                   if (fd < 0)
                                       utilityStatus(path.empty() ? "INDEX.WRK" : path);
                                   return fd;
                               },
                               utilityUpkeep);
    return r < 0 ? ERR_INDEX_NO_MEMORY : r;
}

// Reads the data file on u to its end and gives the sorter one sort record
// (key by layout, record number) per record. A key that fails the year
// check is kept as its bytes stand (listed, or noted in badKeySeen unless
// bad keys are allowed). 0 or an error.
int collectKeys(ufcb& u, const IndexRequest& q, const KeyLayout& layout, ExternalSorter& sorter, IndexResult& res,
                Listing& listing, bool& badKeySeen)
{
    const int keyLength = layout.segmentBytes();
    const KeySettings settings = keySettingsInForce();
    for (;;) {
        int r = performFileAction(u, ACTION_READ_NEXT, 0);
        if (r == ERR_END_OF_FILE)
            return 0;
        if (r == ERR_LOCK_TIMEOUT || r == ERR_SHARING_VIOLATION)
            recordFailingFile(u.uffcb ? u.uffcb->fullName : "", static_cast<int>(u.ufnbr));
        if (r)
            return r;
        // Counted for every record read, bad keys included, because build() compares this total
        // with the number of entries written.
        ++res.recordsRead;
        if (res.recordsRead % UPKEEP_EVERY == 0)
            if (int e = utilityUpkeep())
                return e;
        if (res.recordsRead % CHECK_EVERY == 0) {
            if (int e = interruptCheck())
                return e;
            if (!q.noMessages)
                progress(res.recordsRead);
        }
        int error = 0;
        // A slot has the record size given to beginSort and is filled in place: the key in the
        // first keyLength bytes, the record number right behind it.
        std::uint8_t* slot = sorter.next(&error);
        if (!slot)
            return error;
        const std::uint32_t recno = static_cast<std::uint32_t>(u.ufrec);
        if (buildRecordKey(layout, recno, slot, recordData(u), settings) < 0) {
            copyKeySegments(slot, recordData(u), layout);
            // Listing takes precedence: a listed bad key is counted in badKeys but leaves
            // badKeySeen alone, so build() does not end with ERR_INDEX_BAD_KEY for it. Whichever
            // branch is taken, the record still gets its sort record.
            if (q.listBadKeys) {
                ++res.badKeys;
                listing.line(slot, keyLength, res.recordsRead);
            } else if (!q.badKeys) {
                badKeySeen = true;
            }
        }
        // Stored in the machine's own byte order. It is copied rather than assigned because
        // keyLength may put it at an unaligned address; the readers of the sort records copy it
        // back in the same way.
        std::memcpy(slot + keyLength, &recno, RECNO_BYTES);
    }
}

int build(const IndexRequest& q, const std::string& indexOs, IndexResult& res)
{
    UtilityChannel data;
    if (int r = openData(data, q.dataName, q.share))
        return r;
    ufcb& u = *data.get();
    const int recLen = u.uffcb->recLen;
    KeyLayout layout;
    int keyLength = 0;
    for (int i = 0; i < q.segmentCount; ++i) {
        const Segment& s = q.segments[i];
        if (s.position == 0)
            return s.length == 0 ? ERR_INDEX_KEY_LENGTH : ERR_INDEX_KEY_START;
        if (s.length == 0)
            return ERR_INDEX_KEY_LENGTH;
        // Positions count from 1, so a segment's last byte is position + length - 1. With records
        // of 100 bytes, position 95 and length 6 end at byte 100 and fit; length 7 would end at
        // 101 and is refused.
        if (s.position + s.length - 1 > recLen)
            return ERR_INDEX_KEY_START;
        layout.segments[i] = s;
        keyLength += s.length;
    }
    if (keyLength > MAX_KEY)
        return ERR_INDEX_KEY_LENGTH;
    layout.count = q.segmentCount;
    layout.bigEndian = false;
    // The collation is that of the running program if there is one, otherwise that of the channel
    // settings. NATIVE switches it off. The layout must be complete before collectKeys, which
    // builds every key by it, and the same layout goes into the header.
    const std::uint8_t collation = t.curpcb ? t.curpcb->collation : channelSettings().collation;
    layout.alternate = !q.native && collation != 0;

    // The new key file.
    if (!q.replace && !q.recreate && fileIsThere(indexOs))
        return ERR_FILE_EXISTS;
    KeyFileHeader header;
    header.kind = q.kind;
    header.layout = layout;
    bool anyFlags = false;
    for (int i = 0; i < layout.count; ++i)
        anyFlags = anyFlags || layout.segments[i].flags != 0;
    // Bit 4 records the alternate collation, bit 0x10 that at least one segment has letters.
    header.flags = (layout.alternate ? 4 : 0) | (anyFlags ? 0x10 : 0);
    if (q.kind == KIND_ISAM) {
        // An ISAM record is exactly one entry, the key followed by its record number. A B-tree
        // file gets 256 for keys up to 49 bytes and 512 from 50 bytes on, with a header of full
        // size.
        header.recLen = keyLength + RECNO_BYTES;
        header.headerLen = newHeaderLength(header.recLen, layout.count, false);
    } else {
        header.recLen = keyLength < 50 ? 256 : 512;
        header.headerLen = MAX_HEADER;
    }
    // The writers work on this object's descriptor, so it must outlive them. Only commit() at the
    // end completes it; each error return before that leaves the new file uncommitted.
    NewKeyFile out;
    if (int r = out.create(indexOs))
        return r;
    // A version in the request wins. Otherwise the configured default counts only if it is 2, and
    // every other setting means version 1.
    const int version = q.btreeVersion ? q.btreeVersion : channelSettings().defaultBtreeVersion == 2 ? 2 : 1;
    // Only one of the three writers is started. The choice by kind and version is repeated where
    // entries are added and where the writer is finished, and all three places must agree.
    IsamWriter isam;
    Btree1Builder v1;
    Btree2Builder v2;
    int r = q.kind == KIND_ISAM ? isam.begin(out.fd(), header)
                                : version == 2 ? v2.begin(out.fd(), header) : v1.begin(out.fd(), header);
    if (r)
        return r;

    Listing listing;
    if (int e = listing.open(q.listing))
        return e;
    if (!q.noMessages) {
        utilityClear();
        utilityText(12, 25, IN_PROGRESS);
    }

    const int recordSize = keyLength + RECNO_BYTES;
    ExternalSorter sorter;
    if ((r = beginSort(sorter, recordSize, q.workPath)) != 0)
        return r;
    bool badKeySeen = false;
    if ((r = collectKeys(u, q, layout, sorter, res, listing, badKeySeen)) != 0)
        return r;
    utilityStatus("              ");
    // All keys are in the sorter by now, so the data file is closed before the merging and writing
    // start.
    data.close();

    std::vector<std::uint8_t> previous(static_cast<std::size_t>(recordSize));
    bool first = true, runListed = false;
    // Duplicates are counted only if they are to be listed or would be an error. If DUPKEYS is
    // given without a listing, res.duplicates stays 0.
    const bool countDuplicates = q.listDuplicates || !q.duplicates;
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(recordSize));
    // Runs once per sort record, in key order, and compares each key with the one before. If key A
    // arrives with records 3, 7 and 9, record 3 is passed as ISAM_FIRST and the others as
    // ISAM_FOLLOWING, which makes two duplicates. The listing shows all three: at record 7,
    // runListed is still false, so the saved record 3 is printed first.
    r = sorter.finish([&](const std::uint8_t* rec) -> int {
        std::uint8_t flag = ISAM_FIRST;
        if (!first && std::memcmp(previous.data(), rec, static_cast<std::size_t>(keyLength)) == 0) {
            flag = ISAM_FOLLOWING;
            if (countDuplicates)
                ++res.duplicates;
            if (q.listDuplicates) {
                if (!runListed) {
                    std::uint32_t n;
                    std::memcpy(&n, previous.data() + keyLength, 4);
                    listing.line(previous.data(), keyLength, n);
                }
                std::uint32_t n;
                std::memcpy(&n, rec + keyLength, 4);
                listing.line(rec, keyLength, n);
                runListed = true;
            }
        } else {
            runListed = false;
        }
        first = false;
        std::memcpy(previous.data(), rec, static_cast<std::size_t>(recordSize));
        std::uint32_t recno;
        std::memcpy(&recno, rec + keyLength, 4);
        std::memcpy(entry.data(), rec, static_cast<std::size_t>(keyLength));
        // The sort record has the number in machine order; storeRecno puts it into the entry in
        // the order the file uses. The B-tree builders are also handed the number itself.
        storeRecno(entry.data() + keyLength, recno, false);
        int e = q.kind == KIND_ISAM ? isam.add(flag, entry.data())
                                    : version == 2 ? v2.add(entry.data(), recno) : v1.add(entry.data(), recno);
        if (e == 0)
            ++res.entriesWritten;
        return e;
    });
    res.usedWorkFile = sorter.usedWorkFile();
    logMessage(6, "INDEX sorted %lld keys: %d runs in the work file, %d merge passes", res.recordsRead,
               sorter.runsWritten(), sorter.mergePasses());
    // The figures are taken from the sorter before it is ended, and it is ended before r is
    // tested, so that a failed merge releases it too.
    sorter.end();
    if (r)
        return r;

    // These findings do not stop the build: the file is still finished and committed, and the code
    // is returned afterwards, so an error result can come with a new index in place. Only the
    // first that applies is reported; a bad key hides duplicates, for example. A failure of
    // finish() or commit() takes precedence over all of them.
    int result = 0;
    if (res.entriesWritten != res.recordsRead)
        result = ERR_INDEX_COUNT_MISMATCH;
    else if (badKeySeen)
        result = ERR_INDEX_BAD_KEY;
    else if (res.duplicates > 0 && !q.duplicates)
        result = ERR_INDEX_DUPLICATE_KEYS;
    const int done = q.kind == KIND_ISAM ? isam.finish() : version == 2 ? v2.finish() : v1.finish();
    if (done)
        return done;
    if (int e = out.commit())
        return e;
    return result;
}

// The entries of a key file in key order, one at a time.
class EntryWalk {
public:
    int open(const std::string& os)
    {
        KeyFileHeader h;
        if (isRemotePath(os.c_str())) {
            handle_ = zqOpenFile(os.c_str(), nullptr, 0, OFW_EXISTING);
            // The failed handle is set back to 0, because the destructor closes handles above 0
            // and so leaves this one alone.
            if (handle_ < 0) {
                handle_ = 0;
                return getLastZqError() ? getLastZqError() : ERR_FILE_NOT_FOUND;
            }
            if (int r = map_.attachRemote(handle_, false, os))
                return r;
        } else {
            fd_ = ::open(os.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0)
                return languageErrorFromErrno(errno);
            if (int r = map_.attach(fd_, false))
                return r;
        }
        if (parseKeyFileHeader(map_.at(0), static_cast<int>(std::min<std::int64_t>(map_.size(), MAX_HEADER)), h) != 0)
            return ERR_CORRUPT_BTREE;
        if (int r = openKeyIndex(map_, h, index_))
            return r;
        // The tree is checked as a whole before any entry is trusted to the comparison. The step()
        // at the end then loads the first entry, so have(), key() and recno() can be used as soon
        // as open() returns 0.
        if (index_->verify() != 0)
            return ERR_CORRUPT_BTREE;
        cur_ = index_->newCursor();
        return step();
    }
    ~EntryWalk()
    {
        // The index works through the map, and the map on the open file, so they are taken down in
        // that order before the file is closed.
        index_.reset();
        map_.detach();
        if (fd_ >= 0)
            ::close(fd_);
        if (handle_ > 0)
            zqCloseFile(handle_);
    }
    // The next entry: 0 (have() false at the end) or 4123.
    int step()
    {
        // Running out of entries is a normal end and returns 0 with have() false, so callers must
        // test have() before using key() or recno(). Any other failure counts as a corrupt tree.
        const int r = index_->position(cur_, CODE_NEXT, nullptr, 0, found_);
        have_ = r == 0;
        if (r == ERR_END_OF_FILE || r == ERR_KEY_NOT_FOUND)
            return 0;
        return r ? ERR_CORRUPT_BTREE : 0;
    }
    bool have() const { return have_; }
    const std::uint8_t* key() const { return found_.key; }
    std::uint32_t recno() const { return found_.recno; }

private:
    int fd_ = -1;
    int handle_ = 0;
    MappedFile map_;
    std::unique_ptr<KeyIndex> index_;
    KeyCursor cur_;
    Found found_;
    bool have_ = false;
};

// Checks a key file against its data file: it opens as a program opens it,
// its tree passes its own checks, and it holds exactly one entry, under the
// key INDEX would make, for every live record. 0, 4123, or the error that
// kept it from opening.
int verifyWithData(const IndexRequest& q, const std::string& indexOs, const KeyFileHeader& h)
{
    {
        // The inner block ends this channel's life before the data file is opened again by itself
        // below.
        UtilityChannel keyed;
        if (int r = keyed.openKeyed(CHECK_CHANNEL, q.dataName, q.indexName, q.share))
            return r;
        if (!keyed.get()->ufkbfcb || verifyKeyFile(*keyed.get()->ufkbfcb) != 0)
            return ERR_CORRUPT_BTREE;
    }
    UtilityChannel data;
    if (int r = openData(data, q.dataName, q.share))
        return r;
    ufcb& u = *data.get();
    const KeyLayout& layout = h.layout;
    // The layout comes from the file's header, not from the request, and collectKeys will take
    // bytes from each record by it. A segment that reaches outside the record has to be refused
    // before that.
    for (int i = 0; i < layout.count; ++i)
        if (layout.segments[i].position < 1 || layout.segments[i].position - 1 + layout.segments[i].length > u.ufreclen)
            return ERR_CORRUPT_BTREE;
    const int keyLength = layout.segmentBytes();
    if (keyLength < 1 || keyLength > MAX_KEY)
        return ERR_CORRUPT_BTREE;
    EntryWalk walk;
    if (int r = walk.open(indexOs))
        return r;
    ExternalSorter sorter;
    if (int r = beginSort(sorter, keyLength + RECNO_BYTES, q.workPath))
        return r;
    // Progress texts are off and bad keys are accepted, since build() also stores such keys as
    // their bytes stand and they must be compared like the others.
    IndexRequest quiet = q;
    quiet.noMessages = true;
    quiet.badKeys = true;
    IndexResult counts;
    Listing none;
    bool badKey = false;
    if (int r = collectKeys(u, quiet, layout, sorter, counts, none, badKey))
        return r;
    data.close();
    // Both sides run in key order; within one key, the record numbers of
    // the group must be the same.
    std::vector<std::uint8_t> groupKey;
    std::vector<std::uint32_t> fromData, fromIndex;
    const auto kl = static_cast<std::size_t>(keyLength);
    // Compares one key's records with the index entries under that key and moves the walk past
    // them. If the data has records 4 and 9, index entries 9 and 4 agree, while 4 alone does not.
    // If the walk already stands at a higher key, fromIndex stays empty and the comparison fails.
    auto closeGroup = [&]() -> int {
        if (groupKey.empty())
            return 0;
        while (walk.have() && std::memcmp(walk.key(), groupKey.data(), kl) < 0)
            return ERR_CORRUPT_BTREE; // an entry no record carries
        fromIndex.clear();
        while (walk.have() && std::memcmp(walk.key(), groupKey.data(), kl) == 0) {
            fromIndex.push_back(walk.recno());
            if (int r = walk.step())
                return r;
        }
        // Sorted on both sides, because the order of record numbers within one key is not part of
        // what is checked.
        std::sort(fromData.begin(), fromData.end());
        std::sort(fromIndex.begin(), fromIndex.end());
        return fromData == fromIndex ? 0 : ERR_CORRUPT_BTREE;
    };
    int r = sorter.finish([&](const std::uint8_t* rec) -> int {
        // A new key closes the group before it. The key is copied into groupKey, so the comparison
        // does not depend on rec still being there at later calls.
        if (groupKey.empty() || std::memcmp(groupKey.data(), rec, kl) != 0) {
            if (int e = closeGroup())
                return e;
            groupKey.assign(rec, rec + kl);
            fromData.clear();
        }
        std::uint32_t recno;
        std::memcpy(&recno, rec + keyLength, RECNO_BYTES);
        fromData.push_back(recno);
        return 0;
    });
    sorter.end();
    // No further key follows to close the last group, so it is closed here. With an empty data
    // file groupKey is empty and this does nothing; any entry in the index is then caught by the
    // next test.
    if (r == 0)
        r = closeGroup();
    if (r == 0 && walk.have())
        r = ERR_CORRUPT_BTREE; // entries past the last record's key
    if (r == ERR_CORRUPT_BTREE)
        logMessage(2, "INDEX VERIFY: %s does not hold the keys of %s", q.indexName.c_str(), q.dataName.c_str());
    return r;
}

} // namespace

// The first four words go by position: data file, index file, start positions, lengths. A work
// folder may come fifth, and the options follow in any order. out is reset first, and after an
// error it holds whatever had been read so far.
int parseIndexCommand(const std::string& text, IndexRequest& out)
{
    out = IndexRequest{};
    if (text.size() > 2000)
        return ERR_INDEX_BAD_PARAMETER;
    const std::vector<std::string> words = splitWords(text);
    if (words.empty())
        return ERR_INDEX_MISSING_PARAMETERS;
    if (words[0].size() > MAX_NAME)
        return ERR_INDEX_DATA_NAME;
    out.dataName = words[0];
    if (words.size() < 2 || words[1].size() > MAX_NAME)
        return ERR_INDEX_FILE_NAME;
    out.indexName = words[1];
    std::vector<int> starts, lengths;
    std::vector<std::uint8_t> flags, lengthFlags;
    if (words.size() < 4 || !parseNumberList(upperCase(words[2]), starts, flags) ||
        !parseNumberList(upperCase(words[3]), lengths, lengthFlags) || starts.size() != lengths.size())
        return ERR_INDEX_MISSING_PARAMETERS;
    out.segmentCount = static_cast<int>(starts.size());
    for (int i = 0; i < out.segmentCount; ++i) {
        out.segments[i].position = starts[static_cast<std::size_t>(i)];
        out.segments[i].length = lengths[static_cast<std::size_t>(i)];
        // Letters may stand with the start or with the length, so "5U" with "3" means the same as
        // "5" with "3U".
        out.segments[i].flags = flags[static_cast<std::size_t>(i)] | lengthFlags[static_cast<std::size_t>(i)];
    }
    std::size_t i = 4;
    // A leading dash marks the work folder, except for the two options -N and -M. One slash of a
    // doubled pair is dropped, so "-//tmp/work" and "-/tmp/work" both give "/tmp/work". A dash
    // alone leaves workPath empty.
    if (i < words.size() && words[i][0] == '-' && upperCase(words[i]) != "-N" && upperCase(words[i]) != "-M") {
        std::string path = words[i].substr(1);
        if (!path.empty() && path[0] == '/' && path.size() > 1 && path[1] == '/')
            path.erase(0, 1);
        if (path.size() > MAX_NAME)
            return ERR_INDEX_WORK_PATH;
        int error = 0;
        out.workPath = path.empty() ? std::string() : osPathOf(path, error);
        if (!path.empty() && out.workPath.empty())
            return ERR_INDEX_WORK_PATH;
        ++i;
    }
    bool listingGiven = false;
    for (; i < words.size(); ++i) {
        const std::string w = upperCase(words[i]);
        if (w[0] == '>') {
            if (listingGiven)
                return ERR_INDEX_BAD_PARAMETER;
            listingGiven = true;
            // Taken from the word as typed, not from its upper-case copy, to keep the case of the
            // file name. A ">" alone gives an empty name, which means the console.
            out.listing = words[i].substr(1);
        } else if (w == "-N") {
            out.noMessages = true;
        } else if (w == "-M") {
            out.recreate = true;
        } else if (optionIs(w, "REPLACE")) {
            out.replace = true;
        } else if (optionIs(w, "DUPKEYS")) {
            out.duplicates = true;
        } else if (optionIs(w, "LISTDUPKEYS")) {
            // Tested before LISTBADKEYS, so the shared beginnings "LIS" and "LIST" mean this
            // option.
            out.listDuplicates = true;
        } else if (optionIs(w, "BADKEYS")) {
            out.badKeys = true;
        } else if (optionIs(w, "LISTBADKEYS")) {
            out.listBadKeys = true;
        } else if (optionIs(w, "REORG")) {
            out.reorganise = true;
            out.replace = true;
        } else if (optionIs(w, "VERIFY")) {
            out.verify = true;
        } else if (optionIs(w, "NATIVE")) {
            out.native = true;
        } else if (w == "SHR") {
            // The exact test must come before SHRI, because optionIs would accept "SHR" as a
            // beginning of that keyword.
            out.share = SHARE_INSHR;
        } else if (optionIs(w, "SHRI")) {
            out.share = SHARE_INSHRI;
        } else if (optionIs(w, "BTREE")) {
            out.kind = KIND_BTREE;
        } else if (optionIs(w, "ISAM")) {
            out.kind = KIND_ISAM;
        } else {
            return ERR_INDEX_BAD_PARAMETER;
        }
    }
    // VERIFY writes nothing, so it cannot be combined with options that replace the file. REORG
    // has already set replace as well.
    if (out.verify && (out.reorganise || out.replace))
        return ERR_INDEX_BAD_PARAMETER;
    return 0;
}

// Every form of the command ends here. result may be null, in which case the counts go to a local
// object; otherwise it is cleared first, and it stays at its cleared values for VERIFY.
int runIndex(const IndexRequest& request, IndexResult* result)
{
    IndexResult local;
    IndexResult& res = result ? *result : local;
    res = IndexResult{};
    IndexRequest q = request;
    // The default kind is filled in on the copy only. request.kind keeps its 0, which later tells
    // REORG that the caller asked for no particular kind.
    if (q.kind == 0)
        q.kind = channelSettings().isamDefault ? KIND_ISAM : KIND_BTREE;
    int error = 0;
    const std::string indexOs = osPathOf(q.indexName, error);
    if (indexOs.empty())
        return error ? error : ERR_INDEX_FILE_NAME;
    CopyActive active;

    if (q.verify || q.reorganise) {
        KeyFileHeader h;
        int r = readExistingHeader(indexOs, h);
        const bool same = r == 0 && sameSegments(h.layout, q);
        if (same && q.verify)
            r = verifyWithData(q, indexOs, h);
        if (q.verify) {
            // VERIFY only reports: a missing file, one that describes other
            // keys, or one that does not hold its data file's keys is the
            // result; nothing is written.
            if (r == 0 && !same)
                r = ERR_CORRUPT_BTREE;
            if (r)
                return r;
            if (!q.noMessages) {
                utilityClear();
                utilityText(22, 0, "Index File verify successful.");
            }
            return 0;
        }
        // REORG builds the file anew from its data file, in the kind it had:
        // whatever was damaged, stale, unsorted or left unused goes.
        q.replace = true;
        // The kind found in the file is kept unless the request names one. The header need not
        // have been read without error, so the kind is tested for the two known values before it
        // is used.
        if (r != ERR_FILE_NOT_FOUND && (h.kind == KIND_ISAM || h.kind == KIND_BTREE) && request.kind == 0)
            q.kind = h.kind;
        // The version is kept only if a B-tree file stays a B-tree file. If a version 2 file is
        // reorganised while the default is 1, it remains version 2.
        if (r == 0 && q.kind == KIND_BTREE && h.kind == KIND_BTREE)
            q.btreeVersion = existingBtreeVersion(indexOs);
    }
    int r = build(q, indexOs, res);
    utilityStatus("              ");
    if (r != 0)
        return r;
    if (!q.noMessages) {
        utilityClear();
        utilityText(22, 0, "Create Index File successful.");
    } else if (!q.recreate) {
        utilityScroll();
    }
    return 0;
}

namespace {

// The values are indexes into PROCEDURE_WORDS, so both lists must be changed together and in the
// same order. P_NONE must stay last: it is the number of words as well as the sign for no match.
enum ProcedureWord {
    P_CHOICE, P_MASFILE, P_MASVOLID, P_MASDRVNO, P_KEYLGTH, P_KEYSTART, P_IDXFILE, P_IDXVOLID, P_IDXDRVNO,
    P_DUPKEY, P_REPLIDXFILE, P_WRKVOLID, P_WRKDRVNO, P_MESSAGES, P_PRINTER, P_LISTDUPKEYS, P_ENDLINK, P_CONT,
    P_MODE, P_DISPLAY, P_BANG, P_ISAM, P_BTREE, P_BADKEY, P_LISTBADKEYS, P_NONE
};

// First match in this order.
constexpr const char* PROCEDURE_WORDS[] = {
    "CHOICE=", "MASFILE=", "MASVOLID=", "MASDRVNO=", "KEYLGTH=", "KEYSTART=", "IDXFILE=", "IDXVOLID=", "IDXDRVNO=",
    "DUPKEY=", "REPLIDXFILE=", "WRKVOLID=", "WRKDRVNO=", "MESSAGES=", "PRINTER=", "LISTDUPKEYS=", "ENDLINK", "CONT",
    "MODE=", "DISPLAY=", "!", "ISAM", "BTREE", "BADKEY", "LISTBADKEYS",
};

// A file name from drive, directory and name; a digit drive goes through
// the numbered-drive table (the "name/dir/digit" form).
std::string formFileName(const std::string& drive, const std::string& dir, const std::string& name)
{
    // Drive "3", directory "ACCT" and name "CUST" give "CUST/ACCT/3", while drive "C" gives
    // "C:ACCT\CUST". Empty parts of the second form are left out together with their separators.
    if (drive.size() == 1 && drive[0] >= '1' && drive[0] <= '9')
        return name + "/" + dir + "/" + drive;
    std::string out;
    if (!drive.empty())
        out = drive.substr(0, 1) + ":";
    if (!dir.empty())
        out += dir + "\\";
    return out + name;
}

bool yes(const std::string& value) { return !value.empty() && (value[0] == 'Y' || value[0] == 'y'); }

// One section of INDEX lines of the running procedure. more: another
// section follows (CONT). 0, or the error.
int readProcedureSection(IndexRequest& q, bool& more, bool& anyLine)
{
    // q starts anew for each section, so nothing carries over from the section before a CONT.
    // anyLine is only ever set, never cleared, and so covers all sections of the run.
    q = IndexRequest{};
    more = false;
    std::string masDrive, masDir, masName, idxDrive, idxDir, idxName, wrkDrive, wrkDir;
    int keyStart = 0, keyLength = 0;
    bool startGiven = false, lengthGiven = false;
    std::string raw;
    while (utilityProcedureLine(raw)) {
        anyLine = true;
        std::string line;
        for (char c : raw)
            if (static_cast<unsigned char>(c) >= 32)
                line += c;
        if (line.size() > 2000)
            line.resize(2000);
        const std::string upper = upperCase(line);
        int word = P_NONE;
        for (int k = 0; k < P_NONE; ++k)
            if (upper.rfind(PROCEDURE_WORDS[k], 0) == 0) {
                word = k;
                break;
            }
        // A line that starts with no known word is shown on the console's row 23 and ends the run
        // as a syntax error.
        if (word == P_NONE) {
            utilityText(23, 0, line);
            return ERR_SYNTAX;
        }
        // The value: after the keyword, up to a "!", trailing blanks removed.
        std::string value = line.substr(std::strlen(PROCEDURE_WORDS[word]));
        // "KEYSTART=12U  ! customer" is cut at the "!" to "12U  " and then trimmed to "12U". A
        // file or directory name therefore cannot contain a "!" in this form.
        if (const std::size_t bang = value.find('!'); bang != std::string::npos)
            value.resize(bang);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        const std::string upperValue = upperCase(value);
        int number = 0;
        switch (word) {
        case P_MASFILE: masName = value; break;
        case P_MASVOLID: masDir = value; break;
        case P_MASDRVNO: masDrive = upperValue; break;
        case P_KEYLGTH:
        case P_KEYSTART: {
            std::vector<int> numbers;
            std::vector<std::uint8_t> flags;
            // The procedure form describes a key of one segment, so a list such as "1/5" is
            // refused. Letters are taken from KEYSTART only; those of KEYLGTH are read and
            // dropped.
            if (!parseNumberList(upperValue, numbers, flags) || numbers.size() != 1)
                return ERR_INDEX_MISSING_PARAMETERS;
            number = numbers[0];
            if (word == P_KEYLGTH) {
                keyLength = number;
                lengthGiven = true;
            } else {
                keyStart = number;
                startGiven = true;
                q.segments[0].flags = flags[0];
            }
            break;
        }
        case P_IDXFILE: idxName = value; break;
        case P_IDXVOLID: idxDir = value; break;
        case P_IDXDRVNO: idxDrive = upperValue; break;
        case P_DUPKEY: q.duplicates = yes(upperValue); break;
        case P_REPLIDXFILE: q.replace = yes(upperValue); break;
        case P_WRKVOLID: wrkDir = value; break;
        case P_WRKDRVNO: wrkDrive = upperValue; break;
        case P_LISTDUPKEYS: q.listDuplicates = yes(upperValue); break;
        case P_ENDLINK: goto done;
        case P_CONT: more = true; goto done;
        case P_ISAM: q.kind = KIND_ISAM; break;
        case P_BTREE: q.kind = KIND_BTREE; break;
        case P_BADKEY: q.badKeys = yes(upperValue); break;
        case P_LISTBADKEYS: q.listBadKeys = yes(upperValue); break;
        default: break; // CHOICE=, MESSAGES=, PRINTER=, MODE=, DISPLAY=, "!"
        }
    }
done:
    // Reached by ENDLINK, by CONT or when the lines run out, and all three treat the section as
    // complete.
    if (masName.empty() || idxName.empty())
        return ERR_INDEX_MISSING_PARAMETERS;
    q.dataName = formFileName(masDrive, masDir, masName);
    q.indexName = formFileName(idxDrive, idxDir, idxName);
    if (!wrkDir.empty() || !wrkDrive.empty()) {
        int error = 0;
        // The name "." makes the result stand for the folder itself, as formFileName always needs
        // a name.
        q.workPath = osPathOf(formFileName(wrkDrive, wrkDir, "."), error);
        if (q.workPath.empty())
            return ERR_INDEX_WORK_PATH;
    }
    // Start and length belong together. One without the other is an error, while neither means
    // that the existing index supplies the key.
    if (startGiven != lengthGiven)
        return ERR_INDEX_MISSING_PARAMETERS;
    if (startGiven) {
        q.segments[0].position = keyStart;
        q.segments[0].length = keyLength;
        q.segmentCount = 1;
        return 0;
    }
    // No key given: the existing index file describes it, and is replaced.
    int error = 0;
    const std::string os = osPathOf(q.indexName, error);
    KeyFileHeader h;
    // Here a missing or unreadable index file is reported as missing parameters, since the key is
    // then described nowhere.
    if (os.empty() || readExistingHeader(os, h) != 0 || h.layout.count < 1)
        return ERR_INDEX_MISSING_PARAMETERS;
    q.segmentCount = h.layout.count;
    for (int i = 0; i < h.layout.count; ++i)
        q.segments[i] = h.layout.segments[i];
    if (q.kind == 0)
        q.kind = h.kind;
    // The file that supplied the layout is the one about to be written, so build() would refuse it
    // without replace, whatever REPLIDXFILE said.
    q.replace = true;
    return 0;
}

} // namespace

int runIndexCommand(const std::string& text)
{
    IndexRequest q;
    // Blank text selects the procedure form; anything else is parsed as a command.
    if (text.find_first_not_of(' ') != std::string::npos) {
        if (int r = parseIndexCommand(text, q))
            return r;
        return runIndex(q);
    }
    // The procedure form: sections of the running procedure's lines.
    bool more = true, anyLine = false;
    // Each section is run before the next one is read. An error therefore stops the sections that
    // follow, but the indexes of earlier sections have already been built.
    while (more) {
        if (int r = readProcedureSection(q, more, anyLine))
            return anyLine ? r : ERR_INDEX_MISSING_PARAMETERS;
        if (int r = runIndex(q))
            return r;
    }
    return 0;
}

namespace {

// Turns a prepared request with a one-segment key into a normal run. As replace is on, an existing
// file never stops it.
int buildPreparedIndex(const PreparedIndexRequest& p)
{
    IndexRequest q;
    q.dataName = p.dataName;
    q.indexName = p.keyName;
    q.segments[0].position = p.position;
    q.segments[0].length = p.length;
    q.segmentCount = 1;
    q.share = p.shareInput ? SHARE_INSHRI : SHARE_NOSHR;
    q.noMessages = p.noPrompt;
    // With replace already on, recreate has one effect left: if noPrompt is set too, runIndex
    // skips the scroll at the end of a silent run.
    q.recreate = p.noMessages;
    q.replace = true;
    q.duplicates = p.duplicateKeys;
    return runIndex(q);
}

} // namespace

// Registers buildPreparedIndex as the index builder, which is how prepared requests come to use
// the same path as the command.
void installIndexBuilder() { setIndexBuilder(buildPreparedIndex); }

} // namespace zq::keyed
