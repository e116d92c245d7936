#include "program_binary_cache.h"

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/standard_streams.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvane::gl {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x42504c47u;  // "GLPB"
constexpr uint64_t kHashSeed = 0xb6520c6751511a16ull;
// Drivers' program binaries run to a few megabytes; a file claiming more is
// not one of ours, and is refused before anything of it is read.
constexpr uint64_t kMaxBinaryBytes = 64ull << 20;
// The header: magic, format, length, the identity's hash, the binary's
// hash and the name's length, then the name, then the binary.
constexpr uint64_t kHeaderBytes = 32;
constexpr uint32_t kMaxNameBytes = 64;
constexpr uint64_t kBytesSeed = 0x6c62272e07bb0142ull;

void putWord(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLong(uint8_t* at, uint64_t v) {
    putWord(at, static_cast<uint32_t>(v));
    putWord(at + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t wordAt(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t longAt(const uint8_t* at) { return uint64_t(wordAt(at)) | uint64_t(wordAt(at + 4)) << 32; }

uint64_t bytesHash(const std::vector<uint8_t>& bytes) {
    return fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kBytesSeed);
}

bool readFully(int fd, uint8_t* into, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t got = ::read(fd, into, bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

// The name form before kernel names: "look_" + 16 hex digits + ".bin".
bool oldForm(const std::string& name) {
    return name.size() == 25 && name.compare(0, 5, "look_") == 0 &&
           name.find('_', name.size() - 20) == std::string::npos;
}

void prune(const fs::path& kept, const std::string& programName) {
    const std::string prefix = "look_" + programName + "_";
    const fs::path folder = kept.parent_path();
    std::vector<std::string> names;
    // A folder that changes under the walk ends it; pruning is tidying, never
    // a reason to fail a kernel that is built.
    listFolder(folder.string(), names);
    for (const std::string& name : names) {
        const fs::path entry = folder / name;
        if (name == kept.filename().string() || entry.extension() != ".bin") continue;
        if (name.compare(0, prefix.size(), prefix) == 0 || oldForm(name)) {
            std::error_code ignored;
            fs::remove(entry, ignored);
        }
    }
}

}  // namespace

std::string glProgramCacheFolder() {
    if (const char* cache = std::getenv("QUORVANE_GL_CACHE")) {
        if (cache[0] == '\0' || std::strcmp(cache, "0") == 0) return {};
        return cache;
    }
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || local[0] == '\0') return {};
    return (fs::path(local) / "Quorvane" / "glcache").string();
}

uint64_t glProgramBinaryHash(const std::string& source, const char* vendor, const char* renderer,
                             const char* version) {
    uint64_t h = fnv1a64(source, kHashSeed);
    for (const char* text : {vendor, renderer, version})
        if (text) h = fnv1a64(text, h);
    return h;
}

std::string glProgramBinaryFile(const std::string& programName, uint64_t hash) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "look_" + programName + "_" + digits + ".bin";
}

bool readProgramBinary(const std::string& path, const std::vector<int32_t>& driverFormats,
                       const ProgramIdentity& expected, ProgramBinary& out) {
    // Without blocking, so that a FIFO planted under a cache name is refused
    // instead of waiting for a writer.
    const int fd = openAboveStandardStreams([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size <= kHeaderBytes || size - kHeaderBytes > kMaxNameBytes + kMaxBinaryBytes) return false;
    uint8_t header[kHeaderBytes];
    if (!readFully(fd, header, sizeof header)) return false;
    const uint64_t length = wordAt(header + 8);
    const uint32_t nameBytes = wordAt(header + 28);
    if (wordAt(header) != kMagic || nameBytes > kMaxNameBytes || length > kMaxBinaryBytes || length == 0 ||
        size != kHeaderBytes + nameBytes + length)
        return false;
    // Another kernel's file, or this kernel's of another source, links as
    // well as its own and draws wrong: only the file naming this one is it.
    if (longAt(header + 12) != expected.hash || nameBytes != expected.programName.size()) return false;
    std::string name(nameBytes, '\0');
    if (!readFully(fd, reinterpret_cast<uint8_t*>(name.data()), nameBytes) || name != expected.programName)
        return false;
    const uint32_t format = wordAt(header + 4);
    // A binary of a format this driver does not take would only be rejected
    // at link time, or worse, fed to it.
    if (std::find(driverFormats.begin(), driverFormats.end(), static_cast<int32_t>(format)) == driverFormats.end())
        return false;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    if (!readFully(fd, bytes.data(), bytes.size())) return false;
    if (bytesHash(bytes) != longAt(header + 20)) return false;
    out.format = format;
    out.bytes = std::move(bytes);
    return true;
}

bool writeProgramBinary(const std::string& path, const ProgramIdentity& identity, const ProgramBinary& binary) {
    // No path: its temporary would be a file of the working folder.
    if (path.empty() || binary.bytes.empty() || binary.bytes.size() > kMaxBinaryBytes) return false;
    const std::string& programName = identity.programName;
    if (programName.size() > kMaxNameBytes) return false;
    std::vector<uint8_t> file(kHeaderBytes + programName.size() + binary.bytes.size());
    putWord(file.data(), kMagic);
    putWord(file.data() + 4, binary.format);
    putWord(file.data() + 8, static_cast<uint32_t>(binary.bytes.size()));
    putLong(file.data() + 12, identity.hash);
    putLong(file.data() + 20, bytesHash(binary.bytes));
    putWord(file.data() + 28, static_cast<uint32_t>(programName.size()));
    std::memcpy(file.data() + kHeaderBytes, programName.data(), programName.size());
    std::memcpy(file.data() + kHeaderBytes + programName.size(), binary.bytes.data(), binary.bytes.size());

    const fs::path target(path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::path temporary = target.string() + "." + std::to_string(static_cast<long long>(getpid()));
    // Created afresh and never through a link: the name is known in advance,
    // so anyone who can write into the folder could plant one there. A
    // process of the same number on another machine may hold it: then one
    // of this process's own.
    ExclusiveFileStream out;
    if (!out.openOwnFile(temporary, temporaryModeFor(target), temporary)) return false;
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    ExclusiveFile held = out.release();
    if (!held.isOpen()) {
        removeUnheldFile(temporary);
        return false;
    }
    try {
        // Held until the move: threads of this process share the name.
        replaceHeldTemporary(std::move(held), temporary, target);
    } catch (const std::runtime_error&) {
        // Only a temporary no live writer holds is removed again.
        removeUnheldFile(temporary);
        return false;
    }
    prune(target, programName);
    return true;
}

}  // namespace quorvane::gl
