#pragma once

// What stands at a path the engine is about to read, and which names a
// folder holds, looked at the one way the engine opens what it reads
// (openForReading): a process that confines its reads to held folders (the
// MCP server) looks no further than it reads, whatever is swapped for a link
// meanwhile, and a look refused there says so instead of finding nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

struct FileLook {
    // errno of a look that reached nothing: ENOENT when nothing stands
    // there, anything else (EACCES, ELOOP, ENOTDIR) when something may but
    // the look was refused. 0 when something was found.
    int error = 0;
    bool regular = false;
    bool folder = false;
    // For a regular file: changes whenever the file is rewritten, or another
    // file is put in its place, even one of the same size whose modification
    // time was set back to the old one's (cp -p, rsync -a, tar x). Setting a
    // time sets the change time anew, and a file renamed over this one is
    // another inode. 0 for anything else.
    uint64_t stamp = 0;
    // For a regular file: whether its last change lies a whole tick of the
    // file system's clock back, so that any rewrite from now on changes the
    // stamp. One rewritten within that tick keeps size, times and inode, and
    // its stamp with them: what is kept by an unsettled stamp is kept by
    // lookAtFileContent's.
    bool settled = false;

    bool found() const { return error == 0; }
    // Nothing stands there, as far as anyone may look.
    bool absent() const;
};

// Follows links as the process's reads do (by name: every link; confined: none).
FileLook lookAtFile(const std::string& path);

// lookAtFile, with the stamp every cache keeps what it made of a file by:
// where the look is not settled, the stamp is mixed with the hash of the
// bytes the file holds, so that two versions the clock cannot tell apart
// have two stamps, and the same bytes keep theirs once the tick is past.
// Costs a read of the whole file at each look while it is unsettled, and
// one more once its tick is past. A file whose times lie ahead of the clock
// (stamped by a clock that runs ahead of ours) stays unsettled for as long
// as the clocks disagree: its hash stands for the rest of the tick it was
// taken in, while its size, times and identity stay as they were, and a
// rewrite within that tick that kept them is told by the next tick's hash.
FileLook lookAtFileContent(const std::string& path);

// The stamp of the file an open descriptor reads, as lookAtFile gives it for
// the file's path: a reader compares the two to learn that the file it has
// open is still the one the name holds, unchanged. 0 when it is not a regular
// file or cannot be looked at.
uint64_t openFileStamp(int fd);

// The stamp of what an open file holds: its size, modification time and
// identity, but not its change time, which deleting a name of the file sets;
// checked against its bytes while it was written within one tick of the
// clock, as lookAtFileContent's. A reader that holds a file whose name is
// gone compares it with the one it took when it opened the file, to learn
// that nothing has written it or cut it short since. 0 when it is not a
// regular file or cannot be looked at.
uint64_t openFileContentStamp(int fd);

// Whether the open file begins with these bytes when read again from its
// start (its size is the stamp's to compare). A stamp changes at most once a clock tick, and at the start of a
// write, so a read that raced a rewrite of the same size within one tick, or
// a single long write under way, leaves the stamp as it was: a second read
// that finds the same bytes shows that the first saw one version whole.
bool fileBeginsWithBytes(int fd, const void* bytes, std::size_t size);

// Whether the open file was written or changed within one tick of the
// file system's clock (or its times lie ahead of ours), as an unsettled
// look: only such a file can have been rewritten within the clock tick of
// its stamp, so only its read is checked by reading it again.
bool fileChangedRecently(int fd);

// The names in the folder (no "." or ".."), in listing order; 0, or errno
// when the folder could not be opened or listed (then `names` holds those
// read before the error). A name that finds no room throws std::bad_alloc:
// every listing of the engine goes through here, since the C++ library's
// directory_iterator makes each entry inside a step that may not throw, and
// a shortage there ends the process.
int listFolder(const std::string& folder, std::vector<std::string>& names);

// The names listFolder finds: none when the folder cannot be opened (or
// lists nothing before an error), std::filesystem::filesystem_error naming
// the folder when its listing fails part way.
std::vector<std::string> namesInFolder(const std::string& folder);

// The name in the folder that a listing shows as `shown` (shownName) while
// it is not that name itself: an entry whose name is not UTF-8 is listed
// escaped, and what a listing offers by a name must be found by that name.
// Never a name holding a backslash (every path text takes it for a
// separator). Empty when the folder holds no such entry (or cannot be listed).
std::string nameShownAs(const std::string& folder, const std::string& shown);

// Called by listFolder with each folder before it lists it; empty by
// default. Tests count there the listings a refresh makes.
void setFolderListHook(std::function<void(const std::string& folder)> hook);

// A file read whole is stamped before it is opened and after its last read,
// and read again when another program rewrote or replaced it meanwhile, up
// to this many times in a row before it is refused.
inline constexpr int kWholeReadAttempts = 4;

// Called by every reader of whole files with the path it read, after the read
// and before the stamp taken after it; empty by default. Tests rewrite the
// file there, as another program would between two reads of a long one.
void setWholeReadHook(std::function<void(const std::string& path)> hook);
void wholeReadDone(const std::string& path);

// Called by every reader of whole files with the path it is about to open,
// and with the path of a read that failed once it has given up (after its
// last look at the file); empty by default. Tests take the file away at the
// first and put it back at the second, as another program would delete it
// and save it again between the checks before a read and any look after it.
void setWholeReadOpeningHook(std::function<void(const std::string& path)> hook);
void wholeReadOpening(const std::string& path);
void setWholeReadFailedHook(std::function<void(const std::string& path)> hook);
void wholeReadFailed(const std::string& path);

// Called by every reader that keeps an archive open for many reads (scalp
// and guide caches, simulation bakes) with its path after each read it gives
// back; empty by default. Tests publish another version there, as another
// program would between two reads of one frame.
void setKeptOpenReadHook(std::function<void(const std::string& path)> hook);
void keptOpenReadDone(const std::string& path);

namespace detail {

// Tests: every look takes a file's times cut down to whole multiples of
// `seconds`, as a file system that keeps them no finer stores them, with a
// clock of that tick; 0 takes them as they are again.
void setCoarseFileTimes(int64_t seconds);

// Tests: the clock the looks tell a file's times by stands at this time
// (nanoseconds since the epoch); 0 lets it run as this machine's again.
void standFileClockForTests(int64_t nanoseconds);

// How many times the stamps have hashed a file's bytes in this process.
uint64_t contentHashesTaken();

}  // namespace detail

}  // namespace quorvane
