#pragma once

// A groom whose scalp is posed by a scalp cache, its versions published by a
// rename after every read (see published_versions.h).

#include "groom/published_versions.h"

#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

class PublishedScalpCache : public PublishedVersions {
public:
    // The groom at `groomPath` written as `<folder>/<stem>.groom`, posed by
    // `<stem>_head.abc`: its scalp raised by 0.1 a frame over frames 0 to 3,
    // and by 5 more in each version than in the one before: keys that read
    // more than one version are apart by a multiple of 5.
    PublishedScalpCache(const std::string& groomPath, const std::string& folder, const std::string& stem)
        : PublishedVersions(folder + "/" + stem + "_head.abc", folder + "/" + stem + "_next_head.abc"),
          groom(folder + "/" + stem + ".groom") {
        GroomFile file = readGroomFile(groomPath);
        if (!file.data.scalp) throw std::runtime_error(groomPath + " has no scalp");
        scalp_ = file.data.scalp;
        writeVersion(cache, 0);
        file.scalpCache = CacheRef{cache, "head"};
        writeGroomFile(groom, file);
    }

    // The version whose scalp a first point raised this far above the first
    // version's stands on (strands move about as far as their scalp), put
    // at the cache's name: a run on it alone is what an expansion that read
    // only it gives.
    void putVersionRaising(float height) { putVersion(static_cast<int>(std::lround(height / 5.0f))); }

    const std::string groom;

private:
    void writeVersion(const std::string& path, int version) const override {
        AlembicMeshWriter writer(path, "head", 0.0, 1.0 / 24.0);
        for (int frame = 0; frame <= 3; ++frame) {
            std::vector<Vec3f> points = scalp_->points;
            for (Vec3f& p : points) p.y += 5.0f * static_cast<float>(version) + 0.1f * static_cast<float>(frame);
            writer.writeFrame(scalp_->withPoints(std::move(points)));
        }
        writer.close();
    }

    std::shared_ptr<const ScalpMesh> scalp_;
};

}  // namespace quorvane::testing
