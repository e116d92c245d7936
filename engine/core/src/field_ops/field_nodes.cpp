// The field nodes: Map, Value, Control, Expression, FieldNoise, FieldRemap,
// FieldCombine and Curve. None keeps state; each evaluation makes new shared
// values.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression.h>
#include <quorvane/ops/field_values.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture_cache.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// Order matters: h is shifted and added to v before the XOR, so folding the same two words the
// other way round generally gives a different hash.
uint64_t combineWord(uint64_t h, uint64_t v) { return hash64(h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2))); }

// Null when the host gave no "scalp" entry. The nodes below do not treat that as an error by
// themselves: they hand the null on to the field value, and only a vertex map insists on a scalp.
std::shared_ptr<const ScalpMesh> sharedScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// Gives a borrowed pointer into the catalog that the context holds, so use it only while that
// entry lives and never store it in a field value. Null covers four cases alike: no "maps" entry,
// an entry of another type, a null catalog, and a name that is not in it. Callers then work out
// the kind from the name itself.
const MapCatalogEntry* catalogEntry(const EvalContext& context, const std::string& name) {
    const ExternalInputs::Entry* entry = context.external("maps");
    if (!entry) return nullptr;
    const auto* catalog = std::get_if<std::shared_ptr<const MapCatalogValue>>(&entry->value);
    if (!catalog || !*catalog) return nullptr;
    auto it = (*catalog)->entries.find(name);
    return it == (*catalog)->entries.end() ? nullptr : &it->second;
}

// Both callers pass a name starting with "control:". Null means there is no such entry, and each
// caller then keeps its own value: Control its default, Expression the number written in its
// variables.
std::shared_ptr<const FieldValue> externalField(const EvalContext& context, const std::string& name) {
    const ExternalInputs::Entry* entry = context.external(name);
    return entry ? fieldFromValue(&entry->value) : nullptr;
}

// The third member is false here. FieldCombine's b port needs true, because its evaluate accepts a
// missing b, so that port is built by hand.
PortSpec fieldPort(const char* name) { return PortSpec{name, PortType::Field, false, ValueKind::Any}; }

NodeValue fieldValue(std::shared_ptr<const FieldValue> field) { return NodeValue{std::move(field)}; }

// One guide with the layer is enough, whether it holds it per guide or per point; the others may
// lack it. An empty guide set gives false.
bool carriesLayer(const GuideSet& guides, const std::string& name) {
    for (const Guide& guide : guides.guides)
        if (guide.attributes.count(name) || guide.pointAttributes.count(name)) return true;
    return false;
}

// Map --------------------------------------------------------------------

class MapOp final : public Operator {
public:
    std::string typeName() const override { return "Map"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return fieldPort("luminance"); }
    // The order is a contract with evaluateOutputs, which returns plain values without names: its
    // six results must line up with these six ports. Adding or moving a port here means doing the
    // same there.
    std::vector<PortSpec> outputs() const override {
        return {fieldPort("luminance"), fieldPort("r"), fieldPort("g"),
                fieldPort("b"),         fieldPort("a"), fieldPort("rgb")};
    }
    std::string role() const override { return "field"; }
    // evaluateOutputs also reads "guides" and "hierarchy", which are not listed here. Their hashes
    // come in through contextHash instead, and only where the map was not already settled as a
    // texture or vertex map.
    std::vector<std::string> externalInputs() const override { return {"scalp", "maps"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec(
                "name", ParamValue{std::string("mask")},
                "The map (Groom Tools > Paint lists them): a layer on the guides, a value per scalp vertex or a "
                "texture at the scalp's UVs, found by its name; or an image file's path, read at the scalp's UVs"),
            ParamSpec("min", ParamValue{0.0},
                      "Output where the map is black: what its 0 becomes (an output range, not a limit; above max "
                      "inverts the map)")
                .softRange(0, 1),
            ParamSpec("max", ParamValue{1.0},
                      "Output where the map is white: what its 1 becomes (an output range, not a limit)")
                .softRange(0, 1),
        };
    }

    // Builds the six values and keeps the first, which has to be luminance because output()
    // declares that port.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        return evaluateOutputs(context, inputs).front();
    }

    // Works in three steps: find a guide set that carries the layer, settle the kind of map (the
    // catalog first, then what the name matches), and build one reference from which the six
    // outputs are made. No map value is sampled here; the field values receive the reference with
    // the scalp and guides they need.
    std::vector<NodeValue> evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>&) override {
        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        const std::string n = params().getText("name", std::string());
        if (n.empty()) throw GraphError("Map: name the map (Groom Tools > Paint)");

        const ExternalInputs::Entry* guidesEntry = context.external("guides");
        std::shared_ptr<const GuideSet> guides = guidesEntry ? guidesFromValue(&guidesEntry->value) : nullptr;
        // The hierarchy is consulted only when the plain guides are missing or lack the layer, so
        // a layer on the guides themselves wins and the flattening is skipped.
        if (!guides || !carriesLayer(*guides, n)) {
            const ExternalInputs::Entry* entry = context.external("hierarchy");
            if (const std::shared_ptr<const GuideHierarchy> hierarchy =
                    entry ? hierarchyFromValue(&entry->value) : nullptr) {
                auto flat = std::make_shared<const GuideSet>(hierarchy->flatten(-1));
                // Existing guides are replaced only by a flattened set that really carries the
                // layer. With no guides at all the flattened set is taken either way, and the test
                // after this block decides whether it is of use.
                if (!guides || carriesLayer(*flat, n)) guides = std::move(flat);
            }
        }
        // Tested again because guides may now point to the flattened set.
        const bool hasLayer = guides && carriesLayer(*guides, n);

        const MapCatalogEntry* entry = catalogEntry(context, n);
        std::string kind = entry ? entry->kind : std::string();
        // A kind given by the catalog is final; this guess runs for names without an entry or with
        // an empty kind. The first match wins: a name that is both a color set on the scalp and a
        // layer on the guides is read from the vertices. To reach the guide layer, the catalog
        // must say "guides".
        if (kind.empty()) {
            if (scalp && scalp->hasColorSet(n))
                kind = "vertices";
            else if (hasLayer)
                kind = "guides";
            else if (isTexturePath(n))
                kind = "image";
        }

        MapRef ref;
        ref.name = n;
        // The name itself is the image path here, so ref.name stays as it was set above.
        if (kind == "image") {
            ref.source = MapRef::Source::Texture;
        } else if (kind == "texture") {
            // entry cannot be null in this branch: the guess above never yields "texture", so that
            // kind can only have come from a catalog entry. The map's name is swapped for the path
            // of its file; the messages keep using n, the name the user knows.
            ref.source = MapRef::Source::Texture;
            ref.name = entry->path;
            if (ref.name.empty())
                throw GraphError("Map '" + n +
                                 "': the texture map has no image file yet (paint it in Groom Tools > Paint)");
        } else if (kind == "vertices") {
            // The check matters when the catalog named the kind: the entry may exist while the
            // current scalp is absent or has no color set of that name. A guessed "vertices" has
            // already passed it.
            ref.source = MapRef::Source::ColorSet;
            if (!scalp || !scalp->hasColorSet(n))
                throw GraphError("Map '" + n +
                                 "': the vertex map does not fit this scalp (paint it again, or convert it, in Groom "
                                 "Tools > Paint)");
        } else if (kind == "guides") {
            // As with vertices, a catalog entry alone is not enough: the guides found above must
            // carry the layer now.
            ref.source = MapRef::Source::Guide;
            if (!hasLayer)
                throw GraphError("Map '" + n + "': no guide carries the layer (paint it in Groom Tools > Paint)");
        } else {
            // Reached by a name that matches nothing, and also by a catalog entry whose kind is
            // none of the four handled above.
            throw GraphError("Map: no map or image named '" + n + "' (Groom Tools > Paint > New... makes a map)");
        }
        // The pair is neither sorted nor clamped, since min above max is a valid way to invert the
        // map.
        ref.min = params().getFloat("min", 0.0);
        ref.max = params().getFloat("max", 1.0);
        // Only a guide map keeps the guide set. The other kinds get null, so their field values do
        // not hold on to guides they never read.
        const std::shared_ptr<const GuideSet> layerGuides = kind == "guides" ? guides : nullptr;

        std::vector<NodeValue> out;
        out.reserve(6);
        // Same order as the first five ports in outputs(). The loop changes nothing but the
        // component, so the five fields share the source, the range, the scalp and the guides.
        for (MapRef::Component c : {MapRef::Component::Luminance, MapRef::Component::R, MapRef::Component::G,
                                    MapRef::Component::B, MapRef::Component::A}) {
            // A copy is needed because it is moved into the ParamSet, while ref is used again by
            // the next turn and by the rgb value after the loop.
            MapRef one = ref;
            one.component = c;
            ParamSet set;
            set.set("map", ParamValue{std::move(one)});
            out.push_back(fieldValue(std::make_shared<const MapFieldValue>(std::move(set), scalp, layerGuides)));
        }
        // The sixth port, rgb, takes the whole reference and its component is left as it was; this
        // must stay last to match outputs().
        out.push_back(fieldValue(std::make_shared<const MapColorFieldValue>(ref, scalp, layerGuides)));
        return out;
    }

    // Stands for the outside data that the map reads, which the parameters alone do not show:
    // painting over an image keeps the same name and path but must still change this hash. It
    // follows the kind of map: a file stamp for images, the color set's hash for vertex maps, and
    // otherwise the hashes of the guides and the hierarchy.
    uint64_t contextHash(const EvalContext& context) const override {
        const std::string n = params().getText("name", std::string());
        const MapCatalogEntry* entry = catalogEntry(context, n);
        const std::string kind = entry ? entry->kind : std::string();
        // With no path yet there is no file to stamp, so 0 is returned; evaluateOutputs throws for
        // such a map.
        if (kind == "texture") return entry->path.empty() ? 0 : imageFileStamp(resolvePath(entry->path));
        if (!entry && isTexturePath(n)) return imageFileStamp(resolvePath(n));
        const ScalpMesh* scalp = contextScalpOf(context);
        uint64_t h = 0;
        // Without a kind from the catalog the name may still be a color set. If the scalp has it,
        // its hash is the full answer; if not, h only seeds the guide hashes below. A map declared
        // as "vertices" returns here in either case, as guides cannot feed it.
        if (kind.empty() || kind == "vertices") {
            h = !n.empty() && scalp ? scalp->colorSetHash(n) : 0;
            if (kind == "vertices" || (scalp && scalp->hasColorSet(n))) return h;
        }
        // Both entries count, because evaluateOutputs can fall back from the guides to the
        // hierarchy: a change in either may change which one supplies the layer.
        for (const std::string word : {"guides", "hierarchy"}) {
            const ExternalInputs::Entry* e = context.external(word);
            // The word's length and letters go in before the entry's hash, so the same hash under
            // the other word gives another result. "guides" folds in 6, its six letters and then
            // the hash, eight steps in all. A missing entry counts as 0 rather than being skipped.
            h = combineWord(h, word.size());
            for (unsigned char c : word) h = combineWord(h, c);
            h = combineWord(h, e ? e->hash : 0);
        }
        return h;
    }

private:
    static const ScalpMesh* contextScalpOf(const EvalContext& context) { return sharedScalp(context).get(); }
};

// Value and Control --------------------------------------------------------

class ValueOp final : public Operator {
public:
    std::string typeName() const override { return "Value"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    // The port's type follows the kind parameter, so changing kind can change what the output may
    // connect to. Vector and color share Vec3, and unknown or empty text counts as a number. The
    // branches must agree with those in evaluate, or the port would announce one type and deliver
    // another.
    PortSpec output() const override {
        const std::string k = params().getText("kind", std::string());
        ValueKind kind = ValueKind::Number;
        if (k == "integer")
            kind = ValueKind::Integer;
        else if (k == "bool")
            kind = ValueKind::Bool;
        else if (k == "vector" || k == "color")
            kind = ValueKind::Vec3;
        else if (k == "text")
            kind = ValueKind::Text;
        return PortSpec{"value", PortType::Value, false, kind};
    }
    std::string role() const override { return "utility"; }

    std::vector<ParamSpec> paramSpecs() const override {
        // kind gets no input port: output() reads it straight from the parameters to declare the
        // port's type, so it has to be known without evaluating another node.
        ParamSpec kind("kind", ParamValue{std::string("number")},
                       "What it gives: a number, an integer, a switch (bool), a vector, a color or text (text also "
                       "feeds a param's choices: one of them, by name)");
        kind.choices = {"number", "integer", "bool", "vector", "color", "text"};
        return {
            kind.noInputPort(),
            ParamSpec("number", ParamValue{0.0}, "The number").softRange(0, 1).activeWhen("kind", {"number"}),
            ParamSpec("integer", ParamValue{int64_t(0)}, "The whole number")
                .softRange(0, 10)
                .activeWhen("kind", {"integer"}),
            ParamSpec("on", ParamValue{false}, "The switch").activeWhen("kind", {"bool"}),
            ParamSpec("vector", ParamValue{Vec3f{0.0f, 1.0f, 0.0f}}, "The vector").activeWhen("kind", {"vector"}),
            ParamSpec("color", ParamValue{Vec3f{0.5f, 0.5f, 0.5f}}, "The color (linear RGB)", "color")
                .activeWhen("kind", {"color"}),
            ParamSpec("text", ParamValue{std::string()}, "The text: a name, or one of a param's choices")
                .activeWhen("kind", {"text"}),
        };
    }

    // Reads only the parameter that kind selects; the others keep their settings but have no
    // effect. With kind "integer" and integer 7, the result holds the whole number 7 whatever
    // number or vector say. The last branch takes unknown kinds as numbers, as output() does.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        const std::string k = params().getText("kind", std::string());
        auto out = std::make_shared<UniformValue>();
        if (k == "integer")
            out->value = ParamValue{params().getInt("integer", 0)};
        else if (k == "bool")
            out->value = ParamValue{params().getBool("on", false)};
        else if (k == "vector")
            out->value = ParamValue{params().getVec3("vector", Vec3f{0.0f, 0.0f, 0.0f})};
        else if (k == "color")
            out->value = ParamValue{params().getVec3("color", Vec3f{0.0f, 0.0f, 0.0f})};
        else if (k == "text")
            out->value = ParamValue{params().getText("text", std::string())};
        else
            out->value = ParamValue{params().getNumber("number", 0.0)};
        return NodeValue{std::shared_ptr<const UniformValue>(std::move(out))};
    }
};

// Passes on a field that the host supplies under the control's name, and gives a constant field
// until there is one.
class ControlOp final : public Operator {
public:
    std::string typeName() const override { return "Control"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return fieldPort("field"); }
    std::string role() const override { return "field"; }
    std::vector<std::string> externalInputs() const override {
        // Must be built exactly as the lookup in evaluate builds it. A node named "frizz" asks for
        // "control:frizz", so renaming the node's control changes the entry it depends on.
        return {"control:" + params().getText("name", std::string())};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        // min and max are for the host's slider only: evaluate never reads them, so a value
        // outside the range goes through unchanged.
        const char* slider =
            "of the attribute's slider in hosts (only the slider's range: values past it are not clamped)";
        return {
            ParamSpec("name", ParamValue{std::string("control")},
                      "The attribute's name on the groom (letters, digits, _)"),
            ParamSpec("default", ParamValue{0.0}, "Value until the attribute is set").softRange(0, 1),
            ParamSpec("min", ParamValue{0.0}, std::string("The low end ") + slider).softRange(0, 1),
            ParamSpec("max", ParamValue{1.0}, std::string("The high end ") + slider).softRange(0, 1),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        // The host's field is shared as it is, with no scaling. The default below counts only
        // while the entry is absent or holds no field; a control set to 0 still gives its 0.
        if (std::shared_ptr<const FieldValue> field =
                externalField(context, "control:" + params().getText("name", std::string())))
            return fieldValue(std::move(field));
        return fieldValue(constantField(params().getFloat("default", 0.0)));
    }
};

// Expression ---------------------------------------------------------------

constexpr int kFrameSlot = 24;
// Used in two ways that must agree: as the selector of a LoadVariable instruction in
// readsOnlyTime, and as the index of the slot that value mode fills. Both this and the frame slot
// have to follow the numbering Expression compiles to.
constexpr int kTimeSlot = 25;
// This and the next three are compared with the selectors of compiled calls, so they must equal
// the numbers Expression gives those builtins. If they drift apart, readsOnlyTime would let a
// per-strand call through or refuse a harmless one.
constexpr int kRandBuiltin = 20;
constexpr int kRandRangeBuiltin = 65;
constexpr int kMapBuiltin = 108;
constexpr int kColorMapBuiltin = 109;

// Reads only the frame, the time and constants (its own variables fold in).
bool readsOnlyTime(const Expression& expression) {
    // Scans the compiled instructions rather than the text and does not follow the flow, so a
    // strand read counts even if it sits in a branch that would not be taken.
    for (const Instruction& in : expression.code) {
        switch (static_cast<OpCode>(in.op)) {
            case OpCode::LoadVariable:
                if (in.selector != kFrameSlot && in.selector != kTimeSlot) return false;
                break;
            case OpCode::LoadChannel:
                return false;
            case OpCode::CallBuiltin:
            case OpCode::CallPerComponent:
                // These calls take their result from the strand or its place on the scalp, even
                // when their arguments are constants. Other builtins depend on their arguments
                // alone, and those are checked where they are loaded.
                if (in.selector == kRandBuiltin || in.selector == kRandRangeBuiltin || in.selector == kMapBuiltin ||
                    in.selector == kColorMapBuiltin)
                    return false;
                break;
            // Anything else is let through. A new opcode that reads strand or point data needs its
            // own case above, or value mode would accept it.
            default:
                break;
        }
    }
    return true;
}

// Has two modes. As a field, the text is only packed into a map reference and is worked out later,
// per strand. As a value, it is compiled and run at once, and must then not depend on any strand.
class ExpressionOp final : public Operator {
public:
    std::string typeName() const override { return "Expression"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override {
        if (valueMode()) return PortSpec{"value", PortType::Value, false, ValueKind::Number};
        return fieldPort("field");
    }
    std::string role() const override { return "field"; }
    std::vector<std::string> externalInputs() const override {
        // Value mode never looks at the scalp, so it does not ask for it and need not depend on
        // it. Bound controls count in both modes: the pair holds the variable's name first and the
        // control's second, so amount bound to "frizz" adds "control:frizz".
        std::vector<std::string> names;
        if (!valueMode()) names.push_back("scalp");
        for (const auto& bound : parseExpressionControls(params().getText("variables", std::string())))
            names.push_back("control:" + bound.second);
        return names;
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec output("output", ParamValue{std::string("field")},
                         "field: a value per strand (and per point) for a mappable param; value: one number for the "
                         "whole node, of the frame, the time and the node's own variables, for any param (a count, a "
                         "seed, a switch...)");
        output.choices = {"field", "value"};
        return {
            output.noInputPort(),
            ParamSpec("expression", ParamValue{std::string("$length / $longest")},
                      "Per strand: length, longest, reach, straightness, lift, tipx/y/z, u, v, x, y, z, nx, ny, nz, "
                      "rand, index, any strand channel (e.g. clumpId, guideInfluence); per point: t (root 0 to tip 1 "
                      "by arc length), pt (by point index), px/py/pz, pointIndex, any point channel; frame, time; "
                      "vectors [x, y, z], P, N, tip, pointP, .x .y .z; + - * / ^, comparisons, c ? a : b; sin cos abs "
                      "sqrt min max clamp mix smoothstep fit remap step, dot cross length normalize rotate, noise fbm "
                      "turbulence voronoi cellnoise vnoise, curve spline, pick choose cycle, map(\"name\") ..."),
            ParamSpec("min", ParamValue{0.0},
                      "Output where the expression is 0: what its 0 becomes (an output range, not a limit)")
                .softRange(0, 1),
            ParamSpec("max", ParamValue{1.0},
                      "Output where the expression is 1: what its 1 becomes (in between: linear, and beyond it too; "
                      "an output range, not a limit)")
                .softRange(0, 1),
            ParamSpec("variables", ParamValue{std::string("{}")},
                      "The node's own variables as JSON, numbers and vectors: {\"amount\": 0.5, \"center\": [0, 1, "
                      "0]}, read as $amount and $center.x (.y, .z); a keyable number is {\"value\": 0.5, "
                      "\"control\": \"name\"}, set by the host's control of that name (ctl_name on the groom in "
                      "Maya); a number measuring something says so, {\"value\": 2, \"unit\": \"length\"} (length, "
                      "width, density, perLength), so presets fit it to the scalp"),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        MapRef ref;
        ref.source = MapRef::Source::Expression;
        ref.name = params().getText("expression", std::string());
        ref.component = MapRef::Component::R;
        if (ref.name.empty()) throw GraphError("Expression: the expression is empty");
        ref.min = params().getFloat("min", 0.0);
        ref.max = params().getFloat("max", 1.0);
        const std::string variables = params().getText("variables", std::string());
        // Parse errors are turned into GraphError with the node type in front, the form in which
        // this file reports its failures.
        try {
            ref.variables = parseExpressionVariables(variables);
        } catch (const ExpressionError& error) {
            throw GraphError(std::string("Expression: ") + error.what());
        }
        const auto controls = parseExpressionControls(variables);
        // A bound control overrides the number written in the JSON, and this has to happen before
        // the variables are compiled in or handed on. Without a host entry the written number
        // stays.
        for (const auto& bound : controls) {
            const std::shared_ptr<const FieldValue> field = externalField(context, "control:" + bound.second);
            if (!field) continue;
            // A variable holds one number for the whole node, while the control arrives as a
            // field, so its upper bound is taken. A control that differed between strands would be
            // reduced to that single number.
            const float value = field->upperBound();
            for (ExpressionVariable& v : ref.variables)
                if (v.name == bound.first) v.value = value;
        }

        if (valueMode()) {
            std::unique_ptr<Expression> expression;
            try {
                // Compiled here, not just packed, because the check below needs the instructions.
                // ref.variables already includes the control values.
                expression = std::make_unique<Expression>(ref.name, ref.variables, ExpressionKind::Number);
            } catch (const ExpressionError& error) {
                throw GraphError(std::string("Expression: ") + error.what());
            }
            // Must come before the evaluation: only the frame and time slots are filled below, so
            // an expression that read any other slot would get a number with no strand behind it.
            if (!readsOnlyTime(*expression))
                throw GraphError(
                    "Expression: set to give one value, it reads only frame, time and its own variables (no strand, "
                    "point, channel, map or rand: those are per strand; set it to give a field)");
            ExpressionVariables slots;
            slots.slots[kFrameSlot] = static_cast<float>(expression->frame);
            slots.slots[kTimeSlot] = static_cast<float>(expression->time);
            const double d = expression->evaluateNumber(slots);
            auto out = std::make_shared<UniformValue>();
            const double lo = params().getNumber("min", 0.0);
            // Linear and not clamped: with min 2 and max 10, a result of 0.25 gives 2 + 8 x 0.25 =
            // 4, and 1.5 gives 14. The numbers are read as doubles here, while the field mode uses
            // the float pair in ref.
            out->value = ParamValue{lo + (params().getNumber("max", 1.0) - lo) * d};
            // A bound control can be keyed, so the value counts as varying in time even if the
            // formula mentions neither frame nor time, and even while the host has not set the
            // control.
            out->timeVarying = expression->readsTime || !controls.empty();
            return NodeValue{std::shared_ptr<const UniformValue>(std::move(out))};
        }
        ParamSet set;
        set.set("map", ParamValue{std::move(ref)});
        // This method does not compile the text in field mode. The reference goes on with the
        // scalp, which may be null, and without guides, as only guide maps need them.
        return fieldValue(std::make_shared<const MapFieldValue>(std::move(set), sharedScalp(context), nullptr));
    }

private:
    // Any text but "value", empty included, means a field. output, externalInputs and evaluate all
    // ask here, so the port's type, the entries asked for and the result stay in step.
    bool valueMode() const { return params().getText("output", std::string()) == "value"; }
};

// FieldNoise, FieldRemap, FieldCombine, Curve --------------------------------

std::shared_ptr<const FieldValue> requireField(const std::vector<NodeValue>& inputs, std::size_t index,
                                               const char* type, const char* port) {
    // An input list that is too short and an input that holds no field end in the same error. type
    // and port serve only the message, as in "FieldRemap: connect a field to 'in'".
    std::shared_ptr<const FieldValue> field = index < inputs.size() ? fieldFromValue(&inputs[index]) : nullptr;
    if (!field) throw GraphError(std::string(type) + ": connect a field to '" + port + "'");
    return field;
}

class FieldNoiseOp final : public Operator {
public:
    std::string typeName() const override { return "FieldNoise"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return fieldPort("field"); }
    std::string role() const override { return "field"; }
    // Goes with changedSince(2, ...) on octaves below, which records the value 2 beside the
    // present default of 1. The two version numbers belong together.
    int32_t version() const override { return 2; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("frequency", ParamValue{2.0}, "Features per unit", "perLength").softRange(0, 10),
            ParamSpec("octaves", ParamValue{int64_t(1)}, "Layers of finer detail")
                .softRange(1, 8)
                .changedSince(2, ParamValue{int64_t(2)})
                .asAdvanced(),
            ParamSpec("offset", ParamValue{Vec3f{0.0f, 0.0f, 0.0f}},
                      "Moves the pattern, in features (it is added after the frequency: unitless)")
                .asAdvanced(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
            ParamSpec("min", ParamValue{0.0},
                      "Output in the troughs: what the noise's 0 becomes (an output range, not a limit)")
                .softRange(0, 1),
            ParamSpec("max", ParamValue{1.0},
                      "Output at the peaks: what the noise's 1 becomes (an output range, not a limit)")
                .softRange(0, 1),
        };
    }

    // Only gathers the settings; NoiseFieldValue holds them together with the scalp. The seed is
    // signed as a parameter and unsigned in the field: a negative one wraps, so -1 becomes the
    // largest 64-bit number and remains distinct from other seeds.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        const ParamSet& p = params();
        return fieldValue(std::make_shared<const NoiseFieldValue>(
            sharedScalp(context), p.getFloat("frequency", 0.0), p.getVec3("offset", Vec3f{0.0f, 0.0f, 0.0f}),
            static_cast<uint64_t>(p.getInt("seed", 0)), p.getInt32("octaves", 0), p.getFloat("min", 0.0),
            p.getFloat("max", 0.0)));
    }
};

class FieldRemapOp final : public Operator {
public:
    std::string typeName() const override { return "FieldRemap"; }
    std::vector<PortSpec> inputs() const override { return {fieldPort("in")}; }
    PortSpec output() const override { return fieldPort("field"); }
    std::string role() const override { return "field"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("inMin", ParamValue{0.0},
                      "Input value mapped to the curve's start (above inMax: the input flipped)")
                .softRange(0, 1),
            ParamSpec("inMax", ParamValue{1.0}, "Input value mapped to the curve's end").softRange(0, 1),
            ParamSpec("curve", ParamValue{Ramp::linear(0.0f, 1.0f)}, "Response curve, 0 to 1"),
            ParamSpec("outMin", ParamValue{0.0}, "Output where the curve is 0").softRange(0, 1),
            ParamSpec("outMax", ParamValue{1.0}, "Output where the curve is 1").softRange(0, 1),
        };
    }

    // Wraps the input field instead of computing anything, so the input is kept alive by the
    // result. inMin and inMax go on unsorted, because inMin above inMax is the way to flip the
    // input.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        const ParamSet& p = params();
        const float outMax = p.getFloat("outMax", 0.0);
        const float outMin = p.getFloat("outMin", 0.0);
        Ramp curve = p.getRamp("curve", Ramp::linear(0.0f, 1.0f));
        const float inMax = p.getFloat("inMax", 0.0);
        const float inMin = p.getFloat("inMin", 0.0);
        std::shared_ptr<const FieldValue> in = requireField(inputs, 0, "FieldRemap", "in");
        // Four of these arguments are plain floats, and swapping two would still compile. The
        // order is the input range, the curve, then the output range, not the order in which the
        // locals are read above.
        return fieldValue(
            std::make_shared<const RemapFieldValue>(std::move(in), inMin, inMax, std::move(curve), outMin, outMax));
    }
};

class FieldCombineOp final : public Operator {
public:
    std::string typeName() const override { return "FieldCombine"; }
    std::vector<PortSpec> inputs() const override {
        // The third member is true for b, which may stay unconnected; the parameter also named b
        // then supplies a constant. a has no such stand-by and is required.
        return {fieldPort("a"), PortSpec{"b", PortType::Field, true, ValueKind::Any}};
    }
    PortSpec output() const override { return fieldPort("field"); }
    std::string role() const override { return "field"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("multiply")}, "multiply, add, subtract, min, max or mix");
        mode.choices = {"multiply", "add", "subtract", "min", "max", "mix"};
        return {
            mode,
            ParamSpec("b", ParamValue{1.0},
                      "The second value, while nothing is connected to the b input (a field there replaces it)")
                .softRange(0, 1),
            ParamSpec("mix", ParamValue{0.5}, "mix: how much of b", "fraction")
                .softRange(0, 1)
                .activeWhen("mode", {"mix"}),
        };
    }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        const std::string m = params().getText("mode", std::string());
        static const char* const kModes[] = {"multiply", "add", "subtract", "min", "max", "mix"};
        // The field receives the mode as its position in kModes, so "subtract" becomes 2. The
        // order is therefore shared with CombineFieldValue and must not be changed here alone. A
        // new mode needs an entry in kModes, in the choices above and in the loop's count of 6.
        // Unknown or empty text leaves -1 and throws.
        int32_t mode = -1;
        for (int32_t i = 0; i < 6; ++i)
            if (m == kModes[i]) mode = i;
        if (mode < 0) throw GraphError("FieldCombine: unknown mode '" + m + "'");
        const float fraction = params().getFloat("mix", 0.0);
        const float bValue = params().getFloat("b", 0.0);
        // A null b is valid and means that bValue is to be used. Both are passed on, as is the
        // fraction, which the parameters show only for the mix mode.
        std::shared_ptr<const FieldValue> b = inputs.size() > 1 ? fieldFromValue(&inputs[1]) : nullptr;
        std::shared_ptr<const FieldValue> a = requireField(inputs, 0, "FieldCombine", "a");
        return fieldValue(
            std::make_shared<const CombineFieldValue>(std::move(a), std::move(b), bValue, mode, fraction));
    }
};

// Eases in and out of every key: flat at each.
float easedValue(const Ramp& curve, float u) {
    const auto& keys = curve.keys;
    // Settles the cases with no segment to ease: fewer than two keys, or u before the first key or
    // at or past the last. The size test must come first, as front and back need a key to exist.
    // Past this line u lies below the last key, so keys[k + 1] exists after the search.
    if (keys.size() < 2 || u < keys.front().first || u >= keys.back().first) return curve.evaluate(u);
    std::size_t k = 0;
    while (k + 1 < keys.size() && keys[k + 1].first <= u) ++k;
    // k is the last key at or before u, provided the keys are sorted. Where several keys share a
    // position the search passes to the last of them, so the segment starts from that key's value.
    const float x0 = keys[k].first, y0 = keys[k].second;
    const float x1 = keys[k + 1].first, y1 = keys[k + 1].second;
    const float s = x1 > x0 ? (u - x0) / (x1 - x0) : 0.0f;
    // The smoothstep weight has zero slope at both ends, which makes the curve flat at each key.
    // Between keys (0, 0) and (1, 10), u = 0.25 gives the weight 0.0625 x 2.5 = 0.15625 and so
    // 1.5625, where a straight line would give 2.5.
    return y0 + (y1 - y0) * s * s * (3.0f - 2.0f * s);
}

class CurveOp final : public Operator {
public:
    std::string typeName() const override { return "Curve"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"curve", PortType::Curve, false, ValueKind::Any}; }
    std::string role() const override { return "field"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec interpolation("interpolation", ParamValue{std::string("smooth")},
                                "How the curve runs between its keys: smooth, one smooth curve through them; ease, "
                                "easing in and out of every key (flat at each key); linear, straight lines");
        interpolation.choices = {"smooth", "ease", "linear"};
        return {
            ParamSpec("curve", ParamValue{Ramp::linear(0.0f, 1.0f)},
                      "The curve, 0 to 1 along its input (root to tip for profiles)"),
            interpolation,
            ParamSpec("flip", ParamValue{false}, "Run the curve backwards (tip to root)"),
            ParamSpec("min", ParamValue{0.0}, "Output where the curve is 0: output = min + (max - min) x curve")
                .softRange(-1, 1),
            ParamSpec("max", ParamValue{1.0}, "Output where the curve is 1").softRange(-1, 2),
        };
    }

    // Makes a new ramp with the interpolation, the flip and the output range already applied, so a
    // node that takes the curve needs none of these settings.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        const ParamSet& p = params();
        const Ramp curve = p.getRamp("curve", Ramp::linear(0.0f, 1.0f));
        const std::string interpolation = p.getText("interpolation", std::string());
        const bool flip = p.getBool("flip", false);
        const float lo = p.getFloat("min", 0.0);
        // The span may be negative: min above max turns the curve upside down. With min -1 and max
        // 2 the span is 3, and a key of 0.5 becomes -1 + 3 x 0.5 = 0.5.
        const float d = p.getFloat("max", 0.0) - lo;
        auto out = std::make_shared<Ramp>();
        if (interpolation == "ease") {
            // Easing is baked into 65 keys, both ends included. A source key that falls between
            // steps is only approximated: one at 0.3 lies between the samples at 19/64 = 0.296875
            // and 20/64 = 0.3125.
            for (int i = 0; i <= 64; ++i) {
                const float t = static_cast<float>(i) / 64.0f;
                // Flipping changes where the source is sampled, not where the key is written, so
                // the new keys still run upwards from 0 to 1. Steps of 1/64 are exact in float, so
                // 1 - t lands on the same sample points as the unflipped curve.
                const float v = easedValue(curve, flip ? 1.0f - t : t);
                out->keys.emplace_back(t, lo + d * v);
            }
        } else {
            // The keys are walked backwards because mirroring reverses their order: positions 0,
            // 0.25 and 1 come out as 0, 0.75 and 1, still rising. The number of keys stays the
            // same in this branch, unlike with ease.
            if (flip)
                for (auto it = curve.keys.rbegin(); it != curve.keys.rend(); ++it)
                    out->keys.emplace_back(1.0f - it->first, lo + d * it->second);
            else
                for (const auto& key : curve.keys) out->keys.emplace_back(key.first, lo + d * key.second);
            // Only "linear" sets the flag; "smooth" and any unknown text leave it false. The ease
            // branch does not touch it.
            out->straight = interpolation == "linear";
        }
        return NodeValue{std::shared_ptr<const Ramp>(std::move(out))};
    }
};

}  // namespace

// The key given to add is the same text as MapOp::typeName(), and the group is the same as its
// role(); keep them equal when renaming. The factory makes a new operator on each call, so two
// nodes never share parameters.
void registerMapOperator(OperatorRegistry& registry) {
    registry.add("Map",
                 OperatorInfo{"field", "A map painted in Groom Tools > Paint (or an image), feeding any param.",
                              "paint texture image weight", "", false},
                 [] { return std::make_unique<MapOp>(); });
}

// The group is "utility" to match ValueOp::role(); the other nodes here are registered under
// "field".
void registerValueOperator(OperatorRegistry& registry) {
    registry.add("Value",
                 OperatorInfo{"utility",
                              "One value for a whole node: a number, integer, switch, vector, color or text that "
                              "drives any exposed param.",
                              "number constant parameter", "", false},
                 [] { return std::make_unique<ValueOp>(); });
}

void registerControlOperator(OperatorRegistry& registry) {
    registry.add("Control",
                 OperatorInfo{"field", "A keyable slider on the groom (channel box) driving a param.",
                              "slider channel box key", "", false},
                 [] { return std::make_unique<ControlOp>(); });
}

void registerExpressionOperator(OperatorRegistry& registry) {
    registry.add("Expression",
                 OperatorInfo{"field",
                              "A value per strand from a formula, feeding any param (or one value, of the frame and "
                              "its variables).",
                              "formula code script", "", false},
                 [] { return std::make_unique<ExpressionOp>(); });
}

void registerFieldNoiseOperator(OperatorRegistry& registry) {
    registry.add(
        "FieldNoise",
        OperatorInfo{"field", "Smooth noise over the scalp, feeding any param.", "noise texture variation", "", false},
        [] { return std::make_unique<FieldNoiseOp>(); });
}

void registerFieldRemapOperator(OperatorRegistry& registry) {
    registry.add("FieldRemap",
                 OperatorInfo{"field", "Reshapes a field through a curve.", "remap curve ramp", "", false},
                 [] { return std::make_unique<FieldRemapOp>(); });
}

void registerFieldCombineOperator(OperatorRegistry& registry) {
    registry.add("FieldCombine",
                 OperatorInfo{"field", "Two fields multiplied, added, mixed...", "multiply add mix", "", false},
                 [] { return std::make_unique<FieldCombineOp>(); });
}

// Listed under "field" like its role(), although its port carries a Curve and not a Field.
void registerCurveOperator(OperatorRegistry& registry) {
    registry.add("Curve", OperatorInfo{"field", "A ramp shared by several params.", "ramp shared", "", false},
                 [] { return std::make_unique<CurveOp>(); });
}

}  // namespace quorvane
