#include "crypto/NetworkHandOver.h"

#include <atomic>

namespace NetworkHandOver {

namespace {

std::atomic<Fetch> current{nullptr};

}  // namespace

void setFetch(Fetch fetch)
{
    current = fetch;
}

Fetch fetch()
{
    return current;
}

}  // namespace NetworkHandOver
