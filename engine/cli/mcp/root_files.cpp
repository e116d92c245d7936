#include "root_files.h"

#include <quorvane/foundation/standard_streams.h>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvane::cli {

fs::path physicalPath(const fs::path& p) {
    fs::path done = p.root_path();
    std::vector<fs::path> rest;  // components still to walk, last first
    const auto push = [&rest](const fs::path& part) {
        std::vector<fs::path> parts(part.begin(), part.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
    };
    push(p.relative_path());
    int hops = 0;
    while (!rest.empty()) {
        const fs::path name = rest.back();
        rest.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / name;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(next, ec)) || ec) {
            done = next;
            continue;
        }
        const fs::path target = fs::read_symlink(next, ec);
        if (ec || ++hops > 40) return fs::path();
        if (target.is_absolute()) done = target.root_path();
        push(target.relative_path());
    }
    return done;
}

void HeldFolders::add(const std::string& folder) {
    HeldFolder held = HeldFolder::open(fs::u8path(folder));
    if (held.isOpen()) folders_.emplace_back(fs::u8path(folder).lexically_normal(), std::move(held));
}

const HeldFolder* HeldFolders::holding(const fs::path& resolved, fs::path* relative) const {
    if (resolved.empty()) return nullptr;
    for (const auto& [folder, held] : folders_) {
        const fs::path r = resolved.lexically_relative(folder);
        if (r.empty() || r.is_absolute() || *r.begin() == "..") continue;
        *relative = r;
        return &held;
    }
    return nullptr;
}

int HeldFolders::open(const std::string& given, int flags) const {
    std::string path = given;
    // A file named through a folder the engine holds (a groom's, as it was
    // found) is read from that folder when it lies in one of these: a folder
    // exchanged or relinked meanwhile lends none of its files.
    std::string below;
    if (anchoredDescriptor(given, &below) >= 0) {
        const HeldFolder held = HeldFolder::open(fs::path(given.substr(0, given.size() - below.size())));
        if (!held.isOpen()) return -1;
        const fs::path reached = physicalPath(held.anchoredPath());
        fs::path inside;
        // Held where it led when it was taken: a folder of these swapped for
        // a link to another at that moment is refused, as its name is.
        if (reached.empty() || !holding(reached, &inside)) {
            errno = EACCES;
            return -1;
        }
        const int fd = held.openBelow(fs::path(below), flags);
        if (fd >= 0 || errno != ELOOP) return fd;
        // A link on the way: where it leads now decides, as for any name.
        path = (reached / below).string();
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    fs::path relative;
    if (!ec) {
        // Where the name leads now decides the folder; the walk from its
        // descriptor then refuses anything swapped in since.
        if (const HeldFolder* folder = holding(physicalPath(absolute), &relative))
            return folder->openBelow(relative, flags);
        // Named inside, leading out: through a link, or one swapped in.
        if (holding(absolute.lexically_normal(), &relative)) {
            errno = EACCES;
            return -1;
        }
    }
    for (;;) {
        const int fd = openAboveStandardStreams([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

ReadsThroughFolders::ReadsThroughFolders(const HeldFolders& folders)
    : scope_([&folders](const std::string& path, int flags) { return folders.open(path, flags); }) {}

}  // namespace quorvane::cli
