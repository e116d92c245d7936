#include "translator_extension.h"

#include "evaluator_leases.h"

#include <attributes/AttrHelper.h>
#include <translators/shape/ShapeTranslator.h>

#include <quorvane/alembic_operators.h>
#include <quorvane/operator_registry.h>

#include <maya/MDGMessage.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>

namespace quorvane::maya {

namespace {
void keepIfRegistered(MCallbackId id, const MStatus& status) {
    if (status) extensionCallbackIds().append(id);
}
}  // namespace

void initGroomNodeClass(CAbTranslator context) {
    CExtensionAttrHelper helper(context.maya, AiNodeEntryLookUp(AtString("curves")), "ai_");
    CShapeTranslator::MakeCommonAttributes(helper);
    helper.MakeInput("mode");
    helper.MakeInput("min_pixel_width");
}

}  // namespace quorvane::maya

using namespace quorvane::maya;

void initializeExtension(CExtension& extension) {
    quorvane::registerAlembicOperators(quorvane::OperatorRegistry::builtin());
    extension.Requires("Quorvane");
    extension.RegisterTranslator("quorvaneShape", "quorvane", createGroomTranslator, initGroomNodeClass);

    MStatus status;
    MCallbackId id = MDGMessage::addNodeRemovedCallback(onNodeRemoved, "quorvaneShape", nullptr, &status);
    keepIfRegistered(id, status);
    id = MSceneMessage::addCallback(MSceneMessage::kBeforeNew, onSceneReset, nullptr, &status);
    keepIfRegistered(id, status);
    id = MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onSceneReset, nullptr, &status);
    keepIfRegistered(id, status);
}

void deinitializeExtension(CExtension&) {
    MCallbackIdArray& ids = extensionCallbackIds();
    if (ids.length() != 0) MMessage::removeCallbacks(ids);
    ids.clear();
    removeIdleTrim();
    clearEvaluatorCache();
}
