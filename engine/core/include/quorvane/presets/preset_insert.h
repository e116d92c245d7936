#pragma once

// A preset's look, the nodes between its sources and its Output, inserted
// into a graph as one Compound.

#include <optional>
#include <string>

namespace quorvane {

// The graph with the look fitted to size, packed into a Compound named from
// name ("look" when empty, numbered when taken) and wired in after the node
// `after` (empty or the Output's name: just before the Output); compoundName
// receives its name. std::runtime_error naming what stops the insertion; the
// graph text is not changed.
std::string insertPresetJson(const std::string& graphText, const std::string& presetText, std::optional<double> size,
                             const std::string& after, const std::string& name, std::string& compoundName);

}  // namespace quorvane
