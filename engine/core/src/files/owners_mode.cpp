#include "owners_mode.h"

#include <quorvane/foundation/file_replace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

// The group first: changing it may clear bits a chmod then sets again.
// Either step may be refused (a group the user is not in, a file system
// without modes); the file then stays as private as it was made.
void give(int fd, const struct stat& from) {
    struct stat own;
    if (::fstat(fd, &own) != 0) return;
    if (own.st_gid != from.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    (void)::fchmod(fd, from.st_mode & kPermissionBits);
}

// The file a target's owner set the bits of: the target itself, or the
// regular file a link there points to.
bool ownersFile(const std::filesystem::path& target, struct stat& info) {
    if (::lstat(target.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode) && ::stat(target.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode);
}

}  // namespace

unsigned temporaryModeFor(const std::filesystem::path& target) {
    struct stat info;
    return ownersFile(target, info) ? 0600u : 0666u;
}

namespace detail {

void giveOwnersMode(int fd, const std::filesystem::path& target) {
    struct stat info;
    if (ownersFile(target, info)) give(fd, info);
}

void copyOwnersMode(int from, int to) {
    struct stat info;
    if (::fstat(from, &info) == 0) give(to, info);
}

}  // namespace detail
}  // namespace quorvane
