// Allocation counting for the benchmarks: the C allocation entry points are
// replaced by counting forwarders to the C library's own implementation, so
// every allocation in the process is seen (operator new included, as it
// allocates through malloc). Include it in one source file of a program only:
// it defines malloc, calloc, realloc and free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace bench_alloc {
inline std::atomic<std::uint64_t> g_allocations{0};
}  // namespace bench_alloc

extern "C" {
void* malloc(std::size_t size) {
  bench_alloc::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  bench_alloc::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  bench_alloc::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
void free(void* block) {
  __libc_free(block);
}
}

// Allocations made so far by the whole process.
inline std::uint64_t allocation_count() {
  return bench_alloc::g_allocations.load(std::memory_order_relaxed);
}
