#pragma once

// What keeps the files readers hold open on one version: while a hold lives,
// every read through those readers gives the version they found when it was
// taken, whatever another program publishes at their names. Its end frees
// no more than the tokens, so it may come while an error unwinds.

#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

// Which version a hold keeps: the one the file holds now (a frame's first
// read is yet to come), or the one the last read gave while its file is
// unchanged (the first reads of a frame are done and the rest must match).
enum class HeldVersion { Current, LastRead };

class VersionHold {
public:
    void add(std::shared_ptr<const void> token) {
        if (token) tokens_.push_back(std::move(token));
    }
    void add(VersionHold&& other) {
        for (std::shared_ptr<const void>& token : other.tokens_) add(std::move(token));
        other.release();
    }
    void release() noexcept { tokens_.clear(); }

private:
    std::vector<std::shared_ptr<const void>> tokens_;
};

}  // namespace quorvane
