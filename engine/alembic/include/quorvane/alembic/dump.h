#pragma once
// A text listing of an archive in the layout of the format's own "abcecho"
// tool: every object, then every property's name, interpretation, data type,
// array size and sample count.
#include <quorvane/alembic/archive_reader.h>

#include <string>

namespace quorvane::alembic {

// displayName is printed where the tool prints the path it was given.
std::string dumpArchive(const ArchiveReader& archive, const std::string& displayName);

}  // namespace quorvane::alembic
