#pragma once

// A groom node's plugs as the engine's groom data: the full read, the
// per-frame read of what changes with time, and the diagnosis that names the
// stored text most likely at fault when an evaluation fails.

#include "node_input_cache.h"

#include <maya/MObject.h>

#include <quorvane/session/groom_data.h>

#include <string>

namespace quorvane::maya {

// Both readers throw std::runtime_error with the refusal of inputLoopOf
// (input_loops.h), pulling nothing, when an input comes from the groom's
// own output.
// Every input. With a maps text out, the scalp is unpainted and the text
// comes back as it is on the plug. Exceptions of the engine's parsers pass.
GroomData readNodeInputs(const MObject& node, NodeInputCache* cache, std::string* scalpMapsText);
// Only the time-dependent members: scalp, extra scalps, guides, guide
// poses, controls, colliders and time.
GroomData readFrameInputs(const MObject& node, NodeInputCache* cache);
// The message prefixed with the first stored text that does not parse
// ("guideData: ", "partData: ", "flowData: ", "correctiveData: ",
// "sculptData: "), or "groom: " when all parse.
std::string explainInputError(const GroomData& data, const std::string& message);

}  // namespace quorvane::maya
