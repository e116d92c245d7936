// Services around an expression's text: the given variables and controls of
// its JSON, and the scan of what a text reads without compiling it.

#include <quorvane/expr/expression.h>

#include "parser.h"

#include <quorvane/platform/json.h>

#include "foundation/text/json_float.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>

namespace quorvane {

namespace {

// An empty key is turned away before key[0] is read. The first character has a narrower rule than
// the rest, so "x2" passes and "2x" does not.
bool isVariableName(const std::string& key) {
    if (key.empty()) return false;
    if (!(detail::isLetter(key[0]) || key[0] == '_')) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return detail::isNameChar(c); });
}

// A given number as a float; one beyond float's range would be an infinity.
float variableNumber(const std::string& key, const nlohmann::json& value) {
    // No value comes back for a number a float can't hold. The error then names the variable, so
    // the user can find it in a long list.
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x) throw ExpressionError("$" + key + " is out of range");
    return *x;
}

}  // namespace

// Turns the JSON object into a flat list of named floats. A number gives one entry and a vector
// six, in the key order of nlohmann's object, which is sorted and not the order of the text. Empty
// text gives an empty list, while one bad entry throws and no part of the list is returned.
std::vector<ExpressionVariable> parseExpressionVariables(const std::string& text) {
    std::vector<ExpressionVariable> out;
    if (text.empty()) return out;
    // Depth is measured on the raw text, before a tree is built from it, so a run of many thousand
    // brackets ends here with a plain message.
    if (!detail::jsonNestsWithin(text))
        throw ExpressionError("variables nest deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    // With exceptions off, malformed text yields a value that is not an object. It therefore ends
    // in the same error as a well-formed array or number.
    const nlohmann::json json = quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
    if (!json.is_object()) throw ExpressionError("variables are a JSON object of numbers and vectors");
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string& key = it.key();
        if (!isVariableName(key)) throw ExpressionError("'" + key + "' is not a variable name (letters, digits and _)");
        const nlohmann::json& value = it.value();
        if (value.is_number()) {
            out.push_back({key, variableNumber(key, value)});
            continue;
        }
        // In the object form just "value" counts, and neighbours such as "min" are ignored.
        // Without a numeric "value" the entry falls through to the final throw.
        if (value.is_object()) {
            const auto v = value.find("value");
            if (v != value.end() && v->is_number()) {
                out.push_back({key, variableNumber(key, *v)});
                continue;
            }
        }
        if (value.is_array() && value.size() == 3 &&
            std::all_of(value.begin(), value.end(), [](const nlohmann::json& e) { return e.is_number(); })) {
            // All three parts are converted before the first push, so a part out of range throws
            // with none of the vector added.
            const float x = variableNumber(key, value[0]), y = variableNumber(key, value[1]),
                        z = variableNumber(key, value[2]);
            // Both spellings of a component are stored as separate entries: "tint": [1, 0.5, 0]
            // gives tint.x and tint.r as 1, tint.y and tint.g as 0.5, tint.z and tint.b as 0.
            out.push_back({key + ".x", x});
            out.push_back({key + ".r", x});
            out.push_back({key + ".y", y});
            out.push_back({key + ".g", y});
            out.push_back({key + ".z", z});
            out.push_back({key + ".b", z});
            continue;
        }
        throw ExpressionError("$" + key + " is neither a number nor a vector of three");
    }
    return out;
}

// Pairs each variable's key with the control named in its object form. Unlike
// parseExpressionVariables it skips what it can't use instead of throwing, and it does not check
// the key as a variable name.
std::vector<std::pair<std::string, std::string>> parseExpressionControls(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    // Too deep to be a list of controls: read as none, as any other non-object.
    if (!detail::jsonNestsWithin(text)) return out;
    const nlohmann::json json =
        quorvane::platform::parseJsonC<nlohmann::json>(text.empty() ? std::string("{}") : text, nullptr, false);
    if (!json.is_object()) return out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const nlohmann::json& value = it.value();
        if (!value.is_object()) continue;
        const auto control = value.find("control");
        if (control == value.end() || !control->is_string()) continue;
        const std::string name = control->get<std::string>();
        if (!name.empty()) out.emplace_back(it.key(), name);
    }
    return out;
}

// Walks the text once, left to right, with each branch moving i past what it recognised. Nothing
// is compiled, so text that would not compile still gives an answer.
ExpressionReads Expression::reads(const std::string& text) {
    ExpressionReads out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        // Quoted text is skipped whole, so a name inside it is not a read. A quote that is not
        // closed ends the scan, keeping what was found before it.
        if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string::npos) break;
            i = close + 1;
            continue;
        }
        if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
            const std::size_t newline = text.find('\n', i);
            if (newline == std::string::npos) break;
            i = newline;
            continue;
        }
        // Letters and dots directly after a digit belong to the number, so "12frame" is one token
        // and does not count as reading frame.
        if (detail::isDigit(c)) {
            ++i;
            while (i < n && (detail::isNameChar(text[i]) || text[i] == '.')) ++i;
            continue;
        }
        if (detail::isLetter(c) || c == '_' || c == '$') {
            // A name after a dot is a component, not a variable of its own.
            const bool afterDot = i > 0 && text[i - 1] == '.';
            std::size_t p = i;
            if (text[p] == '$') ++p;
            const std::size_t nameStart = p;
            while (p < n && detail::isNameChar(text[p])) ++p;
            const std::string name = text.substr(nameStart, p - nameStart);
            std::size_t q = p;
            while (q < n && isAsciiSpace(text[q])) ++q;
            // A name followed by an opening parenthesis, with or without spaces between, is a
            // call. That keeps time(1) from counting as a read of time.
            if (q < n && text[q] == '(') {
                if (name == "map" || name == "cmap" || name == "vmap") {
                    std::size_t r = q + 1;
                    while (r < n && isAsciiSpace(text[r])) ++r;
                    // Just a quoted first argument can be known without evaluating. For map($name)
                    // the scan goes on behind the name, so the argument is still looked at.
                    if (r < n && (text[r] == '\'' || text[r] == '"')) {
                        const std::size_t close = text.find(text[r], r + 1);
                        if (close != std::string::npos) {
                            // The path is reduced to its map name before the comparison, so two
                            // spellings of one map are listed once, in order of first use.
                            const std::string mapName = mapNameOf(text.substr(r + 1, close - r - 1));
                            if (std::find(out.maps.begin(), out.maps.end(), mapName) == out.maps.end())
                                out.maps.push_back(mapName);
                            i = close + 1;
                            continue;
                        }
                    }
                }
            } else if (!afterDot && (name == "frame" || name == "F" || name == "time")) {
                out.readsTime = true;
            }
            // A lone $ has no name behind it, and the step is still at least one character, so the
            // loop ends.
            i = std::max(p, i + 1);
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace quorvane
