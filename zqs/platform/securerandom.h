// Bytes from the operating system's cryptographic random source, for
// initialisation vectors and anything else that must not be guessable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::platform {

// Fills count bytes at bytes; false (with the bytes unspecified) when the
// source fails, which callers treat as a failed operation, never as data.
bool fillSecureRandom(std::uint8_t* bytes, std::size_t count);

} // namespace zq::platform
