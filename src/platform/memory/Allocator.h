#pragma once

#include <cstddef>

// How the C library's allocator treats large blocks. By default it serves blocks of 128 KiB and
// more from mappings of their own and gives them back to the system at free, and gives the top
// of its heaps back once 128 KiB are free there; the next large block then faults every page
// in again. Channel packets, forwarded requests and their replies are megabytes that come and
// go many times a second, and on a virtual machine a page fault costs far more than copying the
// page. Called once at start-up, before the program's threads exist.
namespace Platform {
namespace Memory {

// Blocks below this come from the heap and stay there for reuse once freed.
constexpr std::size_t LargeBlockMapping = 64u * 1024u * 1024u;
// Free memory at a heap's top is given back to the system only beyond this.
constexpr std::size_t HeapTrimThreshold = 128u * 1024u * 1024u;

// Keeps freed memory for reuse up to the bounds above; false when the allocator refused them.
bool keepFreedMemoryForReuse();

// While a rare large piece of work runs (a request body of many megabytes), free memory at the
// top of a heap beyond this goes back to the system when a block next to it is freed, instead
// of up to HeapTrimThreshold staying: a thread's heap keeps its top otherwise, since only the
// main heap's top is trimmed on request.
constexpr std::size_t LargeWorkTrimThreshold = 1024u * 1024u;

// Marks the start and the end of such a piece of work, on the thread that does it; pieces of
// several threads may overlap. At each end, the free memory inside every heap (whole pages) is
// given back to the system as well; once none runs, the bounds above hold again. It walks every
// heap, so it is not for small pieces of work.
void beginLargeWork();
void endLargeWork();

// Gives the free memory inside every heap (whole pages) back to the system now, and once more a
// moment later on a thread of its own, for what other threads free as a piece of work winds down
// (its windows closed on the GUI thread). The C library keeps a heap for each thread that
// allocated, and gives back on its own only the top of the main one: after a request that
// decoded or scaled large pictures on threads of their own, what they held would otherwise stay.
// Calls close together share the later pass.
void trimFreeMemorySoon();
// How long after trimFreeMemorySoon its second pass runs.
constexpr int LaterTrimMs = 1000;

}  // namespace Memory
}  // namespace Platform
