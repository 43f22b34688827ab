// INDEX: builds the key file of an internal data file, or verifies one.
//
//   INDEX data-file index-file starts lengths [-workpath] [options...]
//
// starts and lengths are "/"-separated lists (up to six segments, each start
// may carry the segment letters U, Y, B, P). Options: REPLACE, DUPKEYS,
// LISTDUPKEYS, BADKEYS, LISTBADKEYS, REORG, VERIFY, NATIVE, SHR, SHRI,
// BTREE, ISAM, ">listing", -N (no screen messages), -M (recreate).
//
// The data file is read sequentially without record locks; one sort record
// (key, record number) per record goes through the external sorter, and the
// sorted keys fill a new key file: ISAM entries flagged "#" (first of a key)
// and "!" (a duplicate), or a B-tree built bottom-up. The new file is written
// beside the old one and renamed over it only when complete, so a reader of
// the old index keeps a consistent one and an interrupted run leaves it as
// it was.
#pragma once

#include "zqs/keyed/recordkey.h"

#include <string>

namespace zq::keyed {

struct IndexRequest {
    std::string dataName;
    std::string indexName;
    std::string workPath; // OS folder for the work file; empty: the session's
    Segment segments[MAX_SEGMENTS];
    int segmentCount = 0;
    int kind = 0;         // 0 the default (OPTION 5), 4 ISAM, 7 B-tree
    int btreeVersion = 0; // 0 the default (OPTION 22), else 1 or 2 (REORG keeps the file's)
    int share = 0;        // share of the data file: 0 NOSHR, 1 SHRI, 3 SHR
    bool native = false;
    bool replace = false;
    bool duplicates = false;
    bool listDuplicates = false;
    bool badKeys = false;
    bool listBadKeys = false;
    bool reorganise = false;
    bool verify = false;
    bool noMessages = false;
    bool recreate = false;
    std::string listing;  // ">name" target; empty: the screen
};

// Parses the words after INDEX: 0 or the error (7604, 7605, 7610, 7611, 7612).
int parseIndexCommand(const std::string& text, IndexRequest& out);

// Counts of the last run, for tests and messages.
struct IndexResult {
    long long recordsRead = 0;
    long long entriesWritten = 0;
    long long duplicates = 0;
    long long badKeys = 0;
    bool usedWorkFile = false;
};

// Runs a parsed request: 0 or the error.
int runIndex(const IndexRequest& request, IndexResult* result = nullptr);

// The INDEX command line (the text after the word INDEX): 0 or the error.
int runIndexCommand(const std::string& text);

// Installs the builder of the temporary indexes that prepared opens ask for.
void installIndexBuilder();

} // namespace zq::keyed
