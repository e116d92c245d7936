#pragma once

// A mappable param resolved for one node evaluation: a constant, the field at
// the param's input, or a map (texture, colour set, attribute, expression,
// guide layer). Construct and prepare on the evaluating thread, then sample
// from many threads without locks.

#include <quorvane/expr/expression.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;
class StrandSet;
class Texture;

class ScalarField {
public:
    // Per-guide attribute values spread over the scalp by inverse-distance
    // weighting of the 4 nearest guides.
    class GuideSampler {
    public:
        GuideSampler(const GuideSet& guides, const std::string& attribute, const SubdividedScalp& base);
        float valueAt(const Vec3f& position) const;

        std::vector<Vec3f> positions;
        std::vector<float> values;
        std::unique_ptr<PointIndex> index;
        bool found = false;
    };

    // Throws GraphError naming the param.
    ScalarField(const ParamSet& params, const std::string& name, const ScalpMesh* scalp, const GuideSet* guides);
    ScalarField(ScalarField&&) = default;
    ScalarField& operator=(ScalarField&&) = default;

    float at(const StrandSet& strands, std::size_t strand) const;
    float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const;
    // A root on the evaluated scalp.
    float atSurfacePoint(const StrandRoot& root) const;
    // A point on the base mesh (the cage of a refined scalp, else the scalp).
    float atRoot(const StrandRoot& root) const;
    float upperBound() const;
    bool variesAlongStrand() const;
    bool readsStrands() const;
    bool readsChannels() const;
    bool isMapped() const { return mapped; }
    // Each strand's value depends on that strand alone (not on `longest`
    // or another set-wide quantity), so per-strand results may be reused.
    bool isUniform() const;
    // Resolves channels and binds the expression once; a field at the
    // input is replaced by its own bound copy. Throws GraphError.
    void prepare(const StrandSet& strands);

    float value = 0.0f;
    bool mapped = false;
    MapRef::Source source = MapRef::Source::Texture;
    std::string mapName;
    MapRef::Component component = MapRef::Component::R;
    float min = 0.0f;
    float max = 1.0f;
    std::vector<ExpressionVariable> variables;
    const ScalpMesh* scalp = nullptr;
    SubdividedScalp base;
    std::shared_ptr<const Texture> texture;
    std::unique_ptr<Expression> expression;
    std::shared_ptr<const FieldValue> input;
    float scale = 1.0f;
    std::shared_ptr<const GuideSampler> guideSampler;
    const StrandSet* preparedStrands = nullptr;
    std::size_t preparedPointCount = 0;
    ExpressionBinding binding;
    const float* pointChannelData = nullptr;
    const float* strandChannelData = nullptr;
    std::string paramName;

private:
    [[noreturn]] void fail(const std::string& tail) const;
    float remap(float x) const { return min + (max - min) * x; }
    float sampleBase(const StrandRoot& root) const;
    float pick(float r, float g, float b, float a) const;
    float rootFallback(const StrandSet& strands, std::size_t strand) const;
    const float* strandChannelFor(const StrandSet& strands) const;
    const float* pointChannelFor(const StrandSet& strands) const;
    const ExpressionBinding* bindingFor(const StrandSet& strands) const;
    bool expressionVaries(const ExpressionBinding* b) const;
};

class VectorField {
public:
    VectorField(const ParamSet& params, const std::string& name, const ScalpMesh* scalp);
    VectorField(VectorField&&) = default;
    VectorField& operator=(VectorField&&) = default;

    Vec3f at(const StrandSet& strands, std::size_t strand) const;
    Vec3f atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const;
    Vec3f atRoot(const StrandRoot& root) const;
    bool variesAlongStrand() const;
    void prepare(const StrandSet& strands);

    Vec3f value;
    bool isExpression = false;
    std::unique_ptr<Expression> expression;
    const ScalpMesh* scalp = nullptr;
    std::string paramName;
    const StrandSet* preparedStrands = nullptr;
    ExpressionBinding binding;

private:
    const ExpressionBinding* bindingFor(const StrandSet& strands) const;
};

class ColorField {
public:
    ColorField(const ParamSet& params, const std::string& name);
    Vec3f at(const StrandSet& strands, std::size_t strand) const;
    Vec3f atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const;
    // Takes the input's bound copy; throws GraphError.
    void prepare(const StrandSet& strands);
    bool isUniform() const { return !input || input->isUniform(); }
    bool variesAlongStrand() const { return input && input->variesAlongStrand(); }

    Vec3f value;
    std::shared_ptr<const FieldValue> input;
};

}  // namespace quorvane
