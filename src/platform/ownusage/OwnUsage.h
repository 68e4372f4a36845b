#pragma once

#include <cstdint>

// What this process has used of the machine, and a bound on the processor time it may go on
// using: for a helper that serves many requests one after the other, where the kernel's
// processor-time limit would count its whole life rather than one request.
namespace Platform {
namespace OwnUsage {

// Processor time this process has used so far, all its threads together, in microseconds.
std::int64_t processorMicroseconds();

// Ends this process (SIGKILL) once it has used microseconds more of processor time from now;
// a later call replaces the bound, 0 lifts it. False when the system gave no timer.
bool endAfterProcessorTime(std::int64_t microseconds);

// The memory this process holds resident now, in bytes; 0 when unknown. The first call opens
// what it reads from: a process that will confine itself calls it once before.
std::int64_t residentBytes();

// The number of descriptors this process may have open (the soft limit, read anew at each
// call: it can be changed from outside); 0 when unknown.
long descriptorLimit();

}  // namespace OwnUsage
}  // namespace Platform
