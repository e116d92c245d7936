/*
 * Sets has_alembic on the module, adds the Alembic operators to the engine's built-in registry,
 * then runs the Alembic binders in turn on the same module.
 */
#include "alembic_unit.h"
#include "module_body.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>

namespace quorvane::py_bind {

void bindAlembic(pybind11::module_& module) {
    module.attr("has_alembic") = true;
    registerAlembicOperators(OperatorRegistry::builtin());
    bindAlembicError(module);
    bindAlembicWriters(module);
    bindAlembicReaders(module);
    bindAlembicMeshWriter(module);
    bindGroomScene(module);
    bindSimulationCaches(module);
}

}  // namespace quorvane::py_bind
