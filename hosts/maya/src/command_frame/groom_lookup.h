#pragma once

// How commands and tools find the groom shape they act on: the command's
// named object (or the selection), and the tools' active groom, which a pin
// keeps until the user selects other grooms.

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MSelectionList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <string>
#include <vector>

namespace quorvane::maya {

class GroomShape;

// A path to a quorvaneShape node itself (a transform above one is not).
bool isGroomShape(const MDagPath& path);

// The groom shapes of a selection in its order: selected shapes, and the
// groom shapes directly under selected transforms. Duplicates stay; key,
// when given, gets their selection key (sorted unique UUID texts).
std::vector<MDagPath> collectSelectedGrooms(const MSelectionList& list, std::string* key = nullptr);

// The first item that is a quorvaneShape or a transform over one.
bool groomPathFromList(const MSelectionList& list, MDagPath& path);

// The groom the tools act on: a newly selected groom wins over a pinned one,
// which wins over the selection recorded with the pin.
bool toolGroomPath(MDagPath& path);

// A command's target: its first object (the selection when none is named),
// extended to its shape. Reports "<command>: select or name a quorvaneShape"
// or "<command>: <node> is not a quorvaneShape" and fails otherwise.
MStatus resolveGroomShape(MStatus& status, const MString& command, const MArgDatabase& args, MDagPath& path);

// "<partial path> has no scalp mesh connected": what the groom file export
// refuses a groom without a scalp with, and what the curve exports, which
// still write the file, warn.
std::string noScalpText(const MDagPath& shape);

// The plug-in object of a found groom shape; null, with "<command>: the groom
// node is not loaded" reported and status failed, when it is not ours.
GroomShape* loadedGroomShape(MStatus& status, const MString& command, const MDagPath& path);

}  // namespace quorvane::maya
