#pragma once

// Writing a document so that its target is never half written: the writer
// fills the target's temporary file, then one routine makes it durable and
// moves it onto the target in one step. Every writer that replaces a file
// (archives, groom files, images, exports) goes through here.

#include <quorvane/foundation/exclusive_file.h>

#include <cstdint>
#include <filesystem>
#include <ostream>

namespace quorvane {

// Refuses a target that names no file, before a writer makes anything for
// it or does any work for it: std::runtime_error "no path given" for an
// empty path, "'<target>' is not a file" for one whose last component is
// empty, "." or ".." (a folder's path), "cannot replace '<target>': Is a
// directory" when a folder stands at the target, or a link that names one
// (a link to a file is replaced itself).
void requireTargetPath(const std::filesystem::path& target);

// The file a writer fills before the move: the target with ".tmp" appended
// to its last component ("out.usda" -> "out.usda.tmp", in the same folder).
// Throws as requireTargetPath for a target whose name names no file; what
// stands at the target is not looked at.
std::filesystem::path temporaryPath(const std::filesystem::path& target);

// The mode a writer creates the temporary of `target` with (for
// createExclusiveFile): 0600 while a file is at the target (or a link to
// one), whose owner's permission bits, access list, owner and group the
// move then gives it;
// 0666 for a new document, which gets the umask's (or the folder's default)
// bits as any new file does.
unsigned temporaryModeFor(const std::filesystem::path& target);

// Gives the finished temporary file the permission bits and access list of
// the file at the target (through a link, of the file it points to) and its
// owner and group where the process may, flushes it to the disk, renames it onto the target
// (replacing an existing target in one step, never removing it first), then
// flushes the folder so that the rename itself survives a power loss.
// Writers of one target take turns: the rename waits while another writer
// still holds the file at the target (it is checking its own move), so a
// writer whose rename went through reports success and the target is then
// its file or a later writer's, never an earlier one put back over it. The
// target is refused as requireTargetPath says. Only a regular file is
// moved, never a link put in its place, and never onto a pipe, a device or
// a socket: such a target throws
// std::runtime_error "'<target>' is not a file" and the temporary is
// removed (a folder: "cannot replace '<target>': Is a directory", before
// the move). On
// failure throws std::runtime_error "cannot replace '<target>': " plus the
// system's reason; the old target is then as it was, and the temporary file
// is removed when an old target exists (kept otherwise: it may be the only
// copy). Once the rename went through the write is done: the folder's flush
// that follows is for durability, and its failure is no failure of the write.
void replaceFromTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target);
// The same for a temporary the writer still holds open (made by
// createExclusiveFile; it is closed in every case): the move keeps the
// writer's hold on the name until the rename, so no other writer takes the
// finished file for a dead writer's.
void replaceHeldTemporary(ExclusiveFile file, const std::filesystem::path& temporary,
                          const std::filesystem::path& target);

// How many writes this process has put at their targets so far (a set of
// files counts once, when all of it is in place). A caller that runs out of
// memory after its work compares it with the count before, so that a write
// that went through is not reported as one that did not.
std::uint64_t writesDone() noexcept;

// One document write through the temporary file: removes the temporary when
// the write is abandoned (destroyed before a commit). A commit whose move
// fails treats it as replaceFromTemporary says.
class ReplacingWrite {
public:
    // Throws as requireTargetPath for a target that names no file or is a
    // folder, before anything is made.
    explicit ReplacingWrite(std::filesystem::path target);
    ~ReplacingWrite();
    ReplacingWrite(const ReplacingWrite&) = delete;
    ReplacingWrite& operator=(const ReplacingWrite&) = delete;

    const std::filesystem::path& target() const { return target_; }
    // The file the write fills: temporaryPath(target), or, once open() had
    // to make it at a name of its own (see createOwnFile), that name.
    const std::filesystem::path& temporary() const { return temporary_; }

    // Creates the temporary afresh, never through a link (see
    // createOwnFile), with temporaryModeFor the target, and returns
    // its stream; throws std::runtime_error
    // "'<target>' is not a file" when the target is a pipe, a device or a
    // socket, else "cannot write '<target>': <reason>".
    std::ostream& open();
    // Closes the stream from open() (a failed write abandons and throws
    // "cannot write '<target>': <reason>"), then moves the temporary onto the
    // target.
    void commit();
    // Removes the temporary file now (a failure to remove it is ignored).
    void abandon();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    ExclusiveFileStream stream_;
    bool done_ = false;
};

namespace detail {
// How many flushes to the disk (files and folders) have succeeded in this
// process; tests read it to see that a replace made its data durable.
std::uint64_t diskFlushCount();
}  // namespace detail

}  // namespace quorvane
