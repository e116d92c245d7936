// The library entry: one node type, its parameters and its methods.

#include "procedural.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/caught_exception.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/platform/tbb_beside.h>

#include <atomic>
#include <cstring>
#include <exception>

namespace quorvane::arnold {
namespace {

// Registers a single shape procedural with Arnold and readies the engine the first time the
// library is asked for it. NodeLoader runs startUpProcedural through a function-local static, then
// fills the node entry with pointers to method tables that live as long as the library. This
// counter records how often start-up has run, and startUpRuns reads it.
std::atomic<int> startUps{0};

// The null ends the list for Arnold; the parameter's default of 0 picks "ribbon".
const char* kModeWords[] = {"ribbon", "thick", nullptr};

void Parameters(AtList* params, AtNodeEntry*) {
    AiParameterStr("filename", "");
    AiParameterFlt("frame", 1.0f);
    AiParameterFlt("fps", 0.0f);
    AiParameterFlt("density", 1.0f);
    AiParameterInt("motion_keys", 2);
    AiParameterEnum("mode", 0, kModeWords);
    AiParameterFlt("min_pixel_width", 0.0f);
    AiParameterFlt("width_scale", 1.0f);
    AiParameterFlt("length_scale", 1.0f);
    AiParameterBool("lod_distance", false);
    AiParameterFlt("lod_near", 10.0f);
    AiParameterFlt("lod_far", 100.0f);
    AiParameterFlt("lod_min_density", 0.1f);
    AiParameterFlt("lod_width_compensation", 1.0f);
    AiParameterBool("camera_cull", false);
    AiParameterFlt("cull_margin", 0.1f);
    AiParameterBool("backface_cull", false);
    AiParameterFlt("backface_angle", 20.0f);
}

AtCommonMethods commonMethods() {
    AtCommonMethods methods;
    methods.Parameters = &Parameters;
    return methods;
}

AtProcNodeMethods procNodeMethods() {
    AtProcNodeMethods methods;
    methods.Init = &ProceduralInit;
    methods.Cleanup = &ProceduralCleanup;
    methods.NumNodes = &ProceduralNumNodes;
    methods.GetNode = &ProceduralGetNode;
    return methods;
}

const AtCommonMethods kCommonMethods = commonMethods();
const AtProcNodeMethods kProcNodeMethods = procNodeMethods();
// Holds the addresses of the two tables above. Arnold keeps a pointer to it, so none of the three
// may be a local.
const AtNodeMethods kMethods{&kCommonMethods, &kProcNodeMethods};

}  // namespace

bool startUpProcedural() {
    ++startUps;
    // The loading thread is readied for the engine before any work.
    enterEngineThread();
    outputAllocation("Arnold procedural start-up");
    platform::loadTbbBeside(&AiMsgWarning);
    registerAlembicOperators(OperatorRegistry::builtin());
    return true;
}

int startUpRuns() { return startUps.load(); }

}  // namespace quorvane::arnold

AI_EXPORT_LIB bool NodeLoader(int i, AtNodeLib* node) {
    // Arnold asks for nodes 0, 1 and so on until it gets false, so only index 0 is answered.
    if (i != 0 || node == nullptr) return false;
    // An exception must not escape into the host. When start-up throws, the static stays
    // uninitialised, so a later call tries again.
    try {
        // Concurrent first calls wait on the one start-up; later calls skip it.
        static const bool started = quorvane::arnold::startUpProcedural();
        (void)started;
    } catch (...) {
        char text[256];
        AiMsgError("[quorvane] start-up: %s",
                   quorvane::caughtExceptionText("start the procedural", "unexpected error", text));
        return false;
    }
    node->methods = &quorvane::arnold::kMethods;
    node->output_type = AI_TYPE_NONE;
    node->name = "quorvane_procedural";
    node->node_type = AI_NODE_SHAPE_PROCEDURAL;
    std::strncpy(node->version, "7.0.0.3", sizeof node->version - 1);
    // strncpy adds no terminator when the text fills the space it is given, so the last byte is
    // set by hand.
    node->version[sizeof node->version - 1] = '\0';
    return true;
}
