#pragma once

// A folder held open by its descriptor, and the one way the engine opens the
// files it reads. A path is a promise about names, and anyone who can write
// into a folder can swap a name for a link between the check of a path and
// its use: a file reached from a held folder's descriptor, one component at
// a time and never through a link, is the file that was checked or none.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvane {

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // The folder at the path, links in it followed (for a folder resolved
    // once, as a server's root); a closed one with errno set on failure.
    static HeldFolder open(const std::filesystem::path& folder);

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // The folder `relative` names below this one, each component opened from
    // the one before without following a link; with `create` the missing ones
    // are made, each in a folder the names still reach from this one, and
    // the folder returned is the one they reach at the end. `relative` holds
    // plain names only (no ".", "..", root or empty component; an empty path
    // is this folder again). A closed folder with errno on failure: ELOOP or
    // ENOTDIR where a component is a link or no folder (ELOOP also where a
    // folder of the way was moved meanwhile), EINVAL for a component that is
    // not a plain name.
    HeldFolder folderBelow(const std::filesystem::path& relative, bool create) const;

    // open(2) of the file `relative` names below this folder with the flags
    // given (O_NOFOLLOW and O_CLOEXEC added): no link is followed on the way
    // or at the end. -1 with errno on failure, as for folderBelow.
    int openBelow(const std::filesystem::path& relative, int flags) const;

    // A path the kernel resolves through this descriptor: names appended to
    // it reach this folder's entries whatever is renamed or linked at the
    // folder's own name since. Valid while this stays open; empty when closed.
    std::filesystem::path anchoredPath() const;

    // Whether anchoredPath reaches this folder: it does not where /proc is
    // not mounted (a chroot, a container or a build sandbox), and a read
    // through it would then find nothing.
    bool anchorReaches() const;

private:
    explicit HeldFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A message with every anchor of a held folder it quotes (as anchoredPath
// gives it, "/proc/self/root/proc/self/fd/7") named as the user knows the
// folder, by the text an AnchorShownAs gave it; any other text stays as it
// is, a user's own "/proc/self/fd/7" too.
std::string anchorsShown(std::string message);
// Whether `message` quotes such an anchor at all: asked without allocating,
// by a caller that must not allocate for a message that quotes none (an
// error's translation while a shortage lasts).
bool holdsAnchor(const char* message) noexcept;

// While it lives, anchorsShown names the folder's anchor by `shown` (the
// folder's path as the user gave it).
class AnchorShownAs {
public:
    AnchorShownAs(const HeldFolder& folder, const std::string& shown);
    ~AnchorShownAs();
    AnchorShownAs(const AnchorShownAs&) = delete;
    AnchorShownAs& operator=(const AnchorShownAs&) = delete;

private:
    int fd_;
};

// The descriptor an anchored path (as anchoredPath gives it) starts from
// (".../fd/7/a/b" gives 7 and "a/b"); -1 for any other path.
int anchoredDescriptor(const std::string& path, std::string* below);
// Whether the descriptor is a held folder an AnchorShownAs names: one the
// engine holds, not a caller's own descriptor spelled as an anchor is.
bool shownAnchor(int fd);

// What a cache keys a file read by the path with: the identity (device and
// inode) of the folder the file is in at this moment, and the file's name
// in it. A file named through a held folder ("/proc/self/fd/7/x") and the
// same file named by its folder's path share it; a file of another version
// folder at the same name does not. The path as it is when its folder
// cannot be looked at.
std::string heldPathIdentity(const std::string& path);
// The same for the file `name` in a held folder.
std::string heldPathIdentity(const HeldFolder& folder, const std::string& name);

// Opens a file the engine is to read (images, caches, groom, node and mesh
// files): open(2) flags in (O_CLOEXEC added), a descriptor or -1 with errno
// out. By name, unless a process that confines its reads (the MCP server to
// its folders) has installed its own opener.
int openForReading(const std::string& path, int flags);

// Whether openForReading goes through an installed opener at this moment
// (else it opens by name): a look that by name needs no descriptor.
bool readsThroughOpener();

using ReadOpener = std::function<int(const std::string& path, int flags)>;
// Installs the opener every openForReading goes through (an empty one: by
// name) and returns the one it replaces. Any thread may read meanwhile.
ReadOpener setReadOpener(ReadOpener opener);

// While it lives, every openForReading goes through its opener (the newest
// of the scopes alive wins over setReadOpener's). Scopes may end in any
// order, on any thread: each takes out only its own opener, so no opener
// outlives its scope and none of a scope still alive is taken out.
class ReadOpenerScope {
public:
    explicit ReadOpenerScope(ReadOpener opener);
    ~ReadOpenerScope();
    ReadOpenerScope(const ReadOpenerScope&) = delete;
    ReadOpenerScope& operator=(const ReadOpenerScope&) = delete;

private:
    uint64_t token_;
};

namespace detail {
// Whether openBelow asks the kernel to walk (openat2) where it can, or walks
// name by name as on kernels without it (tests walk both ways).
void setKernelWalk(bool on);
}  // namespace detail

}  // namespace quorvane
