/*
 * Registers the groom translator with MtoA, hooks the scene events that affect cached evaluators,
 * and takes the hooks down again on unload. Loading appends each callback id to a shared array as
 * soon as it exists, and unloading removes whatever that array holds, so a load that stopped
 * halfway is still undone. The functions here that the host calls catch every exception and pass
 * it to reportExtensionError.
 */
#include "translator_extension.h"

#include "evaluator_leases.h"

#include <attributes/AttrHelper.h>
#include <translators/shape/ShapeTranslator.h>

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/caught_exception.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/export/output_allocation.h>

#include <maya/MDGMessage.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>

namespace quorvane::maya {

namespace {
// Only ids of successful registrations are stored, so unloading never asks Maya to remove a
// callback that was not made.
void keepIfRegistered(MCallbackId id, const MStatus& status) {
    if (status) extensionCallbackIds().append(id);
}

void registerGroomTranslator(CExtension& extension) {
    outputAllocation("Arnold extension");
    quorvane::registerAlembicOperators(quorvane::OperatorRegistry::builtin());
    extension.Requires("Quorvane");
    extension.RegisterTranslator("quorvaneShape", "quorvane", createGroomTranslator, initGroomNodeClass);

    MStatus status;
    MCallbackId id = MDGMessage::addNodeRemovedCallback(onNodeRemoved, "quorvaneShape", nullptr, &status);
    keepIfRegistered(id, status);
    // New and Open each replace the scene, so both need the reset, and both are hooked before the
    // old scene goes.
    id = MSceneMessage::addCallback(MSceneMessage::kBeforeNew, onSceneReset, nullptr, &status);
    keepIfRegistered(id, status);
    id = MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onSceneReset, nullptr, &status);
    keepIfRegistered(id, status);
}
}  // namespace

void reportExtensionError(const char* what) noexcept {
    try {
        // On the stack, so the buffer itself needs no heap even when the exception in flight is a
        // memory shortage.
        char text[256];
        AiMsgError("[quorvane] %s", caughtExceptionText(what, "unexpected error", text));
    } catch (...) {
        // Not even the message could be said.
    }
}

void initGroomNodeClass(CAbTranslator context) {
    try {
        outputAllocation("Arnold node class");
        CExtensionAttrHelper helper(context.maya, AiNodeEntryLookUp(AtString("curves")), "ai_");
        CShapeTranslator::MakeCommonAttributes(helper);
        helper.MakeInput("mode");
        helper.MakeInput("min_pixel_width");
    } catch (...) {
        reportExtensionError("add the render attributes to quorvaneShape");
    }
}

}  // namespace quorvane::maya

using namespace quorvane::maya;

void initializeExtension(CExtension& extension) {
    try {
        registerGroomTranslator(extension);
    } catch (...) {
        // The callbacks registered so far are kept with their ids: the
        // deinitializer removes them.
        reportExtensionError("load the translator extension");
    }
}

void deinitializeExtension(CExtension&) {
    try {
        quorvane::outputAllocation("Arnold extension");
        MCallbackIdArray& ids = extensionCallbackIds();
        // Callbacks go first, so that no scene event can fire them while the idle trim and the
        // cache are being taken down.
        if (ids.length() != 0) MMessage::removeCallbacks(ids);
        // Emptied so that a later load and unload in the same session does not remove the old ids
        // twice.
        ids.clear();
        removeIdleTrim();
        clearEvaluatorCache();
    } catch (...) {
        reportExtensionError("unload the translator extension");
    }
}
