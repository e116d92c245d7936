#pragma once

// The note a set of files leaves beside each of its targets while its moves
// run: what every target held before, where its old file is kept, and which
// file the set made for it. A process killed between two moves leaves the
// notes behind (their lock gone with it), and the next set writer of any of
// those targets reads one and puts the whole set back as it was.

#include <quorvane/foundation/exclusive_file.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvane::detail {

// One file, as a later look can tell it from any other: the same device and
// inode, and the same size and change of its data (an inode number freed
// and given to a later file does not pass for it). A size below 0: only the
// device and inode are known (a file still being written, which every
// later write of its target puts back before it replaces it).
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};
FileIdentity identityOf(const struct stat& info);
bool sameIdentity(const FileIdentity& a, const FileIdentity& b);

struct SetEntry {
    std::filesystem::path target;
    std::filesystem::path aside;      // empty: no old file kept
    std::filesystem::path temporary;  // the set's new file before its move
    bool hadNothing = false;          // nothing stood at the target
    FileIdentity old;                 // what stood at the target
    FileIdentity keptCopy;            // the kept old file (a copy is another file)
    FileIdentity made;                // the set's new file
};

// "<target>.tmp.old": where a set keeps a target's old file.
std::filesystem::path keptAsidePath(const std::filesystem::path& target);
// "<target>.tmp.set": the note beside a target while its set moves.
std::filesystem::path setNotePath(const std::filesystem::path& target);

// Whether the entry's target holds the file the set made for it.
bool holdsMade(const SetEntry& entry);

// What putBackKilledSet found beside a target.
enum class NoteFound {
    None,     // no note, or a killed set's put back and its notes gone
    Live,     // a set whose writer is still moving its files
    Stuck,    // a killed set that could not be put back (the note stays)
};

// Puts back the set of a killed writer whose note stands beside `target`.
NoteFound putBackKilledSet(const std::filesystem::path& target);

// The notes of one set, held (locked) from take to remove: a second set of
// any of the same targets waits for this one, and no writer takes a live
// set's notes for a killed one's.
class SetNotes {
public:
    SetNotes() = default;
    SetNotes(const SetNotes&) = delete;
    SetNotes& operator=(const SetNotes&) = delete;
    ~SetNotes() { remove(); }

    // Makes an empty note beside every target, in one order whatever the
    // set's (two sets of the same files never wait for each other), each
    // after a killed set's note there is put back; another live set's is
    // waited for as a live writer's temporary is. 0, or the errno of the
    // first that fails (ENOTRECOVERABLE: a killed set that cannot be put
    // back), its index in `failed`; the notes made are removed again.
    int take(const std::vector<std::filesystem::path>& targets, std::size_t* failed);
    // Writes the whole set into every note; 0 or the errno, as take.
    int write(const std::vector<SetEntry>& entries, std::size_t* failed);
    // Removes the notes (the set is done or put back).
    void remove();

private:
    std::vector<std::filesystem::path> paths_;  // in the set's order
    std::vector<int> descriptors_;
    std::vector<uint64_t> holdings_;  // each note's in this process's notes
};

}  // namespace quorvane::detail
