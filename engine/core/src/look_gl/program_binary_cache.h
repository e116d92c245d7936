#pragma once

// Linked look-kernel programs kept on disk as the driver's binaries, one
// file a kernel, named by a hash of the kernel's source and of the driver,
// so that later processes skip compiling. A file names what it holds (the
// kernel and the hash of its name) and the binary's own hash besides its
// format and length: a file of another kernel, or of another source of the
// same kernel, moved or copied under a name, is a miss as a damaged one is,
// never a program handed to the driver that links and draws wrong.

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

// Whose binary a file is: the kernel's table name and the hash of its source
// and driver (glProgramBinaryHash, the one in the file's name).
struct ProgramIdentity {
    std::string programName;
    uint64_t hash = 0;
};

// Reads a cache file; false for a missing, short or damaged file (its bytes
// no longer match their hash), for what is not a regular file, for a file
// of another kernel or hash than `expected`, and for a binary whose format
// the driver does not list or whose length is past any driver's (the header
// is checked against the file's size before the binary is read).
bool readProgramBinary(const std::string& path, const std::vector<int32_t>& driverFormats,
                       const ProgramIdentity& expected, ProgramBinary& out);

// Writes the file, naming `identity`, through a temporary of this process,
// created afresh and never through a link (removed again when the write or
// the move fails), then prunes the kernel's older files. Never throws: a
// store that fails leaves the cache as it was.
bool writeProgramBinary(const std::string& path, const ProgramIdentity& identity, const ProgramBinary& binary);

}  // namespace quorvane::gl
