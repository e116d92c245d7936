#pragma once

#include <memory>
#include <string>

#include "quorvane/look/field_program.h"

namespace quorvane {

struct FieldReads;
class StrandSet;
class ScalpMesh;

// Compiles a param mapped per strand into a Field kernel program over the
// strands S; null with the reason when the GPU cannot run the map.
std::shared_ptr<const gpu::FieldProgram> compileFieldProgram(const FieldReads& reads, const StrandSet& strands,
                                                             const ScalpMesh* scalp, std::string& why);

}  // namespace quorvane
