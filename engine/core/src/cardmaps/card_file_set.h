#pragma once

// The files of one card bake or preset write as one set: a reader finds
// either the old set or the new one, never maps of two bakes side by side.

#include <quorvane/foundation/file_replace.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::detail {

// The bytes of the image files writeTga, writeTiffFile, writeExrFile and
// writeImageFile write, with the same checks and messages.
std::vector<uint8_t> tgaBytes(int width, int height, int channels, const std::vector<uint8_t>& pixels);
std::vector<uint8_t> tiffBytes(int bitDepth, int width, int height, int channels, const std::vector<float>& pixels);
std::vector<uint8_t> exrBytes(int bitDepth, int width, int height, int channels, const std::vector<float>& pixels);
std::vector<uint8_t> imageFileBytes(const std::string& format, int bitDepth, int width, int height, int channels,
                                    const std::vector<float>& pixels);

// Each file goes to its temporary as it is added; only commit moves them,
// once every one is written. Dropped before the commit, the set removes its
// temporaries and the old files stay as they were.
class CardFileSet {
public:
    // How a failure of the file is worded: the image writers' "cannot write
    // '<path>': <reason>" or the plain "can't write <path>: <reason>".
    enum class Words { Quoted, Plain };

    // Writes the temporary of `path` now; throws std::runtime_error in the
    // file's words, also for a path the set already holds.
    void add(const std::string& path, const std::vector<uint8_t>& bytes, Words words);
    // Moves the files onto their targets in the order added. A target that
    // is a folder fails the set before anything moves; a move that fails
    // puts the files moved before it back, so the set stays all old.
    void commit();

private:
    struct File {
        std::string path;
        Words words;
        std::unique_ptr<ReplacingWrite> write;
    };
    [[noreturn]] void fail(const File& file, const std::string& reason);

    std::vector<File> files_;
};

}  // namespace quorvane::detail
