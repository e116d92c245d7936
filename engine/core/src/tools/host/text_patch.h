#pragma once

// What one text change replaced: the runs of bytes that differ between the
// text before and the text after, so a history can keep the change instead
// of both texts and still give either back byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct TextPatch {
    struct Hunk {
        std::size_t beforeAt = 0;  // where the run starts in the text before
        std::size_t afterAt = 0;   // and in the text after
        std::string before;
        std::string after;
    };
    std::vector<Hunk> hunks;  // in text order, never touching
    std::size_t beforeSize = 0;
    std::size_t afterSize = 0;

    // The bytes the patch holds: its runs and their records.
    uint64_t bytes() const;
};

// Runs are found between content-defined chunks (about 128 bytes), so a
// change costs about its own size plus a chunk at each end, wherever it is.
TextPatch diffTexts(const std::string& before, const std::string& after);
// The text after from the text before, and back. The text must be the one
// the patch was made from: anything else throws std::invalid_argument.
std::string patchForward(const std::string& before, const TextPatch& patch);
std::string patchBackward(const std::string& after, const TextPatch& patch);

}  // namespace quorvane
