#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "quorvane/foundation/vec.h"
#include "quorvane/foundation/ramp.h"

namespace quorvane {

struct GraphDocument;

// A value dragged over one param: a number, a ramp or a vector.
using DraggedValue = std::variant<double, Ramp, Vec3f>;
// Node name to param name to the value dragged in the current drag.
using DraggedParams = std::map<std::string, std::map<std::string, DraggedValue>>;

// The value dragged over the node's param (the node by its graph name), or null.
const DraggedValue* findDraggedValue(const DraggedParams& dragged, const std::string& nodeName,
                                     const std::string& param);
const DraggedValue* findDraggedValue(const DraggedParams& dragged, const GraphDocument& doc, uint32_t node,
                                     const std::string& param);
// As findDraggedValue, null unless the value is a number.
const double* findDraggedNumber(const DraggedParams& dragged, const GraphDocument& doc, uint32_t node,
                                const std::string& param);

}  // namespace quorvane
