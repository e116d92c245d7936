#pragma once

// Linked look-kernel programs kept on disk as the driver's binaries, one
// file a kernel, named by a hash of the kernel's source and of the driver,
// so that later processes skip compiling. Files hold "GLPB", the binary's
// format, its length and the binary.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::gl {

// The cache folder from QUORVANE_GL_CACHE (empty or "0": none, anything else
// as is) or, unset, LOCALAPPDATA/Quorvane/glcache; empty when there is none.
std::string glProgramCacheFolder();

// The hash in a cache file's name: seeded FNV-1a over the source, then the
// driver's vendor, renderer and version (null strings skipped).
uint64_t glProgramBinaryHash(const std::string& source, const char* vendor, const char* renderer,
                             const char* version);

// "look_<program name>_<16 hex>.bin".
std::string glProgramBinaryFile(const std::string& programName, uint64_t hash);

struct ProgramBinary {
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
};

// Reads a cache file; false for a missing, short or damaged file, for what
// is not a regular file, and for a binary whose format the driver does not
// list or whose length is past any driver's (the header is checked against
// the file's size before the binary is read).
bool readProgramBinary(const std::string& path, const std::vector<int32_t>& driverFormats, ProgramBinary& out);

// Writes the file through a temporary of this process, created afresh and
// never through a link (removed again when the write or the move fails),
// then prunes the kernel's older files. Never throws: a store that fails
// leaves the cache as it was.
bool writeProgramBinary(const std::string& path, const std::string& programName, const ProgramBinary& binary);

}  // namespace quorvane::gl
