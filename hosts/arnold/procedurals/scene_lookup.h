#pragma once

// Finding the scene's nodes that a groom names: instance prototypes and
// their shaders, written by a translator that may add "|" paths and "Shape".

#include <ai.h>

#include <string>
#include <utility>

namespace quorvane::arnold {

// Whether the node is the scene's own: made by no procedural, and no
// quorvane_procedural. Only those are taken for what a groom names.
bool ofTheScene(const AtNode* node);

// The scene's node of exactly that name, or null.
AtNode* findSceneNodeNamed(const AtUniverse* universe, const std::string& name);

// The scene's node of exactly that name; else the first of the scene's
// shapes (in the universe's order) whose name ends with "|" + name, "/" +
// name, "|" + name + "Shape", "/" + name + "Shape" or name + "Shape"; else
// null. An empty name finds none.
AtNode* findSceneNode(const AtUniverse* universe, const std::string& name);

// Whether the node has a "shader" array with an element, and that element.
std::pair<bool, AtNode*> firstShader(const AtNode* node);

}  // namespace quorvane::arnold
