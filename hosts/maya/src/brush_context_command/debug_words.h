#pragma once

// The texts of the brush context command's debug flags: a pixel "x y" for
// picks and hovers, the words of a debug stroke, and the in-view message a
// pick shows. Host-free, so scripts' mistakes are checked without Maya.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::maya {

using PixelPairs = std::vector<std::pair<float, float>>;

// The text split at runs of spaces, empty words dropped.
std::vector<std::string> splitWords(const std::string& text);

// "x y" as two finite numbers; nothing for any other text.
std::optional<std::pair<float, float>> parsePixel(const std::string& text);

struct DebugStrokeWords {
    bool selection = false;  // paint the pairs into the guide selection
    bool draw = false;       // refresh and report after every step
    bool ctrl = false;
    bool shift = false;
    PixelPairs pairs;  // port pixels; an odd word at the end is ignored
};

// The words of -debugStroke. The selection form is "select" with at least two
// more words, or "shift" when Shift would paint the selection; otherwise a
// leading "draw", then "ctrl" or "shift", then pairs. A pair word that is not
// a finite number throws std::invalid_argument
// "-debugStroke takes numbers, not '<word>'".
DebugStrokeWords parseDebugStroke(const std::string& text, bool shiftSelects);

// The MEL that shows a pick's group in the view; every double quote and
// backslash of the name is escaped so the name stays inside the string.
std::string soloGroupMessageCommand(const std::string& group);

}  // namespace quorvane::maya
