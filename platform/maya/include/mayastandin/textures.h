#pragma once

// Test controls of the stand-in's texture manager.

#include <string>

namespace mayastandin {

int liveTextures();
int texturesAcquired();
// Acquires of a name containing this text answer null.
void refuseTextures(const std::string& nameContaining);
// Forgets refusals and counts (with the scene's reset).
void resetTextures();

}  // namespace mayastandin
