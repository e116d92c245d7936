#include <quorvane/hash.h>

#include <cstdio>

int main() {
    // A value the engine pins, so a mismatched header set shows up here.
    if (quorvane::hash64(0) != 0xE220A8397B1DCDAFull) return 1;
    std::printf("outside project linked against the installed engine\n");
    return 0;
}
