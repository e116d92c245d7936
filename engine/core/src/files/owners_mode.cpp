#include "owners_mode.h"

#include <quorvane/foundation/file_replace.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace quorvane {

namespace {

constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

// What the owner set of a file: its status and, where the file system keeps
// one, its access list (the bytes of its POSIX ACL; empty when it has none
// beyond its bits).
struct Owners {
    struct stat info;
    bool throughLink = false;
    std::vector<char> accessList;
};

#ifdef __linux__
constexpr const char* kAccessListName = "system.posix_acl_access";
// An access list holds a few entries of 8 bytes; anything larger is no list
// a file system gives.
constexpr std::size_t kMostAccessListBytes = 64 << 10;

// Reads an access list through `get` (size 0: its length); empty when there
// is none, the file system keeps none, or it is larger than any list.
template <class Get>
std::vector<char> readAccessList(Get&& get) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size <= 0 || static_cast<std::size_t>(size) > kMostAccessListBytes) return {};
        std::vector<char> bytes(static_cast<std::size_t>(size));
        const ssize_t got = get(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (errno != ERANGE) return {};  // grown since it was measured: measured again
    }
    return {};
}

// The permissions of the list's entry for the owning group (ACL_GROUP_OBJ)
// and of its mask (ACL_MASK), as rwx bits; -1 for one the list lacks.
void groupEntries(const std::vector<char>& list, int& group, int& mask) {
    group = mask = -1;
    // A 4-byte version, then entries of a 16-bit tag, 16-bit permissions and
    // a 32-bit id, all little-endian.
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(list[at + i]));
        };
        const unsigned tag = byte(0) | (byte(1) << 8);
        const int permissions = static_cast<int>((byte(2) | (byte(3) << 8)) & 07);
        if (tag == 0x04) group = permissions;
        if (tag == 0x10) mask = permissions;
    }
}
#endif

// The bits, then the access list: a chmod rewrites the list's mask, so the
// list goes last and leaves the bits as it has them. A file made in a folder
// with a default list was given that list: dropped when the old file has
// none, so the new one grants no one the old file did not.
void giveAccess(int fd, const Owners& from) {
    mode_t bits = from.info.st_mode & kPermissionBits;
#ifdef __linux__
    if (from.accessList.empty()) {
        (void)::fremovexattr(fd, kAccessListName);
        (void)::fchmod(fd, bits);
        return;
    }
    (void)::fchmod(fd, bits);
    if (::fsetxattr(fd, kAccessListName, from.accessList.data(), from.accessList.size(), 0) == 0) return;
    // No list here (another file system): the bits alone, the group's being
    // what the list let the owning group do. With a list the file's group
    // bits are the mask, which the other users and groups of the list share:
    // given as they are they would open the file to the whole group.
    int group, mask;
    groupEntries(from.accessList, group, mask);
    const mode_t allowed = static_cast<mode_t>(group < 0 ? 0 : (mask < 0 ? group : group & mask)) << 3;
    bits = (bits & ~static_cast<mode_t>(S_IRWXG)) | (bits & allowed);
#endif
    (void)::fchmod(fd, bits);
}

// The owner where the process may (the superuser saving another user's
// document leaves it the user's, not its own: a private groom would be
// closed to its owner), else the group where it may (a group the user is
// not in is refused). The owner is kept only for the file at the target
// itself: through a link the file pointed to is no owner of the new one.
// Either step may be refused (or the file system keeps no owners); the file
// then stays as it was made. The owner and group first: changing them may
// clear bits the access step then sets.
void give(int fd, const Owners& from) {
    struct stat own;
    if (::fstat(fd, &own) != 0) return;
    const bool owner = !from.throughLink && own.st_uid != from.info.st_uid;
    if (!owner || ::fchown(fd, from.info.st_uid, from.info.st_gid) != 0) {
        if (own.st_gid != from.info.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), from.info.st_gid);
    }
    giveAccess(fd, from);
}

// The file a target's owner set the bits of: the target itself, or the
// regular file a link there points to.
bool ownersFile(const std::filesystem::path& target, Owners& owners) {
    if (::lstat(target.c_str(), &owners.info) != 0) return false;
    if (S_ISLNK(owners.info.st_mode)) {
        owners.throughLink = true;
        if (::stat(target.c_str(), &owners.info) != 0) return false;
    }
    return S_ISREG(owners.info.st_mode);
}

}  // namespace

unsigned temporaryModeFor(const std::filesystem::path& target) {
    Owners owners;
    return ownersFile(target, owners) ? 0600u : 0666u;
}

namespace detail {

void giveOwnersMode(int fd, const std::filesystem::path& target) {
    Owners owners;
    if (!ownersFile(target, owners)) return;
#ifdef __linux__
    owners.accessList = readAccessList(
        [&](void* bytes, std::size_t size) { return ::getxattr(target.c_str(), kAccessListName, bytes, size); });
#endif
    give(fd, owners);
}

void copyOwnersMode(int from, int to) {
    Owners owners;
    if (::fstat(from, &owners.info) != 0) return;
#ifdef __linux__
    owners.accessList =
        readAccessList([&](void* bytes, std::size_t size) { return ::fgetxattr(from, kAccessListName, bytes, size); });
#endif
    give(to, owners);
}

}  // namespace detail
}  // namespace quorvane
