#include "layer/Library.hpp"

#include <windows.h>

#include <new>

namespace kestrane::os {

FencedBlock::FencedBlock(std::size_t size)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t pages = (size + page - 1) / page;
    mappingSize_ = (pages + 2) * page;
    // Reserved only, the pages around the block are no memory at all: any access to them faults.
    void* mapping = VirtualAlloc(nullptr, mappingSize_, MEM_RESERVE, PAGE_NOACCESS);
    if (!mapping)
        throw std::bad_alloc();
    auto* first = static_cast<unsigned char*>(mapping) + page;
    if (!VirtualAlloc(first, pages * page, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(mapping, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    mapping_ = mapping;
    data_ = first + pages * page - size;
}

FencedBlock::~FencedBlock()
{
    VirtualFree(mapping_, 0, MEM_RELEASE);
}

}  // namespace kestrane::os
