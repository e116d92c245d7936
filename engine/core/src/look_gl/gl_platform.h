#pragma once

// The window-system side of OpenGL, kept to what the look engine needs:
// finding an entry point by name and asking which rendering context is
// current on this thread (EGL here). Tests swap either for their own so that
// they can stage missing functions, old versions or failing calls.

namespace quorvane::gl {

using GlProc = void (*)();
using ProcLookup = GlProc (*)(const char* name);
using ContextQuery = void* (*)();

// The entry point of that name, or whatever the platform answers for a name
// it does not know (EGL may answer a non-null stub).
GlProc procAddress(const char* name);

// The rendering context current on the calling thread, or null.
void* currentContext();

// Replace the platform's lookup or context query (null restores it).
void setProcLookup(ProcLookup lookup);
void setContextQuery(ContextQuery query);

// The platform's own lookup and query, for replacements that wrap them.
GlProc platformProcAddress(const char* name);
void* platformCurrentContext();

}  // namespace quorvane::gl
