#pragma once

// Float arrays of a groom file never become JSON numbers in the document
// tree: each is formatted once, stored here, and only a short placeholder
// text enters the tree; after the dump the placeholders are replaced.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The placeholder text of the array at index: "@quorvane.floats:<index>@".
std::string floatArrayPlaceholder(std::size_t index);

class FloatArrayFragments {
public:
    // Stores the array's JSON text ("[" ... "]") and returns the placeholder
    // to put in the tree in its place.
    std::string add(std::string arrayText);

    std::size_t size() const { return fragments_.size(); }

    // The dumped text with each quoted placeholder replaced by its array text.
    // Every JSON string exactly of the form "@quorvane.floats:<digits>@" is
    // reserved: one that is not a placeholder handed out here, or that shows
    // up a second time (a groom text equal to a placeholder), throws
    // std::runtime_error rather than being taken for an array; an array
    // whose placeholder is missing from the text throws std::logic_error.
    std::string splice(std::string_view dumped) const;

private:
    std::vector<std::string> fragments_;
};

}  // namespace quorvane
