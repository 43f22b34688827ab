// Program file images (layout table in progfile.h).
#include "zqs/compiler/progfile.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cerrno>
#include <unistd.h>

namespace zq {

namespace {

// Five digits is what the number field of a source record holds; installLines copies exactly five,
// so a larger number would be cut.
constexpr int MAX_LINE_NUMBER = 99999;
// Value blocks a loaded program may ask for in all (they are allocated
// zeroed, so untouched pages cost nothing).
constexpr std::int64_t MAX_LOADED_VALUE_BYTES = 4 * MAX_VARIABLE_BYTES;

// ---- Writing ----

struct Out {
  // The buffer is borrowed and only appended to, so its size is the offset of the next item; the
  // legacy dictionary takes its entry offsets from that.
  std::vector<std::uint8_t>& b;
  bool big;
  void u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
  // Bits above the low 16 are dropped. 0x1234 goes out as 12 34 when big is set and as 34 12
  // otherwise.
  void u16(std::uint32_t v) {
    if (big) { u8(v >> 8); u8(v); } else { u8(v); u8(v >> 8); }
  }
  void u32(std::uint32_t v) {
    if (big) { u16(v >> 16); u16(v & 0xFFFF); } else { u16(v & 0xFFFF); u16(v >> 16); }
  }
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  // The bits are copied into an integer first, so the byte order in the file follows big and not
  // the machine.
  void f64(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    if (big) { u32(static_cast<std::uint32_t>(v >> 32)); u32(static_cast<std::uint32_t>(v)); }
    else { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
  }
};

// Overwrites four bytes in place instead of appending, because line table entries are filled in by
// index, not in the order of the file.
void put32(std::uint8_t* p, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint32_t v, bool big) {
  p[big ? 1 : 0] = static_cast<std::uint8_t>(v);
  p[big ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
}

// Lines in number order, following the chain (bounded by the table size).
std::vector<int> lineOrder(const PCB& pc) {
  std::vector<int> order;
  if (!pc.lineptr) return order;
  // Counting the steps ends the walk after m_lineCount entries even if the nextLine links form a
  // ring.
  int steps = 0;
  for (int i = firstLineIndex(pc); i >= 0 && i < pc.m_lineCount && ++steps <= pc.m_lineCount;
       i = pc.lineptr[i].nextLine) {
    // Entries without a program line number, such as transient ones, stay out of the image.
    if (isProgramLine(pc.lineptr[i])) order.push_back(i);
  }
  return order;
}

// Reads the native length that stands before the record. It is copied with memcpy because the
// pointer need not be aligned, and raised to at least 2 because it counts its own two bytes:
// callers subtract 2 and must not wrap below zero.
std::uint16_t recordLength(const LineEntry& le) {
  std::uint16_t rl = 0;
  std::memcpy(&rl, le.lineSourcePointer - 2, 2);
  return rl < 2 ? 2 : rl;
}

// The cast is there to call stringValue on a const entry; the result is const again, so callers
// can read the text but not change it.
const CountedString* literalString(const DictEntry& e) {
  return const_cast<DictEntry&>(e).stringValue();
}

// A stored name is a length byte followed by its characters. No name counts as length 0, which is
// how a literal shows itself in the file.
int nameLength(const PCB& pc, int n) {
  const unsigned char* name = pc.dictNamePointer[n];
  return name ? name[0] : 0;
}

// Both vectors are indexed by line table index, not by position in the number order, and stay 0
// for entries that hold no program line.
struct LineSlots {
  std::vector<std::uint32_t> codeOffset, sourceOffset;
};

// Code area (shared by both layouts) and the source area.
void writeCodeAndSource(const PCB& pc, const std::vector<int>& order, bool withoutSource,
                        std::vector<std::uint8_t>& code, std::vector<std::uint8_t>& source,
                        LineSlots& slots) {
  slots.codeOffset.assign(pc.m_lineCount, 0);
  slots.sourceOffset.assign(pc.m_lineCount, 0);
  // Record lengths are big-endian in both layouts, also in the legacy one whose header and line
  // table are little-endian. readLines relies on this.
  Out src{source, true};
  for (int i : order) {
    const LineEntry& le = pc.lineptr[i];
    // The byte before a line's code is its length, so a line has at most 255 code bytes.
    const int len = le.codePointer[-1];
    code.push_back(static_cast<std::uint8_t>(len));
    // Taken after the length byte is pushed, so the offset names the first code byte. With 5 code
    // bytes in the first line, it gets offset 1 and the next line gets 7. Offset 0 never occurs,
    // and readLines refuses it.
    slots.codeOffset[i] = static_cast<std::uint32_t>(code.size());
    code.insert(code.end(), le.codePointer, le.codePointer + len);
    if (withoutSource) continue;
    const std::uint16_t rl = recordLength(le);
    slots.sourceOffset[i] = static_cast<std::uint32_t>(source.size());
    // The length is written anew in file byte order; the text after it is copied as it stands.
    src.u16(rl);
    src.bytes(le.lineSourcePointer, rl - 2u);
  }
}

// Finds what the legacy layout has no room for, before anything is written. Its lengths and
// dimensions are 16-bit fields, so a larger value would be cut without notice. Gaps in the
// dictionary are fine.
int checkLegacyLimits(const PCB& pc) {
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    const DictEntry* e = pc.dictEntryPointer[n];
    if (!e) continue;
    if (e->isString() && (e->declMaxLen < 0 || e->declMaxLen > LEGACY_MAX_FIELD))
      return ERR_LEGACY_LIMITS;
    if (e->isLiteral() && e->isString() && literalString(*e)->length >= 256)
      return ERR_LEGACY_LIMITS;
    // The legacy layout has no literal mark: the reader takes an entry without a name for a
    // literal. An entry where the two disagree would come back as something else.
    if (e->isLiteral() != (nameLength(pc, n) == 0)) return ERR_LEGACY_LIMITS;
    for (int d = 0; d < e->dimensions(); ++d)
      if (e->declDims[d] < 0 || e->declDims[d] > LEGACY_MAX_FIELD) return ERR_LEGACY_LIMITS;
  }
  return 0;
}

// Entry numbers are not written; they follow from the position. A gap therefore still takes one 0
// byte, or all later entries would move down and the references to them would be wrong. The order
// of fields here must match readCurrentDictionary.
void writeCurrentDictionary(const PCB& pc, Out& o) {
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    const DictEntry* e = pc.dictEntryPointer[n];
    if (!e) { o.u8(0); continue; }
    o.u8(1);
    const int nl = nameLength(pc, n);
    o.u8(static_cast<unsigned>(nl));
    if (nl) o.bytes(pc.dictNamePointer[n] + 1, static_cast<std::size_t>(nl));
    o.u8(e->declFlags);
    o.u8(e->type);
    // The usage marks describe this session's last check, not the program.
    o.u8(e->declType & ~DECL_USAGE_MARKS);
    o.u32(static_cast<std::uint32_t>(e->declMaxLen));
    o.u16(static_cast<std::uint16_t>(e->link));
    // The count of dimensions is not stored by itself: the reader takes it from the same bits of
    // declType, written just before.
    for (int d = 0; d < (e->declType & DECL_DIMS); ++d) o.u32(static_cast<std::uint32_t>(e->declDims[d]));
    // Values go into the file for literals alone; variables are written as declarations and start
    // out zeroed after a load.
    if (e->isLiteral()) {
      if (e->isString()) {
        const CountedString* s = literalString(*e);
        o.u32(static_cast<std::uint32_t>(s->length));
        o.bytes(s->bytes(), static_cast<std::size_t>(s->length));
      } else {
        o.f64(e->number);
      }
    }
  }
}

// Fills two buffers at once: the entries, big-endian, and a table of little-endian offsets with
// one slot per dictionary number. The name is written before its entry and the offset points
// behind it, at the flag byte, so the reader steps back by the name length. A first entry with a
// 3-character name has its name at 0 to 2 and its offset is 3.
void writeLegacyDictionary(const PCB& pc, std::vector<std::uint8_t>& data,
                           std::vector<std::uint8_t>& offsets) {
  Out o{data, true};
  Out t{offsets, false};
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    const DictEntry* e = pc.dictEntryPointer[n];
    // An offset of all ones marks a gap, which keeps the numbers of the later entries in place.
    if (!e) { t.u32(0xFFFFFFFFu); continue; }
    const int nl = nameLength(pc, n);
    if (nl) o.bytes(pc.dictNamePointer[n] + 1, static_cast<std::size_t>(nl));
    t.u32(static_cast<std::uint32_t>(data.size()));
    // One byte packs what the current layout spreads over type and declType: the dimension count
    // in the low bits, then 0x10 for a heap block, 0x40 for a string and 0x80 for a function.
    std::uint8_t flag = static_cast<std::uint8_t>(e->dimensions());
    if (e->onHeap()) flag |= 0x10;
    if (e->isString()) flag |= 0x40;
    if (e->isFunction()) flag |= 0x80;
    o.u8(flag);
    o.u8(static_cast<unsigned>(nl));
    if (e->isFunction()) {
      // A number is given the length 8, the width of its double; the reader ignores it.
      o.u16(e->isString() ? static_cast<std::uint32_t>(e->declMaxLen) : 8u);
      o.u16(static_cast<std::uint16_t>(e->link));
    } else if (e->isLiteral()) {
      if (e->isString()) {
        const CountedString* s = literalString(*e);
        o.u16(static_cast<std::uint32_t>(s->length));
        o.bytes(s->bytes(), static_cast<std::size_t>(s->length));
      } else {
        o.u16(8);
        o.f64(e->number);
      }
    } else {
      // A variable has its length, its dimensions and, for a string, the length once more and a
      // zero word. A string array of maximum length 20 with one dimension of 10 gives 20, 10, 20,
      // 0.
      o.u16(e->isString() ? static_cast<std::uint32_t>(e->declMaxLen) : 8u);
      for (int d = 0; d < e->dimensions(); ++d) o.u16(static_cast<std::uint32_t>(e->declDims[d]));
      if (e->isString()) {
        o.u16(static_cast<std::uint32_t>(e->declMaxLen));
        o.u16(0);
      }
    }
  }
}

// ---- Reading ----

struct In {
  // A reading position over borrowed bytes. Once a read would pass the end, ok stays false and
  // further reads give 0 or null, so callers can read a group of fields and test ok once after it.
  // pos must start within size.
  const std::uint8_t* p;
  std::size_t size;
  std::size_t pos = 0;
  bool big;
  bool ok = true;

  bool need(std::size_t n) {
    // Comparing with size - pos instead of adding to pos keeps a huge n from wrapping round and
    // passing.
    if (!ok || n > size - pos) ok = false;
    return ok;
  }
  std::uint32_t u8() { return need(1) ? p[pos++] : 0; }
  std::uint32_t u16() {
    if (!need(2)) return 0;
    std::uint32_t v = big ? (p[pos] << 8 | p[pos + 1]) : (p[pos + 1] << 8 | p[pos]);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    // The two reads are separate declarators, which fixes their order; inside one expression the
    // compiler could read the halves either way round.
    std::uint32_t a = u16(), b = u16();
    return big ? (a << 16 | b) : (b << 16 | a);
  }
  double f64() {
    std::uint64_t a = u32(), b = u32();
    std::uint64_t v = big ? (a << 32 | b) : (b << 32 | a);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // Returns a pointer into the image, not a copy, so it is good for as long as the image buffer
  // lives.
  const std::uint8_t* take(std::size_t n) {
    if (!need(n)) return nullptr;
    const std::uint8_t* r = p + pos;
    pos += n;
    return r;
  }
};

// Does no bounds check: the caller must have checked the area. The cast before the shift keeps a
// top byte of 0x80 or more out of signed arithmetic.
std::uint32_t get32(const std::uint8_t* p, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[big ? 3 - i : i]) << (8 * i);
  return v;
}
std::uint32_t get16(const std::uint8_t* p, bool big) {
  return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

// An area [offset, offset+size) inside the file.
bool areaFits(std::uint64_t offset, std::uint64_t size, std::size_t fileSize) {
  // Written with a subtraction so that a large offset and size cannot overflow a sum. In a file of
  // 100 bytes, offset 90 takes a size of 10 but not 11.
  return offset <= fileSize && size <= fileSize - offset;
}

// A stored source record's text: the header, then items up to a zero
// byte, every token's operands inside the record.
bool sourceTextValid(const std::uint8_t* text, std::size_t n) {
  // The shortest record text is 7 bytes: the 6-byte header and the ending zero.
  if (n < static_cast<std::size_t>(SOURCE_HEADER_LENGTH) + 1) return false;
  std::size_t i = SOURCE_HEADER_LENGTH;
  while (i < n) {
    const std::uint8_t c = text[i];
    if (c == 0) return true;
    if (c == SRC_STATEMENT || c == SRC_KEYWORD || c == SRC_INDENT) {
      // A two-byte token at the very end steps past n, which leaves the loop and fails the record.
      // An operand byte of zero is stepped over and not taken for the end.
      i += 2;
    } else if (c >= SRC_LINE_NUMBER && c <= SRC_REMARK) {
      if (i + 1 >= n) return false;
      // The byte after the token counts its operand bytes: a count of 3 moves on by 5. A count
      // reaching beyond the record leaves the loop without a zero byte found, so the record is
      // refused.
      i += 2 + static_cast<std::size_t>(text[i + 1]);
    } else {
      ++i;
    }
  }
  return false;
}

// One line found in the file, with pointers into the image. installLines makes the lasting copies,
// so the image must live until then.
struct FileLine {
  int index;
  std::uint32_t numberAndFlags;
  const std::uint8_t* code;   // first code byte (length byte before it)
  int codeLength;
  const std::uint8_t* text;   // source text, null when none
  std::uint16_t recordLength; // counting its two length bytes
};

// A record made up for a line without stored source: rows, number, end.
constexpr int PLACEHOLDER_RECORD = 2 + SOURCE_HEADER_LENGTH + 2;

// Both layouts are reduced to this one form: absolute offsets, native integers, and first as -1
// for a program without lines. The wide offsets and sizes let sums of 32-bit file fields be formed
// without overflow.
struct Header {
  std::uint64_t codeOffset, codeSize, sourceOffset, sourceSize, tableOffset, tableCount;
  std::uint64_t dictOffset, dictSize, dictCount;
  int first;
  int entrySize;
  std::uint8_t flags;
  std::uint8_t options[5];
  bool big;
  bool legacy;
};

// Follows the chain from h.first and collects the lines in number order, so lines[k + 1] is the
// successor of lines[k]. It reads nothing into the program block. readHeader must have accepted
// the header first, because the areas are indexed here without checking them against the file
// size.
int readLines(const std::uint8_t* data, std::size_t size, const Header& h,
              std::vector<FileLine>& lines) {
  if (h.tableCount == 0) return 0;
  std::vector<bool> seen(h.tableCount, false);
  std::uint32_t previous = 0;
  const std::uint8_t* code = data + h.codeOffset;
  const std::uint8_t* source = data + h.sourceOffset;
  (void)size;
  for (std::int64_t i = h.first; i != -1;) {
    // An index met twice would make the chain a ring, so each index may come up once.
    if (i < 0 || static_cast<std::uint64_t>(i) >= h.tableCount || seen[i]) return ERR_CORRUPT_PROGRAM_FILE;
    seen[i] = true;
    const std::uint8_t* e = data + h.tableOffset + static_cast<std::uint64_t>(i) * h.entrySize;
    FileLine fl{};
    fl.index = static_cast<int>(i);
    fl.numberAndFlags = get32(e, h.big);
    // The two layouts hold the code and source offsets in swapped places: code at 4 and source at
    // 8 in the current one, the other way round in the legacy one.
    std::uint32_t codeOff = get32(e + (h.legacy ? 8 : 4), h.big);
    std::uint32_t srcOff = get32(e + (h.legacy ? 4 : 8), h.big);
    // Read as signed, so 0xFFFF becomes -1 and ends the chain, while 0xFFFE becomes -2 and is
    // refused on the next round.
    std::int16_t next = static_cast<std::int16_t>(get16(e + 12, h.big));
    // The low 24 bits are the line number and the top 8 the line's flags. Numbers must rise
    // strictly, so a duplicate is refused like a step back.
    const std::uint32_t number = fl.numberAndFlags & 0xFFFFFF;
    if (number == 0 || number > MAX_LINE_NUMBER || number <= previous) return ERR_CORRUPT_PROGRAM_FILE;
    previous = number;
    // The length byte stands before the offset, so 0 is impossible. An offset equal to codeSize
    // passes here but fails below, since an odd length is at least 1 and no bytes are left.
    if (codeOff < 1 || codeOff > h.codeSize) return ERR_CORRUPT_PROGRAM_FILE;
    fl.codeLength = code[codeOff - 1];
    // The compiler's lines are odd in length (it pads them so).
    if (fl.codeLength % 2 == 0 || static_cast<std::uint64_t>(fl.codeLength) > h.codeSize - codeOff)
      return ERR_CORRUPT_PROGRAM_FILE;
    fl.code = code + codeOff;
    if (validateLineCode(fl.code, fl.codeLength, nullptr) != 0) return ERR_CORRUPT_PROGRAM_FILE;
    if (h.sourceSize > 0) {
      if (srcOff > h.sourceSize || h.sourceSize - srcOff < 2) return ERR_CORRUPT_PROGRAM_FILE;
      fl.recordLength = static_cast<std::uint16_t>(get16(source + srcOff, true));
      // The length counts its own two bytes, so the smallest is 2. It must be even, which
      // installLines needs to keep the lines it lays out at even offsets.
      if (fl.recordLength < 2 || fl.recordLength % 2 != 0 || fl.recordLength > h.sourceSize - srcOff)
        return ERR_CORRUPT_PROGRAM_FILE;
      fl.text = source + srcOff + 2;
      if (!sourceTextValid(fl.text, fl.recordLength - 2u)) return ERR_CORRUPT_PROGRAM_FILE;
    } else {
      // Gives a line without source 10 bytes: 2 for the length, 6 for the header, and 2 for the
      // ending zero and its padding. fl.text stays null, which tells installLines to make the
      // record up.
      fl.recordLength = PLACEHOLDER_RECORD;
    }
    lines.push_back(fl);
    i = next;
  }
  return 0;
}

// Builds one image block holding every line as the line compiler lays a
// line out (length byte, code, native record length, record).
int installLines(PCB& pc, const std::vector<FileLine>& lines, int tableCount) {
  // A line takes a length byte, an odd number of code bytes and an even record, so its size is
  // even and each record length lands at an even offset. Code of 5 bytes with a record of 10 takes
  // 16.
  std::int64_t total = 0;
  for (const FileLine& fl : lines) total += 1 + fl.codeLength + fl.recordLength;
  // A program without lines needs no block and leaves m_lineCount and lastLineIndex as they were.
  if (lines.empty()) return 0;
  unsigned char* block = allocateLineBlock(total);
  if (!block) return ERR_OUT_OF_MEMORY;
  pc.addImageBlock(block, total);
  unsigned char* p = block;
  // Lines are laid out in number order but keep the table index they had in the file, because
  // function links name a DEF line by that index.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const FileLine& fl = lines[k];
    LineEntry& le = pc.lineptr[fl.index];
    *p = static_cast<unsigned char>(fl.codeLength);
    std::memcpy(p + 1, fl.code, static_cast<std::size_t>(fl.codeLength));
    le.codePointer = p + 1;
    p += 1 + fl.codeLength;
    // The length goes back to native byte order here, as recordLength and the rest of the program
    // read it.
    std::memcpy(p, &fl.recordLength, 2);
    if (fl.text) {
      std::memcpy(p + 2, fl.text, fl.recordLength - 2u);
    } else {
      std::memset(p + 2, 0, fl.recordLength - 2u);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(fl.numberAndFlags & 0xFFFFFF));
      std::memcpy(p + 3, digits, 5);
    }
    le.lineSourcePointer = reinterpret_cast<char*>(p + 2);
    p += fl.recordLength;
    // The program check walks every line of a loaded program again.
    const std::uint32_t flags = (fl.numberAndFlags >> 24) & ~static_cast<std::uint32_t>(LINE_PROCESSED);
    le.numberAndFlags = (fl.numberAndFlags & 0xFFFFFF) | (flags << 24);
    // The links are rebuilt from the order of the collected lines, with NEXT_END on the last one.
    le.nextLine = k + 1 < lines.size() ? static_cast<std::int16_t>(lines[k + 1].index) : NEXT_END;
  }
  pc.m_lineCount = tableCount;
  pc.lastLineIndex = lines.back().index;
  return 0;
}

// Fields of one dictionary entry as read from either layout.
struct FileEntry {
  // The defaults stand for what a layout does not store, such as declFlags in the legacy one. A
  // textLength of -1 means no text was read, which installEntry refuses for a string literal.
  std::uint8_t declFlags = 0, type = 0, declType = 0;
  std::int32_t declMaxLen = 0;
  std::int16_t link = LINK_UNRESOLVED;
  std::int32_t dims[MAX_ARRAY_DIMENSIONS] = {};
  int dimCount = 0;
  double number = 0;
  const std::uint8_t* text = nullptr;
  std::int64_t textLength = -1;
};

// Checks one entry and adds it under the next dictionary number, so callers must pass entries in
// number order and count the gaps themselves. valueBytes runs on through the whole dictionary to
// limit the total. An error can leave an entry half made; decodeProgramImage then empties the
// block.
int installEntry(PCB& pc, const std::uint8_t* name, int nameLen, const FileEntry& f,
                 const std::vector<FileLine>& lines, std::int64_t& valueBytes) {
  if (f.declMaxLen < 0 || f.declMaxLen > MAX_VARIABLE_BYTES) return ERR_CORRUPT_PROGRAM_FILE;
  const bool heap = (f.type & TYPE_HEAP) != 0;
  const bool str = (f.type & TYPE_STRING) != 0;
  const bool literal = (f.type & TYPE_LITERAL) != 0;
  const bool function = (f.type & TYPE_FUNCTION) != 0;
  // Values live either in a block or inside the entry; an array always in
  // a block, a literal always inside.
  if ((f.type & TYPE_DIMS) && !heap) return ERR_CORRUPT_PROGRAM_FILE;
  if (literal && (heap || (f.type & TYPE_DIMS) || function || nameLen != 0)) return ERR_CORRUPT_PROGRAM_FILE;
  if (!literal && nameLen == 0) return ERR_CORRUPT_PROGRAM_FILE;
  const int entrySize = dictEntrySize(f.type, f.declType, f.declMaxLen);
  // A string kept inside the entry needs room beyond the bare entry; a size with none is refused.
  if (str && !heap && !function && entrySize == DICT_ENTRY_SIZE) return ERR_CORRUPT_PROGRAM_FILE;
  // The text is copied into the room made for declMaxLen characters, so it may not be longer.
  if (literal && str && (f.textLength < 0 || f.textLength > f.declMaxLen)) return ERR_CORRUPT_PROGRAM_FILE;
  for (int d = 0; d < f.dimCount; ++d)
    if (f.dims[d] < 0 || f.dims[d] > MAX_ARRAY_ELEMENTS) return ERR_CORRUPT_PROGRAM_FILE;
  // Entries enlarged by an inline value count towards the total here; heap blocks are added
  // further down, once their size is known.
  if (!heap && !function && entrySize > DICT_ENTRY_SIZE) {
    valueBytes += entrySize;
    if (valueBytes > MAX_LOADED_VALUE_BYTES) return ERR_CORRUPT_PROGRAM_FILE;
  }

  int number = 0;
  // Running out of memory is reported as such; other refusals by the dictionary mean that the
  // file's data is bad.
  if (int e = pc.addDictionaryEntry(reinterpret_cast<const char*>(name), nameLen, entrySize, number))
    return e == ERR_OUT_OF_MEMORY ? e : ERR_CORRUPT_PROGRAM_FILE;
  DictEntry* e = pc.dictEntryPointer[number];
  e->declFlags = f.declFlags;
  e->type = f.type;
  e->declType = static_cast<std::uint8_t>(f.declType & ~DECL_USAGE_MARKS);
  // A loaded variable starts at its declared size; the same holds for its dimensions below.
  e->declMaxLen = e->curMaxLen = f.declMaxLen;
  for (int d = 0; d < f.dimCount; ++d) e->declDims[d] = e->curDims[d] = f.dims[d];
  // A function link names a DEF line of this program; anything else is
  // looked up again by the program check.
  e->link = LINK_UNRESOLVED;
  if (function && f.link >= 0) {
    // The link must be the index of a line in the chain that has the LINE_DEF flag. Without a
    // match it stays LINK_UNRESOLVED, so it cannot point at an unrelated or empty table entry.
    for (const FileLine& fl : lines)
      if (fl.index == f.link && ((fl.numberAndFlags >> 24) & LINE_DEF)) e->link = f.link;
  } else if (!function && f.link >= LINK_UNRESOLVED && f.link <= 0) {
    e->link = f.link;
  }
  if (literal) {
    if (str) {
      e->inlineString()->length = static_cast<std::int32_t>(f.textLength);
      if (f.textLength) std::memcpy(e->inlineString()->bytes(), f.text, static_cast<std::size_t>(f.textLength));
    } else {
      e->number = f.number;
    }
  }
  // A function's result slot is given to it per call and owns nothing
  // between calls: no block for it, whatever the file's flags say.
  if (heap && !function) {
    const std::int64_t count = e->elementCount();
    // The count is limited before it is multiplied, which keeps the product well inside 64 bits.
    if (count < 0 || count > MAX_ARRAY_ELEMENTS) return ERR_CORRUPT_PROGRAM_FILE;
    const std::int64_t bytes = count * e->elementSize();
    if (bytes > MAX_VARIABLE_BYTES) return ERR_CORRUPT_PROGRAM_FILE;
    valueBytes += bytes;
    if (valueBytes > MAX_LOADED_VALUE_BYTES) return ERR_CORRUPT_PROGRAM_FILE;
    e->data = std::calloc(static_cast<std::size_t>(valueBlockBytes(*e, bytes)), 1);
    if (!e->data) {
      // The entry is already in the tables, so it stops claiming a heap block that it does not
      // have.
      e->type = static_cast<std::uint8_t>(e->type & ~TYPE_HEAP);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

// Reads entries one after another in the field order of writeCurrentDictionary; no offsets exist,
// so a wrong length in one entry shifts all that follow.
int readCurrentDictionary(PCB& pc, const std::uint8_t* data, const Header& h,
                          const std::vector<FileLine>& lines) {
  In in{data + h.dictOffset, static_cast<std::size_t>(h.dictSize), 0, true};
  std::int64_t valueBytes = 0;
  for (std::uint64_t k = 0; k < h.dictCount; ++k) {
    const std::uint32_t present = in.u8();
    if (!in.ok || present > 1) return ERR_CORRUPT_PROGRAM_FILE;
    if (present == 0) {
      ++pc.dictcnt; // a gap: the tables already hold room for every number
      continue;
    }
    const int nameLen = static_cast<int>(in.u8());
    const std::uint8_t* name = in.take(static_cast<std::size_t>(nameLen));
    FileEntry f;
    f.declFlags = static_cast<std::uint8_t>(in.u8());
    f.type = static_cast<std::uint8_t>(in.u8());
    f.declType = static_cast<std::uint8_t>(in.u8());
    f.declMaxLen = static_cast<std::int32_t>(in.u32());
    f.link = static_cast<std::int16_t>(in.u16());
    f.dimCount = f.declType & DECL_DIMS;
    for (int d = 0; d < f.dimCount; ++d) f.dims[d] = static_cast<std::int32_t>(in.u32());
    if (f.type & TYPE_LITERAL) {
      if (f.type & TYPE_STRING) {
        f.textLength = static_cast<std::int32_t>(in.u32());
        // A length from 0x80000000 up turns negative in the signed field and is refused before it
        // is used as a size.
        if (f.textLength < 0) return ERR_CORRUPT_PROGRAM_FILE;
        f.text = in.take(static_cast<std::size_t>(f.textLength));
      } else {
        f.number = in.f64();
      }
    }
    // One test covers the whole entry, since a failed read makes those after it return 0 or null.
    if (!in.ok) return ERR_CORRUPT_PROGRAM_FILE;
    if (int e = installEntry(pc, name, nameLen, f, lines, valueBytes)) return e;
  }
  // Leftover bytes mean that the entry count and the dictionary size disagree.
  return in.pos == in.size ? 0 : ERR_CORRUPT_PROGRAM_FILE;
}

// Finds entries through the offset table that follows the dictionary area. The table is
// little-endian while the entries are big-endian, so it is read with get32 and they through In.
int readLegacyDictionary(PCB& pc, const std::uint8_t* data, const Header& h,
                         const std::vector<FileLine>& lines) {
  const std::uint8_t* dict = data + h.dictOffset;
  const std::uint8_t* table = dict + h.dictSize;
  std::int64_t valueBytes = 0;
  for (std::uint64_t k = 0; k < h.dictCount; ++k) {
    const std::uint32_t off = get32(table + 4 * k, false);
    if (off == 0xFFFFFFFFu) {
      ++pc.dictcnt;
      continue;
    }
    if (off >= h.dictSize) return ERR_CORRUPT_PROGRAM_FILE;
    // Starting at off within the whole area lets a read run to the end of the dictionary but not
    // into the offset table.
    In in{dict, static_cast<std::size_t>(h.dictSize), off, true};
    const std::uint32_t flag = in.u8();
    const int nameLen = static_cast<int>(in.u8());
    const std::uint32_t elementLength = in.u16();
    // The name ends right before the flag byte, so it cannot be longer than the offset. An offset
    // of 3 with a 3-character name puts the name at 0.
    if (!in.ok || static_cast<std::uint32_t>(nameLen) > off) return ERR_CORRUPT_PROGRAM_FILE;
    const std::uint8_t* name = dict + off - nameLen;
    FileEntry f;
    f.type = static_cast<std::uint8_t>((flag & 0x07) | ((flag & 0x10) ? TYPE_HEAP : 0) |
                                       (flag & (TYPE_STRING | TYPE_FUNCTION)));
    // The layout has no declType of its own; it is rebuilt from the same dimension and heap bits
    // as type.
    f.declType = static_cast<std::uint8_t>((flag & 0x07) | ((flag & 0x10) ? DECL_HEAP : 0));
    if (flag & 0x80) {
      if (flag & 0x40) f.declMaxLen = static_cast<std::int32_t>(elementLength);
      f.link = static_cast<std::int16_t>(in.u16());
    } else if (nameLen == 0) {
      // An entry without a name that is no function is a literal, the rule checkLegacyLimits
      // enforces when writing.
      f.type |= TYPE_LITERAL;
      if (flag & 0x40) {
        f.textLength = elementLength;
        f.declMaxLen = static_cast<std::int32_t>(elementLength);
        f.text = in.take(elementLength);
      } else {
        f.number = in.f64();
      }
    } else {
      f.dimCount = static_cast<int>(flag & 0x07);
      for (int d = 0; d < f.dimCount; ++d) f.dims[d] = static_cast<std::int32_t>(in.u16());
      if (flag & 0x40) {
        // This second length is the one used for a string variable; the elementLength read above
        // is passed over, and so is the word that follows.
        f.declMaxLen = static_cast<std::int32_t>(in.u16());
        in.u16();
      }
    }
    if (!in.ok) return ERR_CORRUPT_PROGRAM_FILE;
    if (int e = installEntry(pc, name, nameLen, f, lines, valueBytes)) return e;
  }
  // There is no test for leftover bytes as in the current layout, because entries are reached by
  // offset and not in sequence.
  return 0;
}

// Brings either layout into Header and proves that its areas lie inside the file and that the
// counts fit the tables. All later readers build on this, so a new field used as an offset or size
// needs its check here.
int readHeader(const std::uint8_t* data, std::size_t size, Header& h) {
  // The kind byte stands at offset 8 in both layouts, so 9 bytes are enough to tell them apart.
  if (size < 9) return ERR_CORRUPT_PROGRAM_FILE;
  const std::uint8_t kind = data[8];
  if (kind != PROGRAM_KIND_CURRENT && kind != PROGRAM_KIND_CURRENT_ALT && kind != PROGRAM_KIND_LEGACY)
    return ERR_INVALID_FILE_TYPE;
  h = Header{};
  h.legacy = kind == PROGRAM_KIND_LEGACY;
  h.big = !h.legacy;
  h.entrySize = PROGRAM_LINE_ENTRY_SIZE;
  if (!h.legacy) {
    if (size < static_cast<std::size_t>(PROGRAM_HEADER_SIZE)) return ERR_CORRUPT_PROGRAM_FILE;
    if (data[9] != RELEASE_LEVEL_CURRENT) return ERR_RELEASE_LEVEL;
    h.codeOffset = get32(data, true);
    h.codeSize = get32(data + 4, true);
    h.flags = data[11];
    h.first = static_cast<int>(get16(data + 12, true));
    h.sourceOffset = get32(data + 14, true);
    h.sourceSize = get32(data + 18, true);
    h.tableOffset = get32(data + 22, true);
    const std::uint64_t tableSize = get32(data + 26, true);
    h.tableCount = get32(data + 30, true);
    h.dictOffset = get32(data + 34, true);
    h.dictSize = get32(data + 38, true);
    h.dictCount = get32(data + 42, true);
    std::memcpy(h.options, data + 46, 5);
    // The table size is stored as well as the entry count, and the two must agree; the product is
    // formed in 64 bits.
    if (h.codeOffset < PROGRAM_HEADER_SIZE || tableSize != h.tableCount * PROGRAM_LINE_ENTRY_SIZE)
      return ERR_CORRUPT_PROGRAM_FILE;
    if (!areaFits(h.tableOffset, tableSize, size)) return ERR_CORRUPT_PROGRAM_FILE;
  } else {
    if (size < static_cast<std::size_t>(LEGACY_HEADER_SIZE)) return ERR_CORRUPT_PROGRAM_FILE;
    if (data[9] < RELEASE_LEVEL_LEGACY_OLDEST || data[9] > RELEASE_LEVEL_LEGACY) return ERR_RELEASE_LEVEL;
    h.codeSize = get32(data, false);
    h.sourceSize = get32(data + 4, false);
    h.flags = data[11];
    h.options[0] = data[12];
    h.options[1] = data[13];
    h.options[2] = data[14];
    // Byte 15 holds two options: bit 0 is decimalComma and the 7 bits above it are reserved. A
    // value of 5 gives 1 and 2.
    h.options[3] = data[15] & 1;
    h.options[4] = static_cast<std::uint8_t>(data[15] >> 1);
    h.dictSize = get32(data + 16, false);
    h.codeOffset = get16(data + 20, false);
    h.dictCount = get16(data + 24, false);
    h.tableCount = get16(data + 26, false);
    h.first = static_cast<int>(get16(data + 28, false));
    if (h.codeOffset < LEGACY_HEADER_SIZE || !areaFits(h.codeOffset, h.codeSize, size))
      return ERR_CORRUPT_PROGRAM_FILE;
    // What is left between the code and the dictionary is the line table.
    const std::uint64_t fixed = h.codeOffset + h.codeSize + h.dictSize + 4 * h.dictCount + h.sourceSize;
    // Tested before the subtraction, which would otherwise wrap to a huge table size.
    if (fixed > size) return ERR_CORRUPT_PROGRAM_FILE;
    const std::uint64_t tableBytes = size - fixed;
    // The rest must divide evenly into entries of the known size. If the other parts take 900
    // bytes of a 1000-byte file, the table must fill exactly the 100 left; with no lines, nothing
    // may be left.
    if (h.tableCount == 0 ? tableBytes != 0 : tableBytes % h.tableCount != 0) return ERR_CORRUPT_PROGRAM_FILE;
    if (h.tableCount && tableBytes / h.tableCount != PROGRAM_LINE_ENTRY_SIZE) return ERR_CORRUPT_PROGRAM_FILE;
    // The areas follow one another without stored offsets: code, line table, dictionary,
    // dictionary offsets, source.
    h.tableOffset = h.codeOffset + h.codeSize;
    h.dictOffset = h.tableOffset + tableBytes;
    h.sourceOffset = h.dictOffset + h.dictSize + 4 * h.dictCount;
    if (h.first == 0xFFFF) h.first = -1;
  }
  // get16 gives an unsigned value, so the end mark 0xFFFF has to be turned into the -1 that
  // readLines stops at.
  if (!h.legacy && h.first == 0xFFFF) h.first = -1;
  if (!areaFits(h.codeOffset, h.codeSize, size) || !areaFits(h.sourceOffset, h.sourceSize, size) ||
      !areaFits(h.dictOffset, h.dictSize, size))
    return ERR_CORRUPT_PROGRAM_FILE;
  if (h.tableCount > static_cast<std::uint64_t>(MAX_LINE_ENTRIES) ||
      h.dictCount > static_cast<std::uint64_t>(MAX_DICTIONARY_ENTRIES))
    return ERR_CORRUPT_PROGRAM_FILE;
  // A first line in an empty table would make readLines skip the chain and hide the damage.
  if (h.tableCount == 0 && h.first != -1) return ERR_CORRUPT_PROGRAM_FILE;
  if (h.options[0] > 1) return ERR_CORRUPT_PROGRAM_FILE;
  return 0;
}

// Leaves a block that failed to load empty.
void emptyProgram(PCB& pc) {
  pc.freeTables();
  pc.lastLineIndex = -1;
}

// Works from checks to changes: header and lines are verified before any table is allocated, then
// come the lines, the dictionary and last the options. An error after the allocation leaves a
// partly filled block, which the caller empties.
int decodeInto(const std::uint8_t* data, std::size_t size, PCB& pc, bool* checked, int loadMode) {
  Header h;
  if (int e = readHeader(data, size, h)) return e;
  // A nonzero loadMode takes only programs whose file says they passed the program check.
  if (loadMode != 0 && !(h.flags & PROGFLAG_CHECKED)) return ERR_LIBRARY_NOT_EXECUTABLE;
  // A RETAIN program never goes where it would be released when idle.
  if (h.options[4] != 0 && (pc.flags[2] & PCB2_RELEASE_IDLE)) return ERR_RETAIN_RELEASE;
  std::vector<FileLine> lines;
  if (int e = readLines(data, size, h, lines)) return e;

  // Leaves room to add lines after the load: 50 table entries give a limit of 260, or 270 with a
  // nonzero loadMode, capped at the largest table. The dictionary gets 20 spare entries in the
  // same way.
  int lineLimit = static_cast<int>(h.tableCount) + 210 + (loadMode != 0 ? 10 : 0);
  if (lineLimit > MAX_LINE_ENTRIES) lineLimit = MAX_LINE_ENTRIES;
  int dictLimit = static_cast<int>(h.dictCount) + 20;
  if (dictLimit > MAX_DICTIONARY_ENTRIES) dictLimit = MAX_DICTIONARY_ENTRIES;
  if (int e = allocatePCBTables(pc, lineLimit, dictLimit)) return e;
  if (int e = installLines(pc, lines, static_cast<int>(h.tableCount))) return e;
  if (int e = (h.legacy ? readLegacyDictionary : readCurrentDictionary)(pc, data, h, lines)) return e;

  // Tells the caller the state at saving time, although the flags set below make the loaded
  // program count as not checked.
  if (checked) *checked = (h.flags & PROGFLAG_CHECKED) != 0;
  // The loaded code was only walked, not checked: the program-wide check
  // runs again (and resolves every reference) before the program runs.
  pc.flags[0] = static_cast<std::uint8_t>((h.flags & ~(PROGFLAG_NO_SOURCE | PROGFLAG_CHECKED)) |
                                          PCB0_LINES_CHANGED | PCB0_LABELS);
  pc.arrayBase = h.options[0];
  pc.optionByte = h.options[1];
  pc.collation = h.options[2];
  pc.decimalComma = h.options[3];
  pc.reserved = h.options[4];
  // The file keeps the no-source mark in its flag byte, but in memory it lives in flags[1]; it was
  // taken out of flags[0] above.
  if (h.flags & PROGFLAG_NO_SOURCE) pc.flags[1] |= PCB1_NO_SOURCE;
  return 0;
}

// The oldest layout: as kind 10, with 10-byte line-table entries (line
// number shifted up by 8 bits over the flag byte, 16-bit source and code
// offsets, next index). Only its source lines are read.
int readOldestSourceLines(const std::uint8_t* data, std::size_t size, std::vector<StoredSourceLine>& out) {
  // Checks the areas and follows the chain under the same rules as readLines, but without a
  // program block: code and dictionary contents are not looked at. Lines found before an error
  // stay in out.
  if (size < static_cast<std::size_t>(LEGACY_HEADER_SIZE)) return ERR_CORRUPT_PROGRAM_FILE;
  if (data[9] < RELEASE_LEVEL_LEGACY_OLDEST || data[9] > RELEASE_LEVEL_LEGACY) return ERR_RELEASE_LEVEL;
  const std::uint64_t codeSize = get32(data, false);
  const std::uint64_t sourceSize = get32(data + 4, false);
  const std::uint64_t dictSize = get32(data + 16, false);
  const std::uint64_t codeOffset = get16(data + 20, false);
  const std::uint64_t dictCount = get16(data + 24, false);
  const std::uint64_t tableCount = get16(data + 26, false);
  const std::uint32_t firstRaw = get16(data + 28, false);
  if (codeOffset < LEGACY_HEADER_SIZE || !areaFits(codeOffset, codeSize, size)) return ERR_CORRUPT_PROGRAM_FILE;
  const std::uint64_t tableOffset = codeOffset + codeSize;
  const std::uint64_t tableBytes = tableCount * OLDEST_LINE_ENTRY_SIZE;
  if (!areaFits(tableOffset, tableBytes, size)) return ERR_CORRUPT_PROGRAM_FILE;
  // The source area has no stored offset; it comes after the table, the dictionary and 4 bytes of
  // offset per dictionary entry.
  const std::uint64_t sourceOffset = tableOffset + tableBytes + dictSize + 4 * dictCount;
  if (!areaFits(sourceOffset, sourceSize, size)) return ERR_CORRUPT_PROGRAM_FILE;
  if (sourceSize == 0 || (data[11] & PROGFLAG_NO_SOURCE)) return ERR_NO_SOURCE_IN_FILE;
  const std::uint8_t* code = data + codeOffset;
  const std::uint8_t* source = data + sourceOffset;
  std::vector<bool> seen(tableCount, false);
  std::uint32_t previous = 0;
  for (std::int64_t i = firstRaw == 0xFFFF ? -1 : firstRaw; i != -1;) {
    if (i < 0 || static_cast<std::uint64_t>(i) >= tableCount || seen[i]) return ERR_CORRUPT_PROGRAM_FILE;
    seen[i] = true;
    const std::uint8_t* e = data + tableOffset + static_cast<std::uint64_t>(i) * OLDEST_LINE_ENTRY_SIZE;
    const std::uint32_t word = get32(e, false);
    const std::uint32_t number = word >> 8;
    const std::uint8_t flags = static_cast<std::uint8_t>(word & 0xFF);
    const std::uint32_t srcOff = get16(e + 4, false);
    const std::uint32_t next = get16(e + 8, false);
    if (number == 0 || number > MAX_LINE_NUMBER || number <= previous) return ERR_CORRUPT_PROGRAM_FILE;
    previous = number;
    // The record is in the code area when the line's flag says so.
    const std::uint8_t* area = (flags & LINE_SOURCE_IN_CODE) ? code : source;
    const std::uint64_t areaSize = (flags & LINE_SOURCE_IN_CODE) ? codeSize : sourceSize;
    if (srcOff > areaSize || areaSize - srcOff < 2) return ERR_CORRUPT_PROGRAM_FILE;
    const std::uint32_t length = get16(area + srcOff, true);
    if (length < 2 || length > areaSize - srcOff) return ERR_CORRUPT_PROGRAM_FILE;
    if (!sourceTextValid(area + srcOff + 2, length - 2u)) return ERR_CORRUPT_PROGRAM_FILE;
    StoredSourceLine line;
    line.number = static_cast<int>(number);
    // The text is stored without its two length bytes, in the same form readProgramSourceLines
    // gives for the other layouts.
    line.record.assign(reinterpret_cast<const char*>(area + srcOff + 2), length - 2u);
    out.push_back(std::move(line));
    // Kept unsigned apart from the end mark, so an index above 32767 still works here.
    i = next == 0xFFFF ? -1 : static_cast<std::int64_t>(next);
  }
  return 0;
}

} // namespace

// Looks at the kind byte and nothing else, so a result of 0 does not promise that the image will
// load.
int checkProgramFileKind(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return ERR_INVALID_FILE_TYPE;
  return data[8] == PROGRAM_KIND_LEGACY || data[8] == PROGRAM_KIND_CURRENT ? 0 : ERR_INVALID_FILE_TYPE;
}

// Builds each area in its own buffer first, because the header comes before them and holds their
// sizes. out is cleared at the start and stays empty when the legacy limits refuse the program.
int encodeProgramImage(const PCB& pc, ProgramLayout layout, bool withoutSource,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  const bool legacy = layout == ProgramLayout::Legacy;
  if (legacy) {
    if (int e = checkLegacyLimits(pc)) return e;
  }
  const std::vector<int> order = lineOrder(pc);
  std::vector<std::uint8_t> code, source;
  LineSlots slots;
  writeCodeAndSource(pc, order, withoutSource, code, source, slots);

  // The table has a slot for each index up to m_lineCount, used or not, so lines keep their
  // indexes. Unused slots stay zero and no link leads to them.
  std::vector<std::uint8_t> table(static_cast<std::size_t>(pc.m_lineCount) * PROGRAM_LINE_ENTRY_SIZE, 0);
  const bool big = !legacy;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int i = order[k];
    std::uint8_t* e = table.data() + static_cast<std::size_t>(i) * PROGRAM_LINE_ENTRY_SIZE;
    put32(e, pc.lineptr[i].numberAndFlags, big);
    put32(e + (legacy ? 8 : 4), slots.codeOffset[i], big);
    put32(e + (legacy ? 4 : 8), slots.sourceOffset[i], big);
    // The link comes from the collected order, not from nextLine, so it passes over entries that
    // were left out. 0xFFFF ends the chain.
    put16(e + 12, k + 1 < order.size() ? static_cast<std::uint32_t>(order[k + 1]) : 0xFFFFu, big);
  }
  const std::uint32_t first = order.empty() ? 0xFFFFu : static_cast<std::uint32_t>(order[0]);
  // The no-source bit follows the argument, whatever the block's own flags say.
  std::uint8_t flags = pc.flags[0];
  if (withoutSource) flags |= PROGFLAG_NO_SOURCE;
  else flags = static_cast<std::uint8_t>(flags & ~PROGFLAG_NO_SOURCE);

  if (!legacy) {
    std::vector<std::uint8_t> dict;
    Out d{dict, true};
    writeCurrentDictionary(pc, d);
    // Each offset is the previous one plus the size of the area before it. The order of these sums
    // must be the order in which the areas are appended below.
    const std::uint32_t codeOff = PROGRAM_HEADER_SIZE;
    const std::uint32_t tableOff = codeOff + static_cast<std::uint32_t>(code.size());
    const std::uint32_t dictOff = tableOff + static_cast<std::uint32_t>(table.size());
    const std::uint32_t srcOff = dictOff + static_cast<std::uint32_t>(dict.size());
    Out o{out, true};
    o.u32(codeOff);
    o.u32(static_cast<std::uint32_t>(code.size()));
    o.u8(PROGRAM_KIND_CURRENT);
    o.u8(RELEASE_LEVEL_CURRENT);
    o.u8(3);
    o.u8(flags);
    o.u16(first);
    o.u32(srcOff);
    o.u32(static_cast<std::uint32_t>(source.size()));
    o.u32(tableOff);
    o.u32(static_cast<std::uint32_t>(table.size()));
    o.u32(static_cast<std::uint32_t>(pc.m_lineCount));
    o.u32(dictOff);
    o.u32(static_cast<std::uint32_t>(dict.size()));
    o.u32(static_cast<std::uint32_t>(pc.dictcnt));
    o.u8(pc.arrayBase);
    o.u8(pc.optionByte);
    o.u8(pc.collation);
    o.u8(pc.decimalComma);
    o.u8(pc.reserved);
    // The offsets were worked out from this header size, so a field added without changing the
    // constant would shift all areas.
    ZQ_ASSERT(out.size() == PROGRAM_HEADER_SIZE);
    o.bytes(code.data(), code.size());
    o.bytes(table.data(), table.size());
    o.bytes(dict.data(), dict.size());
    o.bytes(source.data(), source.size());
    return 0;
  }

  std::vector<std::uint8_t> dict, offsets;
  writeLegacyDictionary(pc, dict, offsets);
  // This header is little-endian, unlike the entries in the dictionary it describes.
  Out o{out, false};
  o.u32(static_cast<std::uint32_t>(code.size()));
  o.u32(static_cast<std::uint32_t>(source.size()));
  o.u8(PROGRAM_KIND_LEGACY);
  o.u8(RELEASE_LEVEL_LEGACY);
  o.u8(3);
  o.u8(flags);
  o.u8(pc.arrayBase);
  o.u8(pc.optionByte);
  o.u8(pc.collation);
  // Packs two options into one byte: decimalComma 1 and reserved 2 give 5, which readHeader takes
  // apart again.
  o.u8(static_cast<unsigned>((pc.decimalComma & 1) | (pc.reserved << 1)));
  o.u32(static_cast<std::uint32_t>(dict.size()));
  o.u16(LEGACY_HEADER_SIZE);
  o.u16(0);
  o.u16(static_cast<std::uint32_t>(pc.dictcnt));
  o.u16(static_cast<std::uint32_t>(pc.m_lineCount));
  o.u16(first);
  o.u16(0);
  ZQ_ASSERT(out.size() == LEGACY_HEADER_SIZE);
  // The legacy header stores an offset for the code alone, so this order is part of the format:
  // readHeader works out the other positions from the sizes.
  o.bytes(code.data(), code.size());
  o.bytes(table.data(), table.size());
  o.bytes(dict.data(), dict.size());
  o.bytes(offsets.data(), offsets.size());
  o.bytes(source.data(), source.size());
  return 0;
}

int decodeProgramImage(const std::uint8_t* data, std::size_t size, PCB& pc, bool* checkedWhenSaved,
                       int loadMode) {
  // Refused before anything is touched, so a block that already holds a program keeps it; the
  // cleanup below would destroy it.
  if (pc.m_lineCount != 0 || pc.dictcnt != 0) return ERR_ATTENTION;
  if (!data || size > static_cast<std::size_t>(MAX_PROGRAM_FILE_BYTES)) return ERR_CORRUPT_PROGRAM_FILE;
  const int e = decodeInto(data, size, pc, checkedWhenSaved, loadMode);
  if (e) emptyProgram(pc);
  return e;
}

namespace {

// Closes the handle on whichever path leaves the scope. A value of 0 or less, from a failed open
// or set to -1 on purpose, is left alone.
struct HandleGuard {
  int handle;
  ~HandleGuard() {
    if (handle > 0) closeFile(handle);
  }
};

// Never returns 0, so a failed file call cannot pass for success when no error was recorded.
int lastFileError() {
  int e = getLastZqError();
  return e ? e : ERR_CORRUPT_PROGRAM_FILE;
}

} // namespace

// The image goes to a work file beside the target first, so that a failed
// write never leaves a half program under the program's name.
int writeProgramFile(const PCB& pc, const char* osPath, ProgramLayout layout, bool withoutSource,
                     bool replaceExisting) {
  std::vector<std::uint8_t> image;
  // The whole image is built in memory first, so a program that cannot be encoded never touches
  // the disk.
  if (int e = encodeProgramImage(pc, layout, withoutSource, image)) return e;
  return writeWholeFile(image, osPath, replaceExisting);
}

int writeWholeFile(const std::vector<std::uint8_t>& image, const char* osPath, bool replaceExisting) {
  // Turns down an existing target before any work is done; the guard closes the probe handle at
  // the end of the block.
  if (!replaceExisting) {
    HandleGuard existing{openFile(osPath, 0, OFW_EXISTING)};
    if (existing.handle > 0) return ERR_FILE_EXISTS;
  }
  // The process id keeps two processes that save the same program from sharing a work file: "prog"
  // saved by process 123 uses "prog.~123".
  const std::string work = std::string(osPath) + ".~" + std::to_string(::getpid());
  int e = 0;
  {
    HandleGuard h{openFile(work.c_str(), 2, OFW_NEW)};
    if (h.handle < 0) return lastFileError();
    std::size_t done = 0;
    while (done < image.size() && !e) {
      // writeFile takes an int length, so the image goes out in pieces of at most 1 GiB. A short
      // write counts as an error and ends the loop.
      const std::size_t chunk = image.size() - done > (1u << 30) ? (1u << 30) : image.size() - done;
      if (writeFile(h.handle, image.data() + done, static_cast<int>(chunk)) != static_cast<int>(chunk))
        e = lastFileError();
      done += chunk;
    }
    // The handle is taken from the guard so that it is closed once, here, where a failing close
    // can still be reported and stop the rename.
    const int handle = h.handle;
    h.handle = -1;
    if (closeFile(handle) != 0 && !e) e = lastFileError();
  }
  if (!e) {
    if (replaceExisting) {
      // rename replaces the old file in one step: there is always a program.
      if (std::rename(work.c_str(), osPath) != 0) {
        // rename reports through errno, which has to be recorded before lastFileError can find it.
        setOsError(errno);
        e = lastFileError();
      }
    } else if (renameFile(work.c_str(), osPath, 0) != 0) {
      e = lastFileError();
    }
  }
  // After a failure the work file is removed; after a successful rename its name is gone already.
  if (e) ::unlink(work.c_str());
  return e;
}

int readProgramFile(const char* osPath, PCB& pc, bool* checkedWhenSaved, int loadMode) {
  HandleGuard h{openFile(osPath, 0, OFW_EXISTING)};
  if (h.handle < 0) return lastFileError();
  const std::int64_t size = getFileSize(h.handle);
  if (size < 0) return lastFileError();
  // The limit is tested before the buffer is allocated and the size is narrowed to int.
  if (size > MAX_PROGRAM_FILE_BYTES) return ERR_CORRUPT_PROGRAM_FILE;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
  if (size > 0) {
    const int n = readFile(h.handle, image.data(), static_cast<int>(size));
    if (n < 0) return lastFileError();
    // A file that shrank while read is as damaged as a short one.
    if (n != size) return ERR_CORRUPT_PROGRAM_FILE;
  }
  // The image may go away after this call, because lines, names and values have been copied into
  // the block.
  const int e = decodeProgramImage(image.data(), image.size(), pc, checkedWhenSaved, loadMode);
  // Only a failed decoding is logged; errors in opening or reading the file are just returned.
  if (e) logMessage(2, "program file %s not loaded: error %d", osPath, e);
  return e;
}

int readProgramSourceLines(const std::uint8_t* data, std::size_t size, std::vector<StoredSourceLine>& out) {
  out.clear();
  if (size < 9) return ERR_CORRUPT_PROGRAM_FILE;
  if (data[8] == PROGRAM_KIND_OLDEST) return readOldestSourceLines(data, size, out);
  // The other layouts are loaded in full into a temporary block, so damage in the code or
  // dictionary also makes the call fail although only source is wanted.
  PCB pc;
  if (int e = decodeProgramImage(data, size, pc)) return e;
  // Without this test the caller would get the made-up records, which hold a line number and no
  // text.
  if (pc.flags[1] & PCB1_NO_SOURCE) return ERR_NO_SOURCE_IN_FILE;
  for (int i = firstLineIndex(pc); i >= 0 && i < pc.lineLimit; i = pc.lineptr[i].nextLine) {
    const LineEntry& le = pc.lineptr[i];
    if (!le.lineSourcePointer) continue;
    std::uint16_t length;
    std::memcpy(&length, le.lineSourcePointer - 2, 2);
    if (length < 2) continue;
    StoredSourceLine line;
    line.number = le.lineNumber();
    line.record.assign(le.lineSourcePointer, length - 2u);
    out.push_back(std::move(line));
  }
  return 0;
}

} // namespace zq
