#pragma once

// Settings a child node takes over from the procedural that stands for it.

#include <ai.h>

#include <initializer_list>

namespace quorvane::arnold {

// Copies the parameter when both node types declare it with one type: the
// scalar types, a non-empty array (an empty one leaves the target) and an
// enum by its word. False, copying nothing, otherwise.
bool copyParameter(const AtNode* source, AtNode* target, const char* name);
void copyParameters(const AtNode* source, AtNode* target, std::initializer_list<const char*> names);

// The 16 shading and visibility settings of a shape, in order.
void copyShapeAttributes(const AtNode* source, AtNode* target);

// The 9 settings the scales and rachis polymeshes take from the procedural.
void copyMeshSettings(const AtNode* source, AtNode* target);

}  // namespace quorvane::arnold
