/*
 * Holds the two process-wide download hooks in atomics, so one thread may set a hook while another
 * reads it.
 */
#include "crypto/NetworkHandOver.h"

#include <atomic>

namespace NetworkHandOver {

namespace {

std::atomic<Fetch> current{nullptr};
std::atomic<CrlFetch> currentCrl{nullptr};

}  // namespace

void setFetch(Fetch fetch)
{
    current = fetch;
}

Fetch fetch()
{
    return current;
}

void setCrlFetch(CrlFetch fetch)
{
    currentCrl = fetch;
}

CrlFetch crlFetch()
{
    return currentCrl;
}

}  // namespace NetworkHandOver
