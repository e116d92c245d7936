#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/error.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/version.h>

#include <cstdio>

int main() {
    // One inline value and one compiled function of each installed library,
    // so the installed headers and both libraries are exercised.
    if (quorvane::hash64(0) != 0xE220A8397B1DCDAFull) return 1;
    if (quorvane::compareVersions(quorvane::kEngineVersion, "0.35.1") != 1) return 1;
    try {
        quorvane::alembic::ArchiveReader::fromBytes("not an archive", 14, "probe.abc");
        return 1;
    } catch (const quorvane::AlembicError&) {
    }
    std::printf("outside project linked against the installed engine %.*s\n",
                static_cast<int>(quorvane::kEngineVersion.size()), quorvane::kEngineVersion.data());
    return 0;
}
