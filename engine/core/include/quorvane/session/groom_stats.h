#pragma once

// What the last view of a groom cost and produced, for hosts to show.

#include <quorvane/cards/card_stamps.h>
#include <quorvane/session/simulation_status.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

struct CardNodeStats {
    uint64_t cards = 0;
    uint64_t triangles = 0;
    uint64_t textures = 0;
    uint64_t feathers = 0;
    bool stale = false;
};

struct GroomStats {
    std::string view;
    uint64_t strands = 0;
    uint64_t points = 0;
    uint64_t guides = 0;
    uint64_t cards = 0;
    uint64_t cardStrands = 0;
    uint64_t cardTriangles = 0;
    uint64_t cardTextures = 0;
    uint64_t cardFeathers = 0;
    bool cardsBaked = false;
    bool cardsStale = false;
    std::map<std::string, CardNodeStats> cardNodes;
    std::string hairColor;
    std::string renderData;
    std::vector<std::string> colorNodes;
    std::vector<std::string> colorBlends;
    std::map<std::string, double> times;
    std::map<std::string, std::string> runs;
    std::map<std::string, std::vector<std::string>> channels;
    std::map<std::string, std::string> notes;
    int32_t scalpHistoryFrames = 0;
    uint64_t scalpHistoryReads = 0;  // filled by a host that feeds a scalp history
    uint64_t instances = 0;
    uint64_t restEvaluations = 0;
    uint64_t distanceFieldsMade = 0;
    uint64_t cacheBytes = 0;
    uint64_t cacheEvictions = 0;
    bool strokeDocument = false;
    std::vector<SimulationStatus> simulations;  // one per Simulate node

    // Compact JSON, keys in byte order.
    std::string toJson() const;
};

// Fills cardsBaked, cardsStale, cardFeathers and cardNodes from the last
// bake's card maps ("Coverage", "Strands") and the layout's stamps.
void gatherCardNodeStats(GroomStats& stats, const std::map<std::string, std::string>& cardBake,
                         const std::vector<CardNodeStamp>& stamps);

// "name:stamp" entries joined with ",": what a bake records as "Strands".
std::string cardStampText(const std::vector<CardNodeStamp>& stamps);

// A compound or library node stands for the inner nodes named after it and
// "/": it gets their summed times, their notes and their last run that was
// not "cached". Keys are the renames' keys; inner entries that are keys
// themselves are left to their own key.
void foldInnerTimes(std::map<std::string, double>& times, const std::map<std::string, std::string>& renames);
void foldInnerNotes(std::map<std::string, std::string>& notes, const std::map<std::string, std::string>& renames);
void foldInnerRuns(std::map<std::string, std::string>& runs, const std::map<std::string, std::string>& renames);

}  // namespace quorvane
