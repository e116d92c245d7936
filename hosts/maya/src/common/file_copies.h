#pragma once

// Copies of files the plug-in makes (a card bake beside an exported groom, a
// map's image under a new name, an undo putting a map file back): each
// source is read whole through the bounded reader (a pipe or a device at its
// name is never waited on) and the copies are written as one set through
// the engine's replacing write, so a kill or a full disk leaves every old
// target whole and a link at a target is replaced, never written through.

#include <string>
#include <vector>

namespace quorvane::maya {

// Copies source i to target i, all or none. Returns the empty string on
// success, else the reason naming the file that failed: "<source> is not a
// regular file that can be read" or the set writer's
// "can't write <target>: <reason>".
std::string copyFilesAsSet(const std::vector<std::string>& sources, const std::vector<std::string>& targets);

}  // namespace quorvane::maya
