// Linked into the libFuzzer targets: every heap block of 128 KB or more has
// its pages faulted in by one call as ASan hands it out. ASan maps each such
// block afresh (the module library's sound file object is 1.3 MB, built for
// every input that looks like a module), and touching it page by page cost
// some 370 page faults an input; one populating call does the same work in a
// single entry into the kernel. The block's contents and ASan's checks of it
// stay as they were. A kernel without the call refuses it and nothing changes.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

constexpr size_t kLargeBlock = size_t(128) << 10;  // ASan's largest pooled size
constexpr uintptr_t kPage = 4096;

void OnMalloc(const volatile void* block, size_t size) {
  if (size < kLargeBlock) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size + kPage - 1) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void OnFree(const volatile void*) {}

const int kInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace
