#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Buffers for the wire bytes of outgoing packets, handed back by the transport once written, so
// that a stream of large packets writes into memory the process already has mapped. A fresh
// buffer of 64 KiB or more is memory the allocator has just taken from the system (or will give
// back once the packet is freed), and every page of it costs a fault on first touch, which on
// a virtual machine costs far more than copying the page. The pool keeps a bounded amount
// (PayloadPool::HeldLimit bytes); what does not fit goes back to the allocator. Any thread.
namespace PayloadPool {

// Buffers smaller than this are left to the allocator, which reuses them well.
constexpr std::size_t SmallestKept = 16 * 1024;
// What the pool holds at most, all buffers together (their capacity).
constexpr std::size_t HeldLimit = 4 * 1024 * 1024;

// An empty buffer with room for at least `size` bytes: one the pool holds when one fits.
std::vector<std::uint8_t> take(std::size_t size);
// Keeps the buffer's memory for a later take(), within the bound; the buffer is empty afterwards.
void give(std::vector<std::uint8_t>&& buffer);
// What the pool holds now (capacity of its buffers).
std::size_t held();

}  // namespace PayloadPool
