#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "layer/Library.hpp"

namespace kestrane::os {

FencedBlock::FencedBlock(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page;
    mappingSize_ = (pages + 2) * page;
    void* mapping = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    auto* first = static_cast<unsigned char*>(mapping) + page;
    if (mprotect(first, pages * page, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, mappingSize_);
        throw std::bad_alloc();
    }
    mapping_ = mapping;
    data_ = first + pages * page - size;
}

FencedBlock::~FencedBlock()
{
    munmap(mapping_, mappingSize_);
}

}  // namespace kestrane::os
