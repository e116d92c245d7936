#pragma once
// A small whole curves archive the tests of a missing bake or guide-cache
// object point at: it holds only "sim", so any other object name is missing.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/strand_set.h>

#include <string>

namespace quorvane::testing {

// Two frames of one strand, in the object "sim", written to `path`.
inline void writeSimCurvesArchive(const std::string& path) {
    AlembicCurvesWriter writer(path, "sim", 0.0, 1.0 / 24.0);
    StrandSet poses;
    poses.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    writer.writeFrame(poses);
    writer.writeFrame(poses);
    writer.close();
}

}  // namespace quorvane::testing
