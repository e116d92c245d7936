#pragma once

// The expression environment of one graph evaluation run, the maps it
// resolves by name, and the hashes of what an expression reads from outside.

#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression_environment.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalar_field.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;

// Samples one map through five fields: R, G, B, A, luminance.
class FieldMap : public ExpressionMap {
public:
    FieldMap(MapRef ref, std::shared_ptr<const ScalpMesh> scalp, std::shared_ptr<const GuideSet> guides);
    float sample(const StrandRoot& root, int component) const override;

    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const GuideSet> guides;
    std::vector<ScalarField> fields;
};

ExpressionEnvironment expressionEnvironment(const EvalContext& context);
bool anyGuideCarries(const GuideSet& guides, const std::string& name);
uint64_t expressionContextHash(const std::string& text, const EvalContext& context);
uint64_t mapReadHash(const EvalContext& context, const std::string& name);

}  // namespace quorvane
