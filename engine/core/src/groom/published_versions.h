#pragma once

// For tests of the entries that read several keys or samples of one frame:
// the versions of a cache another program publishes by renaming each over
// the last after every read, so between any two keys of one frame. Every key
// must then be of one version: that of a run on that version alone.

#include <quorvane/foundation/file_look.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane::testing {

class PublishedVersions {
public:
    PublishedVersions(const PublishedVersions&) = delete;
    PublishedVersions& operator=(const PublishedVersions&) = delete;
    virtual ~PublishedVersions() { setKeptOpenReadHook(nullptr); }

    // From now on, every read of the cache is followed by its next version
    // renamed over it; `versionsRead` gets the version at the name at each
    // read (what a read finds unless a hold keeps an older one).
    void publishAfterEveryRead() {
        setKeptOpenReadHook([this](const std::string& read) {
            if (!isCache(read)) return;
            versionsRead.push_back(published);
            ++published;
            putVersion(published);
        });
    }
    void stopPublishing() { setKeptOpenReadHook(nullptr); }

    // That version renamed over the cache, as its publisher does.
    void putVersion(int version) {
        writeVersion(next_, version);
        if (std::rename(next_.c_str(), cache.c_str()) != 0) throw std::runtime_error("cannot publish " + cache);
    }

    const std::string cache;
    int published = 0;               // the version at the cache's name
    std::vector<int> versionsRead;   // at the name at each read while publishing

protected:
    // Whether a read was of the cache, by its name or through a groom's held
    // folder ("/proc/self/fd/7/head.abc").
    bool isCache(const std::string& read) const {
        if (read == cache) return true;
        std::error_code ec, again;
        const std::filesystem::path reached = std::filesystem::weakly_canonical(read, ec);
        return !ec && reached == std::filesystem::weakly_canonical(cache, again) && !again;
    }

    // The cache at `path` and the next version's name beside it; the
    // subclass writes version 0 at the cache once it can.
    PublishedVersions(std::string path, std::string next) : cache(std::move(path)), next_(std::move(next)) {}
    virtual void writeVersion(const std::string& path, int version) const = 0;

private:
    const std::string next_;
};

}  // namespace quorvane::testing
