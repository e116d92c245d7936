// What the large-block gate costs a block: a 1 MB operator new and delete
// through the program's gated operator new (the room read, the group's lock
// taken, every page touched), beside the anchors of the same run: a plain
// malloc and free of 1 MB with its pages written once, and a memcpy of 1 MB.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t kBlock = std::size_t(1) << 20;

void* volatile kept = nullptr;

void BM_GatedNewDelete1MB(benchmark::State& state) {
    for (auto _ : state) {
        void* block = kept = ::operator new(kBlock);
        ::operator delete(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_GatedNewDelete1MB);

// The anchor: the same block from malloc, each page written as the gate
// touches them.
void BM_PlainMallocTouched1MB(benchmark::State& state) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        for (std::size_t at = 0; at < kBlock; at += std::size_t(page)) block[at] = 0;
        kept = block;
        std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_PlainMallocTouched1MB);

void BM_Memcpy1MB(benchmark::State& state) {
    std::vector<char> from(kBlock, 1), to(kBlock);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_Memcpy1MB);

}  // namespace
