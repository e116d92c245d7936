#pragma once

// The files of a card bake at one path prefix (seven TGA maps, the atlas
// JSON, an optional preview) and the one-line cardMaps text that records
// where they are, what the cards were made from and a bake number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

// Depth, Coverage, Tangent, Attribute, Color, AO, Normal.
std::shared_ptr<const std::vector<std::string>> cardMapNames();
// The seven maps with ".tga", then "Atlas.json".
std::shared_ptr<const std::vector<std::string>> cardBakeSuffixes();
std::vector<std::string> cardBakeFiles(const std::string& prefix);
std::string cardMapFile(const std::string& prefix, const std::string& map);
std::vector<std::string> cardMapFiles(const std::string& prefix);
std::string cardAtlasFile(const std::string& prefix);
std::string cardPreviewFile(const std::string& prefix);

// stem + "_cards/" + stem + "_".
std::string groomFileCardBakePrefix(const std::string& stem);
// The bake prefix beside a groom file, "/"-separated.
std::string groomFileCardBakePath(const std::string& groomFile);
// folder + "/" + name + "_", backslashes turned to "/".
std::string cardBakePrefix(const std::string& folder, const std::string& name);
// Atlas.json and Color.tga are both there; never for a prefix holding a NUL,
// whose files the system would look for by the text before the NUL.
bool cardBakeExists(const std::string& prefix);

std::string formatCardMaps(const std::string& prefix, const std::string& stamp, int32_t bake);
// The prefix the Color item names; empty for none.
std::string cardMapsPrefix(const std::string& text);
// The Color, Coverage, AO and Atlas paths moved to the new prefix.
std::string withCardMapsPrefix(const std::string& text, const std::string& prefix);

}  // namespace quorvane
