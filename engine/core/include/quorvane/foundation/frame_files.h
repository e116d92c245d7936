#pragma once

// The files one frame read. A frame's keys and samples are evaluated one
// after the other, and each reads its pictures, tile sets, referenced
// grooms, node files and a node's Alembic curves anew; another program that
// publishes a file meanwhile would leave the keys of one frame made of two
// versions. While a frame's files are held on a thread, the first read of
// each file pins the version it found (its stamp and what was made of it)
// and every later read of that frame is given the same one, whatever the
// name holds by then. The readers' own caches, which outlive frames, are not
// asked while a pin answers.

#include <quorvane/foundation/id_hash.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane {

class FrameFiles {
public:
    // What was pinned under the key (the reader's kind and the path), or
    // null.
    std::shared_ptr<const void> find(const std::string& key) const;
    // Pins `value` under the key unless something is pinned there already;
    // the one kept.
    std::shared_ptr<const void> pin(const std::string& key, std::shared_ptr<const void> value);

private:
    mutable std::mutex mutex_;
    // Keyed by the paths a groom names.
    std::unordered_map<std::string, std::shared_ptr<const void>, TextHash> pinned_;
};

// The frame whose files this thread reads; null while none is held.
FrameFiles* heldFrameFiles();

// Makes `files` the frame this thread reads while the scope lives (null:
// none) and keeps it alive as long; the one before comes back at its end.
class FrameFilesScope {
public:
    explicit FrameFilesScope(std::shared_ptr<FrameFiles> files);
    ~FrameFilesScope();
    FrameFilesScope(const FrameFilesScope&) = delete;
    FrameFilesScope& operator=(const FrameFilesScope&) = delete;

private:
    std::shared_ptr<FrameFiles> files_;
    FrameFiles* outer_;
};

// The frame files a hold keeps: the live ones while a token lives, else new
// ones. An owner of readers (a scene, a host's evaluator) keeps one of these
// and hands its files to every hold and every evaluation it runs.
class FrameFilesSource {
public:
    std::shared_ptr<FrameFiles> files() const;

private:
    mutable std::mutex mutex_;
    mutable std::weak_ptr<FrameFiles> live_;
};

// The value of `T` the frame pinned under the key, else `read()`'s, pinned;
// read() alone while no frame is held. A read that throws pins nothing.
template <class T, class Read>
std::shared_ptr<const T> frameFileRead(const std::string& key, Read&& read) {
    FrameFiles* frame = heldFrameFiles();
    if (!frame) return read();
    if (std::shared_ptr<const void> found = frame->find(key)) return std::static_pointer_cast<const T>(found);
    std::shared_ptr<const T> made = read();
    return std::static_pointer_cast<const T>(frame->pin(key, made));
}

}  // namespace quorvane
