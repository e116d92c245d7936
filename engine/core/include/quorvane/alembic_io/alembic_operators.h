#pragma once

// The node types that read Alembic files; not among the built-in types, so
// every program that evaluates graphs registers them once at start-up.

namespace quorvane {

class OperatorRegistry;

// Adds "ImportCurves"; a second call replaces the entry.
void registerAlembicOperators(OperatorRegistry& registry);

}  // namespace quorvane
