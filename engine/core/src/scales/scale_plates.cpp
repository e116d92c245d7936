/*
 * Builds the built-in scale plates as closed triangle meshes, and finds which prototype names in a
 * graph or a name list aren't built in. A PlateShape gives an outline through plateHalfWidth, and
 * makePlatePrototype raises a domed top, a skirt and a flat base on it. The results sit in one
 * table built on first use, and name lookups return pointers into it. Both name searches split
 * their text in the same way and drop whatever that table knows.
 */
#include <quorvane/scales/scale_plates.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/instance_set.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvane {

namespace {

// A NaN fails both comparisons and comes back unchanged.
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

constexpr char kBuiltinPrefix[] = "quorvane:";
// sizeof counts the closing null, so one is taken off, which leaves 9.
constexpr std::size_t kBuiltinPrefixLength = sizeof(kBuiltinPrefix) - 1;

// Sets the outline and relief only; width, rows and columns keep the defaults of PlateShape.
PlateShape plate(float rootWidth, float widestAt, float tipShape, float height, float rimHeight, float ridge) {
    PlateShape s;
    s.rootWidth = rootWidth;
    s.widestAt = widestAt;
    s.tipShape = tipShape;
    s.height = height;
    s.rimHeight = rimHeight;
    s.ridge = ridge;
    return s;
}

// Walks the whole document and gathers names from nodes of the two types that carry a prototype.
// The set drops repeats and sorts. Recursion goes as deep as the JSON nests, so the caller has to
// bound the depth first.
void collectPrototypes(const nlohmann::json& node, std::set<std::string>& names) {
    if (node.is_array()) {
        for (const nlohmann::json& element : node) collectPrototypes(element, names);
        return;
    }
    if (!node.is_object()) return;
    const auto type = node.find("type");
    const auto params = node.find("params");
    if (type != node.end() && type->is_string() && params != node.end() && params->is_object()) {
        const std::string& typeName = type->get_ref<const std::string&>();
        if (typeName == "Instance" || typeName == "Scales") {
            const auto prototype = params->find("prototype");
            if (prototype != params->end() && prototype->is_string())
                for (const std::string& name : splitPrototypeNames(prototype->get_ref<const std::string&>()))
                    if (!name.empty() && !builtinPrototypeMesh(name)) names.insert(name);
        }
    }
    // Members are searched even under a node that matched, so graphs nested in its params are
    // found too.
    for (const auto& member : node.items()) collectPrototypes(member.value(), names);
}

}  // namespace

// These names are kept by hand and must match the keys of the table below.
std::vector<std::string> builtinPrototypeNames() {
    return {"quorvane:scale", "quorvane:scaleRound", "quorvane:scaleShield"};
}

// builtinPrototypeMesh hands out pointers into this map, so its entries must stay in place once
// built.
const std::map<std::string, InstancePrototype>& builtinPrototypeTable() {
    static BuiltOnce<const std::map<std::string, InstancePrototype>> table;
    return table.get([] {
        std::map<std::string, InstancePrototype> t;
        t.emplace("quorvane:scale", makePlatePrototype(plate(0.55f, 0.35f, 1.0f, 0.1f, 0.35f, 0.04f)));
        t.emplace("quorvane:scaleRound", makePlatePrototype(plate(0.6f, 0.45f, 0.0f, 0.1f, 0.35f, 0.0f)));
        t.emplace("quorvane:scaleShield", makePlatePrototype(plate(0.85f, 0.5f, 0.3f, 0.07f, 0.5f, 0.0f)));
        return t;
    });
}

const InstancePrototype* builtinPrototypeMesh(const std::string& name) {
    // The <= also turns away the bare prefix with no name behind it.
    if (name.size() <= kBuiltinPrefixLength || name.compare(0, kBuiltinPrefixLength, kBuiltinPrefix) != 0)
        return nullptr;
    const auto& table = builtinPrototypeTable();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

// Half width at t, where 0 is the root and 1 the tip. It rises along a sine from rootWidth to full
// at widestAt, then falls to the tip. With widestAt 0.35, t = 0.675 gives s = 0.5: a tipShape of 1
// follows the cosine to 0.71 of the half width, and a tipShape of 0 follows the ellipse to 0.87.
float plateHalfWidth(const PlateShape& shape, float t) {
    const float hw = shape.width * 0.5f;
    // Keeping p away from 0 and 1 keeps both divisions below from dividing by zero.
    const float p = clampf(shape.widestAt, 0.05f, 0.95f);
    if (t <= p) return hw * (shape.rootWidth + (1.0f - shape.rootWidth) * std::sin(t * 1.5707964f / p));
    const float s = std::min((t - p) / (1.0f - p), 1.0f);
    const float e = std::sqrt(std::max(1.0f - s * s, 0.0f));
    const float c = std::cos(s * 1.5707964f);
    const float w = hw * (e + (c - e) * clampf(shape.tipShape, 0.0f, 1.0f));
    // The tip keeps a hundredth of the half width, so the outline never closes.
    return std::max(w, hw * 0.01f);
}

// Lays out the top grid first, then the rim copies, then the base centre. A grid of 4 by 6 cells
// gives 35 + 60 + 1 = 96 points and 48 + 40 + 20 = 108 triangles.
InstancePrototype makePlatePrototype(const PlateShape& shape) {
    const int32_t nr = std::max(shape.rows, int32_t(2));
    const int32_t nc = std::max(shape.columns, int32_t(2));
    InstancePrototype out;
    out.usable = true;
    // Holds only because the grid points are added first, row by row, with nc + 1 in each row.
    const auto grid = [nc](int32_t k, int32_t l) { return static_cast<uint32_t>(k * (nc + 1) + l); };
    const auto add = [&out](const Vec3f& p, const Vec2f& uv) {
        out.points.push_back(p);
        out.uvs.push_back(uv);
        return static_cast<uint32_t>(out.points.size() - 1);
    };
    const auto triangle = [&out](uint32_t a, uint32_t b, uint32_t c) {
        out.triangles.push_back(a);
        out.triangles.push_back(b);
        out.triangles.push_back(c);
    };

    const float rim = shape.height * clampf(shape.rimHeight, 0.0f, 1.0f);
    for (int32_t k = 0; k <= nr; ++k) {
        // Rows run from t = 0.04 to 0.96, and x is also drawn in to 0.92, so the top is smaller
        // than the outline and the skirt slopes outwards to the base.
        const float t = static_cast<float>(k) * 0.92f / static_cast<float>(nr) + 0.04f;
        const float b = (1.0f - t) * t * 4.0f;
        const float dome = static_cast<float>(std::pow(static_cast<double>(b), 0.6000000238418579));
        const float half = plateHalfWidth(shape, t);
        for (int32_t l = 0; l <= nc; ++l) {
            const float u = 2.0f * static_cast<float>(l) / static_cast<float>(nc) - 1.0f;
            // At the sides u is -1 or 1, so dome and ridge vanish and the height is exactly rim.
            // The ridge fades out at |u| = 0.4. With height 0.1, rimHeight 0.35 and ridge 0.04,
            // the middle reaches 0.065 + 0.035 + 0.04 = 0.14.
            const float z = (shape.height - rim) * (1.0f - u * u) * dome + rim +
                            std::max(1.0f - 2.5f * std::fabs(u), 0.0f) * shape.ridge * std::sqrt(b);
            add(Vec3f(half * u * 0.92f, t, z), Vec2f((u + 1.0f) * 0.5f, t));
        }
    }
    for (int32_t k = 0; k < nr; ++k)
        for (int32_t l = 0; l < nc; ++l) {
            triangle(grid(k, l), grid(k, l + 1), grid(k + 1, l + 1));
            triangle(grid(k, l), grid(k + 1, l + 1), grid(k + 1, l));
        }

    // Walks the rim counter-clockwise seen from above. Each side leaves out its last corner, which
    // the next side starts with, so no point comes twice and the loop has 2 * (nr + nc) points.
    std::vector<uint32_t> loop;
    for (int32_t l = 0; l < nc; ++l) loop.push_back(grid(0, l));
    for (int32_t k = 0; k < nr; ++k) loop.push_back(grid(k, nc));
    for (int32_t l = nc; l >= 1; --l) loop.push_back(grid(nr, l));
    for (int32_t k = nr; k >= 1; --k) loop.push_back(grid(k, 0));
    const std::size_t n = loop.size();
    std::vector<uint32_t> top(n), base(n), face(n);
    for (std::size_t m = 0; m < n; ++m) {
        // Copied by value: add() grows the vectors, and a reference into them could dangle after
        // the first call.
        const Vec3f p = out.points[loop[m]];
        const Vec2f uv = out.uvs[loop[m]];
        // Stretches the rows' 0.04 to 0.96 back to 0 to 1, so the base reaches the full outline.
        const float q = clampf((p.y - 0.04f) / 0.92f, 0.0f, 1.0f);
        const Vec3f outline(plateHalfWidth(shape, q) * (2.0f * uv.x - 1.0f), q, 0.0f);
        top[m] = add(p, uv);
        base[m] = add(outline, Vec2f(uv.x, q));
        face[m] = add(outline, Vec2f(uv.x, q));
    }
    for (std::size_t m = 0; m < n; ++m) {
        const std::size_t next = (m + 1) % n;
        triangle(base[m], base[next], top[next]);
        triangle(base[m], top[next], top[m]);
    }
    const uint32_t centre = add(Vec3f(0.0f, 0.45f, 0.0f), Vec2f(0.5f, 0.45f));
    // The rim is taken in reverse here, so the base faces down while the top faces up.
    for (std::size_t m = 0; m < n; ++m) triangle(centre, face[(m + 1) % n], face[m]);

    // Area-weighted corner normals; the skirt and base own their vertices, so
    // the rim and the base edge stay hard.
    out.normals.assign(out.points.size(), Vec3f(0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i + 2 < out.triangles.size(); i += 3) {
        const Vec3f& p0 = out.points[out.triangles[i]];
        const Vec3f& p1 = out.points[out.triangles[i + 1]];
        const Vec3f& p2 = out.points[out.triangles[i + 2]];
        // The cross product is as long as twice the triangle's area, so adding it up unnormalised
        // does the weighting.
        const Vec3f c = cross(p1 - p0, p2 - p0);
        for (int corner = 0; corner < 3; ++corner) {
            Vec3f& sum = out.normals[out.triangles[i + corner]];
            sum = sum + c;
        }
    }
    for (Vec3f& normal : out.normals) {
        const float length = normal.lengthWithoutOverflow();
        // A sum too short to give a direction becomes straight up instead of a division by almost
        // zero.
        normal =
            length > 1e-20f ? Vec3f(normal.x / length, normal.y / length, normal.z / length) : Vec3f(0.0f, 0.0f, 1.0f);
    }

    // Only point positions enter the hash, bit for bit and in order. Arithmetic above that rounds
    // differently therefore changes it, while a change to triangles or uvs alone does not. A
    // result of 0 is turned into 1.
    uint64_t h = 0x57d55322cca18f51ull;
    for (const Vec3f& p : out.points) {
        h = hashCombine(h, floatBits(p.x));
        h = hashCombine(h, floatBits(p.y));
        h = hashCombine(h, floatBits(p.z));
    }
    out.hash = h == 0 ? 1 : h;
    return out;
}

// Empty text, or text of separators only such as " , ", gives an empty list.
std::vector<std::string> splitPrototypeNames(const std::string& text) {
    // splitNameList gives a text without names back as its one name.
    const bool named = std::any_of(text.begin(), text.end(),
                                   [](char c) { return c != ',' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
    return named ? splitNameList(text) : std::vector<std::string>();
}

// Returns the names sorted and without repeats. Empty text is read as an empty object, and any
// parse error gives an empty list, so a caller can't tell a broken graph from one that names
// nothing.
std::vector<std::string> graphMeshPrototypes(const std::string& graphJson) {
    // A graph too deep to read names no prototypes, as one that does not parse.
    if (!detail::jsonNestsWithin(graphJson)) return {};
    nlohmann::json document;
    try {
        document = quorvane::platform::parseJsonC<nlohmann::json>(graphJson.empty() ? std::string("{}") : graphJson);
    } catch (...) {
        return {};
    }
    std::set<std::string> names;
    collectPrototypes(document, names);
    return std::vector<std::string>(names.begin(), names.end());
}

// Keeps the order of first appearance: with an empty has, "rock,quorvane:scale,leaf,rock" gives
// rock and leaf. A prefixed name that isn't in the table counts as missing too, unless has accepts
// it.
std::vector<std::string> missingInstancePrototypes(const std::string& text,
                                                   const std::function<bool(const std::string&)>& has) {
    std::vector<std::string> missing;
    for (const std::string& name : splitPrototypeNames(text)) {
        if (name.empty() || builtinPrototypeMesh(name) || (has && has(name))) continue;
        if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
    }
    return missing;
}

}  // namespace quorvane
