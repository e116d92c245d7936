#pragma once

// An archive a reader keeps open for many reads (a groom's scalp and guide
// caches, a simulation bake), which the tools that make it rewrite in place
// or replace by a rename while it is open. Each read runs on the archive as
// the file stands: opened again when its stamp has changed since it was
// opened, and read again when the stamp changed while it was read (the
// values may then mix two versions). A file that keeps changing is refused,
// naming it, after a few tries in a row.

#include "alembic_common.h"

#include <quorvane/alembic/error.h>
#include <quorvane/foundation/file_look.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quorvane::abcio {

inline constexpr int kRereadAttempts = 4;

template <class Opened>
class RereadFile {
public:
    using Opener = std::function<std::shared_ptr<const Opened>(const std::string&)>;

    RereadFile(std::string path, Opener open) : path_(std::move(path)), open_(std::move(open)) {
        std::lock_guard<std::mutex> lock(mutex_);
        reopenLocked(0);
    }

    const std::string& path() const { return path_; }

    // The stamp of the version the last read saw.
    uint64_t stamp() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamp_;
    }

    // read(const Opened&) on the file as it stands now; its failures are
    // raised as they are unless the file changed meanwhile.
    template <class F>
    auto read(F&& read) const -> decltype(read(std::declval<const Opened&>())) {
        for (int attempt = 0; attempt < kRereadAttempts; ++attempt) {
            uint64_t stamp = 0;
            const std::shared_ptr<const Opened> opened = current(attempt, stamp);
            if (!opened) continue;
            try {
                if constexpr (std::is_void_v<decltype(read(*opened))>) {
                    read(*opened);
                    if (lookAtFile(path_).stamp == stamp) return;
                } else {
                    auto result = read(*opened);
                    if (lookAtFile(path_).stamp == stamp) return result;
                }
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                if (lookAtFile(path_).stamp == stamp) throw;
            }
        }
        throw changing();
    }

private:
    AlembicError changing() const {
        return AlembicError(readFailureMessage(
            path_, "it changed " + std::to_string(kRereadAttempts) + " times in a row while it was read"));
    }

    // The archive as the file stands, opened again when it changed; null
    // when it changed again while it was being opened.
    std::shared_ptr<const Opened> current(int attempt, uint64_t& stamp) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const FileLook look = lookAtFile(path_);
        if (!opened_ || look.stamp != stamp_ || look.stamp == 0) {
            if (!reopenLocked(attempt)) return nullptr;
        }
        stamp = stamp_;
        return opened_;
    }

    // False when the file changed while its index was read.
    bool reopenLocked(int attempt) const {
        for (; attempt < kRereadAttempts; ++attempt) {
            const uint64_t before = lookAtFile(path_).stamp;
            std::shared_ptr<const Opened> opened;
            try {
                opened = open_(path_);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                if (lookAtFile(path_).stamp == before) throw;
                continue;
            }
            if (lookAtFile(path_).stamp != before) continue;
            opened_ = std::move(opened);
            stamp_ = before;
            return true;
        }
        if (!opened_) throw changing();
        return false;
    }

    const std::string path_;
    const Opener open_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const Opened> opened_;
    mutable uint64_t stamp_ = 0;
};

}  // namespace quorvane::abcio
