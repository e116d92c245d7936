#pragma once

// What hosts draw of a groom: the records between a host and the display
// builder, the builder that rebuilds only what changed, the shared strand
// lines and colours, and the few drawing functions hosts share with it.

#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

namespace detail {

// Leaves the elements a resize adds uninitialised, so that a large buffer's
// pages are first touched by the parallel pass that fills it.
template <typename T>
struct FillLaterAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = FillLaterAllocator<U>;
    };
    FillLaterAllocator() = default;
    template <typename U>
    FillLaterAllocator(const FillLaterAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace detail

// A display buffer: a vector whose resize leaves new elements unset.
template <typename T>
using DisplayBuffer = std::vector<T, detail::FillLaterAllocator<T>>;

class GuideHierarchy;
class FollowCarry;
class ScalpMesh;
class StrandSet;
struct CardMesh;
struct FlowField;
struct HierarchyGuide;
struct PartLines;
struct ScaleMesh;
struct StrandChanges;
struct ViewResult;

// Overlay colours (linear RGB) and the guide dots' size.
struct DisplayTheme {
    float point_size = 6.0f;
    std::array<float, 4> selected{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> soft_selected{1.0f, 0.55f, 0.15f, 1.0f};
    Vec3f frozen{0.45f, 0.6f, 0.85f};
    std::array<float, 4> parts{1.0f, 0.2f, 0.15f, 1.0f};
    std::array<float, 4> flow{1.0f, 0.55f, 0.1f, 1.0f};
    std::array<float, 4> flow_field{0.62f, 0.7f, 0.8f, 1.0f};
    std::array<float, 4> tubes{0.55f, 0.55f, 0.6f, 1.0f};
    std::array<float, 4> instances{0.75f, 0.9f, 1.0f, 1.0f};
    std::array<float, 4> cards{0.58f, 0.5f, 0.42f, 1.0f};
    Vec3f clump_centers{1.0f, 0.3f, 0.85f};
    // Bump it on a change of `frozen`: the guides build again.
    int64_t version = 1;
};

bool operator==(const DisplayTheme& a, const DisplayTheme& b);
inline bool operator!=(const DisplayTheme& a, const DisplayTheme& b) { return !(a == b); }

// Per-strand or per-point colours of one strand set with the packed look
// value (wetness and iridescence) of each point; immutable once made.
struct StrandColors {
    std::shared_ptr<const StrandSet> strands;  // keeps the channels alive
    std::vector<Vec3f> strand_colors;          // used when no colour channels are set
    const float* red = nullptr;
    const float* green = nullptr;
    const float* blue = nullptr;
    bool per_point_colors = false;
    const float* iridescence = nullptr;  // one per point
    const float* wetness = nullptr;
    bool per_point_wetness = false;
    bool appearance = false;  // channel colours through displayHairColor
    uint64_t key = 0;         // lowest bit set; 0 for the colours of a recolour

    Vec3f colorAt(std::size_t strand, std::size_t point) const;
    float lookValueAt(std::size_t strand, std::size_t point) const;
};

// The strands as lines, shared with hosts that fill their own buffers.
struct StrandLines {
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;  // root normals of lit lines
    bool lit = false;
    std::shared_ptr<const StrandColors> colors;  // null: the item's colour
    uint64_t index_count = 0;
    uint64_t topology_key = 0;
    uint64_t widths_key = 0;  // 0 without one width per point
    uint64_t ids_key = 0;
};

// One render item's buffers.
struct DisplayGeometry {
    DisplayBuffer<float> positions;
    DisplayBuffer<uint32_t> indices;
    DisplayBuffer<float> colors;
    DisplayBuffer<float> normals;
    DisplayBuffer<float> tangents;
    DisplayBuffer<float> bitangents;
    DisplayBuffer<float> uvs;
    uint64_t uv_floats = 2;
    std::shared_ptr<const StrandLines> lines;  // set: no buffers of its own
    bool triangles = false;
    bool surface = false;
    bool card_textures = false;
    bool shaded_mesh = false;
    bool overlay = false;
    bool map_texture = false;
    bool line_ribbons = false;
    float ribbon_width_scale = 1.0f;

    uint64_t vertexCount() const;
    uint64_t primitiveIndexCount() const;
    bool empty() const { return primitiveIndexCount() == 0; }
    bool lit() const;
    // Every stream's bytes and the flags; a geometry of lines digests the
    // buffers its lines expand to.
    uint64_t digest() const;
};

enum DisplayLayer : int32_t { kDormantWire = 0, kDormantFilled = 1, kActiveWire = 2, kSelectionLayer = 3 };
// "dormantWire", "dormantFilled", "activeWire", "selection".
const char* displayLayerName(int32_t layer);

struct DisplayItem {
    int32_t index = 17;
    int32_t part = 9;
    const char* name = "";
    std::shared_ptr<const DisplayGeometry> geometry;
    std::shared_ptr<const StrandColors> recolored;
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    float line_width = 1.0f;
    int32_t layer = kDormantWire;
    uint64_t geometry_version = 0;
    uint64_t color_version = 0;
    bool rebuilt = false;
    bool recolor = false;
    std::shared_ptr<const StrandChanges> changes;
    bool parked = false;
    uint64_t vertex_count = 0;
    bool shown = false;
};

struct DisplaySettings {
    Vec3f hair_color{0.62f, 0.45f, 0.28f};
    bool strand_look_colors = true;
    bool appearance_colors = false;
    int32_t color_mode = 0;  // 0 solid, 1 colorSet, 2 attribute, 3 random, 4 clump, 5 density
    std::string color_source = "clumpId";
    float color_min = 0.0f;
    float color_max = 1.0f;
    bool ribbons = false;
    float ribbon_width_scale = 1.0f;
    bool width_coverage = true;
    bool coverage_density = true;
    bool clump_lod = true;
    float clump_lod_error = 0.175f;
    bool lighting = true;
    int32_t sculpt_display = 0;  // while a stroke is live: 0 as ever, 1 dimmed, 2 hidden
    bool cards_view = false;
    bool instances = true;
    bool show_hair = true;
    bool guides = true;
    bool tubes = false;
    float guide_width = 4.0f;
    int32_t guide_color_mode = 0;
    std::string group_palette_seed;
    std::string guide_color_layer;
    std::string isolate_group;
    int32_t guide_points = 2;  // 0 off, 1 roots and tips, 2 all
    int32_t guide_smoothing = 4;
    std::string hidden_guide_groups;
    std::string guide_group_colors;  // "name:#rrggbb ..." (sRGB)
    bool flow = true;
    bool draw_cards = false;
    bool card_textures = false;
    bool strand_mesh_view = false;
    bool draw_strand_mesh = false;
    DisplayTheme theme;
};

struct DisplayInputs {
    std::shared_ptr<const StrandSet> strands;
    bool viewed_roots = false;
    std::shared_ptr<const std::vector<Vec3f>> clump_centers;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const GuideHierarchy> hierarchy;
    std::shared_ptr<const PartLines> parts;
    std::shared_ptr<const FlowField> flow;
    std::shared_ptr<const CardMesh> cards;
    std::vector<StrandMeshSource> strand_meshes;
    uint64_t strands_version = 0;
    uint64_t hierarchy_version = 0;
    uint64_t cards_version = 0;
    uint64_t strand_meshes_version = 0;
    uint64_t strands_serial = 0;
    uint64_t changes_since = 0;
    std::shared_ptr<const StrandChanges> changes;
    std::shared_ptr<const FollowCarry> follow_carry;
    bool stroke = false;
    // {guide id: weight} (1 selected, below soft).
    std::function<std::map<uint64_t, float>()> selection;
    uint64_t selection_hash = 0;
    const std::map<std::string, InstancePrototype>* prototypes = nullptr;
    ScalpMapView scalp_map;
    bool scalp_map_texture = false;
    uint64_t scalp_map_texture_generation = 0;
    bool allow_recolor = true;
};

// The inputs a session's view supplies; the host adds its stroke, selection,
// prototypes and scalp map.
DisplayInputs displayInputsFromView(const ViewResult& view);
// The same with the host's choice of strands, which leaves a lazy carry alone.
DisplayInputs displayInputsFromView(const ViewResult& view, std::shared_ptr<const StrandSet> strands);

// 2 (hidden) without hair, else sculpt_display while a stroke is live, else 0.
int32_t sculptState(const DisplayInputs& inputs, const DisplaySettings& settings);

namespace detail {
struct InstanceDisplayState;
}

class DisplayBuilder {
public:
    static constexpr int kPartCount = 9;
    static constexpr int kItemCount = 17;

    DisplayBuilder();
    ~DisplayBuilder();
    DisplayBuilder(const DisplayBuilder&) = delete;
    DisplayBuilder& operator=(const DisplayBuilder&) = delete;

    DisplayBuilder& update(const DisplayInputs& inputs, const DisplaySettings& settings);

    // The part builds again on the next update.
    void invalidate(int part);
    // By the part's name; throws std::invalid_argument for an unknown one.
    void invalidate(const std::string& part);
    void invalidateAll();

    // "strands", "instances", "guides", "selection", "parts", "flow",
    // "cards", "scalpMap", "strandMesh"; -1 for another name.
    static int partIndex(const std::string& name);
    static const char* partName(int part);

    bool retain() const { return retain_; }
    // Off: an item holds its geometry only in the update that built it.
    void setRetain(bool retain) { retain_ = retain; }
    void setLinesByReference(bool on) { linesByReference_ = on; }
    void setRibbonsByReference(bool on) { ribbonsByReference_ = on; }

    std::array<DisplayItem, kItemCount> items;
    std::array<bool, kPartCount> rebuilt_parts{};
    std::vector<Vec3f> guide_dot_positions;
    std::vector<Vec3f> guide_dot_colors;
    float point_size = 0.0f;
    // How far overlays are pulled toward the camera: the longest strand.
    float overlay_pull = 0.0f;

    // What a strands item was last published from.
    struct SourceRecord {
        uint64_t serial = 0;
        uint64_t shape_key = 0;
        uint64_t topology_key = 0;
        bool marked = false;
        // Keeps the object whose address entered the shape key alive, so
        // that a new scalp can never take its address.
        std::shared_ptr<const ScalpMesh> scalp;
    };
    const SourceRecord& sourceRecord(int item) const { return records_[static_cast<std::size_t>(item)]; }
    // Clears a parked item's record: its next publication carries no changes.
    bool releaseParked(int item);

private:
    void buildStrands(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildInstances(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildGuides(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildSelection(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildPartsAndFlow(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildCards(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildStrandMesh(const DisplayInputs& inputs, const DisplaySettings& settings);
    void buildScalpMap(const DisplayInputs& inputs);

    void publishItem(DisplayItem& item, DisplayGeometry geometry);
    void publishLinesItem(DisplayItem& item, DisplayGeometry geometry, const DisplayInputs& inputs,
                          bool keepWhenEmpty);
    // True when the key moved (then stored, and the part marked rebuilt).
    bool keyMoved(int part, uint64_t key);

    std::array<uint64_t, kPartCount> partKeys_;
    std::array<SourceRecord, kItemCount> records_{};
    std::shared_ptr<const std::vector<Vec3f>> hashedClumpCenters_;
    uint64_t clumpCentersHash_ = 0;
    uint64_t strandsGeometryKey_ = ~0ull;
    uint64_t overlayKey_ = ~0ull;
    uint64_t version_ = 0;
    bool retain_ = true;
    bool linesByReference_ = false;
    bool ribbonsByReference_ = false;
    std::unique_ptr<detail::InstanceDisplayState> instanceState_;
};

// Large buffers of released geometries are kept for the next rebuild of the
// same size; this frees them.
void releaseDisplayBuffers();

// The builder's item and part names by index.
const char* displayItemName(int item);

// Strand lines -------------------------------------------------------------

std::shared_ptr<const StrandLines> makeStrandLines(std::shared_ptr<const StrandSet> strands,
                                                   std::shared_ptr<const ScalpMesh> scalp, bool lit,
                                                   std::shared_ptr<const StrandColors> colors);

// Host operations; each writes into a caller-sized buffer. A range
// [first, end) of strands starts at the first strand's first point; an empty
// range, or lines without strands, writes nothing.
void strandLinePositions(const StrandLines& lines, float* out);
void strandLinePositions(const StrandLines& lines, std::size_t first, std::size_t end, float* out);
void strandLineIndices(const StrandLines& lines, uint32_t* out);
void strandLineColors(const StrandLines& lines, float* out);
void strandLineColors(const StrandLines& lines, std::size_t first, std::size_t end, float* out);
void strandLineFrames(const StrandLines& lines, float* normals, float* tangents);
void strandLineFrames(const StrandLines& lines, std::size_t first, std::size_t end, float* normals, float* tangents);
void strandLineUvs(const StrandLines& lines, std::size_t stride, float* out);
void strandLineUvs(const StrandLines& lines, std::size_t first, std::size_t end, std::size_t stride, float* out);
// x, y, z, 0 per strand; returns a key that moves with any root normal.
uint64_t strandRootNormals(const StrandLines& lines, float* out);

// The filled buffers the lines stand for.
DisplayGeometry expandStrandLines(const StrandLines& lines);
DisplayGeometry expandStrandRibbons(const StrandLines& lines, float widthScale);

// The root markers: 7 vertices and 6 triangles per strand.
DisplayGeometry rootMarkers(const StrandSet& strands, const ScalpMesh* scalp);

// Colours -------------------------------------------------------------------

inline constexpr Vec3f kDefaultStrandColor{0.62f, 0.45f, 0.28f};

// Hue in turns, saturation and value; a hue that is not finite counts as 0.
Vec3f hsvToRgb(float hue, float saturation, float value);

std::vector<Vec3f> strandModeColors(const StrandSet& strands, const ScalpMesh* scalp, int32_t mode,
                                    const std::string& source, float colorMin, float colorMax);
std::shared_ptr<const StrandColors> strandLookColors(const DisplayInputs& inputs, bool appearance);
std::shared_ptr<const StrandColors> wetnessColors(const DisplayInputs& inputs, const Vec3f& hairColor);
// Per-strand colours; `ribbons` marks those going with by-reference ribbons.
std::shared_ptr<const StrandColors> strandColorsOf(std::shared_ptr<const StrandSet> strands,
                                                   std::vector<Vec3f> colors, bool ribbons);
// 4 floats per point: colour and packed look value.
std::vector<float> strandDisplayColors(const StrandColors& colors);
void strandDisplayColors(const StrandColors& colors, std::size_t first, std::size_t end, float* out);

struct HairHighlight {
    Vec3f color;
    float power = 0.0f;
};
HairHighlight hairHighlight(float specular, float roughness);
// RGBA8 texels of the lit hair's root-to-tip brightness.
std::vector<uint8_t> rootToTipRamp(std::size_t count);

// Guides --------------------------------------------------------------------

void appendPolyline(DisplayGeometry& geometry, const Vec3f* points, std::size_t count);
std::size_t appendSmoothedPolyline(DisplayGeometry& geometry, const Vec3f* points, std::size_t count,
                                   int32_t samples);
// "name:#rrggbb ..." (sRGB) as linear colours by name.
std::map<std::string, Vec3f> parseGroupColors(const std::string& text);
std::set<std::string> parseNameSet(const std::string& text);
float paletteSeed(const std::string& text);
std::unordered_map<int32_t, Vec3f, IdHash> guideGroupPalette(const GuideHierarchy& hierarchy, float seed);

// Host drawing --------------------------------------------------------------

std::vector<const HierarchyGuide*> drawableGuides(const GuideHierarchy& hierarchy, const std::string& hiddenGroups,
                                                  const std::string& attribute);
void tubeWireframe(const HierarchyGuide& guide, float scale, int32_t maxLines, int32_t ringStep,
                   std::vector<Vec3f>& segments);
std::string hexColor(const Vec3f& rgb);
std::vector<std::pair<uint32_t, uint32_t>> changedRanges(const std::vector<uint32_t>& indices, uint32_t gap);

// Channel means of one strand set, kept alive with the cache so that a new
// set can never pass for it.
struct ChannelMeanCache {
    std::shared_ptr<const StrandSet> strands;
    std::map<std::string, std::pair<bool, float>> means;
};
Vec3f averageLookColor(const std::shared_ptr<const StrandSet>& strands, const Vec3f& fallback,
                       ChannelMeanCache& cache);
// The mean of one per-strand channel, cached per strand set; false when the
// set has no such channel.
std::pair<bool, float> channelAverage(const std::shared_ptr<const StrandSet>& strands, const std::string& name,
                                     ChannelMeanCache& cache);
Vec3f ribbonLightDirection();
inline float ribbonHalfWidth(float width, float scale) { return 0.5f * width * scale; }
bool releaseParkedItem(DisplayBuilder& builder, int item);

// The three "vaneNormal" strand channels, all null unless each holds one
// value per strand.
std::array<const std::vector<float>*, 3> vaneNormalChannels(const StrandSet& strands);
// Some feather layer of the strands has samples.
bool anyLayerGeometry(const StrandSet& strands);

// Other parts' geometry ----------------------------------------------------

void instanceGeometry(DisplayGeometry& markers, DisplayGeometry& meshes, const std::vector<InstanceSet::Placed>& placed,
                      const std::vector<const InstancePrototype*>& prototypes);
std::vector<std::size_t> strandsWithInstances(const StrandSet& strands);
DisplayGeometry scaleMeshGeometry(const ScaleMesh& mesh);

void partLinesGeometry(const PartLines& parts, DisplayGeometry& geometry);
void flowGeometry(const FlowField& flow, const ScalpMesh& scalp, DisplayGeometry& arrows, DisplayGeometry& field);

DisplayGeometry cardGeometry(const CardMesh& cards, bool textured);
DisplayGeometry cardWireframe(const DisplayGeometry& geometry);

DisplayGeometry scalpMapGeometry(const ScalpMesh* scalp, const ScalpMapView& view, bool textureMode);
// RGBA floats to bytes, last row first.
std::vector<uint8_t> scalpMapTextureImage(int32_t width, int32_t height, const std::vector<float>& rgba,
                                          int32_t channels, int32_t channel);
int32_t mapChannelIndex(const std::string& channel);

DisplayGeometry strandMeshGeometry(const std::vector<StrandMeshSource>& meshes, const ScalpMesh* scalp,
                                   const DisplaySettings& settings);
DisplayGeometry layerMeshGeometry(const StrandSet& strands, const DisplaySettings& settings);
void appendGeometry(DisplayGeometry& first, const DisplayGeometry& second);

// Overlays -------------------------------------------------------------------

std::vector<float> overlayPullLimits(const std::vector<Vec3f>& points, const Vec3f& camera, float pull,
                                     const std::vector<std::shared_ptr<const ScalpMesh>>& occluders);
std::vector<float> overlayPullLimitsForGeometry(const DisplayGeometry& geometry, const Vec3f& camera, float pull,
                                                const std::vector<std::shared_ptr<const ScalpMesh>>& occluders);
void colorsWithVertexAlpha(const DisplayGeometry& geometry, const std::vector<float>& alpha, float* out);

}  // namespace quorvane
