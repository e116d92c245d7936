#pragma once

// Hair cards: textured strips laid along the centre lines of strand groups,
// described by stations (cross-sections) from root to tip, gathered in one
// mesh with the per-vertex arrays hosts draw, bake and export.

#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

struct CardMesh {
    // The six arrays code that measures a card reads: the path arrays when the
    // path has two samples or more, else the per-station arrays.
    struct Curves {
        const std::vector<Vec3f>* center = nullptr;
        const std::vector<Vec3f>* side = nullptr;
        const std::vector<Vec3f>* normal = nullptr;
        const std::vector<float>* width = nullptr;
        const std::vector<float>* foldRight = nullptr;
        const std::vector<float>* foldLeft = nullptr;
    };

    // Per-station arrays hold one entry per station, path arrays one per
    // sample of the dense centre line the stations are resampled from.
    struct Card {
        uint32_t firstVertex = 0;
        int32_t stations = 0;                               // segments + 1
        std::array<float, 4> cell{0.0f, 0.0f, 1.0f, 1.0f};  // u0, v0, u1, v1
        std::vector<Vec3f> center;
        std::vector<Vec3f> side;
        std::vector<Vec3f> normal;
        std::vector<Vec3f> shadeNormal;  // empty when the card has none
        std::vector<Vec3f> path;
        std::vector<Vec3f> pathSide;
        std::vector<Vec3f> pathNormal;
        std::vector<Vec3f> pathShadeNormal;  // optional
        std::vector<float> pathWidth;
        std::vector<Vec3f> pathOffset;  // optional; separation moves cards through it
        float maxWidth = 0.0f;
        std::vector<float> width;
        std::vector<uint64_t> strands;  // member indices into source
        int32_t clump = -1;
        int32_t layer = 0;
        bool flyaway = false;
        int32_t braid = -1;
        int32_t feather = -1;  // the feather among the node's feathers; -1 hair
        bool spine = false;
        float spineOffset = 0.0f;  // along side, from the centre
        std::vector<float> foldRight;
        std::vector<float> foldLeft;
        std::vector<float> pathFoldRight;
        std::vector<float> pathFoldLeft;
        int32_t across = 1;
        float curvature = 0.0f;
        std::vector<Vec3f> rootAnchors;
        int32_t variationOf = -1;  // the card whose texture this one shows
        bool mirrored = false;
        std::vector<Vec3f> colors;                         // 8 mean colours root to tip
        std::vector<Vec3f> textureColors;                  // those of the card whose texture this one shows
        std::array<float, 2> edgeIridescence{0.0f, 0.0f};  // -side edge, +side edge
        int32_t node = 0;                                  // index into the mesh's nodes
        std::shared_ptr<const StrandSet> source;

        // From the -side edge to the +side edge.
        std::vector<Vec3f> crossSection(std::size_t station) const;
        // With the root anchoring, which fades out over the first tenth.
        std::vector<Vec3f> anchoredCrossSection(std::size_t station, const std::vector<Vec3f>& rootSection) const;
        Vec3f tintAt(float t) const;
        Curves curves() const;
        // Rebuilds the per-station arrays from the path arrays; a path of
        // fewer than two samples changes nothing.
        void resample();
        void conformRootToScalp(const ScalpMesh& scalp, const Vec3f& rootPoint, float height, float blend);
        float textureWidth() const;
    };

    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    std::vector<float> u;
    std::vector<float> v;
    std::vector<Vec3f> tints;
    std::vector<float> iridescence;  // empty unless some card has edge iridescence
    std::vector<int32_t> quads;      // four vertex indices per quad
    std::vector<Card> cards;
    std::vector<std::string> nodes;
    float padding = 0.004f;
    int32_t atlasSize = 0;
    float thinnestStrand = 1.0f;

    std::size_t vertexCount() const { return positions.size(); }
    std::size_t triangleCount() const { return quads.size() / 2; }
};

// Cards that own their texture (variationOf negative).
std::size_t textureCount(const std::vector<CardMesh::Card>& cards);

// Vertex columns of a card's rows: 3 for a two-quad spine card, else
// across + 1 (across below 1 counting as 1).
std::size_t cardRowVertices(const CardMesh::Card& card);

// Rewrites every vertex array from the cards. Refuses, with the mesh
// unchanged, a card whose station arrays are shorter than its stations.
void rebuildCardVertices(CardMesh& mesh, bool clampAcross);

}  // namespace quorvane
