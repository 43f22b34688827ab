// SORT: sorts the records of an internal file by fields of the record, as a
// control file says, optionally selecting records by field ranges first.
//
//   FILE in,in-dir,in-drive,out,out-dir,out-drive,work-dir,work-drive,type,collate,options...
//   ALTS RO|EQ,weight,"chars"[,...]      changes the collating table
//   RECORD I|O[Y],pos,len,type,low,high[,OR|AND]
//   MASK pos,len,type,flags[,...]        the sort fields; runs the sort
//   SUM "text"[,...]                     texts of the closing screen
//
// Output types: R whole records, A record numbers as 3-byte packed decimal,
// B as 4-byte binary, 3 as record number - 1 in 3 bytes low byte first, I the
// sort records themselves in an ISAM key file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::keyed {

struct SortField {
    int position = 0; // 1-based
    int length = 0;
    int type = 0;     // one of the SORT_* types below
    bool descending = false;
    bool date = false;
};

enum SortFieldType : int { SORT_C, SORT_PD, SORT_N, SORT_ZD, SORT_L, SORT_B, SORT_BL, SORT_BH };

struct SortCondition {
    bool outside = false; // O: selected when the field lies outside the range
    SortField field;
    // Bounds: a literal (bytes for characters, a number otherwise) or the
    // position of another field of the record (same length and type).
    std::string low, high;
    double lowNumber = -1e307, highNumber = 1e307;
    int lowField = 0, highField = 0;
    bool orNext = false;
};

struct SortSpec {
    std::string inName, outName, workDir;
    char outputType = 'R';
    bool alternate = false;
    int share = 1;        // SHRI
    bool noLocks = false; // SHRU and SHR read without record locks
    bool replace = false;
    std::uint8_t collate[256] = {};
    std::vector<SortCondition> conditions;
    std::vector<SortField> mask;
    std::vector<std::string> sums;
    int inputRecordLength = 0;
};

// Reads one control statement into spec. recordLength bounds the field
// positions (the FILE statement must have opened the input). Returns 0, or
// the error, or 1 when the statement was MASK (the sort description is
// complete). fileSeen: a FILE statement came before.
int parseSortStatement(const std::string& line, SortSpec& spec, bool& fileSeen, int recordLength);

// Splits a control line into tokens at commas outside quotes, upper-casing
// what is not quoted; 0 or the error for an unclosed quote.
int splitControlLine(const std::string& line, std::vector<std::string>& tokens, std::vector<std::string>& asTyped);

// The sort record of a data record (the mask fields transformed, then the
// record number); returns its size. record may be changed (N fields).
int buildSortKey(const SortSpec& spec, std::uint8_t* record, std::uint32_t recno, std::uint8_t* out);
int sortKeySize(const SortSpec& spec);

// Whether the RECORD conditions select the record: 1, 0, or -726.
int selectRecord(const SortSpec& spec, const std::uint8_t* record);

struct SortCounts {
    long long read = 0, selected = 0, written = 0;
    bool usedWorkFile = false;
};

// The SORT command line (the text after the word SORT): 0 or the error.
int runSortCommand(const std::string& text, SortCounts* last = nullptr);

} // namespace zq::keyed
