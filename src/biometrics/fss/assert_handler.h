#pragma once

// The container library reports states that cannot occur in correct use (a copy of a store
// that fails to serialise or to parse back) through a process-wide handler instead of
// throwing. The default handler prints "Florentis Assertion Failure - <file> <line>" on
// standard output and aborts the process.
namespace florentis {

using assert_handler = void (*)(const char* file, int line);

void default_assert_handler(const char* file, int line);

// Installs a handler and returns the one installed before. The second slot is kept for
// callers that want one; the library itself never calls it.
assert_handler set_assert_handler(assert_handler handler);
assert_handler set_alt_assert_handler(assert_handler handler);

// Calls the installed handler.
void report_assertion(const char* file, int line);

}  // namespace florentis
