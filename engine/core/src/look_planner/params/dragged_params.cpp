/*
 * Finds a dragged value by node name and parameter, or by node id through the document's names.
 * Null means not found. The pointers returned lead into the caller's map, so they last no longer
 * than its entries.
 */
#include "quorvane/look/dragged_params.h"

#include "quorvane/graph/graph_document.h"

namespace quorvane {

const DraggedValue* findDraggedValue(const DraggedParams& dragged, const std::string& nodeName,
                                     const std::string& param) {
    const auto node = dragged.find(nodeName);
    if (node == dragged.end()) return nullptr;
    const auto value = node->second.find(param);
    return value == node->second.end() ? nullptr : &value->second;
}

const DraggedValue* findDraggedValue(const DraggedParams& dragged, const GraphDocument& doc, uint32_t node,
                                     const std::string& param) {
    if (dragged.empty()) return nullptr;
    return findDraggedValue(dragged, doc.nodeName(node), param);
}

const double* findDraggedNumber(const DraggedParams& dragged, const GraphDocument& doc, uint32_t node,
                                const std::string& param) {
    const DraggedValue* value = findDraggedValue(dragged, doc, node, param);
    // A value of another type also gives null, so callers cannot tell it from a parameter that is
    // not dragged.
    return value ? std::get_if<double>(value) : nullptr;
}

}  // namespace quorvane
