/*
 * Registers a source operator that turns the curves of an Alembic file at the evaluation time into
 * guides. Evaluation resolves the path, gets strands from a reader that the keys of a held frame
 * share, copies or resamples each strand into a guide, and roots the guides when a scalp is
 * connected. The cache salt follows the file and the context hash follows the time, the two things
 * outside the parameters and inputs that the result depends on.
 */
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/frame_files.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include <memory>

namespace quorvane {

namespace {

// The file opened for this read; within a held frame, the one its first key
// opened, read on at that version for every key.
std::shared_ptr<const AlembicCurvesReader> curvesReader(const std::string& path, const std::string& object) {
    // Keeps the hold's token beside its reader, so the version stays pinned for as long as the
    // shared entry lives.
    struct Held {
        std::shared_ptr<const AlembicCurvesReader> reader;
        std::shared_ptr<const void> version;
    };
    // The key carries the object name as well as the path, because a reader opened for one object
    // cannot serve a node that asks for another.
    return frameFileRead<Held>("curves\n" + path + "\n" + object,
                               [&] {
                                   auto reader = std::make_shared<const AlembicCurvesReader>(path, object);
                                   std::shared_ptr<const void> version;
                                   // Outside a held frame the token stays null and the reader pins
                                   // nothing.
                                   if (heldFrameFiles()) version = reader->holdVersion(HeldVersion::LastRead);
                                   return std::make_shared<const Held>(Held{std::move(reader), std::move(version)});
                               })
        ->reader;
}

// Guide curves from an Alembic file at the evaluation time, resampled and,
// with a scalp connected, turned root first and rooted on it.
class ImportCurvesOp : public Operator {
public:
    std::string typeName() const override { return "ImportCurves"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"scalp", PortType::Mesh, true}}; }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false}; }
    std::string role() const override { return "source"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec samples("samples", ParamValue{int64_t(24)}, "Points per guide after resampling (0: keep as read)");
        samples = samples.range(0, 1024).softRange(0, 64);
        samples.animatable = false;
        return {ParamSpec("path", ParamValue{std::string()}, "Alembic file with guide curves"),
                ParamSpec("object", ParamValue{std::string()}, "Only curves under this object name (empty: all)"),
                samples};
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::string path = resolvePath(params().getText("path", std::string()));
        // An unset path is no error: the node yields a null guide set, still typed as guides.
        if (path.empty()) return std::shared_ptr<const GuideSet>();
        StrandSet strands;
        try {
            strands = curvesReader(path, params().getText("object", std::string()))->curvesAt(context.time);
        } catch (const AlembicError& e) {
            // Puts the operator's name before the reader's message; exceptions of other types pass
            // through unchanged.
            throw GraphError(std::string("ImportCurves: ") + e.what());
        }
        int64_t samples = params().getInt("samples", 0);
        // Clamps again to the declared range: -3 becomes 0 and 5000 becomes 1024. Below, 0 and 1
        // both keep the points as read, since one point makes no curve.
        samples = samples < 0 ? 0 : (samples > 1024 ? 1024 : samples);

        auto guides = std::make_shared<GuideSet>();
        for (std::size_t i = 0; i < strands.strandCount(); ++i) {
            const std::size_t n = strands.strandPointCount(i);
            // Shorter strands are dropped, so a guide's index can differ from its strand's; the id
            // is what links the two.
            if (n < 2) continue;
            const Vec3f* points = strands.strandPoints(i);
            std::vector<Vec3f> guidePoints = samples < 2
                                                 ? std::vector<Vec3f>(points, points + n)
                                                 : resampleUniform(points, n, static_cast<std::size_t>(samples), 1.0f);
            guides->addGuide(strands.ids()[i], std::move(guidePoints));
        }
        if (const std::shared_ptr<const ScalpMesh> scalp = scalpFromValue(inputs.empty() ? nullptr : &inputs[0])) {
            orientAndRoot(*guides, *scalp);
            // Roots on a piece name the whole mesh's triangles.
            for (Guide& guide : guides->guides)
                if (guide.root.face >= 0) guide.root.face += scalp->pieceTriangleOffset;
        }
        return std::shared_ptr<const GuideSet>(std::move(guides));
    }

    // A file written anew under the same name, or found elsewhere on the
    // search path, changes the state.
    uint64_t cacheSalt() const override {
        const std::string path = resolvePath(params().getText("path", std::string()));
        return path.empty() ? 0 : imageFileStamp(path);
    }

    uint64_t contextHash(const EvalContext& context) const override {
        // The time is narrowed to float, so times that differ only below float precision share a
        // hash. Other context fields are left out because evaluation reads only the time.
        return hashCombine(0xaea0b05615e97b6cull, floatBits(static_cast<float>(context.time)));
    }
};

}  // namespace

void registerAlembicOperators(OperatorRegistry& registry) {
    OperatorInfo info;
    info.category = "source";
    info.description = "Curves from an Alembic file, as strands or guides.";
    info.keywords = "alembic abc curves file";
    registry.add("ImportCurves", info, [] { return std::make_unique<ImportCurvesOp>(); });
}

}  // namespace quorvane
