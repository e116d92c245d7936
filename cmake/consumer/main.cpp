#include <quorvane/hash.h>
#include <quorvane/version.h>

#include <cstdio>

int main() {
    // One inline value and one compiled function of the engine, so both the
    // installed headers and the installed library are exercised.
    if (quorvane::hash64(0) != 0xE220A8397B1DCDAFull) return 1;
    if (quorvane::compareVersions(quorvane::kEngineVersion, "0.35.1") != 1) return 1;
    std::printf("outside project linked against the installed engine %.*s\n",
                static_cast<int>(quorvane::kEngineVersion.size()), quorvane::kEngineVersion.data());
    return 0;
}
