// A host with a heap of its own (its operator new and delete replaced, as a
// renderer may) loading a library whose blocks pass the large-block gate:
// every block the library makes is one the host's delete can free, and the
// library frees the host's, whichever of them frees it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>

namespace {

// Each of the host's blocks is marked before its start; a block without the
// mark is not the host's, and freeing it would break the host's heap.
constexpr uint64_t kMark = 0x71766865617021ull;
constexpr std::size_t kHeader = 16;

void* hostNew(std::size_t bytes) {
    auto* raw = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
    if (!raw) throw std::bad_alloc();
    std::memcpy(raw, &kMark, sizeof kMark);
    return raw + kHeader;
}

void hostDelete(void* block) noexcept {
    if (!block) return;
    auto* raw = static_cast<unsigned char*>(block) - kHeader;
    uint64_t mark = 0;
    std::memcpy(&mark, raw, sizeof mark);
    if (mark != kMark) {
        std::fprintf(stderr, "a block the host's heap never gave was freed into it\n");
        std::abort();
    }
    std::memset(raw, 0, sizeof mark);
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t bytes) { return hostNew(bytes); }
void* operator new[](std::size_t bytes) { return hostNew(bytes); }
void operator delete(void* block) noexcept { hostDelete(block); }
void operator delete[](void* block) noexcept { hostDelete(block); }
void operator delete(void* block, std::size_t) noexcept { hostDelete(block); }
void operator delete[](void* block, std::size_t) noexcept { hostDelete(block); }

namespace {

struct Probe {
    void* library = nullptr;
    std::size_t (*within)(std::size_t) = nullptr;
    char* (*make)(std::size_t) = nullptr;
    void (*give)(char*) = nullptr;
};

Probe load(int mode) {
    Probe probe;
    probe.library = ::dlopen(QV_GATED_NEW_PROBE, mode);
    if (!probe.library) {
        ADD_FAILURE() << ::dlerror();
        return probe;
    }
    probe.within = reinterpret_cast<std::size_t (*)(std::size_t)>(::dlsym(probe.library, "qvProbeWithin"));
    probe.make = reinterpret_cast<char* (*)(std::size_t)>(::dlsym(probe.library, "qvProbeMake"));
    probe.give = reinterpret_cast<void (*)(char*)>(::dlsym(probe.library, "qvProbeFree"));
    return probe;
}

TEST(GatedNewInAHost, TheLibrarysBlocksAreTheHostsHeapsWhoeverFreesThem) {
    for (int mode : {RTLD_NOW | RTLD_LOCAL, RTLD_NOW | RTLD_GLOBAL}) {
        SCOPED_TRACE(mode);
        const Probe probe = load(mode);
        ASSERT_TRUE(probe.within && probe.make && probe.give);
        // Small, mid-sized and gated blocks alike.
        for (std::size_t bytes : {std::size_t(100), std::size_t(200) << 10, std::size_t(3) << 20}) {
            SCOPED_TRACE(bytes);
            EXPECT_EQ(probe.within(bytes), bytes + bytes / 2);
            char* made = probe.make(bytes);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made[0], 'q');
            delete[] made;
            probe.give(new char[bytes]);
        }
        ::dlclose(probe.library);
    }
}

}  // namespace
