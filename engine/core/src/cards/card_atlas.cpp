/*
 * Carries the texture cells of hair cards from one mesh to another through a JSON atlas. One half
 * records a mesh's cards as entries and turns them into text and back, refusing numbers that would
 * not survive as finite floats. The other half gives each card of a mesh the entry that shares the
 * most strand ids with it, or one picked by a hash of its ids when none does. Entries hold strand
 * ids rather than positions in a strand set, so they can be matched against another set.
 */
#include <quorvane/cards/card_atlas.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/strand_set.h>

#include "card_checks.h"
#include "foundation/float_range.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <limits>
#include <optional>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace quorvane {
namespace {

using json = nlohmann::json;

// JSON has no text for an infinity or a NaN, and the library would write null, which the reader
// refuses as a number. Widening to double is exact, so the written text reads back as the same
// float.
json finite(float x, std::size_t card, const char* key) {
    if (!std::isfinite(x)) {
        throw std::invalid_argument("writeCardAtlasJson: card " + std::to_string(card) + " has a value in '" + key +
                                    "' that is not finite");
    }
    return json(static_cast<double>(x));
}

// A stored id as an unsigned 64-bit id: an integer converts as the library
// converts it (a negative one wraps), a floating one is truncated. Only a
// floating id whose truncation no such id holds is refused: converting it
// would be undefined.
uint64_t strandIdFrom(const json& value, std::size_t card) {
    if (value.is_number_integer()) return value.get<uint64_t>();
    const double d = value.get<double>();  // the library's type error for a non-number
    // Both bounds are open: -0.5 truncates to 0 and is taken, while -1.0 and 2^64 itself are
    // refused.
    if (!(d > -1.0 && d < 18446744073709551616.0)) {
        throw std::runtime_error("card atlas: card " + std::to_string(card) + " has strand id " + value.dump() +
                                 ", which is not a strand id");
    }
    return static_cast<uint64_t>(d);
}

// A stored number as a 32-bit float, refusing what would not stay finite as
// one. A cell may lie anywhere: the card's texture coordinates then repeat
// or clamp as the renderer's texture does, and the bake keeps to its maps.
float floatFrom(const json& value, std::size_t card, const char* key) {
    const double d = value.get<double>();  // the library's type error for a non-number
    // A number that rounds to the largest float, as its shortest text does, is taken.
    const std::optional<float> f = detail::floatInRange(d);
    if (!f) {
        throw std::runtime_error("card atlas: card " + std::to_string(card) + " has " + value.dump() + " in '" + key +
                                 "', which is not a finite 32-bit float");
    }
    return *f;
}

// Absent members keep the entry's defaults, but a present one of the wrong type mostly throws the
// library's exception, which readCardAtlasJson converts. The index serves only the messages.
CardAtlasEntry entryFrom(const json& element, std::size_t index) {
    CardAtlasEntry entry;
    // Also the check that the element is an object: value() throws on anything else, such as a
    // bare number.
    entry.node = element.value("node", std::string());
    if (element.is_object() && element.contains("strands")) {
        for (const json& id : element.at("strands").get<json::array_t>()) {
            entry.strands.push_back(strandIdFrom(id, index));
        }
    }
    if (element.contains("cell")) {
        const json& cell = element.at("cell");
        // A cell that is not an array of exactly four is skipped and the default cell stays.
        if (cell.is_array() && cell.size() == 4) {
            for (std::size_t k = 0; k < 4; ++k) entry.cell[k] = floatFrom(cell[k], index, "cell");
        }
    }
    entry.mirrored = element.value("mirrored", false);
    entry.flyaway = element.value("flyaway", false);
    entry.feather = element.value("feather", false);
    if (element.contains("textureWidth"))
        entry.textureWidth = floatFrom(element.at("textureWidth"), index, "textureWidth");
    if (element.contains("colors") && element.at("colors").is_array()) {
        for (const json& color : element.at("colors")) {
            if (!color.is_array()) color.get<json::array_t>();  // the library's type error
            // at() throws on a colour with fewer than three components; further ones are not
            // looked at.
            entry.colors.emplace_back(floatFrom(color.at(0), index, "colors"), floatFrom(color.at(1), index, "colors"),
                                      floatFrom(color.at(2), index, "colors"));
        }
    }
    return entry;
}

// The lookup of one group of stored entries. The ids are a file's, hashed
// under the process's key: multiples of the table's bucket count would all
// share one bucket of the library's own hash.
struct AtlasIndex {
    // Strand id to the atlas positions of the entries that list it. An id repeated within one
    // entry is stored twice and so votes twice.
    std::unordered_map<uint64_t, std::vector<int32_t>, IdHash> byStrand;
    // These three lists split the entries without overlap; an entry marked both feather and
    // flyaway counts as feather.
    std::vector<int32_t> feather;
    std::vector<int32_t> flyaway;
    std::vector<int32_t> hair;

    void add(const CardAtlasEntry& entry, int32_t i) {
        for (uint64_t id : entry.strands) byStrand[id].push_back(i);
        (entry.feather ? feather : entry.flyaway ? flyaway : hair).push_back(i);
    }
};

// Tries the card's own kind first, then hair, flyaway and feather. The result is empty only if the
// whole index is, which applyCardAtlas rules out: a node's index exists only once an entry was
// added, and the global one holds the whole atlas.
const std::vector<int32_t>& fallbackList(const AtlasIndex& index, const CardMesh::Card& card) {
    if (card.feather >= 0 && !index.feather.empty()) return index.feather;
    if (card.flyaway && !index.flyaway.empty()) return index.flyaway;
    if (!index.hair.empty()) return index.hair;
    if (!index.flyaway.empty()) return index.flyaway;
    return index.feather;
}

}  // namespace

// The reference points into the mesh or at a shared empty string, so it must not outlive a change
// to mesh.nodes.
const std::string& cardNodeName(const CardMesh& mesh, const CardMesh::Card& card) {
    static BuiltOnce<const std::string> empty;
    if (card.node >= 0 && static_cast<std::size_t>(card.node) < mesh.nodes.size()) {
        return mesh.nodes[static_cast<std::size_t>(card.node)];
    }
    return empty.get([] { return std::string(); });
}

// A card's members are positions in a strand set, and its own source takes precedence over the
// given set. Positions past the end are dropped, so the result may be shorter than card.strands;
// with no set at all it is empty.
std::vector<uint64_t> cardStrandIds(const CardMesh::Card& card, const std::shared_ptr<const StrandSet>& strands) {
    const StrandSet* set = card.source ? card.source.get() : strands.get();
    std::vector<uint64_t> out;
    if (!set) return out;
    const std::vector<uint64_t>& ids = set->ids();
    out.reserve(card.strands.size());
    for (uint64_t member : card.strands) {
        if (member < ids.size()) out.push_back(ids[member]);
    }
    return out;
}

// Entry i describes card i, so positions match until one side is reordered.
CardAtlas cardAtlasFromMesh(const CardMesh& mesh, const std::shared_ptr<const StrandSet>& strands) {
    CardAtlas atlas;
    atlas.reserve(mesh.cards.size());
    for (const CardMesh::Card& card : mesh.cards) {
        CardAtlasEntry entry;
        entry.node = cardNodeName(mesh, card);
        entry.strands = cardStrandIds(card, strands);
        entry.cell = card.cell;
        entry.mirrored = card.mirrored;
        entry.textureWidth = card.textureWidth();
        entry.flyaway = card.flyaway;
        entry.feather = card.feather >= 0;
        entry.colors = card.textureColors.empty() ? card.colors : card.textureColors;
        atlas.push_back(std::move(entry));
    }
    return atlas;
}

// The library's objects keep their keys sorted, so the same atlas gives the same text whatever
// order the members are set in. Throws std::invalid_argument on the first value that is not
// finite.
std::string writeCardAtlasJson(const CardAtlas& atlas) {
    json cards = json::array();
    for (std::size_t i = 0; i < atlas.size(); ++i) {
        const CardAtlasEntry& entry = atlas[i];
        json card = json::object();
        json cell = json::array();
        for (float x : entry.cell) cell.push_back(finite(x, i, "cell"));
        card["cell"] = std::move(cell);
        if (!entry.colors.empty()) {
            json colors = json::array();
            for (const Vec3f& c : entry.colors) {
                colors.push_back({finite(c.x, i, "colors"), finite(c.y, i, "colors"), finite(c.z, i, "colors")});
            }
            card["colors"] = std::move(colors);
        }
        card["feather"] = entry.feather;
        card["flyaway"] = entry.flyaway;
        card["mirrored"] = entry.mirrored;
        card["node"] = entry.node;
        card["strands"] = entry.strands;
        card["textureWidth"] = finite(entry.textureWidth, i, "textureWidth");
        cards.push_back(std::move(card));
    }
    json root = json::object();
    root["cards"] = std::move(cards);
    // Written but not checked by the reader.
    root["version"] = 1;
    return root.dump();
}

// Failures surface as std::runtime_error, because the JSON library's exceptions do not derive from
// it. The depth test comes before the parse, so text nested too deeply never reaches the parser.
CardAtlas readCardAtlasJson(const std::string& text) {
    if (!detail::jsonNestsWithin(text)) {
        throw std::runtime_error("card atlas: the text nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                                 " levels");
    }
    json root;
    try {
        root = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::exception& e) {
        // Syntax errors and numbers past a double's range alike.
        throw std::runtime_error(std::string("card atlas: ") + e.what());
    }
    if (!root.is_object() || !root.contains("cards") || !root.at("cards").is_array()) {
        throw std::runtime_error("card atlas: no cards");
    }
    const json& cards = root.at("cards");
    CardAtlas atlas;
    atlas.reserve(cards.size());
    try {
        for (std::size_t i = 0; i < cards.size(); ++i) atlas.push_back(entryFrom(cards[i], i));
    } catch (const json::exception& e) {
        // The library's own message, as a standard error callers can catch.
        throw std::runtime_error(e.what());
    }
    return atlas;
}

// Cards are handled in mesh order, and that order matters: an entry won by votes is marked used
// and loses later ties. An empty atlas or mesh returns before anything is touched.
void applyCardAtlas(CardMesh& mesh, const CardAtlas& atlas, const std::shared_ptr<const StrandSet>& strands) {
    if (atlas.empty() || mesh.cards.empty()) return;
    detail::checkCardStations(mesh);
    std::map<std::string, AtlasIndex> byNode;
    AtlasIndex global;
    for (std::size_t i = 0; i < atlas.size(); ++i) {
        // Both indexes store positions in the whole atlas, so a winner from either can be looked
        // up in it directly.
        byNode[atlas[i].node].add(atlas[i], static_cast<int32_t>(i));
        global.add(atlas[i], static_cast<int32_t>(i));
    }
    std::vector<char> used(atlas.size(), 0);
    std::unordered_map<int32_t, uint32_t, IdHash> votes;
    for (CardMesh::Card& card : mesh.cards) {
        const auto node = byNode.find(cardNodeName(mesh, card));
        // A card whose node has entries chooses among those only, even if none shares a strand
        // with it; the global index serves nodes the atlas does not name.
        const AtlasIndex& index = node != byNode.end() ? node->second : global;
        votes.clear();
        // The running hash covers the card's ids whether or not an entry lists them. It picks the
        // fallback entry, so the same ids in the same order land on the same one.
        uint64_t h = 0x97de05d1c055ca25ull;
        for (uint64_t id : cardStrandIds(card, strands)) {
            h = hashCombine(h, id);
            const auto it = index.byStrand.find(id);
            if (it == index.byStrand.end()) continue;
            for (int32_t e : it->second) ++votes[e];
        }
        int32_t winner = -1;
        uint32_t best = 0;
        // Most votes win, then an unused entry over a used one, then the smaller position. No two
        // entries tie on all three, so the map's iteration order cannot affect the result.
        for (const auto& [e, count] : votes) {
            const bool better = winner < 0 || count > best ||
                                (count == best && (!used[e] && used[winner]  ? true
                                                   : used[e] == used[winner] ? e < winner
                                                                             : false));
            if (better) {
                winner = e;
                best = count;
            }
        }
        if (winner >= 0) {
            used[static_cast<std::size_t>(winner)] = 1;
        } else {
            // Fallback picks are not marked used, so they leave later votes alone.
            const std::vector<int32_t>& list = fallbackList(index, card);
            winner = list[static_cast<std::size_t>(h % list.size())];
        }
        const CardAtlasEntry& entry = atlas[static_cast<std::size_t>(winner)];
        card.cell = entry.cell;
        card.mirrored = entry.mirrored;
        // A width of zero or less means none was stored, and the card keeps its own.
        if (entry.textureWidth > 0.0f) card.maxWidth = entry.textureWidth;
        // Stored colours fit only a card with the same number of them; otherwise the card's own
        // are used.
        card.textureColors = entry.colors.size() == card.colors.size() ? entry.colors : card.colors;
        card.variationOf = -1;
    }
    // Must follow the loop, as the cells and widths it changed are what the vertices' texture
    // coordinates depend on.
    rebuildCardVertices(mesh, true);
}

}  // namespace quorvane
