/*
 * Answers questions about display records without building any buffers itself, apart from digests.
 * A geometry either holds its own streams or refers to strand lines, and the size, lit and digest
 * queries answer for the second kind as if it had been expanded. The rest copies a view result
 * into display inputs and reads small facts from settings and strand sets.
 */
#include "display_internal.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>
#include <quorvane/cards/feather_layer.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

namespace {

template <typename Buffer>
uint64_t streamDigest(const Buffer& v) {
    return bufferDigest(v.data(), v.size() * sizeof(typename Buffer::value_type));
}

}  // namespace

// The version takes part, so raising it alone makes two themes with the same colours unequal.
bool operator==(const DisplayTheme& a, const DisplayTheme& b) {
    return a.point_size == b.point_size && a.selected == b.selected && a.soft_selected == b.soft_selected &&
           a.frozen == b.frozen && a.parts == b.parts && a.flow == b.flow && a.flow_field == b.flow_field &&
           a.tubes == b.tubes && a.instances == b.instances && a.cards == b.cards &&
           a.clump_centers == b.clump_centers && a.version == b.version;
}

uint64_t DisplayGeometry::vertexCount() const {
    if (lines) {
        const uint64_t points = lines->strands ? lines->strands->pointCount() : 0;
        // A ribbon has a left and a right vertex for each strand point: 12 points give 24
        // vertices.
        return line_ribbons ? 2 * points : points;
    }
    return positions.size() / 3;
}

uint64_t DisplayGeometry::primitiveIndexCount() const {
    // A line segment takes two indices and its ribbon piece two triangles, so six, hence the
    // factor of three. Three strands of four points have 9 segments: 18 indices as lines, 54 as
    // ribbons.
    if (lines) return line_ribbons ? 3 * lines->index_count : lines->index_count;
    return indices.size();
}

bool DisplayGeometry::lit() const {
    // Lines asked to be lit but without points answer false, in step with filled geometry, where
    // no normals means unlit.
    if (lines) return lines->lit && lines->strands && lines->strands->pointCount() > 0;
    return !normals.empty();
}

uint64_t DisplayGeometry::digest() const {
    if (lines) {
        // Hashes the expansion, so geometry held by reference and the same geometry filled in get
        // one digest. This costs a full expansion per call. The digest has to be taken before the
        // buffers go back to the pool, since that empties them.
        DisplayGeometry expanded =
            line_ribbons ? expandStrandRibbons(*lines, ribbon_width_scale) : expandStrandLines(*lines);
        const uint64_t d = expanded.digest();
        recycleDisplayBuffers(expanded);
        return d;
    }
    uint64_t h = 0x4e5887080d8b97a2ull;
    // The fold depends on order, so moving, adding or dropping a stream changes the digest of all
    // geometry. Empty streams are folded too.
    h = hashCombine(h, streamDigest(positions));
    h = hashCombine(h, streamDigest(indices));
    h = hashCombine(h, streamDigest(colors));
    h = hashCombine(h, streamDigest(normals));
    h = hashCombine(h, streamDigest(tangents));
    h = hashCombine(h, streamDigest(bitangents));
    h = hashCombine(h, streamDigest(uvs));
    // Each flag has its own bit, so no two combinations collide: triangles with shaded_mesh give
    // 33. Fields such as uv_floats are left out and do not affect the digest.
    const uint64_t flags = (triangles ? 1u : 0u) + (surface ? 2u : 0u) + (card_textures ? 4u : 0u) +
                           (overlay ? 8u : 0u) + (map_texture ? 16u : 0u) + (shaded_mesh ? 32u : 0u);
    return hashCombine(h, flags);
}

const char* displayLayerName(int32_t layer) {
    switch (layer) {
        case kDormantWire: return "dormantWire";
        case kDormantFilled: return "dormantFilled";
        case kActiveWire: return "activeWire";
        case kSelectionLayer: return "selection";
        // Unknown layers give an empty string, never null, so the result can be used as text
        // directly.
        default: return "";
    }
}

DisplayInputs displayInputsFromView(const ViewResult& view) { return displayInputsFromView(view, view.strands()); }

// Takes the strands separately so that a caller can pass others than the view's own. The versions,
// serials and changes still come from the view. Fields with no source in the view, such as stroke
// and scalp_map, keep their defaults.
DisplayInputs displayInputsFromView(const ViewResult& view, std::shared_ptr<const StrandSet> strands) {
    DisplayInputs in;
    in.strands = std::move(strands);
    in.viewed_roots = view.viewedRoots;
    in.clump_centers = view.clumpCenters;
    in.scalp = view.scalp;
    in.hierarchy = view.hierarchy;
    in.parts = view.partLines;
    in.flow = view.flowField;
    in.cards = view.cards;
    in.strand_meshes = view.strandMeshes;
    in.strands_version = view.strandsVersion;
    in.hierarchy_version = view.hierarchyVersion;
    in.cards_version = view.cardsVersion;
    in.strand_meshes_version = view.strandMeshesSerial;
    in.strands_serial = view.strandsSerial;
    in.changes_since = view.changesBaseSerial;
    in.changes = view.strandChanges;
    in.follow_carry = view.carry;
    return in;
}

int32_t sculptState(const DisplayInputs& inputs, const DisplaySettings& settings) {
    // Hidden hair wins over a running stroke; the sculpt setting counts only while there is a
    // stroke.
    if (!settings.show_hair) return 2;
    return inputs.stroke ? settings.sculpt_display : 0;
}

std::array<const std::vector<float>*, 3> vaneNormalChannels(const StrandSet& strands) {
    static const char* const names[3] = {"vaneNormalX", "vaneNormalY", "vaneNormalZ"};
    std::array<const std::vector<float>*, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const std::vector<float>* c = strands.strandChannel(names[i]);
        // All three channels or none: if one is missing or does not have one value per strand, all
        // pointers come back null, so checking the first is enough. The pointers refer into the
        // strand set and are valid no longer than its channels.
        if (!c || c->size() != strands.strandCount()) return {};
        out[static_cast<std::size_t>(i)] = c;
    }
    return out;
}

bool anyLayerGeometry(const StrandSet& strands) {
    for (const auto& layer : strands.featherLayers())
        if (layer && !layer->samples.empty()) return true;
    return false;
}

}  // namespace quorvane
