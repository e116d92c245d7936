#pragma once

// The built-in node types in their fixed registration order, and the
// registration function each node type provides with its operator.
// registerBuiltinOperators itself is declared with the registry.

#include <quorvane/graph/operator_registry.h>

#include <array>
#include <cstddef>

namespace quorvane {

// One built-in node type: its name and add-node menu category.
struct BuiltinNodeType {
    const char* type;
    const char* category;
};

inline constexpr std::size_t kBuiltinNodeTypeCount = 68;

// The 68 built-in types in the order registerBuiltinOperators registers them.
const std::array<BuiltinNodeType, kBuiltinNodeTypeCount>& builtinNodeTypes();

// Source and utility operators.
void registerScalpOperator(OperatorRegistry& registry);
void registerGuidesOperator(OperatorRegistry& registry);
void registerColliderMeshOperator(OperatorRegistry& registry);
void registerReferenceOperator(OperatorRegistry& registry);
void registerInputOperator(OperatorRegistry& registry);
void registerStrandMeshOperator(OperatorRegistry& registry);
void registerGroupOperator(OperatorRegistry& registry);
void registerCompoundOperator(OperatorRegistry& registry);
void registerScriptOperator(OperatorRegistry& registry);
// Growth operators.
void registerScatterOperator(OperatorRegistry& registry);
void registerInterpolateOperator(OperatorRegistry& registry);
// Shape operators.
void registerCullOperator(OperatorRegistry& registry);
void registerLengthOperator(OperatorRegistry& registry);
void registerWidthOperator(OperatorRegistry& registry);
void registerResampleOperator(OperatorRegistry& registry);
void registerDirectionOperator(OperatorRegistry& registry);
void registerSmoothOperator(OperatorRegistry& registry);
void registerMirrorOperator(OperatorRegistry& registry);
void registerRestoreLengthOperator(OperatorRegistry& registry);
void registerSculptOperator(OperatorRegistry& registry);
void registerSubdivideOperator(OperatorRegistry& registry);
void registerBendOperator(OperatorRegistry& registry);
void registerTransformOperator(OperatorRegistry& registry);
void registerBlendNeighborsOperator(OperatorRegistry& registry);
void registerSelfCollideOperator(OperatorRegistry& registry);
void registerMeshCutOperator(OperatorRegistry& registry);
void registerTwistOperator(OperatorRegistry& registry);
void registerToStrandsOperator(OperatorRegistry& registry);
void registerOutputOperator(OperatorRegistry& registry);
// Clump-family operators.
void registerClumpOperator(OperatorRegistry& registry);
void registerNoiseOperator(OperatorRegistry& registry);
void registerToGuidesOperator(OperatorRegistry& registry);
void registerAttributeOperator(OperatorRegistry& registry);
void registerBlendOperator(OperatorRegistry& registry);
void registerMergeOperator(OperatorRegistry& registry);
void registerSwitchOperator(OperatorRegistry& registry);
// Cards, flow, braid, curl and wet operators.
void registerFlowOperator(OperatorRegistry& registry);
void registerBraidOperator(OperatorRegistry& registry);
void registerCurlOperator(OperatorRegistry& registry);
void registerFlyawayOperator(OperatorRegistry& registry);
void registerStaticOperator(OperatorRegistry& registry);
void registerTangleOperator(OperatorRegistry& registry);
void registerWetOperator(OperatorRegistry& registry);
void registerCardsOperator(OperatorRegistry& registry);
// Field and deform operators.
void registerPartOperator(OperatorRegistry& registry);
void registerGravityOperator(OperatorRegistry& registry);
void registerDisplaceOperator(OperatorRegistry& registry);
void registerCollideOperator(OperatorRegistry& registry);
void registerMapOperator(OperatorRegistry& registry);
void registerExpressionOperator(OperatorRegistry& registry);
void registerControlOperator(OperatorRegistry& registry);
void registerFieldNoiseOperator(OperatorRegistry& registry);
void registerFieldRemapOperator(OperatorRegistry& registry);
void registerFieldCombineOperator(OperatorRegistry& registry);
void registerCurveOperator(OperatorRegistry& registry);
void registerValueOperator(OperatorRegistry& registry);
// Color operators.
void registerHairColorOperator(OperatorRegistry& registry);
void registerBandsOperator(OperatorRegistry& registry);
void registerFeatherColorOperator(OperatorRegistry& registry);
void registerRenderDataOperator(OperatorRegistry& registry);
// Feather, instance and scale operators.
void registerInstanceOperator(OperatorRegistry& registry);
void registerScalesOperator(OperatorRegistry& registry);
void registerPropagateOperator(OperatorRegistry& registry);
void registerPlumeOperator(OperatorRegistry& registry);
void registerSplitOperator(OperatorRegistry& registry);
// Motion operators.
void registerWindOperator(OperatorRegistry& registry);
void registerJiggleOperator(OperatorRegistry& registry);
void registerSimulateOperator(OperatorRegistry& registry);

// Installs the node library's resolver of "node:<id>" types; the built-in
// registration calls it once the nodes area is linked.
void installNodeLibrary();

}  // namespace quorvane
