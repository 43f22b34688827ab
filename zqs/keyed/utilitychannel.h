// A channel of the current program that a utility (INDEX, SORT) opens on an
// internal file for itself, by number and prepared open, and closes when the
// holder goes out of scope. A channel left open under that number by an
// earlier run is closed first.
#pragma once

#include <string>

namespace zq {
struct ufcb;
struct PreparedOpen;
}

namespace zq::keyed {

class UtilityChannel {
public:
    UtilityChannel() = default;
    UtilityChannel(const UtilityChannel&) = delete;
    UtilityChannel& operator=(const UtilityChannel&) = delete;
    ~UtilityChannel() { close(); }

    // Opens name as a sequential internal file on channel number: 0, the
    // open's error (nothing held then), or 4122 when no file stands behind
    // the channel it made. A channel held already is closed first.
    int open(int number, const std::string& name, int access, int share, int disposition, int recordLength);
    // Opens name keyed by the key file keyName, for input, as a program
    // would: 0 or the open's error.
    int openKeyed(int number, const std::string& name, const std::string& keyName, int share);
    void close();
    ufcb* get() const { return u_; }

private:
    int openPrepared(int number, const PreparedOpen& p);
    ufcb* u_ = nullptr;
};

} // namespace zq::keyed
