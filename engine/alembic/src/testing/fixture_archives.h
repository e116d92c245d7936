#pragma once
// Writers of the reference archives' content, creating objects and
// properties in the order the reference writer did, and a full description
// of an archive for comparing two files value by value.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>

#include "testing/scratch.h"

#include <string>

namespace quorvane::alembic::testing {

void writeCurvesStatic(const std::string& path);
void writeCurvesAnimated(const std::string& path);
void writeMeshAnimated(const std::string& path);
void writeInstances(const std::string& path);

// An instance of the object at sourcePath, stored as the library's
// addChildInstance stores one: a child flagged "isInstance" whose one
// property ".instanceSource" holds the source's full name.
ObjectWriter addInstance(ObjectWriter parent, const std::string& name, const std::string& sourcePath);

// Every object, property header field, sample key and sample value; the
// archive's own metadata (which names the writing library) is left out.
std::string describe(const ArchiveReader& archive);

std::string fixturePath(const std::string& name);

// A dump without its first line, which names the library that made it.
std::string withoutVersionLine(const std::string& text);

}  // namespace quorvane::alembic::testing
