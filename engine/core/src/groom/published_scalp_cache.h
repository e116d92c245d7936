#pragma once

// For tests of the entries that evaluate several keys or samples of one
// frame: a groom whose scalp is posed by a scalp cache, and the new versions
// of that cache another program publishes by renaming each over the last
// after every read, so between any two keys of one frame. Every key must
// then be of one version: that of a run on that version alone.

#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

class PublishedScalpCache {
public:
    // The groom at `groomPath` written as `<folder>/<stem>.groom`, posed by
    // `<stem>_head.abc`: its scalp raised by 0.1 a frame over frames 0 to 3.
    PublishedScalpCache(const std::string& groomPath, const std::string& folder, const std::string& stem)
        : groom(folder + "/" + stem + ".groom"), cache(folder + "/" + stem + "_head.abc"),
          next_(folder + "/" + stem + "_next_head.abc") {
        GroomFile file = readGroomFile(groomPath);
        if (!file.data.scalp) throw std::runtime_error(groomPath + " has no scalp");
        scalp_ = file.data.scalp;
        writeVersion(cache, 0.0f);
        file.scalpCache = CacheRef{cache, "head"};
        writeGroomFile(groom, file);
    }
    ~PublishedScalpCache() { setKeptOpenReadHook(nullptr); }
    PublishedScalpCache(const PublishedScalpCache&) = delete;
    PublishedScalpCache& operator=(const PublishedScalpCache&) = delete;

    // From now on, every read of the cache is followed by a new version
    // renamed over it, each raised by 5 more than the one before: keys that
    // read more than one version are apart by a multiple of 5.
    void publishAfterEveryRead() {
        setKeptOpenReadHook([this](const std::string& read) {
            if (read != cache) return;
            ++published;
            writeVersion(next_, 5.0f * static_cast<float>(published));
            if (std::rename(next_.c_str(), cache.c_str()) != 0) throw std::runtime_error("cannot publish " + cache);
        });
    }
    void stopPublishing() { setKeptOpenReadHook(nullptr); }

    // The version whose scalp a first point raised this far above the first
    // version's stands on (versions are 5 apart, strands move about as far
    // as their scalp), put at the cache's name: a run on it alone is what
    // an expansion that read only it gives.
    void putVersionRaising(float height) {
        const long version = std::lround(height / 5.0f);
        writeVersion(next_, 5.0f * static_cast<float>(version));
        if (std::rename(next_.c_str(), cache.c_str()) != 0) throw std::runtime_error("cannot publish " + cache);
    }

    const std::string groom;
    const std::string cache;
    int published = 0;  // versions published

private:
    void writeVersion(const std::string& path, float raise) const {
        AlembicMeshWriter writer(path, "head", 0.0, 1.0 / 24.0);
        for (int frame = 0; frame <= 3; ++frame) {
            std::vector<Vec3f> points = scalp_->points;
            for (Vec3f& p : points) p.y += raise + 0.1f * static_cast<float>(frame);
            writer.writeFrame(scalp_->withPoints(std::move(points)));
        }
        writer.close();
    }

    const std::string next_;
    std::shared_ptr<const ScalpMesh> scalp_;
};

}  // namespace quorvane::testing
