#pragma once

// An archive a reader keeps open for many reads (a groom's scalp and guide
// caches, a simulation bake), which the tools that make it rewrite in place
// or replace by a rename while it is open. Each read runs on the archive as
// the file stands: opened again when its stamp has changed since it was
// opened, and read again when the stamp changed while it was read (the
// values may then mix two versions). A file that keeps changing is refused,
// naming it, after a few tries in a row. A file whose name is deleted while
// it is open is still there to read: it is read on, the version opened, for
// as long as nothing changes it.
//
// A hold keeps the reads on the version found when it was taken, for as long
// as a token of it lives, whatever is published at the name meanwhile: the
// motion keys and samples of one frame read one version, never a pose of one
// and a pose of the next. Only a held file written in place or cut short
// since lets the reads go on the file as it stands.

#include "alembic_common.h"

#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/error.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/file_read_hook.h>
#include <quorvane/foundation/version_hold.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quorvane::abcio {

inline constexpr int kRereadAttempts = 4;

// The stamp of the file an opened version reads from; a kind of opened
// version that is not an archive itself gives its archive's, found by its
// own overload beside it.
inline uint64_t heldFileStamp(const alembic::ArchiveReader& archive) { return archive.heldFileStamp(); }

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
        return version_.stamp;
    }

    // read(const Opened&) on the file as it stands now; its failures are
    // raised as they are unless the file changed meanwhile.
    template <class F>
    auto read(F&& read) const -> decltype(read(std::declval<const Opened&>())) {
        if (const std::shared_ptr<const Version> held = heldVersion()) {
            if (heldUnchanged(*held)) {
                try {
                    if constexpr (std::is_void_v<decltype(read(*held->opened))>) {
                        read(*held->opened);
                        if (heldUnchanged(*held)) return readDone();
                    } else {
                        auto result = read(*held->opened);
                        if (heldUnchanged(*held)) return readDone(std::move(result));
                    }
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    if (heldUnchanged(*held)) throw;
                }
            }
        }
        for (int attempt = 0; attempt < kRereadAttempts; ++attempt) {
            const Version version = current(attempt);
            if (!version.opened) continue;
            try {
                if constexpr (std::is_void_v<decltype(read(*version.opened))>) {
                    read(*version.opened);
                    if (stillReads(version)) return readDone();
                } else {
                    auto result = read(*version.opened);
                    if (stillReads(version)) return readDone(std::move(result));
                }
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                if (stillReads(version)) throw;
            }
        }
        throw changing();
    }

    // A version of the file (see HeldVersion), kept for every read until the
    // last token of the hold is dropped; a hold taken while one lives is
    // that one. Raises what a read would when the file cannot be read.
    std::shared_ptr<const void> holdVersion(HeldVersion which) const {
        if (std::shared_ptr<const Version> held = heldVersion()) return held;
        if (which == HeldVersion::LastRead) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (version_.opened && heldUnchanged(version_)) {
                auto held = std::make_shared<const Version>(version_);
                held_ = held;
                return held;
            }
        }
        for (int attempt = 0; attempt < kRereadAttempts; ++attempt) {
            const Version version = current(attempt);
            if (!version.opened || !stillReads(version)) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::shared_ptr<const Version> held = held_.lock()) return held;
            auto held = std::make_shared<const Version>(version);
            held_ = held;
            return held;
        }
        throw changing();
    }

private:
    // One version of the file, opened: the stamp its name had, and what the
    // file held open contained, when it was opened.
    struct Version {
        std::shared_ptr<const Opened> opened;
        uint64_t stamp = 0;
        uint64_t held = 0;
    };

    std::shared_ptr<const Version> heldVersion() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.lock();
    }

    // The file a hold keeps open still has what it had when it was opened.
    static bool heldUnchanged(const Version& version) {
        return version.held != 0 && heldFileStamp(*version.opened) == version.held;
    }

    void readDone() const {
        keptOpenReadDone(path_);
        fileReadDone(path_);
    }
    template <class Result>
    Result readDone(Result result) const {
        readDone();
        return result;
    }

    AlembicError changing() const {
        return AlembicError(readFailureMessage(
            path_, "it changed " + std::to_string(kRereadAttempts) + " times in a row while it was read"));
    }

    // Whether a read of the version gives that version now: the name still
    // holds it unchanged, or the name is gone and nothing has written the
    // file held open or cut it short. Anything else at the name is another
    // version.
    bool stillReads(const Version& version) const {
        const FileLook look = lookAtFileContent(path_);
        if (look.stamp == version.stamp) return true;
        return look.absent() && version.held != 0 && heldFileStamp(*version.opened) == version.held;
    }

    // The archive as the file stands, opened again when it changed; no
    // archive when it changed again while it was being opened.
    Version current(int attempt) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!version_.opened || version_.stamp == 0 || !stillReads(version_)) {
            if (!reopenLocked(attempt)) return Version{};
        }
        return version_;
    }

    // False when the file changed while its index was read.
    bool reopenLocked(int attempt) const {
        for (; attempt < kRereadAttempts; ++attempt) {
            const uint64_t before = lookAtFileContent(path_).stamp;
            std::shared_ptr<const Opened> opened;
            try {
                opened = open_(path_);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                if (lookAtFileContent(path_).stamp == before) throw;
                continue;
            }
            // Taken before the name is looked at again: unchanged there, the
            // name still held this file as it was read.
            const uint64_t held = heldFileStamp(*opened);
            if (lookAtFileContent(path_).stamp != before) continue;
            version_ = Version{std::move(opened), before, held};
            return true;
        }
        if (!version_.opened) throw changing();
        return false;
    }

    const std::string path_;
    const Opener open_;
    mutable std::mutex mutex_;
    mutable Version version_;
    mutable std::weak_ptr<const Version> held_;
};

}  // namespace quorvane::abcio
