// ENCRYPT$ and DECRYPT$: the defaults and checks around the named methods of
// the encryption services.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zq {

// Runs ENCRYPT$ (decrypt false) or DECRYPT$ over the function's string
// arguments in order: data, then optionally key, method and vector. Without
// a key the configured one (OPTION 66) is used, without a method
// "AES:256:CBC:128". 0 with the result, or 2026 (no key at all), 2022 (no
// such method), 2024 (a digest asked to decrypt) or 2030 (the cipher failed).
int runEncryptionFunction(bool decrypt, std::span<const std::string_view> arguments, std::string& result);

} // namespace zq
