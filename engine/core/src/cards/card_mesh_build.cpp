/*
 * Builds cards from strands in stages: feathers, braids, guides and clumps claim strands in that
 * order, then strands left loose become flyaway cards or join a nearby card. The stages share the
 * used, groups and held arrays, so their order decides who gets a strand. Parallel steps write to
 * a slot per index and the results are appended serially, which keeps the card order independent
 * of thread timing. Each hair card travels with its request until the loose strands are placed,
 * because a card that gains strands is built again from it. Resampling, texture sharing,
 * separation and colouring then work on the finished list.
 */
#include <quorvane/cards/card_mesh_build.h>

#include <quorvane/cards/card_builder.h>
#include <quorvane/cards/card_colors.h>
#include <quorvane/cards/card_geometry.h>
#include <quorvane/cards/card_groups.h>
#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_separation.h>
#include <quorvane/cards/card_variations.h>
#include <quorvane/cards/feather_cards.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace quorvane {
namespace {

using Cards = std::vector<CardMesh::Card>;

// cards[i] and requests[i] belong together. Filling both through add() and filtering both at once
// keeps the indices in step.
struct Gathered {
    Cards cards;
    std::vector<CardRequest> requests;

    void add(CardMesh::Card card, const CardRequest& request) {
        cards.push_back(std::move(card));
        requests.push_back(request);
    }
};

// A whole number of a channel value, or -1 for NaN, negatives and values
// past 64 bits.
int64_t roundedId(float value) {
    // 2.6 gives 3, and -0.4 rounds to zero and so counts as id 0. The comparison is false for NaN,
    // and the upper bound keeps the cast within range.
    const float r = std::round(value);
    return r >= 0.0f && r < 9.2e18f ? static_cast<int64_t>(r) : -1;
}

// The strand after the last one has a begin offset too, so i + 1 is valid for each strand.
float strandLength(const StrandSet& strands, std::size_t i) {
    const std::size_t n = strands.strandBegin(i + 1) - strands.strandBegin(i);
    return polylineLength(strands.strandPoints(i), n);
}

// A single point, coincident points or a NaN coordinate, which makes the length NaN, all fail
// here, so such a strand stays out of the braid, guide and clump members and of the loose list.
bool usable(const StrandSet& strands, std::size_t i) {
    return strands.strandBegin(i + 1) - strands.strandBegin(i) > 1 && strandLength(strands, i) > 0.0f;
}

// A card rebuilt from its own members, or kept when the builder gives none.
void rebuild(const StrandSet& strands, const ScalpMesh* scalp, const CardSettings& settings, CardMesh::Card& card,
             const CardRequest& request, std::vector<uint64_t>* rejects) {
    // Sorting makes the members' order independent of when each strand joined. Just the first card
    // of the new build replaces this one, so the request passed in must be the one stored for this
    // card.
    std::sort(card.strands.begin(), card.strands.end());
    Cards again = buildGroupCards(strands, card.strands, scalp, settings, request, rejects);
    if (!again.empty()) card = std::move(again.front());
}

// Appends each set's cards with their stored requests, one set ordinal per
// set that made cards.
void appendSets(Gathered& out, std::vector<Cards>& sets, const std::vector<CardRequest>& base, int32_t& ordinal) {
    // Sets of 2, 0 and 1 cards with ordinal at 3 become sets 3 and 4 and leave ordinal at 5. The
    // loose stage relies on these numbers to find all cards of a set.
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const int32_t n = static_cast<int32_t>(sets[k].size());
        if (n == 0) continue;
        const int32_t set = ordinal++;
        for (int32_t j = 0; j < n; ++j) {
            CardRequest stored = base[k];
            stored.set = set;
            stored.setIndex = j;
            stored.setSize = n;
            out.add(std::move(sets[k][static_cast<std::size_t>(j)]), stored);
        }
    }
}

// One of these per clump lets the clumps be built in parallel without sharing. Leftovers are
// strands still without a card and may join one later; rejects were turned away by the builder and
// may not.
struct ClumpResult {
    Cards cards;
    std::vector<CardRequest> requests;
    std::vector<uint64_t> leftovers;
    std::vector<uint64_t> rejects;
};

}  // namespace

// The result holds hair cards first, then flyaway cards, then feather cards. The scalp may be
// null, and one without triangles is treated the same way.
std::vector<CardMesh::Card> buildCardMesh(const StrandSet& strands, const ScalpMesh* scalp,
                                          const CardSettings& settings) {
    const std::size_t n = strands.strandCount();
    if (n == 0) return {};
    if (scalp && scalp->triangles.empty()) scalp = nullptr;
    const int32_t minStrands = std::max(1, settings.minStrands);

    // Feathers.
    std::vector<uint8_t> mask;
    Cards featherCards;
    const CardSettings::FeatherMode mode = settings.featherMode;
    const bool hasFeathers = strands.strandChannel("featherId") != nullptr;
    // PerFeather enters even without a featherId channel, since it has to mask all strands. Auto
    // and Off do nothing here unless the channel exists.
    if (mode == CardSettings::FeatherMode::PerFeather ||
        ((mode == CardSettings::FeatherMode::Auto || mode == CardSettings::FeatherMode::Off) && hasFeathers)) {
        mask.assign(n, 0);
        if (mode == CardSettings::FeatherMode::Off) {
            // Here only the mask is wanted: feather strands stay out of the hair although no
            // feather cards are made.
            groupFeathers(strands, mask);
        } else {
            featherCards = buildFeatherCards(strands, scalp, settings, mask);
            if (mode == CardSettings::FeatherMode::PerFeather) std::fill(mask.begin(), mask.end(), 1);
        }
        // An empty mask stands for no masked strand; used is then filled with zeros instead of
        // copied from it.
        if (std::find(mask.begin(), mask.end(), 1) == mask.end()) mask.clear();
    }

    // Zero means no limit. Otherwise feather cards come off the total but leave room for at least
    // one hair card: 10 with 4 feather cards leaves 6, and 3 with 4 leaves 1.
    const int64_t budget =
        settings.maxCards < 1 ? 0 : std::max<int64_t>(1, settings.maxCards - static_cast<int64_t>(featherCards.size()));
    std::vector<int32_t> groups = groupStrands(strands, settings, mask);
    std::vector<uint8_t> used = mask.empty() ? std::vector<uint8_t>(n, 0) : mask;
    // A held strand may not join an existing card in the loose stage; it can still end up on a
    // flyaway card.
    std::vector<uint8_t> held(n, 0), flyaway(n, 0);
    std::vector<uint64_t> loose;
    Gathered gathered;
    int32_t ordinal = 0;

    // Braids.
    const std::vector<float>* braidId = strands.strandChannel("braidId");
    if (settings.braids && braidId) {
        // The map is ordered, so braids are built and numbered by rising id, whatever the strand
        // order.
        std::map<int64_t, std::vector<uint64_t>> braids;
        for (std::size_t i = 0; i < n && i < braidId->size(); ++i) {
            const int64_t id = roundedId((*braidId)[i]);
            if (id >= 0 && !used[i] && usable(strands, i)) braids[id].push_back(i);
        }
        std::vector<std::pair<int64_t, std::vector<uint64_t>>> sets;
        for (auto& [id, members] : braids) {
            // A braid with too few strands claims nothing, and its strands stay available to
            // guides and clumps.
            if (members.size() < static_cast<std::size_t>(minStrands)) continue;
            for (uint64_t i : members) {
                used[i] = 1;
                groups[i] = -1;
            }
            sets.emplace_back(id, std::move(members));
        }
        if (!sets.empty()) {
            // Taking out braid strands can leave gaps in the group numbers, so the rest are
            // numbered anew by first appearance. Groups -1, 2, 2, 0 become -1, 0, 0, 1.
            std::map<int32_t, int32_t> renumbered;
            for (int32_t& g : groups) {
                if (g < 0) continue;
                g = renumbered.emplace(g, static_cast<int32_t>(renumbered.size())).first->second;
            }
        }
        const std::vector<float>* braidFlat = strands.strandChannel("braidFlat");
        std::vector<Cards> built(sets.size());
        std::vector<CardRequest> base(sets.size());
        parallelRange(
            0, sets.size(),
            [&](std::size_t b) {
                float flat = 0.0f;
                if (braidFlat) {
                    // The channel is averaged over the braid: four strands of six at 1 give 0.67
                    // and a single card, while exactly half still gets at least two crossing
                    // cards.
                    for (uint64_t i : sets[b].second) flat += i < braidFlat->size() ? (*braidFlat)[i] : 0.0f;
                    flat /= static_cast<float>(sets[b].second.size());
                }
                CardRequest request;
                request.braid = static_cast<int32_t>(sets[b].first);
                request.crossCount = flat > 0.5f ? 1 : std::max(2, settings.crossCount);
                built[b] = buildGroupCards(strands, sets[b].second, scalp, settings, request, nullptr);
                // The stored request records the number of cards really built, not the number
                // asked for.
                base[b].braid = request.braid;
                base[b].crossCount = static_cast<int32_t>(built[b].size());
            },
            1);
        appendSets(gathered, built, base, ordinal);
    }

    // Guides: the hair follows them and gets no clump, flyaway or loose cards.
    if (!settings.guides.empty()) {
        // guides holds indices into settings.guides, because lines without length are skipped.
        // firsts runs parallel to it, so a position found in the point index also selects the
        // member list.
        std::vector<std::size_t> guides;
        std::vector<Vec3f> firsts;
        for (std::size_t k = 0; k < settings.guides.size(); ++k) {
            const std::vector<Vec3f>& g = settings.guides[k];
            if (g.size() > 1 && polylineLength(g.data(), g.size()) > 0.0f) {
                guides.push_back(k);
                firsts.push_back(g[0]);
            }
        }
        if (!guides.empty()) {
            const PointIndex index(firsts);
            std::vector<std::vector<uint64_t>> members(guides.size());
            // There is no distance limit: each usable strand still free goes to the guide whose
            // first point is nearest to its root.
            for (std::size_t i = 0; i < n; ++i) {
                if (used[i] || !usable(strands, i)) continue;
                float d = 0.0f;
                members[index.nearestOne(strands.strandPoints(i)[0], &d)].push_back(i);
            }
            std::vector<Cards> built(guides.size());
            std::vector<CardRequest> base(guides.size());
            parallelRange(
                0, guides.size(),
                [&](std::size_t k) {
                    if (members[k].size() < static_cast<std::size_t>(minStrands)) return;
                    // The request keeps a pointer into settings.guides, which a later rebuild of
                    // the card reads again.
                    base[k].guide = &settings.guides[guides[k]];
                    built[k] = buildGroupCards(strands, members[k], scalp, settings, base[k], nullptr);
                },
                1);
            appendSets(gathered, built, base, ordinal);
        }
        // This closes the remaining strands to the clump stage, including those whose guide had
        // too few members, and it also runs when no guide had any length.
        std::fill(used.begin(), used.end(), 1);
        std::fill(groups.begin(), groups.end(), -1);
    }

    // Clumps.
    const int64_t groupBudget =
        budget > 0 ? std::max<int64_t>(1, budget - static_cast<int64_t>(gathered.cards.size())) : 0;
    // Cards already gathered come off the budget, again leaving at least one: a budget of 10 after
    // 4 braid cards leaves 6. Groups have to be merged before the member lists are sized from the
    // largest group number.
    mergeGroupsToBudget(strands, groups, static_cast<int32_t>(groupBudget), minStrands);
    const std::vector<float>* flyawayChannel = strands.strandChannel("flyaway");
    // The channel counts only when it has a value for each strand, so the lookup below needs no
    // bounds check.
    const bool flyawayKnown = flyawayChannel && flyawayChannel->size() == n;
    int32_t largestGroup = -1;
    for (int32_t g : groups) largestGroup = std::max(largestGroup, g);
    // When all groups are -1 this makes no lists, and the clump steps below run over nothing.
    std::vector<std::vector<uint64_t>> members(static_cast<std::size_t>(largestGroup + 1));
    for (std::size_t i = 0; i < n; ++i) {
        if (used[i] || !usable(strands, i)) continue;
        // The flyaway mark wins over a group, so such a strand does not count towards its clump's
        // size.
        if (flyawayKnown && (*flyawayChannel)[i] > 0.5f) {
            flyaway[i] = 1;
            loose.push_back(i);
        } else if (groups[i] < 0) {
            loose.push_back(i);
        } else {
            members[static_cast<std::size_t>(groups[i])].push_back(i);
        }
    }
    std::vector<uint64_t> sizes;
    for (const auto& m : members) sizes.push_back(m.size());
    const int32_t layers = std::min(std::max(settings.layers, 1), 3);
    // Sizes are taken after unusable and flyaway strands are out. Two cards per clump with two
    // layers ask for four per clump, within the group budget.
    const std::vector<int32_t> subCards = allocateSubCards(sizes, std::max(1, settings.cardsPerClump) * layers,
                                                           minStrands, static_cast<int32_t>(groupBudget));
    std::vector<ClumpResult> clumps(members.size());
    parallelRange(
        0, members.size(),
        [&](std::size_t g) {
            ClumpResult& r = clumps[g];
            // A clump that was given no card passes on its strands whole, to be placed in the
            // loose stage.
            if (subCards[g] == 0) {
                r.leftovers = members[g];
                return;
            }
            const std::vector<ClumpPart> parts = splitClump(strands, members[g], scalp, subCards[g], layers);
            int32_t k = 0;
            for (const ClumpPart& part : parts) {
                // Parts that are too small give up their strands for now. subGroup advances only
                // for parts that pass, so its numbers have no gaps from skipped parts.
                if (part.strands.size() < static_cast<std::size_t>(minStrands)) {
                    r.leftovers.insert(r.leftovers.end(), part.strands.begin(), part.strands.end());
                    continue;
                }
                CardRequest request;
                request.clump = static_cast<int32_t>(g);
                request.layer = part.layer;
                request.subGroup = k++;
                // This looks at the split itself: a clump cut in two counts as ruffled even if one
                // part is then too small for a card.
                request.ruffled = parts.size() >= 2;
                Cards built = buildGroupCards(strands, part.strands, scalp, settings, request, &r.rejects);
                for (std::size_t i = 0; i < built.size(); ++i) {
                    CardRequest stored = request;
                    stored.setIndex = static_cast<int32_t>(i);
                    stored.setSize = static_cast<int32_t>(built.size());
                    r.cards.push_back(std::move(built[i]));
                    r.requests.push_back(stored);
                }
            }
            // Without a card in this clump the leftovers stay listed and become loose strands.
            if (r.cards.empty() || r.leftovers.empty()) return;
            std::vector<char> marked(r.cards.size(), 0);
            // Each leftover goes to the nearest set, measured by the set's first card, and is
            // added to all cards of that subgroup so they keep the same members. Distances are
            // taken against the cards as first built, because rebuilding waits until all leftovers
            // are assigned.
            for (uint64_t s : r.leftovers) {
                std::size_t best = r.cards.size();
                float bestD = std::numeric_limits<float>::max();
                for (std::size_t c = 0; c < r.cards.size(); ++c) {
                    if (r.requests[c].setIndex != 0) continue;
                    const float d = strandDistanceToCard(strands, s, r.cards[c]);
                    if (best == r.cards.size() || d < bestD) {
                        best = c;
                        bestD = d;
                    }
                }
                if (best == r.cards.size()) continue;
                for (std::size_t c = 0; c < r.cards.size(); ++c) {
                    if (c == best || r.requests[c].subGroup == r.requests[best].subGroup) {
                        r.cards[c].strands.push_back(s);
                        marked[c] = 1;
                    }
                }
            }
            // These strands now belong to cards; left in the list they would be placed a second
            // time as loose strands.
            r.leftovers.clear();
            for (std::size_t c = 0; c < r.cards.size(); ++c) {
                if (marked[c]) rebuild(strands, scalp, settings, r.cards[c], r.requests[c], &r.rejects);
            }
        },
        1);
    // Merging runs serially in clump order. The cards of a set lie next to each other, so a
    // setIndex of 0 opens a new set and the following cards share ordinal - 1.
    for (ClumpResult& r : clumps) {
        for (std::size_t c = 0; c < r.cards.size(); ++c) {
            if (r.requests[c].setIndex == 0) ++ordinal;
            r.requests[c].set = ordinal - 1;
            gathered.add(std::move(r.cards[c]), r.requests[c]);
        }
        loose.insert(loose.end(), r.leftovers.begin(), r.leftovers.end());
        // Holding the rejects stops the loose stage from putting them back on a card.
        for (uint64_t s : r.rejects) {
            held[s] = 1;
            loose.push_back(s);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (flyaway[i]) held[i] = 1;
    }

    // Budget trim: second and later cards of sets, non-braid and thinnest first.
    if (budget > 0 && static_cast<int64_t>(gathered.cards.size()) > budget) {
        // First cards are not candidates, so no set vanishes. The result can therefore stay above
        // the budget when there are more sets than it allows.
        std::vector<std::size_t> candidates;
        for (std::size_t c = 0; c < gathered.cards.size(); ++c) {
            if (gathered.requests[c].setIndex > 0) candidates.push_back(c);
        }
        // Equal strand counts keep their gathered order, which makes the choice of dropped cards
        // repeatable.
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            const bool braidA = gathered.cards[a].braid >= 0, braidB = gathered.cards[b].braid >= 0;
            if (braidA != braidB) return !braidA;
            return gathered.cards[a].strands.size() < gathered.cards[b].strands.size();
        });
        const std::size_t drop = std::min(candidates.size(), gathered.cards.size() - static_cast<std::size_t>(budget));
        std::vector<char> removed(gathered.cards.size(), 0);
        for (std::size_t k = 0; k < drop; ++k) removed[candidates[k]] = 1;
        Gathered kept;
        for (std::size_t c = 0; c < gathered.cards.size(); ++c) {
            if (!removed[c]) kept.add(std::move(gathered.cards[c]), gathered.requests[c]);
        }
        gathered = std::move(kept);
    }

    // Loose strands: flyaway cards, or joining the nearest card's set.
    std::sort(loose.begin(), loose.end());
    // A strand can be listed twice, for example when both the first build and the rebuild reject
    // it, and it must be placed only once.
    loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
    Cards flyawayCards;
    // Widths and roots of existing cards set the scale for all that follows, so without any card
    // the loose strands are left out.
    if (!gathered.cards.empty() && !loose.empty()) {
        Cards& cards = gathered.cards;
        std::vector<float> firstWidths;
        std::vector<Vec3f> roots;
        for (const CardMesh::Card& c : cards) {
            firstWidths.push_back(c.pathWidth.empty() ? 0.0f : c.pathWidth[0]);
            roots.push_back(c.path.empty() ? (c.center.empty() ? Vec3f(0, 0, 0) : c.center[0]) : c.path[0]);
        }
        // The median of the cards' root widths (selection reorders the copy only).
        std::vector<float> widths = firstWidths;
        // The median root width r is the yardstick for the search radii and grid cells. Its lower
        // limit keeps them above zero when the widths are zero.
        const float r = std::max(quantile(widths, 0.5f), 1e-6f);
        const CardPointGrid cardGrid(roots, 2.0f * r);
        const std::size_t m = loose.size();
        std::vector<int64_t> cardOf(m, -1);
        std::vector<float> distance(m, std::numeric_limits<float>::max());
        parallelRange(
            0, m,
            [&](std::size_t k) {
                const uint64_t s = loose[k];
                if (held[s]) return;
                // The search reaches 3r, but the strand joins only within the larger of r and the
                // card's own root width. With r = 0.1 and a distance of 0.2, a card 0.25 wide
                // accepts it and one 0.05 wide does not.
                const auto [c, d] = cardGrid.nearest(strands.strandPoints(s)[0], 3.0f * r);
                if (c < 0) return;
                const CardMesh::Card& card = cards[static_cast<std::size_t>(c)];
                const float own = card.pathWidth.empty() ? 0.0f : card.pathWidth[0];
                if (d > std::max(r, own)) return;
                cardOf[k] = c;
                distance[k] = d;
            },
            256);
        std::vector<float> flyLength(m, 0.0f);
        std::vector<Vec3f> firstPoints(m);
        // Only flyaway strands get a length here, so the sort below puts them first, longest
        // first, ahead of the zeros.
        for (std::size_t k = 0; k < m; ++k) {
            if (flyaway[loose[k]]) flyLength[k] = strandLength(strands, loose[k]);
            firstPoints[k] = strands.strandPoints(loose[k])[0];
        }
        std::vector<std::size_t> order(m);
        for (std::size_t k = 0; k < m; ++k) order[k] = k;
        // Strands without a card still have the largest distance and come before those with one.
        // The loop over order depends on this: it stops at the first strand that has a card.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (flyLength[a] != flyLength[b]) return flyLength[a] > flyLength[b];
            return distance[a] > distance[b];
        });
        int64_t limit = settings.flyawayCards;
        // This can reach zero or less when the budget is spent, and then no flyaway group is
        // started.
        if (budget > 0) limit = std::min<int64_t>(limit, budget - static_cast<int64_t>(cards.size()));
        const CardPointGrid looseGrid(firstPoints, r);
        std::vector<char> taken(m, 0);
        std::vector<std::vector<uint64_t>> flyGroups;
        for (std::size_t k : order) {
            if (static_cast<int64_t>(flyGroups.size()) >= limit || cardOf[k] >= 0) break;
            if (taken[k]) continue;
            std::vector<uint64_t> group;
            // A marked flyaway strand gets a card to itself. Another loose strand gathers the
            // free, unmarked ones rooted within r / 2, even those that had a card to join; taken
            // then keeps them from joining it.
            if (flyaway[loose[k]]) {
                taken[k] = 1;
                group.push_back(loose[k]);
            } else {
                for (uint64_t q : looseGrid.within(firstPoints[k], 0.5f * r)) {
                    if (taken[q] || flyaway[loose[q]]) continue;
                    taken[q] = 1;
                    group.push_back(loose[q]);
                }
            }
            std::sort(group.begin(), group.end());
            flyGroups.push_back(std::move(group));
        }
        std::vector<Cards> flyBuilt(flyGroups.size());
        parallelRange(
            0, flyGroups.size(),
            [&](std::size_t g) {
                CardRequest request;
                request.flyaway = true;
                flyBuilt[g] = buildGroupCards(strands, flyGroups[g], scalp, settings, request, nullptr);
            },
            1);
        std::vector<char> joined(cards.size(), 0);
        // A strand joins all cards of the set, so crossed cards keep equal members. One that was
        // neither taken nor matched to a card ends up on none.
        for (std::size_t k = 0; k < m; ++k) {
            if (taken[k] || cardOf[k] < 0) continue;
            const int32_t set = gathered.requests[static_cast<std::size_t>(cardOf[k])].set;
            for (std::size_t c = 0; c < cards.size(); ++c) {
                if (gathered.requests[c].set != set) continue;
                cards[c].strands.push_back(loose[k]);
                joined[c] = 1;
            }
        }
        // Cards are rebuilt once, after all strands have joined, and distinct indices let this run
        // in parallel.
        std::vector<std::size_t> rebuilt;
        for (std::size_t c = 0; c < cards.size(); ++c) {
            if (joined[c]) rebuilt.push_back(c);
        }
        parallelRange(
            0, rebuilt.size(),
            [&](std::size_t k) {
                const std::size_t c = rebuilt[k];
                rebuild(strands, scalp, settings, cards[c], gathered.requests[c], nullptr);
            },
            1);
        for (Cards& built : flyBuilt) {
            for (CardMesh::Card& card : built) flyawayCards.push_back(std::move(card));
        }
    }
    Cards cards = std::move(gathered.cards);
    for (CardMesh::Card& card : flyawayCards) cards.push_back(std::move(card));

    if (settings.segmentsByLength && !cards.empty()) {
        std::vector<float> lengths;
        for (const CardMesh::Card& c : cards) lengths.push_back(polylineLength(c.path.data(), c.path.size()));
        std::vector<float> sorted = lengths;
        // Comparing NaN with < would break the ordering std::sort requires, so NaN lengths are
        // sent to the end.
        std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
            if (std::isnan(a)) return false;
            if (std::isnan(b)) return true;
            return a < b;
        });
        // The scale is the 95th percentile, not the maximum: 50 cards read sorted[47], so a few
        // very long cards do not shorten the segment counts of the rest.
        const std::size_t at = std::min(static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(sorted.size()))),
                                        sorted.size() - 1);
        const float l95 = std::max(sorted[at], 1e-9f);
        const int32_t segs = std::max(1, settings.segments);
        const int32_t minSegs = std::min(segs, std::max(1, settings.minSegments));
        for (std::size_t c = 0; c < cards.size(); ++c) {
            // With 8 segments, a card half as long as l95 gets 4 segments and 5 stations; longer
            // cards stop at 8. Resampling then refills the station arrays from the path.
            const float wanted = std::round(static_cast<float>(segs) * lengths[c] / l95);
            // NaN (no length) takes the fewest.
            cards[c].stations = detail::clampedInteger<int32_t>(wanted, minSegs, segs) + 1;
            cards[c].resample();
        }
    }

    // This shared pointer owns nothing and never deletes the strands; it is valid only as long as
    // the caller's object.
    const std::shared_ptr<const StrandSet> alias(std::shared_ptr<const StrandSet>(), &strands);
    if (settings.variations > 0) shareCardTextures(cards, alias, settings.variations, settings.mirror);

    const int32_t hairCards = static_cast<int32_t>(cards.size());
    for (CardMesh::Card& card : featherCards) {
        // Feather cards refer to each other by index in their own list, so the indices move by the
        // number of cards placed before them: with 12 hair cards, 2 becomes 14.
        if (card.variationOf >= 0) card.variationOf += hairCards;
        cards.push_back(std::move(card));
    }
    if (settings.separation > 0.0f || settings.featherSeparation > 0.0f) {
        separateCards(cards, settings.separation, settings.featherSeparation, settings.separationIterations);
    }
    // Colours come last because they depend on the final members of each card. Each task writes to
    // its own card only.
    const CardColorSource colors(strands, Vec3f(0.3f, 0.2f, 0.12f));
    parallelRange(
        0, cards.size(),
        [&](std::size_t c) {
            cards[c].colors = cardColorProfile(cards[c], strands, colors);
            cards[c].edgeIridescence = cardEdgeIridescence(cards[c], strands, colors);
        },
        16);
    return cards;
}

// Layout needs the complete card list, so it runs after the build and fills in the mesh around it.
CardMesh buildCards(const StrandSet& strands, const ScalpMesh* scalp, const CardSettings& settings) {
    CardMesh mesh;
    mesh.cards = buildCardMesh(strands, scalp, settings);
    layoutCards(mesh, settings.padding);
    return mesh;
}

}  // namespace quorvane
