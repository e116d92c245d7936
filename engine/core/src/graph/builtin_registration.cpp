#include <quorvane/graph/builtin_registration.h>
#include <quorvane/foundation/built_once.h>

// Each operator family registers its node types through functions that land
// with the family. A family's switch (QUORVANE_<FAMILY>_OPERATORS=1, set on
// this area once the family's sources are linked into the engine) puts its
// functions into the table; until then its rows keep their place in the
// order but register nothing, so the engine links without placeholder
// operators.

#ifndef QUORVANE_SOURCE_OPERATORS
#define QUORVANE_SOURCE_OPERATORS 0
#endif
// Within the source family, Reference and Script land on their own.
#ifndef QUORVANE_REFERENCE_OPERATOR
#define QUORVANE_REFERENCE_OPERATOR 0
#endif
#ifndef QUORVANE_SCRIPT_OPERATOR
#define QUORVANE_SCRIPT_OPERATOR QUORVANE_SOURCE_OPERATORS
#endif
#ifndef QUORVANE_GROWTH_OPERATORS
#define QUORVANE_GROWTH_OPERATORS 0
#endif
#ifndef QUORVANE_SHAPE_OPERATORS
#define QUORVANE_SHAPE_OPERATORS 0
#endif
#ifndef QUORVANE_CLUMP_OPERATORS
#define QUORVANE_CLUMP_OPERATORS 0
#endif
#ifndef QUORVANE_CARD_OPERATORS
#define QUORVANE_CARD_OPERATORS 0
#endif
#ifndef QUORVANE_FIELD_OPERATORS
#define QUORVANE_FIELD_OPERATORS 0
#endif
#ifndef QUORVANE_COLOR_OPERATORS
#define QUORVANE_COLOR_OPERATORS 0
#endif
#ifndef QUORVANE_FEATHER_OPERATORS
#define QUORVANE_FEATHER_OPERATORS 0
#endif
#ifndef QUORVANE_MOTION_OPERATORS
#define QUORVANE_MOTION_OPERATORS 0
#endif
// Within the motion family, Simulate lands on its own.
#ifndef QUORVANE_SIMULATE_OPERATOR
#define QUORVANE_SIMULATE_OPERATOR 0
#endif

// The node library lands beside the families and is switched on the same way.
#ifndef QUORVANE_NODE_LIBRARY
#define QUORVANE_NODE_LIBRARY 0
#endif

namespace quorvane {

namespace {

using Registration = void (*)(OperatorRegistry&);

struct BuiltinRow {
    BuiltinNodeType type;
    Registration registration;  // null while the family has not landed
};

#define QV_PICK_0(fn) nullptr
#define QV_PICK_1(fn) &fn
#define QV_PICK(on, fn) QV_PICK_I(on, fn)
#define QV_PICK_I(on, fn) QV_PICK_##on(fn)
#define QV_ROW(family, name, category) \
    BuiltinRow { {#name, category}, QV_PICK(family, register##name##Operator) }

#define SOURCE QUORVANE_SOURCE_OPERATORS
#define REFERENCE QUORVANE_REFERENCE_OPERATOR
#define SCRIPT QUORVANE_SCRIPT_OPERATOR
#define GROWTH QUORVANE_GROWTH_OPERATORS
#define SHAPE QUORVANE_SHAPE_OPERATORS
#define CLUMP QUORVANE_CLUMP_OPERATORS
#define CARD QUORVANE_CARD_OPERATORS
#define FIELD QUORVANE_FIELD_OPERATORS
#define COLOR QUORVANE_COLOR_OPERATORS
#define FEATHER QUORVANE_FEATHER_OPERATORS
#define MOTION QUORVANE_MOTION_OPERATORS
#define SIMULATE QUORVANE_SIMULATE_OPERATOR

const std::array<BuiltinRow, kBuiltinNodeTypeCount>& builtinRows() {
    static const std::array<BuiltinRow, kBuiltinNodeTypeCount> rows = {{
        QV_ROW(SOURCE, Scalp, "source"),
        QV_ROW(SOURCE, Guides, "source"),
        QV_ROW(SOURCE, ColliderMesh, "source"),
        QV_ROW(REFERENCE, Reference, "source"),
        QV_ROW(SOURCE, Input, "source"),
        QV_ROW(GROWTH, Scatter, "grow"),
        QV_ROW(GROWTH, Interpolate, "grow"),
        QV_ROW(SHAPE, Cull, "grow"),
        QV_ROW(SHAPE, Length, "shape"),
        QV_ROW(SHAPE, Width, "shape"),
        QV_ROW(SHAPE, Resample, "shape"),
        QV_ROW(SHAPE, Direction, "shape"),
        QV_ROW(CARD, Flow, "shape"),
        QV_ROW(FIELD, Part, "shape"),
        QV_ROW(SHAPE, Smooth, "shape"),
        QV_ROW(SHAPE, Mirror, "shape"),
        QV_ROW(SHAPE, RestoreLength, "shape"),
        QV_ROW(SHAPE, Sculpt, "shape"),
        QV_ROW(SHAPE, Subdivide, "shape"),
        QV_ROW(SHAPE, Bend, "deform"),
        QV_ROW(SHAPE, Transform, "deform"),
        QV_ROW(SHAPE, BlendNeighbors, "deform"),
        QV_ROW(FIELD, Gravity, "deform"),
        QV_ROW(FIELD, Displace, "deform"),
        QV_ROW(FIELD, Collide, "collide"),
        QV_ROW(SHAPE, SelfCollide, "collide"),
        QV_ROW(SHAPE, MeshCut, "collide"),
        QV_ROW(CLUMP, Clump, "look"),
        QV_ROW(SHAPE, Twist, "look"),
        QV_ROW(CARD, Braid, "look"),
        QV_ROW(CLUMP, Noise, "look"),
        QV_ROW(CARD, Curl, "look"),
        QV_ROW(CARD, Flyaway, "look"),
        QV_ROW(CARD, Static, "look"),
        QV_ROW(CARD, Tangle, "look"),
        QV_ROW(CARD, Wet, "look"),
        QV_ROW(FEATHER, Instance, "look"),
        QV_ROW(FEATHER, Scales, "look"),
        QV_ROW(MOTION, Wind, "motion"),
        QV_ROW(MOTION, Jiggle, "motion"),
        QV_ROW(SIMULATE, Simulate, "motion"),
        QV_ROW(FEATHER, Propagate, "feathers"),
        QV_ROW(FEATHER, Plume, "feathers"),
        QV_ROW(COLOR, HairColor, "color"),
        QV_ROW(COLOR, Bands, "color"),
        QV_ROW(COLOR, FeatherColor, "color"),
        QV_ROW(COLOR, RenderData, "color"),
        QV_ROW(CLUMP, ToGuides, "convert"),
        QV_ROW(SHAPE, ToStrands, "convert"),
        QV_ROW(SOURCE, StrandMesh, "convert"),
        QV_ROW(FIELD, Map, "field"),
        QV_ROW(FIELD, Expression, "field"),
        QV_ROW(FIELD, Control, "field"),
        QV_ROW(FIELD, FieldNoise, "field"),
        QV_ROW(FIELD, FieldRemap, "field"),
        QV_ROW(FIELD, FieldCombine, "field"),
        QV_ROW(FIELD, Curve, "field"),
        QV_ROW(FIELD, Value, "utility"),
        QV_ROW(SOURCE, Group, "utility"),
        QV_ROW(CLUMP, Blend, "utility"),
        QV_ROW(CLUMP, Attribute, "utility"),
        QV_ROW(FEATHER, Split, "utility"),
        QV_ROW(CLUMP, Merge, "utility"),
        QV_ROW(CLUMP, Switch, "utility"),
        QV_ROW(SHAPE, Output, "utility"),
        QV_ROW(SOURCE, Compound, "utility"),
        QV_ROW(SCRIPT, Script, "utility"),
        QV_ROW(CARD, Cards, "games"),
    }};
    return rows;
}

#undef SOURCE
#undef REFERENCE
#undef SCRIPT
#undef GROWTH
#undef SHAPE
#undef CLUMP
#undef CARD
#undef FIELD
#undef COLOR
#undef FEATHER
#undef MOTION
#undef SIMULATE
#undef QV_ROW
#undef QV_PICK_I
#undef QV_PICK
#undef QV_PICK_1
#undef QV_PICK_0

}  // namespace

const std::array<BuiltinNodeType, kBuiltinNodeTypeCount>& builtinNodeTypes() {
    static BuiltOnce<const std::array<BuiltinNodeType, kBuiltinNodeTypeCount>> types;
    return types.get([] {
        std::array<BuiltinNodeType, kBuiltinNodeTypeCount> out{};
        const auto& rows = builtinRows();
        for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].type;
        return out;
    });
}

void registerBuiltinOperators(OperatorRegistry& registry) {
    for (const BuiltinRow& row : builtinRows())
        if (row.registration) row.registration(registry);
#if QUORVANE_NODE_LIBRARY
    // Every graph is read after the registry is made, so the library is in
    // place before the first "node:<id>" without a static initialiser.
    installNodeLibrary();
#endif
}

}  // namespace quorvane
