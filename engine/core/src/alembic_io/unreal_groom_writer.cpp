/*
 * Writes strands and guides as the curves objects and groom parameters of an Alembic archive, one
 * sample per frame. The first frame creates the objects and fixes which optional parameters they
 * carry; later frames only add samples to them. A file is written either whole or in groups, and
 * mixing the two is refused. Points are checked for finite values before anything is written, then
 * converted to the target axes and centimeters. Closing releases the object writers before the
 * archive is finished, while abandoning drops the archive unclosed.
 */
#include <quorvane/alembic_io/unreal_groom.h>

#include "alembic_common.h"
#include "export/finite_points.h"

#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>

#include <exception>
#include <cmath>
#include <new>
#include <set>
#include <stdexcept>

namespace quorvane {

using namespace alembic;

namespace {

// The source space of the points. The defaults, Y up and one centimeter per unit, still swap axes
// but leave sizes alone.
struct Space {
    bool zUp = false;
    double cmPerUnit = 1.0;
};

float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }  // NaN stays NaN

// An empty vector may return a pointer that is not null, so emptiness is turned into null
// explicitly.
template <typename T>
const void* dataOrNull(const std::vector<T>& v) {
    return v.empty() ? nullptr : static_cast<const void*>(v.data());
}

}  // namespace

// One curves object with its groom parameters and the buffers its samples are built in, which are
// members so that their memory is reused from frame to frame. An optional parameter that was not
// made stays invalid, and writing a sample tests for that.
struct UnrealGroomWriter::CurvesObject {
    CurvesWriter curves;
    GeomParamWriter versionMajor, versionMinor, groupName, groupId, groomId, idLow, idHigh, width;
    GeomParamWriter guide, rootUv, color, roughness, clumpId, iridescence, ao;
    bool isGuides = false;
    std::vector<int32_t> groomIds, groupIds, clumpIds;
    std::vector<uint32_t> lows, highs;
    std::vector<float> widths, floats;
    std::vector<Vec2f> rootUvs;
    std::vector<Vec3f> colors, positions;

    // The data of the first frame alone decides which optional parameters exist. An attribute that
    // first appears in a later frame has no parameter to go to and is not written.
    CurvesObject(ObjectWriter parent, const std::string& name, uint32_t ts, bool guides, const CurveExportData& data,
                 bool occlusion)
        : curves(parent, name, ts), isGuides(guides) {
        CompoundWriter arb = curves.arbGeomParams();
        const auto make = [&](const char* n, GeomParamType type, GeometryScope scope) {
            return GeomParamWriter(arb, n, type, scope, false, ts);
        };
        // Guides never carry iridescence, whatever their data holds.
        const bool hasIridescence = !guides && data.pointAttribute("iridescence");
        versionMajor = make("groom_version_major", GeomParamType::int32s(), GeometryScope::Constant);
        versionMinor = make("groom_version_minor", GeomParamType::int32s(), GeometryScope::Constant);
        groupName = make("groom_group_name", GeomParamType::strings(), GeometryScope::Constant);
        groupId = make("groom_group_id", GeomParamType::int32s(), GeometryScope::Uniform);
        groomId = make("groom_id", GeomParamType::int32s(), GeometryScope::Uniform);
        idLow = make("quorvane_strand_id_low", GeomParamType::uint32s(), GeometryScope::Uniform);
        idHigh = make("quorvane_strand_id_high", GeomParamType::uint32s(), GeometryScope::Uniform);
        width = make("groom_width", GeomParamType::floats(), GeometryScope::Vertex);
        if (guides) guide = make("groom_guide", GeomParamType::int32s(), GeometryScope::Constant);
        if (!data.rootUvs.empty()) rootUv = make("groom_root_uv", GeomParamType::v2f(), GeometryScope::Uniform);
        if (!data.colors.empty() || !data.pointColors.empty())
            color = make("groom_color", GeomParamType::v3f(), GeometryScope::Vertex);
        if (data.curveAttribute("roughness"))
            roughness = make("groom_roughness", GeomParamType::floats(), GeometryScope::Uniform);
        if (data.curveAttribute("clumpId"))
            clumpId = make("groom_clump_id", GeomParamType::int32s(), GeometryScope::Uniform);
        if (hasIridescence) iridescence = make("groom_iridescence", GeomParamType::floats(), GeometryScope::Vertex);
        // Occlusion is written from the iridescence values, so without them there is nothing to
        // make it for.
        if (occlusion && hasIridescence) ao = make("groom_ao", GeomParamType::floats(), GeometryScope::Vertex);
    }

    // A g of zero or more is the group id of every curve; a negative g takes the ids from the
    // data's own attribute. The number f is the groom id of the first curve, so several objects
    // can be numbered in one run.
    void writeSample(const CurveExportData& data, const Space& space, const std::string& name, int32_t g, int32_t f) {
        const StrandSet& strands = *data.strands;
        const std::size_t n = data.vertexCounts.size();
        const std::size_t m = strands.pointCount();
        const double c = space.cmPerUnit;

        groomIds.resize(n);
        // With f = 3 and two curves the ids are 3 and 4.
        for (std::size_t i = 0; i < n; ++i) groomIds[i] = static_cast<int32_t>(static_cast<int64_t>(f) + i);
        lows.resize(n);
        highs.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A 64-bit strand id is split into two 32-bit halves: 0x100000002 gives low 2 and high
            // 1.
            lows[i] = static_cast<uint32_t>(strands.ids()[i]);
            highs[i] = static_cast<uint32_t>(strands.ids()[i] >> 32);
        }
        groupIds.assign(n, g > 0 ? g : 0);
        if (g < 0) {
            if (const std::vector<float>* ids = data.curveAttribute("groupId")) {
                for (std::size_t i = 0; i < n; ++i) {
                    const int32_t v = abcio::roundedInt32((*ids)[i]);
                    // Negative group ids become 0, as do the ids of curves whose data has no such
                    // attribute.
                    groupIds[i] = v < 0 ? 0 : v;
                }
            }
        }
        const float* w = strands.widths().data();
        // Widths that are complete and need no scaling are passed on without a copy. Otherwise
        // each is scaled like the points, and a missing one counts as 1 source unit: at 100
        // centimeters per unit it becomes 100.
        if (!(strands.widths().size() == m && c == 1.0)) {
            widths.resize(m);
            for (std::size_t j = 0; j < m; ++j) {
                const double source = j < strands.widths().size() ? strands.widths()[j] : 1.0;
                widths[j] = static_cast<float>(source * c);
            }
            w = widths.data();
        }
        positions.resize(m);
        for (std::size_t j = 0; j < m; ++j) {
            const Vec3f& p = strands.positions()[j];
            const double x = p.x * c, y = p.y * c, z = p.z * c;
            // At scale 1 the point (1, 2, 3) becomes (1, -2, 3) from a Z-up source and (1, 3, 2)
            // from a Y-up one. Both mappings mirror the space, so the handedness flips either way.
            // The scaling is done in double and rounded to float once.
            positions[j] = space.zUp ? Vec3f(static_cast<float>(x), static_cast<float>(-y), static_cast<float>(z))
                                     : Vec3f(static_cast<float>(x), static_cast<float>(z), static_cast<float>(y));
        }

        CurvesSample sample;
        // The first element may not be touched in an empty vector, so a frame without points
        // passes null.
        sample.positions = m ? &positions[0].x : nullptr;
        sample.pointCount = m;
        sample.vertexCounts = n ? data.vertexCounts.data() : nullptr;
        sample.curveCount = n;
        sample.hasWidths = true;
        sample.widths = m ? w : nullptr;
        sample.widthCount = m;
        sample.widthScope = GeometryScope::Vertex;
        sample.basis = BasisType::NoBasis;
        curves.set(sample);

        const int32_t major = 1, minor = 5, one = 1;
        versionMajor.set(&major, 1);
        versionMinor.set(&minor, 1);
        groupName.set(&name, 1);
        groupId.set(dataOrNull(groupIds), n);
        groomId.set(dataOrNull(groomIds), n);
        idLow.set(dataOrNull(lows), n);
        idHigh.set(dataOrNull(highs), n);
        // The same widths go out twice, as the curves' own widths and as this parameter.
        width.set(m ? w : nullptr, m);
        if (guide.valid()) guide.set(&one, 1);
        if (rootUv.valid()) {
            // Curves beyond the end of the given root UVs get (0, 0), which keeps one value per
            // curve.
            rootUvs.assign(n, Vec2f(0.0f, 0.0f));
            for (std::size_t i = 0; i < n && i < data.rootUvs.size(); ++i) rootUvs[i] = data.rootUvs[i];
            rootUv.set(dataOrNull(rootUvs), n);
        }
        if (color.valid()) {
            colors.assign(m, Vec3f(0.0f, 0.0f, 0.0f));
            // Point colors count only when there is exactly one per point. Otherwise each curve's
            // color is repeated along its points, and a curve without one is black.
            const bool perPoint = data.pointColors.size() == m;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t begin = strands.strandBegin(i), end = begin + strands.strandPointCount(i);
                for (std::size_t p = begin; p < end; ++p)
                    colors[p] = perPoint ? data.pointColors[p]
                                         : (i < data.colors.size() ? data.colors[i] : Vec3f(0.0f, 0.0f, 0.0f));
            }
            color.set(dataOrNull(colors), m);
        }
        if (roughness.valid()) {
            // Filled with zeros first, so a later frame that lacks the attribute still writes a
            // full sample. The buffer is used again for iridescence below.
            floats.assign(n, 0.0f);
            if (const std::vector<float>* r = data.curveAttribute("roughness"))
                for (std::size_t i = 0; i < n; ++i) floats[i] = clamp01((*r)[i]);
            roughness.set(dataOrNull(floats), n);
        }
        if (clumpId.valid()) {
            // A clump id of -1 stands for every curve when this frame has no clump attribute.
            clumpIds.assign(n, -1);
            if (const std::vector<float>* ids = data.curveAttribute("clumpId"))
                for (std::size_t i = 0; i < n; ++i) clumpIds[i] = abcio::roundedInt32((*ids)[i]);
            clumpId.set(dataOrNull(clumpIds), n);
        }
        if (iridescence.valid()) {
            floats.assign(m, 0.0f);
            if (const std::vector<float>* v = data.pointAttribute("iridescence"))
                for (std::size_t j = 0; j < m; ++j) floats[j] = clamp01((*v)[j]);
            iridescence.set(dataOrNull(floats), m);
            if (ao.valid()) ao.set(dataOrNull(floats), m);
        }
    }
};

// The objects of one group, kept from the first frame on. The id is what later frames are matched
// by, and the guides stay null when the group had none in the first frame.
struct UnrealGroomWriter::GroupObjects {
    int32_t id = 0;
    std::string name;
    std::unique_ptr<CurvesObject> strands;
    std::unique_ptr<CurvesObject> guides;
};

// Everything that lives while the writer is open; a null pointer to it means closed. The archive
// is declared before the object writers, so plain destruction also ends them first. The single
// strands and guides serve ungrouped frames, the list serves grouped ones.
struct UnrealGroomWriter::Impl {
    // The exceptions in flight when the writer was made: more at its end
    // means it is destroyed by unwinding, and a half-made file must not
    // replace its target.
    int exceptionsAtStart = std::uncaught_exceptions();
    std::unique_ptr<ArchiveWriter> archive;
    XformWriter root;
    std::unique_ptr<CurvesObject> strands;
    std::unique_ptr<CurvesObject> guides;
    std::vector<GroupObjects> groups;
    uint32_t timeSampling = 0;
    std::string groupName;
    uint64_t frameCount = 0;
    bool iridescenceAo = false;
    Space space;
};

namespace {

// Runs the frame's work so that callers see an AlembicError for ordinary failures.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const AlembicError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;  // its callers say what ran out
    } catch (const std::exception& e) {
        throw AlembicError(std::string("cannot write frame: ") + e.what());
    }
}

// Refuses a point or width that is not finite in the strands or guides
// before the writer changes anything, as every curves writer does; `where`
// names the group of a grouped frame.
void refuseNotFinite(const std::string& where, const StrandSet* strands, const StrandSet* guides) {
    if (strands)
        if (const auto fault = quorvane::detail::curvesNotFinite(*strands)) throw AlembicError(where + *fault);
    if (guides)
        if (const auto fault = quorvane::detail::curvesNotFinite(*guides))
            throw AlembicError(where + "guides: " + *fault);
}

}  // namespace

UnrealGroomWriter::UnrealGroomWriter(const std::string& path, const std::string& name, const std::string& groupName,
                                     double startSeconds, double secondsPerFrame)
    : impl_(std::make_unique<Impl>()) {
    try {
        // Destroying an unclosed archive removes its temporary file.
        impl_->archive = std::make_unique<ArchiveWriter>(path);
        impl_->timeSampling = impl_->archive->addTimeSampling(TimeSampling::uniform(secondsPerFrame, startSeconds));
        impl_->root = XformWriter(impl_->archive->top(), name, impl_->timeSampling);
    } catch (const std::exception&) {
        // Dropped before the failure is raised: a constructor that throws never reaches the
        // destructor, and the unfinished archive is to be gone by then.
        impl_.reset();
        abcio::throwCreateFailure(path);
    }
    impl_->groupName = groupName;
}

UnrealGroomWriter::~UnrealGroomWriter() {
    try {
        // Comparing with the count at the start, not with zero, lets a writer made during
        // unwinding finish normally: one exception in flight at both ends still closes the file.
        if (impl_ && std::uncaught_exceptions() > impl_->exceptionsAtStart)
            abandon();
        else
            close();
    } catch (...) {
        // A destructor reports nothing; the temporary file tells the story.
    }
}

void UnrealGroomWriter::checkSpace(const std::string& upAxis, double centimetersPerUnit) {
    if (upAxis != "Y" && upAxis != "Z")
        throw std::invalid_argument("the up axis is \"Y\" or \"Z\", not \"" + upAxis + "\"");
    // The negated comparison also refuses NaN, which a plain test for zero or less would let
    // through; infinity needs the second test.
    if (!(centimetersPerUnit > 0.0) || !std::isfinite(centimetersPerUnit))
        throw std::invalid_argument("the centimeters per unit must be positive");
}

void UnrealGroomWriter::setSpace(const std::string& upAxis, double centimetersPerUnit) {
    checkSpace(upAxis, centimetersPerUnit);
    if (!impl_) throw AlembicError("writer is closed");
    // All frames must share one space, or the groom would jump in size or axes between samples.
    if (impl_->frameCount > 0) throw AlembicError("the space is set before the first frame");
    impl_->space.zUp = upAxis == "Z";
    impl_->space.cmPerUnit = centimetersPerUnit;
}

// Takes effect only before the first frame, when the objects are made; after closing it does
// nothing.
void UnrealGroomWriter::setIridescenceAo(bool on) {
    if (impl_) impl_->iridescenceAo = on;
}

void UnrealGroomWriter::writeFrame(const StrandSet& strands, const StrandSet* guides, const ScalpMesh* scalp) {
    if (!impl_) throw AlembicError("writer is closed");
    Impl& s = *impl_;
    // Grouped frames leave the single strands object null, which is how they are told apart here.
    if (s.frameCount > 0 && !s.strands) throw AlembicError("the groom was written in groups");
    refuseNotFinite("", &strands, guides);
    guarded([&] {
        const StrandSet empty;
        const CurveExportData strandData(strands, scalp, CurveExportData::PointColors | CurveExportData::DisplayColors);
        const CurveExportData guideData(guides ? *guides : empty, nullptr,
                                        CurveExportData::PointColors | CurveExportData::DisplayColors);
        outputAllocation("Unreal groom curves");
        if (s.frameCount == 0) {
            s.strands = std::make_unique<CurvesObject>(s.root.object(), "strands", s.timeSampling, false, strandData,
                                                       s.iridescenceAo);
            // Guides that first appear in a later frame get no object and are not written. If they
            // vanish later, the object gets an empty sample, so it keeps one sample per frame.
            if (guides && guides->strandCount() > 0)
                s.guides =
                    std::make_unique<CurvesObject>(s.root.object(), "guides", s.timeSampling, true, guideData, false);
        }
        s.root.setIdentity();
        // The -1 takes group ids from the data, and the 0 starts the groom ids of strands and
        // guides alike at zero.
        s.strands->writeSample(strandData, s.space, s.groupName, -1, 0);
        if (s.guides) s.guides->writeSample(guideData, s.space, s.groupName, -1, 0);
    });
    // Reached only when the whole frame was written, so a failed frame is not counted.
    ++s.frameCount;
}

void UnrealGroomWriter::writeGroups(const std::vector<Group>& groups, const ScalpMesh* scalp) {
    if (!impl_) throw AlembicError("writer is closed");
    Impl& s = *impl_;
    if (s.frameCount > 0 && s.groups.empty() && s.strands) throw AlembicError("the groom was written without groups");
    // Every group is checked before the first is written, so a bad point in the last one leaves
    // the archive untouched.
    for (const Group& g : groups) refuseNotFinite("group '" + g.name + "': ", g.strands, g.guides);
    const int flags = CurveExportData::PointColors | CurveExportData::DisplayColors;
    const StrandSet empty;
    guarded([&] {
        std::vector<const Group*> sources;
        if (s.frameCount == 0) {
            for (const Group& g : groups) sources.push_back(&g);
        } else {
            // Later frames follow the order of the first one and are matched by id. If groups 2
            // and 5 were kept and this frame gives 5 and 9, group 2 has no source and gets an
            // empty sample, 5 is written, and 9 is ignored.
            for (const GroupObjects& kept : s.groups) {
                const Group* match = nullptr;
                for (const Group& g : groups)
                    if (g.id == kept.id) {
                        match = &g;
                        break;
                    }
                sources.push_back(match);
            }
        }
        std::vector<CurveExportData> strandData, guideData;
        for (const Group* g : sources) {
            // From here on both data lists run parallel to the kept groups, index by index; a
            // missing group or a null set counts as empty.
            strandData.emplace_back(g && g->strands ? *g->strands : empty, scalp, flags);
            guideData.emplace_back(g && g->guides ? *g->guides : empty, nullptr, flags);
        }
        outputAllocation("Unreal groom curves");
        if (s.frameCount == 0) {
            std::set<std::string> given;
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const Group& g = groups[i];
                // Later frames find a group by its id alone, so two groups with one id could not
                // be told apart.
                for (std::size_t j = 0; j < i; ++j)
                    if (groups[j].id == g.id) throw AlembicError("two groups with the id " + std::to_string(g.id));
                // Appending the id once may meet a name already given ("a_5"
                // before "a" with id 5), so it repeats until unique.
                std::string object = groupObjectName(g.name);
                while (given.count(object)) object += "_" + std::to_string(g.id);
                given.insert(object);
                // A single group gets the plain object names that an ungrouped frame uses. This is
                // settled in the first frame and does not change with later group counts.
                const bool single = groups.size() == 1;
                GroupObjects kept;
                kept.id = g.id;
                kept.name = g.name;
                kept.strands = std::make_unique<CurvesObject>(s.root.object(), single ? "strands" : "strands_" + object,
                                                              s.timeSampling, false, strandData[i], s.iridescenceAo);
                if (g.guides && g.guides->strandCount() > 0)
                    kept.guides =
                        std::make_unique<CurvesObject>(s.root.object(), single ? "guides" : "guides_" + object,
                                                       s.timeSampling, true, guideData[i], false);
                s.groups.push_back(std::move(kept));
            }
        }
        s.root.setIdentity();
        // Groom ids run on across the groups: after a group of 100 strands the next one starts at
        // 100. Guides have a count of their own, so both series start at 0.
        int64_t strandsBefore = 0, guidesBefore = 0;
        for (std::size_t i = 0; i < s.groups.size(); ++i) {
            GroupObjects& kept = s.groups[i];
            kept.strands->writeSample(strandData[i], s.space, kept.name, kept.id, static_cast<int32_t>(strandsBefore));
            strandsBefore += static_cast<int64_t>(strandData[i].vertexCounts.size());
            if (kept.guides) {
                kept.guides->writeSample(guideData[i], s.space, kept.name, kept.id, static_cast<int32_t>(guidesBefore));
                guidesBefore += static_cast<int64_t>(guideData[i].vertexCounts.size());
            }
        }
    });
    ++s.frameCount;
}

uint64_t UnrealGroomWriter::frameCount() const { return impl_ ? impl_->frameCount : 0; }

void UnrealGroomWriter::close() {
    // The state is taken out first, so a second call, or the destructor after a failed close,
    // finds nothing left to do.
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state) return;
    state->strands.reset();
    state->guides.reset();
    state->groups.clear();
    state->root = XformWriter();
    std::unique_ptr<ArchiveWriter> archive = std::move(state->archive);
    // Runs after the object writers are gone, since they write into this archive. Its failure
    // reaches a direct caller, but the destructor swallows it.
    archive->close();
}

// Ends the writer in the same order as closing but never finishes the archive, so the target keeps
// what it had. Further frames are then refused as on a closed writer.
void UnrealGroomWriter::abandon() {
    std::unique_ptr<Impl> state = std::move(impl_);
    if (!state) return;
    state->strands.reset();
    state->guides.reset();
    state->groups.clear();
    state->root = XformWriter();
    state->archive.reset();  // an unclosed archive removes its temporary file
}

}  // namespace quorvane
