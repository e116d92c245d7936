#include <quorvane/alembic_io/alembic_curves.h>

#include "alembic_common.h"
#include "reread_file.h"

#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>

#include <utility>

namespace quorvane {

using namespace alembic;

struct AlembicCurvesReader::Impl {
    std::string objectName;
    abcio::RereadFile<ArchiveReader> file;
};

namespace {

// The "strandId" parameter when the compound holds one; AlembicError when it
// is not an unsigned 64-bit parameter.
GeomParamReader strandIdParam(const CompoundReader& arb) {
    if (!arb.valid() || !arb.findHeader("strandId")) return GeomParamReader();
    return GeomParamReader(arb, "strandId", GeomParamType::uint64s());
}

const CurvesReader* findCurves(const ObjectReader& object, const std::string& wanted, CurvesReader& out) {
    for (std::size_t i = 0; i < object.childCount(); ++i) {
        const ObjectReader child = object.child(i);
        if (isCurves(child.header()) && (wanted.empty() || child.name() == wanted)) {
            out = CurvesReader(child);
            return &out;
        }
        if (findCurves(child, wanted, out)) return &out;
    }
    return nullptr;
}

// One width per position, or none (every point then takes the default).
// Per-point widths count only when there is one for each position; a width
// given once for the object or once per curve is the width of every point it
// covers, as exporters write it for curves whose width does not vary.
std::vector<float> widthsPerPoint(const CurvesReader& curves, double seconds, const std::vector<int32_t>& counts,
                                  std::size_t positionCount, uint64_t curvePoints) {
    const GeomParamReader& param = curves.widths();
    if (!param.valid()) return {};
    std::vector<float> widths = param.expandedAsAt<float>(seconds);
    if (widths.size() == positionCount) return widths;
    return abcio::spreadOverElements(widths, param.scope(), counts, curvePoints);
}

// The points of a sample, copied once out of the archive.
std::vector<Vec3f> pointsOf(const CurvesReader& curves, uint64_t index) {
    return curves.positionsProperty().values<Vec3f>(index);
}

struct CurvesQuery {
    double seconds = 0.0;
    const std::string* objectName = nullptr;
    StrandSet strands;
};

void appendCurves(const ObjectReader& object, const M44d& world, CurvesQuery& query) {
    const CurvesReader curves(object);
    const uint64_t n = curves.sampleCount();
    if (n == 0) return;
    const std::string& label = object.fullName();
    // Every property is read at its own sample for the time: the points set
    // the curves' times, while counts, widths, ids and parameters written
    // once, or with times of their own, are taken where they stand for it.
    const double t = query.seconds;
    const TimeSampling& times = curves.timeSampling();
    const uint64_t near = curves.positionsProperty().indexAt(t);
    std::vector<Vec3f> points = pointsOf(curves, near);
    const std::vector<int32_t> counts = curves.vertexCountsAt(t);
    const abcio::CurveCounts sizes = abcio::checkCurvesSample(points.size(), counts, label);

    const SampleBracket b = abcio::bracketSamples(times, n, t);
    if (b.blends()) {
        const std::vector<Vec3f> a = pointsOf(curves, b.first);
        const std::vector<Vec3f> c = pointsOf(curves, b.second);
        const std::vector<int32_t> ca = curves.vertexCountsAt(times.sampleTime(b.first));
        if (a.size() == c.size() && ca == curves.vertexCountsAt(times.sampleTime(b.second))) {
            abcio::checkCurvesSample(a.size(), ca, label);
            if (ca == counts && a.size() == points.size()) {
                const float w = static_cast<float>(b.weight);
                for (std::size_t i = 0; i < points.size(); ++i) points[i] = a[i] * (1.0f - w) + c[i] * w;
            }
        }
    }

    const std::vector<float> widths = widthsPerPoint(curves, t, counts, points.size(), sizes.points);
    const CompoundReader arb = curves.arbGeomParams();
    std::vector<uint64_t> ids;
    const GeomParamReader idParam = strandIdParam(arb);
    if (idParam.valid()) ids = idParam.expandedAsAt<uint64_t>(t);
    const uint64_t h = abcio::nameHash(label);

    std::vector<std::pair<std::string, std::vector<float>>> channels;
    if (arb.valid()) {
        for (std::size_t i = 0; i < arb.propertyCount(); ++i) {
            const PropertyHeader& header = arb.propertyHeader(i);
            if (!matchesGeomParam(header, GeomParamType::floats())) continue;
            const GeomParamReader param(arb, header.name);
            if (!param.valid() || param.scope() != GeometryScope::Vertex) continue;
            std::vector<float> values = param.expandedAsAt<float>(t);
            if (values.size() == points.size()) channels.emplace_back(header.name, std::move(values));
        }
    }

    StrandSet& out = query.strands;
    const std::size_t base = out.pointCount();
    std::size_t o = 0;
    std::vector<Vec3f> strandPoints;
    std::vector<float> strandWidths;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const std::size_t k = static_cast<std::size_t>(counts[c]);
        strandPoints.resize(k);
        for (std::size_t j = 0; j < k; ++j) strandPoints[j] = abcio::transformPoint(world, points[o + j]);
        strandWidths.clear();
        if (!widths.empty()) strandWidths.assign(widths.begin() + o, widths.begin() + o + k);
        const uint64_t id = c < ids.size() ? ids[c] : hashCombine(h, c);
        out.addStrand(id, strandPoints, strandWidths, StrandRoot());
        o += k;
    }
    for (const auto& channel : channels) {
        std::vector<float>* values = out.mutablePointChannel(channel.first);
        if (!values) values = &out.addPointChannel(channel.first, 0.0f);
        for (std::size_t j = 0; j < o; ++j) (*values)[base + j] = channel.second[j];
    }
}

// Visits the objects the reader's name selects, with their world matrices.
template <typename Visit>
void walk(const ObjectReader& object, const M44d& parent, bool inside, double seconds, const std::string& name,
          bool withTransforms, Visit& visit) {
    M44d world = parent;
    if (withTransforms && isXform(object.header())) {
        // The channels and the inheritance flag, each at its own sample.
        const XformReader xform(object);
        const M44d local = xform.matrixAt(seconds);
        world = xform.inheritsAt(seconds) ? local * parent : local;
    }
    if (!inside && object.name() == name) inside = true;
    if (inside) visit(object, world);
    for (std::size_t i = 0; i < object.childCount(); ++i)
        walk(object.child(i), world, inside, seconds, name, withTransforms, visit);
}

// The curves and points the objects a query visits hold at its time, from
// the sizes of their samples alone.
struct CurvesTotal {
    uint64_t curves = 0;
    uint64_t points = 0;
    // What the sample read last holds while its strands are copied out:
    // the largest such sample's points, curves, and whether it blends two
    // samples more.
    uint64_t samplePoints = 0;
    uint64_t sampleCurves = 0;
    bool sampleBlends = false;
};

// A sum of sizes from a file, held at the largest count rather than wrapped.
uint64_t addCount(uint64_t sum, uint64_t more) { return more > UINT64_MAX - sum ? UINT64_MAX : sum + more; }

// One sample's curves and points, the largest sample's kept beside the sum.
void addSample(CurvesTotal& total, uint64_t curves, uint64_t points, bool blends) {
    total.curves = addCount(total.curves, curves);
    total.points = addCount(total.points, points);
    if (points >= total.samplePoints) {
        total.samplePoints = points;
        total.sampleCurves = curves;
        total.sampleBlends = blends;
    }
}

void addSizes(const ObjectReader& object, double seconds, CurvesTotal& total) {
    const CurvesReader curves(object);
    const uint64_t n = curves.sampleCount();
    if (n == 0) return;
    const bool blends = abcio::bracketSamples(curves.timeSampling(), n, seconds).blends();
    addSample(total, curves.curveCountAt(seconds),
              curves.positionsProperty().valueCount(curves.positionsProperty().indexAt(seconds)), blends);
}

// What a kept set of strands costs of its own, however few its curves.
constexpr long double kBytesPerSet = 256.0L;

void requireBytesFit(const std::string& what, long double bytes) {
    const std::string refusal = stepMemoryRefusal(what, bytes < 1.8e19L ? static_cast<uint64_t>(bytes) : UINT64_MAX);
    if (!refusal.empty()) throw AlembicError(refusal);
}

// Instances repeat an object's curves without repeating its data, so a small
// file can stand for more strands than the process can hold: the strands
// every visited object adds are measured against what the process can still
// take before the first is read, and reserved at once when they fit. The
// peak is what is kept (a strand's id, offset, root and root UV, a point's
// position and width) with the largest sample as it is read beside it: its
// points as the archive hands them and as copied out, widths, counts, ids
// and UVs, and the two samples a time between them blends.
void requireCurvesFit(const std::string& what, const CurvesTotal& total, uint64_t sets = 1) {
    const long double keptStrand = 2 * sizeof(uint64_t) + sizeof(StrandRoot) + sizeof(Vec2f);
    const long double keptPoint = sizeof(Vec3f) + sizeof(float);
    const long double readStrand = sizeof(int32_t) + sizeof(uint64_t) + 2 * sizeof(float);
    const long double readPoint = (total.sampleBlends ? 4 : 2) * sizeof(Vec3f) + sizeof(float);
    requireBytesFit(
        what + " (" + std::to_string(total.curves) + " curves of " + std::to_string(total.points) + " points)",
        keptStrand * total.curves + keptPoint * total.points + readStrand * total.sampleCurves +
            readPoint * total.samplePoints + kBytesPerSet * sets);
}

}  // namespace

namespace {

// Samples that hold the same data are stored once, so a small file can hold
// more frames than the process can: a reader that keeps them all measures
// them first.
void readFrames(const std::string& path, const std::string& name, bool keepsAll,
                const std::function<void(uint64_t)>& frameCount,
                const std::function<void(AlembicCurvesFrame&)>& visit) {
    abcio::wrapReadFailures(path, [&] {
        const ArchiveReader archive(path);
        const std::string wanted = name.empty() ? std::string() : name + "Shape";
        CurvesReader curves;
        if (!findCurves(archive.top(), wanted, curves))
            throw AlembicError(name.empty() ? std::string("no curves") : "no curves named '" + wanted + "'");
        const GeomParamReader idParam = strandIdParam(curves.arbGeomParams());
        const uint64_t n = curves.sampleCount();
        if (keepsAll) {
            const std::string samples = "the " + std::to_string(n) + " samples of '" + curves.object().fullName() + "'";
            // A count of samples past what the process can keep is refused
            // before they are walked to sum their sizes.
            requireBytesFit(samples, kBytesPerSet * n);
            CurvesTotal total;
            for (uint64_t s = 0; s < n; ++s)
                addSample(total, curves.curveCountAt(curves.timeSampling().sampleTime(s)),
                          curves.positionsProperty().valueCount(s), false);
            requireCurvesFit(samples, total, n);
        }
        frameCount(n);
        for (uint64_t s = 0; s < n; ++s) {
            // Sample s of the points, and every other property at its own
            // sample for that time.
            const double t = curves.timeSampling().sampleTime(s);
            if (!keepsAll) {
                // One frame at a time is held, each measured before it is read.
                CurvesTotal one;
                addSample(one, curves.curveCountAt(t), curves.positionsProperty().valueCount(s), false);
                requireCurvesFit("sample " + std::to_string(s) + " of '" + curves.object().fullName() + "'", one);
            }
            const std::vector<Vec3f> points = pointsOf(curves, s);
            const std::vector<int32_t> counts = curves.vertexCountsAt(t);
            const abcio::CurveCounts sizes = abcio::checkCurvesSample(
                points.size(), counts, curves.object().fullName() + " sample " + std::to_string(s));
            const std::vector<float> widths = widthsPerPoint(curves, t, counts, points.size(), sizes.points);
            std::vector<uint64_t> ids;
            if (idParam.valid()) ids = idParam.expandedAsAt<uint64_t>(t);
            AlembicCurvesFrame frame;
            frame.strands.reserve(sizes.curves, sizes.points);
            frame.seconds = t;
            if (curves.uvs().valid()) {
                const std::vector<float> uv = curves.uvs().expandedAsAt<float>(t);
                frame.uvs.reserve(uv.size() / 2);
                for (std::size_t i = 0; i + 1 < uv.size(); i += 2) frame.uvs.emplace_back(uv[i], uv[i + 1]);
            }
            std::size_t o = 0;
            for (std::size_t c = 0; c < counts.size(); ++c) {
                const std::size_t k = static_cast<std::size_t>(counts[c]);
                const std::vector<Vec3f> strandPoints(points.begin() + o, points.begin() + o + k);
                std::vector<float> strandWidths;
                if (!widths.empty()) strandWidths.assign(widths.begin() + o, widths.begin() + o + k);
                frame.strands.addStrand(c < ids.size() ? ids[c] : c, strandPoints, strandWidths, StrandRoot());
                o += k;
            }
            visit(frame);
        }
    });
}

}  // namespace

void readAlembicCurvesFrames(const std::string& path, const std::string& name,
                             const std::function<void(uint64_t)>& frameCount,
                             const std::function<void(AlembicCurvesFrame&)>& visit) {
    readFrames(path, name, false, frameCount, visit);
}

std::vector<AlembicCurvesFrame> readAlembicCurves(const std::string& path, const std::string& name) {
    std::vector<AlembicCurvesFrame> frames;
    readFrames(
        path, name, true, [&](uint64_t n) { frames.reserve(static_cast<std::size_t>(n)); },
        [&](AlembicCurvesFrame& frame) { frames.push_back(std::move(frame)); });
    return frames;
}

AlembicCurvesReader::AlembicCurvesReader(const std::string& path, const std::string& objectName) {
    impl_.reset(new Impl{objectName, abcio::RereadFile<ArchiveReader>(path, [](const std::string& at) {
                             return abcio::wrapReadFailures(at, [&] { return std::make_shared<ArchiveReader>(at); });
                         })});
}

AlembicCurvesReader::~AlembicCurvesReader() = default;

const std::string& AlembicCurvesReader::path() const { return impl_->file.path(); }

uint64_t AlembicCurvesReader::stamp() const {
    impl_->file.read([](const ArchiveReader&) {});
    return impl_->file.stamp();
}

std::shared_ptr<const void> AlembicCurvesReader::holdVersion(HeldVersion which) const {
    return impl_->file.holdVersion(which);
}

StrandSet AlembicCurvesReader::curvesAt(double seconds) const {
    return impl_->file.read([&](const ArchiveReader& archive) {
        return abcio::wrapReadFailures(impl_->file.path(), [&] {
            CurvesQuery query;
            query.seconds = seconds;
            query.objectName = &impl_->objectName;
            CurvesTotal total;
            auto measure = [&](const ObjectReader& object, const M44d&) {
                if (isCurves(object.header())) addSizes(object, seconds, total);
            };
            walk(archive.top(), M44d::identity(), impl_->objectName.empty(), seconds, impl_->objectName, false,
                 measure);
            requireCurvesFit("its curves", total);
            query.strands.reserve(static_cast<std::size_t>(total.curves), static_cast<std::size_t>(total.points));
            auto visit = [&](const ObjectReader& object, const M44d& world) {
                if (isCurves(object.header())) appendCurves(object, world, query);
            };
            walk(archive.top(), M44d::identity(), impl_->objectName.empty(), seconds, impl_->objectName, true, visit);
            return std::move(query.strands);
        });
    });
}

bool AlembicCurvesReader::timeRange(double* first, double* last) const {
    return impl_->file.read([&](const ArchiveReader& archive) {
        return abcio::wrapReadFailures(impl_->file.path(), [&] {
            bool found = false;
            double lo = 0.0, hi = 0.0;
            auto visit = [&](const ObjectReader& object, const M44d&) {
                if (!isCurves(object.header())) return;
                const CurvesReader curves(object);
                const uint64_t n = curves.sampleCount();
                if (n < 2) return;
                const double t0 = curves.timeSampling().sampleTime(0);
                const double t1 = curves.timeSampling().sampleTime(n - 1);
                lo = found && lo < t0 ? lo : t0;
                hi = found && hi > t1 ? hi : t1;
                found = true;
            };
            walk(archive.top(), M44d::identity(), impl_->objectName.empty(), 0.0, impl_->objectName, false, visit);
            if (!found) return false;
            if (first) *first = lo;
            if (last) *last = hi;
            return true;
        });
    });
}

bool AlembicCurvesReader::holdsNamedObject() const {
    if (impl_->objectName.empty()) return true;
    return impl_->file.read([&](const ArchiveReader& archive) {
        return abcio::wrapReadFailures(impl_->file.path(), [&] {
            bool found = false;
            auto visit = [&](const ObjectReader&, const M44d&) { found = true; };
            walk(archive.top(), M44d::identity(), false, 0.0, impl_->objectName, false, visit);
            return found;
        });
    });
}

StrandSet readAlembicCurvesAt(const std::string& path, double seconds, const std::string& objectName) {
    const AlembicCurvesReader reader(path, objectName);
    return reader.curvesAt(seconds);
}

}  // namespace quorvane
