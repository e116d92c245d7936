#pragma once

// Files a writer creates beside its target (the ".tmp" document, the side
// files of a long run). Their names are known in advance, so anyone who can
// write into the folder could plant a link there: these files are always
// created afresh and never opened through a link.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quorvane {

// Creates `path` for reading and writing: a stale entry of that name is
// unlinked first (the name only, so a planted link goes and what it points to
// stays), then the file is created exclusively and never through a link
// (O_CREAT | O_EXCL | O_NOFOLLOW). Returns the descriptor, or -1 with errno
// set (EEXIST when the stale entry could not be removed).
int createExclusiveFile(const std::filesystem::path& path);

// A buffered stream on a file made by createExclusiveFile: written first, then
// read back from its start after rewind(). The stream's state reports a
// failure; error() gives its reason.
class ExclusiveFileStream : public std::iostream {
public:
    ExclusiveFileStream();
    ~ExclusiveFileStream() override;
    ExclusiveFileStream(const ExclusiveFileStream&) = delete;
    ExclusiveFileStream& operator=(const ExclusiveFileStream&) = delete;

    // False (and failbit) when the file cannot be created.
    bool open(const std::filesystem::path& path);
    bool is_open() const;
    // Flushes what was written and reads from the file's start from now on.
    bool rewind();
    // Flushes and closes; false (and badbit) when a write or the close failed.
    bool close();
    // The errno of the first failure, 0 when none.
    int error() const;
    // The failure as the system words it ("No space left on device").
    std::string reason() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    int error_ = 0;
};

}  // namespace quorvane
