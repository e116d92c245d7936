#pragma once

// The engine's one-time start-up inside the renderer.

namespace quorvane::renderman {

// tbb from the procedural's folder, the built-in node types and the Alembic
// ones, once per process whichever thread asks first; the others wait for
// it. Throws what the registration throws, and runs again on the next call
// after a throw.
void initRenderManProcedural();

// For tests: how many times the start-up has run.
int renderManStartUps();

}  // namespace quorvane::renderman
