/*
 * Pins values by key under a mutex and tracks the set current on each thread. Scopes restore the
 * outer set as they end, so they must end in reverse order, on the thread that opened them.
 */
#include <quorvane/foundation/frame_files.h>

#include <utility>

namespace quorvane {

namespace {

thread_local FrameFiles* tFrameFiles = nullptr;

}  // namespace

std::shared_ptr<const void> FrameFiles::find(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pinned_.find(key);
    return found == pinned_.end() ? nullptr : found->second;
}

std::shared_ptr<const void> FrameFiles::pin(const std::string& key, std::shared_ptr<const void> value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!value) return nullptr;
    // emplace leaves an existing entry alone, so a second pin of a key returns the first value.
    return pinned_.emplace(key, std::move(value)).first->second;
}

FrameFiles* heldFrameFiles() { return tFrameFiles; }

FrameFilesScope::FrameFilesScope(std::shared_ptr<FrameFiles> files) : files_(std::move(files)), outer_(tFrameFiles) {
    tFrameFiles = files_.get();
}

FrameFilesScope::~FrameFilesScope() { tFrameFiles = outer_; }

std::shared_ptr<FrameFiles> FrameFilesSource::files() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The source holds the set only weakly: once its last holder lets go, the next call makes an
    // empty one.
    if (std::shared_ptr<FrameFiles> live = live_.lock()) return live;
    auto made = std::make_shared<FrameFiles>();
    live_ = made;
    return made;
}

}  // namespace quorvane
