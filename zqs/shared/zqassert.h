// Assertions of every unit. A failed check reports "zqassertion (%s) failed in
// %s line %i." through the handler of the role (interpreter or terminal); the
// handler may return when fatal errors are suppressed, so callers must cope.
// Outside input (files, peers, program text) never reaches an assertion.
#pragma once

namespace zq {

using AssertionHandler = void (*)(const char* text);

// Formats the assertion text and hands it to the installed handler.
void assertionFailed(const char* expression, const char* unit, int line);

// Installs the role's handler; returns the previous one.
AssertionHandler setAssertionHandler(AssertionHandler handler);

} // namespace zq

#define ZQ_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::zq::assertionFailed(#expr, __FILE__, __LINE__))
