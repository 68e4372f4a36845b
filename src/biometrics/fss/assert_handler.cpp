/*
 * Holds two process-wide handler slots, both starting with the default handler. They are atomic,
 * so a handler can be exchanged while another thread reports.
 */
#include "biometrics/fss/assert_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace florentis {

namespace {
std::atomic<assert_handler> g_handler{&default_assert_handler};
std::atomic<assert_handler> g_alt_handler{&default_assert_handler};
}  // namespace

void default_assert_handler(const char* file, int line)
{
    std::printf("Florentis Assertion Failure - %s %d\n", file ? file : "<unknown>", line);
    // Flushed by hand because abort need not write out buffered output, and the message could be
    // lost.
    std::fflush(stdout);
    std::abort();
}

assert_handler set_assert_handler(assert_handler handler)
{
    return g_handler.exchange(handler);
}

assert_handler set_alt_assert_handler(assert_handler handler)
{
    return g_alt_handler.exchange(handler);
}

void report_assertion(const char* file, int line)
{
    // If the installed handler returns, so does this call, and the caller carries on.
    g_handler.load()(file, line);
}

}  // namespace florentis
