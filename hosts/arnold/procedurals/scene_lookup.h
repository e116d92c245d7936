#pragma once

// Finding the scene's nodes that a groom names: instance prototypes and
// their shaders, written by a translator that may add "|" paths and "Shape".

#include <ai.h>

#include <string>
#include <utility>

namespace quorvane::arnold {

// The node of exactly that name; else the first shape (in the universe's
// order) whose name ends with "|" + name, "/" + name, "|" + name + "Shape",
// "/" + name + "Shape" or name + "Shape"; else null. An empty name finds none.
AtNode* findSceneNode(const AtUniverse* universe, const std::string& name);

// Whether the node has a "shader" array with an element, and that element.
std::pair<bool, AtNode*> firstShader(const AtNode* node);

}  // namespace quorvane::arnold
