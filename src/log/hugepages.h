#ifndef QUILLRUN_HUGEPAGES_H
#define QUILLRUN_HUGEPAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large arrays written front to back fault in one page at a time, and on a
// virtual machine a fault can cost tens of microseconds: a year of history or
// a year-long series then spends most of its time in the kernel. Where the
// kernel grants huge pages on request, ask for them over the whole 2 MB
// stretches of the array; only the stretches touched become resident.
template<typename T> void adviseHugePages(const std::vector<T> &items)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    const std::size_t bytes = items.capacity() * sizeof(T);
    if (bytes < 2 * hugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(items.data());
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)items;
#endif
}

// Room for `extra` more items in an array that grows as a log is read
// without a size known beforehand (a stream): it doubles as a vector does,
// and each new stretch asks for huge pages, so growing costs a fault per
// 2 MB instead of one per 4 KB.
template<typename T> void growWithHugePages(std::vector<T> &items, std::size_t extra)
{
    if (items.size() + extra <= items.capacity())
        return;
    std::size_t capacity = items.capacity() * 2;
    if (capacity < items.size() + extra)
        capacity = items.size() + extra;
    if (capacity < 4096)
        capacity = 4096;
    items.reserve(capacity);
    adviseHugePages(items);
}

#endif // QUILLRUN_HUGEPAGES_H
