#include "procedural_startup.h"

#include "renderman_messages.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/platform/dynlib.h>
#include <quorvane/platform/tbb_beside.h>

#include <atomic>

namespace quorvane::renderman {
namespace {

std::atomic<int> startUps{0};
platform::OnceFlag startUpFlag;

}  // namespace

void initRenderManProcedural() {
    platform::callOnce(startUpFlag, [] {
        ++startUps;
        // Before the engine's first parallel call, so that tbb is the copy
        // shipped beside the procedural.
        platform::loadTbbBeside(&renderManWarning);
        registerAlembicOperators(OperatorRegistry::builtin());
    });
}

int renderManStartUps() { return startUps.load(); }

}  // namespace quorvane::renderman
