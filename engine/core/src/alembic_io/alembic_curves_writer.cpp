/*
 * Turns sets of strands into curve objects of an animated Alembic archive, with an optional
 * triangle mesh of scales beside them. Frames come through writeFrame as one object or through
 * writeGroups as one per group, and a writer keeps to one of the two. Both check their input, then
 * hand the strands to writeCurvesSample, which prepares them and stores points and parameters. The
 * first frame decides which objects and parameters exist. Samples find their time by their count,
 * so later frames fill whatever they lack instead of skipping it. close() finishes the archive,
 * abandon() drops it, and the destructor picks one of them.
 */
#include <quorvane/alembic_io/alembic_curves.h>

#include "alembic_common.h"
#include "export/finite_points.h"

#include <quorvane/alembic/archive_writer.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scales/scales.h>
#include <quorvane/export/strand_export.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>

#include <exception>
#include <stdexcept>
#include <new>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

namespace quorvane {

using namespace alembic;
using abcio::wrapFailures;

// One curves object of the archive with the parameters declared for it. Apart from strandId, the
// parameters come from the data of the first sample and are only looked up afterwards.
struct AlembicCurvesWriter::CurvesTarget {
    // The name as the caller gave it, by which writeGroups finds the group again on each frame.
    // The object's own name can differ, because groupObjectName replaces characters in it.
    std::string groupName;
    // Below 2 the count in the options applies instead.
    uint64_t pointsPerStrand = 0;
    // Stays invalid when the curves hang directly under the main transform, so it is tested before
    // it gets a sample.
    XformWriter groupTransform;
    CurvesWriter curves;
    GeomParamWriter strandId;
    GeomParamWriter cd;
    // Both maps are keyed by the channel's own name, not by the property name in the archive,
    // since the values of each frame are looked up by channel.
    std::map<std::string, GeomParamWriter> curveParams;
    std::map<std::string, GeomParamWriter> pointParams;
    bool hasColors = false;
    // Fixed by the first sample: once true, every later sample carries uvs, zeros where the
    // strands have none.
    bool hasUvs = false;
};

// The scales' mesh object with its parameters and the arrays a frame is laid out in. The arrays
// are members so that their storage is reused from frame to frame. Those named for corners hold
// three entries per triangle, as faceIndices does, and the others one.
struct AlembicCurvesWriter::ScalesTarget {
    XformWriter transform;
    PolyMeshWriter mesh;
    GeomParamWriter scaleColor, scaleRootColor, scaleId, scaleUv, scaleVariant;
    std::vector<int32_t> faceIndices, faceCounts, variants;
    std::vector<Vec2f> cornerUvs, rootUvs;
    std::vector<Vec3f> cornerNormals, rootColors;
    std::vector<float> ids;
};

// The state of an unfinished writer. close() and abandon() move it out, so a null impl_ marks a
// writer that has ended, and the public methods test for that.
struct AlembicCurvesWriter::Impl {
    // The exceptions in flight when the writer was made: more at its end
    // means it is destroyed by unwinding, and a half-made file must not
    // replace its target.
    int exceptionsAtStart = std::uncaught_exceptions();
    // Declared ahead of the object writers, so that it is destroyed after them: members go in
    // reverse order.
    std::unique_ptr<ArchiveWriter> archive;
    XformWriter transform;
    std::string name;
    std::vector<std::unique_ptr<CurvesTarget>> curves;
    std::unique_ptr<ScalesTarget> scales;
    // Valid only when the first frame's strands carry instances that ask for the strands to be
    // hidden.
    ScalarWriter visibility;
    bool open = false;
    bool inGroups = false;
    uint32_t timeSampling = 0;
    // Frames written to their end. While it is 0 the next call counts as the first and declares
    // objects and parameters.
    uint64_t frameCount = 0;
    Options options;
    std::vector<Vec2f> uvBuffer;
    std::vector<Vec3f> colorBuffer;
    std::vector<float> widthBuffer;
    std::vector<float> zeroBuffer;

    std::unique_ptr<CurvesTarget> addCurves(ObjectWriter parent, const std::string& objectName);
    void writeCurvesSample(CurvesTarget& target, const StrandSet& strands, const ScalpMesh* scalp, bool first);
    void writeScales(const ScaleMesh& mesh);
    // Every call refills the one shared buffer and may move it, so a result has to be used up
    // before the next call.
    const std::vector<float>& zeros(std::size_t n) {
        zeroBuffer.assign(n, 0.0f);
        return zeroBuffer;
    }
};

namespace {

// Stands in on frames that bring no scales after the mesh object exists, so that the object still
// gets a sample.
const ScaleMesh& emptyScaleMesh() {
    static BuiltOnce<const ScaleMesh> empty;
    return empty.get([] { return ScaleMesh(); });
}

// An empty vector's data() need not be null. Here it is made null, which writeCurvesSample reads
// as a channel without values.
template <typename T>
const void* dataOrNull(const std::vector<T>& v) {
    return v.empty() ? nullptr : static_cast<const void*>(v.data());
}

// The first fault of a scale mesh that would make the writer read past its
// arrays or write a vertex that is not finite (as the curves' points), or
// nothing.
std::optional<std::string> scaleMeshFault(const ScaleMesh& m) {
    const std::size_t v = m.points.size();
    // The arrays may be longer than the points but not shorter. With 10 points and 8 normals the
    // message names vertex 8, the first one without a normal.
    if (m.normals.size() < v) return "vertex " + std::to_string(m.normals.size()) + " has no normal";
    if (m.uvs.size() < v) return "vertex " + std::to_string(m.uvs.size()) + " has no uv";
    if (m.colors.size() < v) return "vertex " + std::to_string(m.colors.size()) + " has no colour";
    const auto finite = [](std::initializer_list<float> xs) {
        for (const float x : xs)
            if (!std::isfinite(x)) return false;
        return true;
    };
    for (std::size_t i = 0; i < v; ++i) {
        const Vec3f &p = m.points[i], &n = m.normals[i], &c = m.colors[i];
        if (!finite({p.x, p.y, p.z, n.x, n.y, n.z, m.uvs[i].x, m.uvs[i].y, c.x, c.y, c.z}))
            return "vertex " + std::to_string(i) + " is not finite";
    }
    // Indices left over after the last whole triangle are ignored, here as in writeScales: 7
    // indices make 2 triangles, and 6 are checked.
    const std::size_t t = m.triangles.size() / 3;
    for (std::size_t i = 0; i < t * 3; ++i)
        if (m.triangles[i] >= v)
            return "triangle " + std::to_string(i / 3) + " names vertex " + std::to_string(m.triangles[i]) + " of " +
                   std::to_string(v);
    return std::nullopt;
}

}  // namespace

// Keeps ASCII letters, digits, '_' and '-', and turns each other byte into '_', so a two-byte
// UTF-8 character becomes two. Different names can meet in one result ("a b" and "a_b"), which is
// why writeGroups numbers the repeats.
std::string groupObjectName(const std::string& name) {
    if (name.empty()) return "group";
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!keep) c = '_';
    }
    return out;
}

AlembicCurvesWriter::AlembicCurvesWriter(const std::string& path, const std::string& name, double startSeconds,
                                         double secondsPerFrame)
    : AlembicCurvesWriter(path, name, startSeconds, secondsPerFrame, Options()) {}

// The options are checked before the archive is made, so a refused option creates no file.
AlembicCurvesWriter::AlembicCurvesWriter(const std::string& path, const std::string& name, double startSeconds,
                                         double secondsPerFrame, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(options.scale > 0.0f) || std::isinf(options.scale)) throw AlembicError("the scale must be positive");
    // 0 is allowed and leaves each strand its own number of points; 2 and more resample.
    if (options.pointsPerStrand == 1) throw AlembicError("strands need at least 2 points");
    impl_->options = options;
    try {
        // Destroying an unclosed archive removes its temporary file.
        impl_->archive = std::make_unique<ArchiveWriter>(path);
        // Content keys and bounds on the engine's threads; the bytes stay.
        impl_->archive->setTaskRunner(
            [](std::size_t count, const std::function<void(std::size_t)>& task) { parallelRange(0, count, task, 1); });
        // Frame i lies at startSeconds + i * secondsPerFrame: a start of 1.0 and a step of 0.04
        // put frame 2 at 1.08 s. All objects and parameters of the writer use this sampling.
        impl_->timeSampling = impl_->archive->addTimeSampling(TimeSampling::uniform(secondsPerFrame, startSeconds));
        impl_->transform = XformWriter(impl_->archive->top(), name, impl_->timeSampling);
    } catch (const std::exception&) {
        // The archive goes first, and its temporary file with it. The call after it has to stay
        // inside the handler, because it raises the exception being handled again.
        impl_->archive.reset();
        abcio::throwCreateFailure(path);
    }
    impl_->name = name;
    impl_->open = true;
}

// A writer that simply goes out of scope is closed, and one destroyed by an exception thrown since
// its construction is abandoned. Comparing with the count at the start, not with zero, lets a
// writer made and finished while another exception is already unwinding still close. Failures are
// swallowed here, so a caller who needs to hear of them calls close() itself.
AlembicCurvesWriter::~AlembicCurvesWriter() {
    try {
        if (impl_ && std::uncaught_exceptions() > impl_->exceptionsAtStart)
            abandon();
        else
            close();
    } catch (...) {
        // A destructor reports nothing; the temporary file tells the story.
    }
}

// Only strandId is declared at once, since it is written whatever the strands hold. Colours and
// channels wait until writeCurvesSample sees the first data.
std::unique_ptr<AlembicCurvesWriter::CurvesTarget> AlembicCurvesWriter::Impl::addCurves(ObjectWriter parent,
                                                                                        const std::string& objectName) {
    auto target = std::make_unique<CurvesTarget>();
    target->curves = CurvesWriter(parent, objectName, timeSampling);
    target->strandId = GeomParamWriter(target->curves.arbGeomParams(), "strandId", GeomParamType::uint64s(),
                                       GeometryScope::Uniform, false, timeSampling);
    return target;
}

// Works in three steps: prepare the strands, declare the parameters if this is the first sample,
// then gather all values and store them. The values are pointers into the strands, the export data
// and the member buffers, so these must stay unchanged until the last parameter is set.
void AlembicCurvesWriter::Impl::writeCurvesSample(CurvesTarget& target, const StrandSet& input, const ScalpMesh* scalp,
                                                  bool first) {
    // The target's own count wins when it is usable: 8 against 12 in the options gives 8, while 0
    // falls back to 12.
    const uint64_t n = target.pointsPerStrand >= 2 ? target.pointsPerStrand : options.pointsPerStrand;
    // Stays empty when nothing has to change, and the caller's strands are then written without a
    // copy.
    std::optional<StrandSet> prepared;
    if (options.scale != 1.0f || n >= 2) prepared = resampledForExport(input, options.scale, n);
    if (options.fixRootWidths) {
        // The repair works in place and the input is const, so it needs a copy unless resampling
        // has already made one.
        if (!prepared) prepared = input;
        // The width handed over follows the export scale: 0.001 at scale 1, 0.01 at scale 10.
        repairRootWidths(*prepared, 0.001f * options.scale);
    }
    const StrandSet& strands = prepared ? *prepared : input;
    // Built from the prepared strands, not from the input, so that its per-curve arrays and vertex
    // counts describe the points written below.
    const CurveExportData data(strands, scalp, CurveExportData::DisplayColors);
    const std::size_t curveCount = strands.strandCount();
    const std::size_t pointCount = strands.pointCount();

    // What is declared here holds for the whole archive. A channel that first turns up on a later
    // frame is not written, and one that goes missing is written as zeros.
    if (first) {
        target.hasUvs = !data.rootUvs.empty();
        target.hasColors = !data.colors.empty();
        CompoundWriter arb = target.curves.arbGeomParams();
        if (target.hasColors)
            target.cd = GeomParamWriter(arb, "Cd", GeomParamType::c3f(), GeometryScope::Uniform, false, timeSampling);
        // Channels keyed by their own names, written under names the archive
        // takes.
        const std::vector<std::string>& curveNames = data.curveAttributeNames;
        // A point channel that shares its name with a per-curve attribute is left out, so the
        // per-curve one is kept.
        std::vector<std::string> pointNames;
        if (options.pointAttributes) {
            const std::set<std::string> perCurve(curveNames.begin(), curveNames.end());
            for (const std::string& name : strands.pointChannelNames())
                if (!perCurve.count(name)) pointNames.push_back(name);
        }
        std::vector<std::string> channels = curveNames;
        channels.insert(channels.end(), pointNames.begin(), pointNames.end());
        // Both kinds are named in one call because they share one compound and must not collide.
        // Channels "a_b" and "a/b" become "a_b" and "a_b_2", and a channel called "Cd" becomes
        // "Cd_2". The result keeps the order of channels.
        const std::vector<std::string> properties = abcio::propertyNames(channels, {"strandId", "Cd"});
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // The per-curve names were put first in the list, so the index alone tells the scope.
            const bool perCurve = i < curveNames.size();
            (perCurve ? target.curveParams : target.pointParams)[channels[i]] =
                GeomParamWriter(arb, properties[i], GeomParamType::floats(),
                                perCurve ? GeometryScope::Uniform : GeometryScope::Vertex, false, timeSampling);
        }
    }

    wrapFailures("cannot write frame: ", [&] {
        const float* widths = strands.widths().data();
        // The sample promises one width per point. Where widths are short the rest become 1: 5
        // points with 3 widths keep those three and get 1 for the last two.
        if (strands.widths().size() != pointCount) {
            widthBuffer.assign(pointCount, 1.0f);
            for (std::size_t i = 0; i < pointCount && i < strands.widths().size(); ++i)
                widthBuffer[i] = strands.widths()[i];
            widths = widthBuffer.data();
        }
        CurvesSample sample;
        // An empty set has no first position to take the address of.
        sample.positions = pointCount ? &strands.positions()[0].x : nullptr;
        sample.pointCount = pointCount;
        sample.vertexCounts = data.vertexCounts.empty() ? nullptr : data.vertexCounts.data();
        sample.curveCount = curveCount;
        sample.type = CurveType::Linear;
        sample.wrap = CurvePeriodicity::NonPeriodic;
        sample.hasWidths = true;
        sample.widths = pointCount ? widths : nullptr;
        sample.widthCount = pointCount;
        sample.widthScope = GeometryScope::Vertex;
        if (target.hasUvs) {
            const std::vector<Vec2f>* uvs = &uvBuffer;
            if (options.vertexUVs) {
                // Every point takes the uv of its strand's root: strands of 3 and 2 points with
                // uvs A and B give A A A B B. Strands without a root uv keep zeros.
                uvBuffer.assign(pointCount, Vec2f(0.0f, 0.0f));
                for (std::size_t c = 0; c < curveCount && c < data.rootUvs.size(); ++c) {
                    const std::size_t begin = strands.strandBegin(c), end = begin + strands.strandPointCount(c);
                    for (std::size_t p = begin; p < end; ++p) uvBuffer[p] = data.rootUvs[c];
                }
                sample.uvScope = GeometryScope::Vertex;
            } else if (data.rootUvs.size() == curveCount) {
                uvs = &data.rootUvs;  // one per curve already: stored as it is
                sample.uvScope = GeometryScope::Uniform;
            } else {
                // Reached when the number of root uvs does not match the curves, for instance none
                // on a later frame. Those present are kept and the rest are zero.
                uvBuffer.assign(curveCount, Vec2f(0.0f, 0.0f));
                for (std::size_t c = 0; c < curveCount && c < data.rootUvs.size(); ++c) uvBuffer[c] = data.rootUvs[c];
                sample.uvScope = GeometryScope::Uniform;
            }
            sample.hasUvs = true;
            sample.uvs = uvs->empty() ? nullptr : &(*uvs)[0].x;
            sample.uvCount = uvs->size();
        }
        sample.basis = BasisType::NoBasis;

        // The parameters' values, each known before any is stored, so that
        // their content keys are worked out together; missing channels are
        // zeros, hashed as they are set.
        struct Param {
            // Points at a member of the target or into one of its maps, whose entries stay in
            // place while the list is built.
            GeomParamWriter* writer;
            const void* values;
            uint64_t count;
        };
        std::vector<Param> params;
        params.push_back({&target.strandId, dataOrNull(strands.ids()), curveCount});
        if (target.cd.valid()) {
            const std::vector<Vec3f>* colors = &data.colors;
            // Cd exists because the first sample had colours. A sample with another number of them
            // is filled up with black to one per curve.
            if (data.colors.size() != curveCount) {
                colorBuffer.assign(curveCount, Vec3f(0.0f, 0.0f, 0.0f));
                for (std::size_t c = 0; c < curveCount && c < data.colors.size(); ++c) colorBuffer[c] = data.colors[c];
                colors = &colorBuffer;
            }
            params.push_back({&target.cd, dataOrNull(*colors), curveCount});
        }
        for (auto& entry : target.curveParams) {
            const std::vector<float>* values = data.curveAttribute(entry.first);
            params.push_back({&entry.second, values ? dataOrNull(*values) : nullptr, curveCount});
        }
        for (auto& entry : target.pointParams) {
            const std::vector<float>* values = strands.pointChannel(entry.first);
            // A channel that does not have exactly one value per point counts as missing, since
            // set() is told to take pointCount values.
            const bool whole = values && values->size() == pointCount;
            params.push_back({&entry.second, whole ? dataOrNull(*values) : nullptr, pointCount});
        }
        // Each writer stands in the list once, so no two tasks touch the same one. Entries without
        // values are skipped, as their zeros do not exist yet.
        parallelRange(
            0, params.size(),
            [&](std::size_t i) {
                if (params[i].values) params[i].writer->hashAhead(params[i].values, params[i].count);
            },
            1);

        target.curves.set(sample);
        for (const Param& param : params) {
            const void* values = param.values;
            // The zeros are made one parameter at a time because they share a buffer. With a count
            // of 0 the pointer stays null.
            if (!values && param.count > 0) values = zeros(param.count).data();
            param.writer->set(values, param.count);
        }
    });
}

// Lays the mesh out as separate triangles: uvs and normals per corner, the scales' own values per
// triangle. The check comes first because the loops below index by the triangles' vertices without
// testing them.
void AlembicCurvesWriter::Impl::writeScales(const ScaleMesh& m) {
    ScalesTarget& s = *scales;
    if (const auto fault = scaleMeshFault(m)) throw AlembicError("cannot write the scales: " + *fault);
    const std::size_t t = m.triangles.size() / 3;
    s.faceIndices.resize(t * 3);
    s.faceCounts.assign(t, 3);
    s.cornerUvs.resize(t * 3);
    s.cornerNormals.resize(t * 3);
    for (std::size_t i = 0; i < t; ++i) {
        // The second and third corners change places, which reverses the winding: 4, 5, 6 is
        // written as 4, 6, 5. Uvs and normals are fetched through the same array and so stay with
        // their vertices.
        const uint32_t corners[3] = {m.triangles[3 * i], m.triangles[3 * i + 2], m.triangles[3 * i + 1]};
        for (int k = 0; k < 3; ++k) {
            s.faceIndices[3 * i + k] = static_cast<int32_t>(corners[k]);
            s.cornerUvs[3 * i + k] = m.uvs[corners[k]];
            s.cornerNormals[3 * i + k] = m.normals[corners[k]];
        }
    }
    // Triangles that no scale covers keep these zeros.
    s.rootColors.assign(t, Vec3f(0.0f, 0.0f, 0.0f));
    s.ids.assign(t, 0.0f);
    s.rootUvs.assign(t, Vec2f(0.0f, 0.0f));
    s.variants.assign(t, 0);
    for (const ScaleMesh::Scale& scale : m.scales) {
        // The end is summed in 64 bits, and the loop also stops at the last triangle: a scale of 4
        // triangles from 10 in a mesh of 12 fills 10 and 11. Where ranges overlap, the later scale
        // wins.
        const uint64_t end = static_cast<uint64_t>(scale.firstTriangle) + scale.triangleCount;
        for (uint64_t i = scale.firstTriangle; i < end && i < t; ++i) {
            s.rootColors[i] = scale.color;
            s.ids[i] = scale.random;
            s.rootUvs[i] = scale.rootUv;
            s.variants[i] = static_cast<int32_t>(scale.variant);
        }
    }
    wrapFailures("cannot write the scales: ", [&] {
        s.transform.setIdentity();
        PolyMeshSample sample;
        sample.positions = m.points.empty() ? nullptr : &m.points[0].x;
        sample.pointCount = m.points.size();
        sample.faceIndices = s.faceIndices.empty() ? nullptr : s.faceIndices.data();
        sample.faceIndexCount = s.faceIndices.size();
        sample.faceCounts = s.faceCounts.empty() ? nullptr : s.faceCounts.data();
        sample.faceCount = s.faceCounts.size();
        sample.hasUvs = true;
        sample.uvs = s.cornerUvs.empty() ? nullptr : &s.cornerUvs[0].x;
        sample.uvCount = s.cornerUvs.size();
        sample.uvScope = GeometryScope::FaceVarying;
        sample.hasNormals = true;
        sample.normals = s.cornerNormals.empty() ? nullptr : &s.cornerNormals[0].x;
        sample.normalCount = s.cornerNormals.size();
        sample.normalScope = GeometryScope::FaceVarying;
        s.mesh.set(sample);
        // The count is that of the points, because the colour array may be longer than they are.
        s.scaleColor.set(m.points.empty() ? nullptr : dataOrNull(m.colors), m.points.size());
        s.scaleRootColor.set(dataOrNull(s.rootColors), t);
        s.scaleId.set(dataOrNull(s.ids), t);
        s.scaleUv.set(dataOrNull(s.rootUvs), t);
        s.scaleVariant.set(dataOrNull(s.variants), t);
    });
}

// Everything that can be refused from the input alone is refused before the first sample is
// stored, and the frame is counted only after curves and scales are both written.
void AlembicCurvesWriter::writeFrame(const StrandSet& strands, const ScalpMesh* scalp, const ScaleMesh* scaleMesh) {
    if (!impl_ || !impl_->open) throw AlembicError("writer is closed");
    Impl& s = *impl_;
    if (s.inGroups) throw AlembicError("the strands were written in groups");
    if (const auto fault = quorvane::detail::curvesNotFinite(strands)) throw AlembicError(*fault);
    const bool first = s.frameCount == 0;
    // A broken scale mesh is refused before the curves get this frame's
    // sample, or the two objects would count their frames apart.
    if (scaleMesh && (s.scales || (first && !scaleMesh->scales.empty())))
        if (const auto fault = scaleMeshFault(*scaleMesh)) throw AlembicError("cannot write the scales: " + *fault);
    {
        // The frame's own buffer beside the archive's: each curve's point
        // count, written as a 32-bit word.
        constexpr uint64_t kPerCurve = 4;
        // Raised outside wrapFailures, so it reaches the caller as std::invalid_argument with its
        // text unchanged, unlike the AlembicErrors around it.
        const std::string refusal =
            stepMemoryRefusal("the Alembic curves of " + std::to_string(strands.strandCount()) + " strands",
                              heapBlockBytes(sizeProduct(strands.strandCount(), kPerCurve)));
        if (!refusal.empty()) throw std::invalid_argument(refusal);
    }
    wrapFailures("cannot write frame: ", [&] {
        if (s.curves.empty()) s.curves.push_back(s.addCurves(s.transform.object(), s.name + "Shape"));
        s.transform.setIdentity();
        // Decided on the first frame only. From then on each frame stores 0, which Alembic reads
        // as hidden, whatever later strands ask for.
        if (first && strands.instances() && strands.instances()->hideStrands) {
            s.visibility = s.curves.front()->curves.object().properties().createScalar("visible", {Pod::Int8, 1}, {},
                                                                                       s.timeSampling);
        }
        if (s.visibility.valid()) {
            const int8_t hidden = 0;
            s.visibility.set(&hidden);
        }
        // Scales that first appear on a later frame get no object, because its sample 0 would fall
        // on the first frame's time.
        if (first && scaleMesh && !scaleMesh->scales.empty()) {
            // Filled locally and handed over at the end, so that a failure halfway leaves no
            // partly declared target behind.
            auto target = std::make_unique<ScalesTarget>();
            target->transform = XformWriter(s.transform.object(), "scales", s.timeSampling);
            target->mesh = PolyMeshWriter(target->transform.object(), "scalesShape", s.timeSampling);
            CompoundWriter arb = target->mesh.arbGeomParams();
            target->scaleColor =
                GeomParamWriter(arb, "scaleColor", GeomParamType::c3f(), GeometryScope::Vertex, false, s.timeSampling);
            target->scaleRootColor = GeomParamWriter(arb, "scaleRootColor", GeomParamType::c3f(),
                                                     GeometryScope::Uniform, false, s.timeSampling);
            target->scaleId =
                GeomParamWriter(arb, "scaleId", GeomParamType::floats(), GeometryScope::Uniform, false, s.timeSampling);
            target->scaleUv =
                GeomParamWriter(arb, "scaleUV", GeomParamType::v2f(), GeometryScope::Uniform, false, s.timeSampling);
            target->scaleVariant = GeomParamWriter(arb, "scaleVariant", GeomParamType::int32s(), GeometryScope::Uniform,
                                                   false, s.timeSampling);
            s.scales = std::move(target);
        }
    });
    outputAllocation("Alembic curves");
    s.writeCurvesSample(*s.curves.front(), strands, scalp, first);
    if (s.scales) s.writeScales(scaleMesh ? *scaleMesh : emptyScaleMesh());
    ++s.frameCount;
}

// The first call makes one object per group, and later calls match groups to these by name, in any
// order. A group missing from a later call gets an empty sample, and one with a new name is not
// written.
void AlembicCurvesWriter::writeGroups(const std::vector<Group>& groups, const ScalpMesh* scalp) {
    if (!impl_ || !impl_->open) throw AlembicError("writer is closed");
    Impl& s = *impl_;
    if (s.frameCount > 0 && !s.inGroups) throw AlembicError("the strands were written without groups");
    // All groups are checked before any is written, so a bad one cannot leave some objects a
    // sample ahead of the others.
    for (const Group& group : groups) {
        if (!group.strands) continue;
        if (const auto fault = quorvane::detail::curvesNotFinite(*group.strands))
            throw AlembicError("group '" + group.name + "': " + *fault);
    }
    const bool first = s.frameCount == 0;
    // Unlike wrapFailures it lets an AlembicError through without a prefix. The order of the
    // handlers matters, as the last one would catch the other two kinds as well.
    const auto guarded = [](auto&& f) {
        try {
            f();
        } catch (const AlembicError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;  // its callers say what ran out
        } catch (const std::exception& e) {
            throw AlembicError(std::string("cannot write frame: ") + e.what());
        }
    };
    if (first) {
        s.inGroups = true;
        guarded([&] {
            std::set<std::string> given;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                // Later frames find a group by its name alone, so two of the same name could not
                // be told apart.
                for (std::size_t o = 0; o < groups.size(); ++o)
                    if (o != g && groups[o].name == groups[g].name)
                        throw AlembicError("two groups named '" + groups[g].name + "'");
                std::unique_ptr<CurvesTarget> target;
                // A single group gets the same layout as writeFrame: the curves sit directly under
                // the main transform and take the writer's name.
                if (groups.size() == 1) {
                    target = s.addCurves(s.transform.object(), s.name + "Shape");
                } else {
                    const std::string base = groupObjectName(groups[g].name);
                    std::string unique = base;
                    // Counts up until the name is free: groups "a b", "a_b" and "a:b" become
                    // "a_b", "a_b_2" and "a_b_3".
                    for (uint64_t k = 2; given.count(unique); ++k) unique = base + "_" + std::to_string(k);
                    given.insert(unique);
                    XformWriter transform(s.transform.object(), unique, s.timeSampling);
                    target = s.addCurves(transform.object(), unique + "Shape");
                    target->groupTransform = transform;
                }
                target->groupName = groups[g].name;
                target->pointsPerStrand = groups[g].pointsPerStrand;
                s.curves.push_back(std::move(target));
            }
        });
    }
    guarded([&] {
        s.transform.setIdentity();
        for (auto& target : s.curves)
            if (target->groupTransform.valid()) target->groupTransform.setIdentity();
    });
    // Declared outside the loop because the pointers below may refer to it. It serves both absent
    // groups and groups whose strands are null.
    const StrandSet empty;
    for (auto& target : s.curves) {
        const StrandSet* strands = nullptr;
        for (const Group& group : groups)
            if (group.name == target->groupName) strands = group.strands ? group.strands : &empty;
        s.writeCurvesSample(*target, strands ? *strands : empty, scalp, first);
    }
    ++s.frameCount;
}

// Gives 0 once the writer is closed or abandoned, so the count has to be read before that.
uint64_t AlembicCurvesWriter::frameCount() const { return impl_ ? impl_->frameCount : 0; }

// Empty before the first frame, which is what creates the objects, and again after close().
std::vector<std::string> AlembicCurvesWriter::objectPaths() const {
    std::vector<std::string> out;
    if (!impl_) return out;
    for (const auto& target : impl_->curves) out.push_back(target->curves.object().fullName());
    return out;
}

// Taking the state out first makes a second call, or the destructor after it, do nothing, even if
// closing the archive throws. The object writers are released before the archive is closed, so
// none of them outlives it.
void AlembicCurvesWriter::close() {
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state || !state->archive) return;
    state->visibility = ScalarWriter();
    state->curves.clear();
    state->scales.reset();
    state->transform = XformWriter();
    std::unique_ptr<ArchiveWriter> archive = std::move(state->archive);
    archive->close();
}

// Releases the writers in the same order as close(), but destroys the archive without closing it,
// so no finished file appears at the path.
void AlembicCurvesWriter::abandon() {
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state) return;
    state->visibility = ScalarWriter();
    state->curves.clear();
    state->scales.reset();
    state->transform = XformWriter();
    state->archive.reset();  // an unclosed archive removes its temporary file
}

}  // namespace quorvane
