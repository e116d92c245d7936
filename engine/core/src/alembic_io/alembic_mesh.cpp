/*
 * Writes a triangle mesh frame by frame to an Alembic archive, as one polygon mesh under one
 * transform, and reads a polygon mesh back as a ScalpMesh at a given time. On the writing side the
 * first frame fixes the point count and carries the triangles and UVs; later frames add positions
 * alone, until close finishes the file or abandon drops it. On the reading side openMesh finds the
 * mesh and gathers the transforms above it, and the queries run inside the file's read on that
 * record. Points are blended and transformed for the asked time, while faces and UVs come from the
 * first sample. Both sides reverse the winding, so a written mesh reads back facing the same way.
 */
#include <quorvane/alembic_io/alembic_mesh.h>

#include "alembic_common.h"
#include "reread_file.h"

#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/scalp/face_triangulation.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <exception>
#include <cmath>
#include <optional>
#include <string>

namespace quorvane {

using namespace alembic;

// Held by impl_, which is null once the writer is closed: writeFrame then throws and frameCount
// gives 0.
struct AlembicMeshWriter::Impl {
    // The exceptions in flight when the writer was made: more at its end
    // means it is destroyed by unwinding, and a half-made file must not
    // replace its target.
    int exceptionsAtStart = std::uncaught_exceptions();
    std::string path;
    // Declared before the two writers, so on plain destruction it goes after them, the order close
    // and abandon also follow.
    std::unique_ptr<ArchiveWriter> archive;
    XformWriter transform;
    PolyMeshWriter mesh;
    uint32_t timeSampling = 0;
    uint64_t frameCount = 0;
    // Means something only once frameCount is above 0.
    uint64_t firstPointCount = 0;
    // Kept between frames so its storage is reused; the sample handed to the mesh writer points
    // into it.
    std::vector<float> positions;
};

namespace {

bool finite(float x) { return std::isfinite(x); }

// The first number of the frame the mesh writer would write that is not
// finite, as the curves writers refuse theirs: written out it would put a
// vertex or a UV nowhere in every reader. UVs count on the first frame alone,
// the one that writes them.
std::optional<std::string> notFinite(const ScalpMesh& m, bool first) {
    for (std::size_t i = 0; i < m.points.size(); ++i)
        if (!finite(m.points[i].x) || !finite(m.points[i].y) || !finite(m.points[i].z))
            return "point " + std::to_string(i) + " of the mesh is not finite";
    if (first && m.hasUvs())
        for (std::size_t i = 0; i < m.cornerUvs.size(); ++i)
            if (!finite(m.cornerUvs[i].x) || !finite(m.cornerUvs[i].y))
                return "UV " + std::to_string(i) + " of the mesh is not finite";
    return std::nullopt;
}

}  // namespace

// The transform and the mesh share one time sampling, with frame k at startSeconds + k *
// secondsPerFrame: a start of 1 and a step of 0.5 put frame 3 at 2.5. The name "scalp" gives a
// transform "scalp" holding a mesh "scalpShape".
AlembicMeshWriter::AlembicMeshWriter(const std::string& path, const std::string& name, double startSeconds,
                                     double secondsPerFrame)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    try {
        // Destroying an unclosed archive removes its temporary file.
        impl_->archive = std::make_unique<ArchiveWriter>(path);
        impl_->timeSampling = impl_->archive->addTimeSampling(TimeSampling::uniform(secondsPerFrame, startSeconds));
        impl_->transform = XformWriter(impl_->archive->top(), name, impl_->timeSampling);
        impl_->mesh = PolyMeshWriter(impl_->transform.object(), name + "Shape", impl_->timeSampling);
    } catch (const std::exception&) {
        // Drops the half-made archive, and with it the temporary file, before the failure is
        // raised.
        impl_.reset();
        abcio::throwCreateFailure(path);
    }
}

AlembicMeshWriter::~AlembicMeshWriter() {
    try {
        // The counts are compared, not tested against zero: a writer made while one exception was
        // already in flight starts at 1 and still closes normally at 1. After an explicit close
        // impl_ is null and the else branch does nothing.
        if (impl_ && std::uncaught_exceptions() > impl_->exceptionsAtStart)
            abandon();
        else
            close();
    } catch (...) {
        // A destructor reports nothing; the temporary file tells the story.
    }
}

// The checks run before the archive is touched, so a frame refused by them leaves the frame count
// as it was and another can be given in its place.
void AlembicMeshWriter::writeFrame(const ScalpMesh& m) {
    if (!impl_) throw AlembicError("the mesh writer is closed");
    Impl& s = *impl_;
    const uint64_t pointCount = m.points.size();
    // The faces are written with the first frame only and index its points, so later frames must
    // keep the same points in the same order.
    if (s.frameCount > 0 && pointCount != s.firstPointCount) {
        throw AlembicError("frame " + std::to_string(s.frameCount) + " has " + std::to_string(pointCount) +
                           " points; the first frame has " + std::to_string(s.firstPointCount));
    }
    if (const auto fault = notFinite(m, s.frameCount == 0)) throw AlembicError(*fault);
    abcio::wrapFailures("cannot write '" + s.path + "': ", [&] {
        s.positions.resize(pointCount * 3);
        for (std::size_t i = 0; i < pointCount; ++i) {
            s.positions[3 * i] = m.points[i].x;
            s.positions[3 * i + 1] = m.points[i].y;
            s.positions[3 * i + 2] = m.points[i].z;
        }
        PolyMeshSample sample;
        // data() of an empty vector need not be null, so an empty mesh passes null explicitly.
        sample.positions = s.positions.empty() ? nullptr : s.positions.data();
        sample.pointCount = pointCount;
        // Declared outside the branch that fills them because the sample holds bare pointers into
        // them until the set call below.
        std::vector<int32_t> faceIndices, faceCounts;
        std::vector<float> uvs;
        if (s.frameCount == 0) {
            faceIndices.reserve(m.triangles.size() * 3);
            // Alembic winds its faces the other way round, so triangle (a, b, c) is stored as (a,
            // c, b); meshAt swaps the corners back.
            for (const ScalpMesh::Triangle& t : m.triangles) {
                faceIndices.push_back(t[0]);
                faceIndices.push_back(t[2]);
                faceIndices.push_back(t[1]);
            }
            faceCounts.assign(m.triangles.size(), 3);
            sample.hasTopology = true;
            sample.faceIndices = faceIndices.empty() ? nullptr : faceIndices.data();
            sample.faceIndexCount = faceIndices.size();
            sample.faceCounts = faceCounts.empty() ? nullptr : faceCounts.data();
            sample.faceCount = faceCounts.size();
            if (m.hasUvs()) {
                uvs.reserve(m.cornerUvs.size() * 2);
                for (std::size_t t = 0; t < m.triangles.size() && 3 * t + 2 < m.cornerUvs.size(); ++t) {
                    // The same corner order as the face indices, so each UV stays with its vertex:
                    // triangle 1 takes the corner UVs 3, 5, 4.
                    for (int corner : {0, 2, 1}) {
                        uvs.push_back(m.cornerUvs[3 * t + corner].x);
                        uvs.push_back(m.cornerUvs[3 * t + corner].y);
                    }
                }
                sample.hasUvs = true;
                sample.uvs = uvs.empty() ? nullptr : uvs.data();
                sample.uvCount = uvs.size() / 2;
                sample.uvScope = GeometryScope::FaceVarying;
            }
        } else {
            sample.hasTopology = false;
        }
        s.mesh.set(sample);
    });
    // Counted only after the set has gone through: if the first one throws, the next frame is
    // still treated as the first and brings the topology.
    if (s.frameCount == 0) s.firstPointCount = pointCount;
    ++s.frameCount;
}

uint64_t AlembicMeshWriter::frameCount() const { return impl_ ? impl_->frameCount : 0; }

// The state is taken out of impl_ first, so if closing the archive throws, the writer already
// counts as closed and the destructor does not try again. A caller who needs to hear of that
// failure must call close itself, since the destructor swallows it.
void AlembicMeshWriter::close() {
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state) return;
    state->mesh = PolyMeshWriter();
    state->transform = XformWriter();
    std::unique_ptr<ArchiveWriter> archive = std::move(state->archive);
    archive->close();
}

// Releases the object writers as close does, but destroys the archive unclosed.
void AlembicMeshWriter::abandon() {
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state) return;
    state->mesh = PolyMeshWriter();
    state->transform = XformWriter();
    state->archive.reset();  // an unclosed archive removes its temporary file
}

namespace {

// One version of the file, opened: the mesh found in it and the transforms above it.
struct OpenMesh {
    // First member, so it is destroyed after the readers made from it.
    ArchiveReader archive;
    PolyMeshReader mesh;
    // Outermost first, the order in which pointsOf multiplies them.
    std::vector<XformReader> transforms;
};

uint64_t heldFileStamp(const OpenMesh& open) { return open.archive.heldFileStamp(); }

// Searches depth first. The name may be that of the mesh or of an object above it: once it
// matches, the first mesh at or below that object is taken, so "scalpCopy" can find its child
// "scalpShape". anyName is passed by value, so a match does not spill over to siblings. The
// transforms work as a stack, pushed on the way down and popped when a branch holds no match; on
// success they are just the mesh's ancestors.
bool findMesh(const ObjectReader& object, const std::string& name, bool anyName, OpenMesh& record) {
    if (anyName || object.name() == name) {
        if (isPolyMesh(object.header())) {
            record.mesh = PolyMeshReader(object);
            return true;
        }
        anyName = true;
    }
    const bool transform = isXform(object.header());
    if (transform) record.transforms.emplace_back(object);
    for (std::size_t i = 0; i < object.childCount(); ++i)
        if (findMesh(object.child(i), name, anyName, record)) return true;
    if (transform) record.transforms.pop_back();
    return false;
}

// The channels carry a transform's motion on samples of their own, apart
// from its inheritance flag's: the blend brackets the time among theirs.
M44d xformMatrixAt(const XformReader& xform, double t) {
    const uint32_t n = xform.channelSampleCount();
    if (n < 2) return xform.matrixAt(t);
    const TimeSampling& times = xform.channelTimeSampling();
    const SampleBracket b = abcio::bracketSamples(times, n, t);
    // The matrix is asked for at the exact times of the two channel samples and blended here,
    // element by element. With x at 0, 1, 2 on seconds 0, 1, 2, time 1.5 gives 0.5 * 1 + 0.5 * 2 =
    // 1.5.
    const M44d first = xform.matrixAt(times.sampleTime(b.first));
    if (b.first == b.second || b.weight == 0.0) return first;
    const M44d second = xform.matrixAt(times.sampleTime(b.second));
    M44d out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = (1.0 - b.weight) * first.m[r][c] + b.weight * second.m[r][c];
    return out;
}

std::shared_ptr<const OpenMesh> openMesh(const std::string& path, const std::string& objectName) {
    bool found = false;
    auto record = abcio::wrapReadFailures(path, [&] {
        auto r = std::make_shared<OpenMesh>(OpenMesh{ArchiveReader(path), PolyMeshReader(), {}});
        found = findMesh(r->archive.top(), objectName, objectName.empty(), *r);
        return r;
    });
    // Thrown outside the wrapped call, so a mesh that is not there is reported in its own words
    // and not as a failed read.
    if (!found) {
        throw AlembicError("'" + path + "': no polygon mesh" +
                           (objectName.empty() ? std::string() : " named '" + objectName + "'"));
    }
    return record;
}

std::vector<Vec3f> pointsOf(const OpenMesh& open, double t) {
        const PolyMeshReader& mesh = open.mesh;
        const uint64_t n = mesh.sampleCount();
        std::vector<Vec3f> points;
        if (n == 0) return points;
        const SampleBracket b = abcio::bracketSamples(mesh.timeSampling(), n, t);
        const std::vector<float> first = mesh.positions(b.first);
        points.resize(first.size() / 3);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = Vec3f(first[3 * i], first[3 * i + 1], first[3 * i + 2]);
        if (b.blends()) {
            const std::vector<float> second = mesh.positions(b.second);
            // Samples with different point counts cannot be paired, so the earlier one is held
            // until the next sample's time.
            if (second.size() == first.size()) {
                const float w = static_cast<float>(b.weight);
                for (std::size_t i = 0; i < points.size(); ++i)
                    points[i] = points[i] * (1.0f - w) + Vec3f(second[3 * i], second[3 * i + 1], second[3 * i + 2]) * w;
            }
        }
        M44d world;
        bool identity = true;
        for (const XformReader& xform : open.transforms) {
            const M44d local = xformMatrixAt(xform, t);
            const bool inherits = xform.inheritsAt(t);
            // The product so far is the parents', and the local matrix goes on its left to act on
            // the point first. A parent moving x by 10 and a child moving z by 5 put the origin at
            // (10, 0, 5); a child that does not inherit discards everything above it and gives (0,
            // 0, 5).
            world = inherits ? local * world : local;
            // Only spares the multiplications when no transform does anything. A parent dropped by
            // inheritance still clears the flag, which costs work but does not change the result.
            identity = identity && local.isIdentity();
        }
        if (!identity)
            for (Vec3f& p : points) p = abcio::transformPoint(world, p);
        return points;
}

}  // namespace

struct AlembicMeshReader::Impl {
    abcio::RereadFile<OpenMesh> file;
    std::string name;
};

// Reads at once for the mesh's name, so a file that cannot be opened or has no such mesh throws
// here. The lambda copies objectName because it is kept for later openings, after the argument is
// gone.
AlembicMeshReader::AlembicMeshReader(const std::string& path, const std::string& objectName) {
    impl_.reset(new Impl{
        abcio::RereadFile<OpenMesh>(path, [objectName](const std::string& at) { return openMesh(at, objectName); }),
        std::string()});
    impl_->name = impl_->file.read([](const OpenMesh& open) { return open.mesh.object().name(); });
}

AlembicMeshReader::~AlembicMeshReader() = default;

// Taken at construction and not renewed by later reads.
const std::string& AlembicMeshReader::meshName() const { return impl_->name; }

uint64_t AlembicMeshReader::stamp() const {
    impl_->file.read([](const OpenMesh&) {});
    return impl_->file.stamp();
}

std::shared_ptr<const void> AlembicMeshReader::holdVersion(HeldVersion which) const {
    return impl_->file.holdVersion(which);
}

std::vector<Vec3f> AlembicMeshReader::pointsAt(double t) const {
    const std::string& path = impl_->file.path();
    return impl_->file.read(
        [&](const OpenMesh& open) { return abcio::wrapReadFailures(path, [&] { return pointsOf(open, t); }); });
}

// Points, faces and UVs are all taken within one read, from the same opened version of the file. A
// mesh without samples gives an empty ScalpMesh.
std::shared_ptr<ScalpMesh> AlembicMeshReader::meshAt(double t) const {
    const std::string& path = impl_->file.path();
    return impl_->file.read([&](const OpenMesh& open) {
    std::vector<Vec3f> points = abcio::wrapReadFailures(path, [&] { return pointsOf(open, t); });
    std::vector<int32_t> indices, counts;
    std::vector<Vec3f> firstShape;
    std::vector<Vec2f> uvs;
    bool perPoint = false, haveUvs = false;
    GeometryScope uvScope = GeometryScope::Unknown;
    std::vector<uint32_t> uvIndex;
    std::vector<float> uvValues;
    abcio::wrapReadFailures(path, [&] {
        const PolyMeshReader& mesh = open.mesh;
        if (mesh.sampleCount() == 0) return;
        indices = mesh.faceIndices(0);
        counts = mesh.faceCounts(0);
        const std::vector<float> first = mesh.positions(0);
        firstShape.resize(first.size() / 3);
        for (std::size_t i = 0; i < firstShape.size(); ++i)
            firstShape[i] = Vec3f(first[3 * i], first[3 * i + 1], first[3 * i + 2]);
        const GeomParamReader& uv = mesh.uvs();
        if (uv.valid() && uv.sampleCount() > 0) {
            uvValues = uv.values(0).as<float>();
            uvIndex = uv.indices(0);
            haveUvs = true;
            uvScope = uv.scope();
            // Such UVs are looked up by point index, the others by the corner's position in the
            // face index list.
            perPoint = uvScope == GeometryScope::Vertex || uvScope == GeometryScope::Varying;
        }
    });
    if (haveUvs) {
        const std::size_t valueCount = uvValues.size() / 2;
        // Expands the indexed UVs to one per index: with two values, indices 1, 0, 1 give the
        // second, the first and the second again.
        uvs.resize(uvIndex.size());
        for (std::size_t i = 0; i < uvIndex.size(); ++i) {
            if (uvIndex[i] >= valueCount) throw AlembicError("a UV index out of range");
            uvs[i] = Vec2f(uvValues[2 * uvIndex[i]], uvValues[2 * uvIndex[i] + 1]);
        }
        // A UV given once for the mesh or once per face is the UV of each
        // corner it covers.
        if (!perPoint && uvs.size() != indices.size())
            uvs = abcio::spreadOverElements(uvs, uvScope, counts, indices.size());
        // UVs whose count still does not fit are left out and the mesh is read without them,
        // whereas an index past the values is an error.
        if (uvs.size() != (perPoint ? points.size() : indices.size())) haveUvs = false;
    }
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> cornerUvs;
    uint64_t o = 0;
    const uint64_t pointCount = points.size();
    // Faces are split on the first sample's shape, so every time keeps the
    // same triangles.
    const std::vector<Vec3f>& shape = firstShape.size() == points.size() ? firstShape : points;
    // Checks against the points at the asked time. The shape used for splitting has the same
    // number of points whichever one was chosen, so the one check covers both.
    const auto pointIndex = [&](uint64_t position) {
        const int32_t index = indices[position];
        if (index < 0 || static_cast<uint64_t>(index) >= pointCount) throw AlembicError("a face index out of range");
        return index;
    };
    std::vector<Vec3f> facePoints;
    std::vector<FaceCorners> split;
    for (std::size_t face = 0; face < counts.size(); ++face) {
        const int32_t c = counts[face];
        // Also catches negative counts, which the unsigned casts below would turn into huge ones.
        if (c < 3) throw AlembicError("a face with fewer than 3 corners");
        if (o + static_cast<uint64_t>(c) > indices.size()) throw AlembicError("face counts past the indices");
        facePoints.resize(static_cast<std::size_t>(c));
        for (int32_t k = 0; k < c; ++k) facePoints[k] = shape[static_cast<std::size_t>(pointIndex(o + k))];
        // The file winds its faces the other way round: (a, b, c) is read as (a, c, b).
        try {
            split = triangulateFace(facePoints);
        } catch (const FaceTriangulationError& e) {
            throw AlembicError("face " + std::to_string(face) + ": " + e.what());
        }
        for (const FaceCorners& t : split) {
            // The split names corners within the face, and o is where the face starts in the index
            // list. For a quad starting at 4, a triangle (0, 2, 3) becomes the positions 4, 7, 6.
            const uint64_t corners[3] = {o + t[0], o + t[2], o + t[1]};
            triangles.push_back({pointIndex(corners[0]), pointIndex(corners[1]), pointIndex(corners[2])});
            if (haveUvs)
                for (const uint64_t corner : corners) cornerUvs.push_back(uvs[perPoint ? indices[corner] : corner]);
        }
        o += static_cast<uint64_t>(c);
    }
    auto out = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    if (!cornerUvs.empty()) out->setCornerUvs(std::move(cornerUvs));
    return out;
    });
}

bool AlembicMeshReader::isAnimated() const {
    return impl_->file.read([](const OpenMesh& open) {
        const PolyMeshReader& mesh = open.mesh;
        // Two stored samples are not enough: they must also differ. A still mesh counts as
        // animated when a transform above it moves.
        if (mesh.sampleCount() >= 2 && !mesh.isConstant()) return true;
        for (const XformReader& xform : open.transforms)
            if (!xform.isConstant()) return true;
        return false;
    });
}

// Gives the smallest range covering the varying points, transform channels and inheritance flags,
// each on its own sampling. When nothing varies it returns false and leaves start and end
// untouched; either pointer may be null.
bool AlembicMeshReader::timeRange(double* start, double* end) const {
    return impl_->file.read([&](const OpenMesh& open) {
    bool found = false;
    double lo = 0.0, hi = 0.0;
    const auto widen = [&](const TimeSampling& ts, uint64_t n) {
        const double t0 = ts.sampleTime(0), t1 = ts.sampleTime(n - 1);
        // The first range replaces the initial zeros instead of merging with them, so motion from
        // 1 to 3 is not reported as starting at 0.
        lo = found && lo < t0 ? lo : t0;
        hi = found && hi > t1 ? hi : t1;
        found = true;
    };
    const PolyMeshReader& mesh = open.mesh;
    if (!mesh.isConstant() && mesh.sampleCount() >= 2) widen(mesh.timeSampling(), mesh.sampleCount());
    for (const XformReader& xform : open.transforms) {
        if (!xform.channelsConstant() && xform.channelSampleCount() > 1)
            widen(xform.channelTimeSampling(), xform.channelSampleCount());
        if (!xform.inheritsConstant() && xform.sampleCount() > 1) widen(xform.timeSampling(), xform.sampleCount());
    }
    if (!found) return false;
    if (start) *start = lo;
    if (end) *end = hi;
    return true;
    });
}

}  // namespace quorvane
