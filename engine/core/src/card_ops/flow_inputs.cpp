// The Flow stage's host inputs. The CPU kernel asks the field through
// FlowDirections; the packed tables are what a GPU engine uploads.

#include <quorvane/session/flow.h>
#include <quorvane/ops/flow_inputs.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cstring>

namespace quorvane {
namespace gpu {

namespace {

// Puts a float's bits unchanged into a word, so that floats can share a table with integers.
// memcpy does this without breaking the aliasing rules that a pointer cast would: 1.0f becomes
// 0x3F800000.
uint32_t bitsOf(float x) {
    uint32_t w;
    std::memcpy(&w, &x, 4);
    return w;
}

// Holds the field for as long as a run may ask it; the scalp is the run's.
class FieldDirections final : public FlowDirections {
public:
    FieldDirections(std::shared_ptr<const FlowField> field, const ScalpMesh* scalp)
        : field_(std::move(field)), scalp_(scalp) {}
    Vec3f directionAt(const Vec3f& position, const Vec3f& normal) const override {
        return field_->directionAt(position, normal);
    }
    Vec3f directionNear(const StrandRoot& at, const Vec3f& position, const Vec3f& normal) const override {
        // A root on the mesh is looked up by its place on the scalp. Without a scalp, or with a
        // root it does not contain, the position and normal decide instead.
        if (scalp_ && scalp_->contains(at)) return field_->directionAtRoot(*scalp_, at, normal);
        return field_->directionAt(position, normal);
    }

private:
    std::shared_ptr<const FlowField> field_;
    const ScalpMesh* scalp_;
};

// Packs the field as one float array in three blocks: 4 floats per vertex, 8 per sample, 8 per
// pin. The counts locate the blocks: with 100 vertices and 3 samples, samples start at 400 and
// pins at 400 + 24 = 424.
std::vector<float> packField(const FlowField& field, const ScalpMesh* scalp, uint32_t& vertices, uint32_t& samples,
                             uint32_t& pins) {
    std::vector<float> data;
    vertices = samples = pins = 0;
    const std::vector<Vec3f>& perVertex = field.vertexDirections();
    // Vertex directions are matched to mesh points by index, so they are packed only if there is
    // one for each point. Otherwise the block is left out and its count stays 0.
    if (scalp && !perVertex.empty() && perVertex.size() == scalp->points.size()) {
        for (const Vec3f& d : perVertex) data.insert(data.end(), {d.x, d.y, d.z, 0.0f});
        vertices = static_cast<uint32_t>(perVertex.size());
    }
    const std::vector<Vec3f>& at = field.positions();
    const std::vector<Vec3f>& dir = field.directions();
    for (std::size_t k = 0; k < at.size() && k < dir.size(); ++k) {
        data.insert(data.end(), {at[k].x, at[k].y, at[k].z, 0.0f, dir[k].x, dir[k].y, dir[k].z, 0.0f});
        ++samples;
    }
    const std::vector<Vec3f>& centres = field.sinkPositions();
    const std::vector<Vec3f>& normals = field.sinkNormals();
    for (std::size_t k = 0; k < centres.size(); ++k) {
        // The normal, radius and angle lists may be shorter than the list of centres; missing
        // entries become zero so that each pin still fills its 8 floats.
        const Vec3f n = k < normals.size() ? normals[k] : Vec3f();
        const float radius = k < field.sinkRadii().size() ? field.sinkRadii()[k] : 0.0f;
        const float angle = k < field.sinkAngles().size() ? field.sinkAngles()[k] : 0.0f;
        data.insert(data.end(), {centres[k].x, centres[k].y, centres[k].z, radius, n.x, n.y, n.z, angle});
        ++pins;
    }
    // Keeps the array from being empty. The counts stay 0, so this float belongs to no block.
    if (data.empty()) data.push_back(0.0f);
    return data;
}

}  // namespace

// With strandList, row k describes strand strandList[k], not strand k: for {3, 150}, row 1 holds
// strand 150. A run over a selection must use the same list in the same order.
std::shared_ptr<const FlowInputs> flowInputs(const StrandSet& strands, const ScalpMesh* scalp,
                                             std::shared_ptr<const FlowField> field,
                                             const std::vector<uint32_t>* strandList) {
    auto out = std::make_shared<FlowInputs>();
    out->hasField = field != nullptr;
    const std::size_t n = strandList ? strandList->size() : strands.strandCount();
    // Twelve words a strand, in groups of four: face, u, v; normal; flow direction. The last word
    // of each group is not written and keeps its 0.
    auto rows = std::make_shared<std::vector<uint32_t>>(12 * n, 0u);
    const FlowField* f = field.get();
    const auto fill = [&](std::size_t k) {
        const std::size_t s = strandList ? (*strandList)[k] : k;
        uint32_t* w = rows->data() + 12 * k;
        const StrandRoot root = s < strands.strandCount() ? strands.roots()[s] : StrandRoot{};
        if (!scalp || !scalp->contains(root)) {
            // Marks a strand whose root is not on the scalp. The return leaves the rest of its row
            // zero.
            w[0] = 0xFFFFFFFFu;
            return;
        }
        w[0] = static_cast<uint32_t>(root.face);
        w[1] = bitsOf(root.u);
        w[2] = bitsOf(root.v);
        const Vec3f normal = scalp->normalAt(root);
        w[4] = bitsOf(normal.x);
        w[5] = bitsOf(normal.y);
        w[6] = bitsOf(normal.z);
        if (f) {
            const Vec3f d = f->directionAtRoot(*scalp, root, normal);
            w[8] = bitsOf(d.x);
            w[9] = bitsOf(d.y);
            w[10] = bitsOf(d.z);
        }
    };
    // Rows can be filled in parallel without a lock because each k writes only its own twelve
    // words.
    parallelRange(0, n, fill, 1024);
    out->strandRows = std::move(rows);
    if (f) {
        out->fieldData = std::make_shared<std::vector<float>>(
            packField(*f, scalp, out->vertexCount, out->sampleCount, out->pinCount));
        // The field is shared with this object here and moved from only below, so the two steps
        // cannot change places.
        out->directions = std::make_shared<FieldDirections>(field, scalp);
    } else {
        out->fieldData = std::make_shared<std::vector<float>>(1, 0.0f);
    }
    out->flowField = std::move(field);
    out->scalp = scalp;
    return out;
}

}  // namespace gpu
}  // namespace quorvane
