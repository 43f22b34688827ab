// The key upkeep of WRITE, REWRITE and DELETE on a keyed file: the record
// and the entries of every key file open on it changed in one write set,
// committed through the data file's journal; appends of a file held alone
// held back.
#pragma once

namespace zq {
struct ufcb;
}

namespace zq::keyedwork {

int writeWithKeys(ufcb& u);
int rewriteWithKeys(ufcb& u, int code);
int deleteWithKeys(ufcb& u, int code);
// A keyed writer has its journal from its OPEN on.
int openWriter(ufcb& u);

} // namespace zq::keyedwork
