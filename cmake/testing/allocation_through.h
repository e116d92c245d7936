#pragma once
// A test program's global operator new and delete, every allocation going
// through the program's own `testAllocate` (which may refuse it, as a spent
// heap does). Included by the one source of that program that defines it.

#include <cstddef>
#include <cstdlib>
#include <new>

void* testAllocate(std::size_t size);

void* operator new(std::size_t size) { return testAllocate(size); }
void* operator new[](std::size_t size) { return testAllocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
