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

// Gives the free memory of every heap back to the system now, whole pages inside the heaps
// too, whatever the bounds above keep. For after a rare large piece of work (a request body
// of many megabytes), whose blocks would otherwise stay with the process; it walks every
// heap, so not after every small one.
void giveBackFreedMemory();

}  // namespace Memory
}  // namespace Platform
