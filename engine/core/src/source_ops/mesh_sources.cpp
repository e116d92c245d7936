// The Scalp and ColliderMesh nodes: meshes the groom session publishes in the
// external inputs, handed on as graph values.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/ops/source_operators.h>
#include <quorvane/scalp/subdivision.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

// Looks meshes up in the external inputs by key and hands them on as graph values, along with a
// short text saying how finely each was subdivided. Both operators take no graph inputs, and a key
// with nothing published under it gives a null mesh, not an error. The scalp operator passes its
// mesh on as found and reads the level from the mesh's own fields. The collider operator refines
// its mesh during evaluate, and its note works out the same refinement again for the text. The
// keys each operator declares must stay the ones it later looks up.
ParamSpec subdivisionParamSpec(const std::string& noun) {
    ParamSpec spec("subdivision", ParamValue{std::string("matchRender")},
                   "Catmull-Clark levels the " + noun +
                       " is refined by, so hair sits on the surface the render draws: matchRender takes the mesh's "
                       "render subdivision (Maya: its Arnold subdivision, else its smooth mesh preview; a groom file: "
                       "the level saved with it), off the mesh as it is");
    spec.choices = {"matchRender", "off", "1", "2", "3"};
    spec.animatable = false;
    return spec;
}

namespace {

// Empty for an explicit level or "off", and for a null source, so callers can test for an empty
// tag instead of checking the setting again. Under matchRender the tag also names where the level
// came from, when the mesh records it.
std::string matchRenderTag(const std::string& setting, const ScalpMesh* source) {
    if (setting != "matchRender" || !source) return {};
    if (source->renderSubdivisionFrom.empty()) return "match render";
    return "match render: " + source->renderSubdivisionFrom;
}

// With level 1, 48 triangles, 6 faces and the tag "match render" this gives "Catmull-Clark x1: 48
// triangles from 6 faces (match render)". The faces counted are those of the cage before
// refinement.
std::string refinedText(int level, std::size_t triangles, uint64_t cageFaces, const std::string& tag) {
    std::string text = "Catmull-Clark x" + std::to_string(level) + ": " + std::to_string(triangles) +
                       " triangles from " + std::to_string(cageFaces) + " faces";
    if (!tag.empty()) text += " (" + tag + ")";
    return text;
}

std::shared_ptr<const ScalpMesh> meshEntry(const EvalContext& context, const std::string& key) {
    const ExternalInputs::Entry* entry = context.external(key);
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

}  // namespace

// A null or level 0 `refined` counts as unrefined. Then only matchRender leaves text, "Subdivision
// off (match render)", because the user did not pick that result directly; for "off" or a number
// the note is empty.
std::string subdivisionNote(const std::string& setting, const ScalpMesh* refined, const ScalpMesh* source) {
    const std::string tag = matchRenderTag(setting, source);
    if (refined && refined->subdivisionLevel != 0)
        return refinedText(refined->subdivisionLevel, refined->triangles.size(), refined->cageFaceCount, tag);
    return tag.empty() ? std::string() : "Subdivision off (" + tag + ")";
}

namespace {

class ScalpOp : public Operator {
public:
    std::string typeName() const override { return "Scalp"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"scalp", PortType::Mesh, false, ValueKind::Any}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("input", ParamValue{std::string("scalp")},
                      "Which of the groom's scalps: scalp (its own mesh) or the name of another scalp of the groom "
                      "(Maya: Attribute Editor > Scalps), so a Scatter fed this node grows hair on that mesh alone"),
            subdivisionParamSpec("scalp")};
    }
    // Both keys are declared because only the lookup shows which one holds a mesh. For the input
    // "beard" they are "beard" and "scalp:beard", the same two that selectedScalp tries.
    std::vector<std::string> externalInputs() const override {
        const std::string name = params().getText("input", std::string());
        return {name, "scalp:" + name};
    }
    bool providesScalp() const override { return true; }
    std::string role() const override { return "source"; }

    // No refinement happens here: the mesh goes on at the level it already has. In this class the
    // subdivision param is read by the note alone.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        return NodeValue{selectedScalp(context)};
    }

    std::string note(const EvalContext& context) const override {
        const std::shared_ptr<const ScalpMesh> mesh = selectedScalp(context);
        const std::string setting = params().getText("subdivision", std::string());
        if (mesh) {
            // An unrefined mesh under matchRender is the plain default case, so it stays silent
            // and never reaches the "Subdivision off" text.
            if (mesh->subdivisionLevel <= 0 && setting == "matchRender") return {};
            return subdivisionNote(setting, mesh.get(), mesh.get());
        }
        const std::string name = params().getText("input", std::string());
        // A missing default scalp gives no text; only a name the user chose gets the message.
        if (name == "scalp") return {};
        return "No scalp named '" + name + "' on this groom: nothing to grow on";
    }

private:
    // A piece of that name first, so "scalp" is the whole mesh unless a
    // piece itself is called so.
    std::shared_ptr<const ScalpMesh> selectedScalp(const EvalContext& context) const {
        // evaluate and note both come through here, so the note describes the very mesh that is
        // handed on. The result is null only when both keys fail.
        const std::string name = params().getText("input", std::string());
        if (auto piece = meshEntry(context, "scalp:" + name)) return piece;
        return meshEntry(context, name);
    }
};

class ColliderMeshOp : public Operator {
public:
    std::string typeName() const override { return "ColliderMesh"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"mesh", PortType::Mesh, false, ValueKind::Any}; }
    std::vector<ParamSpec> paramSpecs() const override {
        // The default of -1 lies inside the allowed range of -1 to 1, so "use the Simulate node's
        // friction" is an ordinary value of the param. This class only declares it and does not
        // apply it to the mesh.
        ParamSpec friction("friction", ParamValue{-1.0},
                           "How much simulated hair resting on this mesh is kept from sliding, 0-1, in a Simulate node "
                           "it feeds (-1: the Simulate node's friction)");
        return {ParamSpec("name", ParamValue{std::string("collider")},
                          "The collider mesh's name, as registered with the groom (Maya: Attribute Editor > Colliders, "
                          "or quorvane.add_collider)"),
                subdivisionParamSpec("collider"), friction.range(-1.0, 1.0).notAnimatable()};
    }
    std::vector<std::string> externalInputs() const override { return {meshKey()}; }
    std::string role() const override { return "source"; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        const std::shared_ptr<const ScalpMesh> mesh = meshEntry(context, meshKey());
        // A null of the mesh pointer type, so the output still holds a mesh value when the
        // collider is missing.
        if (!mesh) return NodeValue{std::shared_ptr<const ScalpMesh>()};
        return NodeValue{subdivideScalp(mesh, level(*mesh))};
    }

    std::string note(const EvalContext& context) const override {
        const std::shared_ptr<const ScalpMesh> mesh = meshEntry(context, meshKey());
        if (!mesh) return {};
        const std::string setting = params().getText("subdivision", std::string());
        // Taken from the same helper evaluate uses, so the text and the mesh handed on agree on
        // the level.
        const int levels = level(*mesh);
        // A mesh without triangles is handed on unrefined: there is no plan to describe.
        if (levels == 0 || mesh->triangles.empty()) return subdivisionNote(setting, nullptr, mesh.get());
        // The published mesh is still the cage here, so the triangle and face counts must come
        // from the plan for this level.
        const std::shared_ptr<const SubdivisionPlan> plan = SubdivisionPlan::of(*mesh, levels);
        return refinedText(levels, plan->refinedTriangles.size(), plan->cageFaceCount,
                           matchRenderTag(setting, mesh.get()));
    }

private:
    // The one place the key is built, for declaring the input and for both lookups: the name
    // "body" gives "mesh:body".
    std::string meshKey() const { return "mesh:" + params().getText("name", std::string()); }
    // The mesh's own render level is passed in for matchRender to resolve to, so the same setting
    // can give different levels on different meshes.
    int level(const ScalpMesh& mesh) const {
        return parseSubdivisionLevels(params().getText("subdivision", std::string()), mesh.renderSubdivision);
    }
};

}  // namespace

// The factory makes a new operator for each call. The registered name is the one typeName returns.
void registerScalpOperator(OperatorRegistry& registry) {
    registry.add("Scalp", OperatorInfo{"source", "The mesh the hair grows on.", "mesh skin body surface", "", false},
                 [] { return std::make_unique<ScalpOp>(); });
}

void registerColliderMeshOperator(OperatorRegistry& registry) {
    registry.add("ColliderMesh",
                 OperatorInfo{"source", "Another mesh (a body, a collar) for Collide to keep strands out of.",
                              "body collar obstacle mesh", "", false},
                 [] { return std::make_unique<ColliderMeshOp>(); });
}

}  // namespace quorvane
