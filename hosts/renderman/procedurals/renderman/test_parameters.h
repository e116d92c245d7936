#pragma once

// An Ri parameter list for the procedural's tests and benchmark: tokens and
// pointers to their values, stored for as long as the list lives.

#include <ri.h>

#include <deque>
#include <string>
#include <vector>

namespace quorvane::renderman::test {

// Not copied: the tokens and values point into the list's own storage.
class ParameterList {
public:
    ParameterList() = default;
    ParameterList(const ParameterList&) = delete;
    ParameterList& operator=(const ParameterList&) = delete;

    ParameterList& text(const std::string& token, const char* value) {
        strings_.push_back(value ? &texts_.emplace_back(value)[0] : nullptr);
        return add(token, &strings_.back());
    }
    ParameterList& number(const std::string& token, float value) {
        floats_.push_back(value);
        return add(token, &floats_.back());
    }
    ParameterList& whole(const std::string& token, int value) {
        ints_.push_back(value);
        return add(token, &ints_.back());
    }
    // A token with no value, or a value with no token.
    ParameterList& raw(const char* token, RtPointer value) {
        tokens_.push_back(token);
        values_.push_back(value);
        return *this;
    }

    RtInt count() const { return static_cast<RtInt>(tokens_.size()); }
    RtToken const* tokens() const { return tokens_.data(); }
    RtPointer const* values() const { return values_.data(); }

private:
    ParameterList& add(const std::string& token, RtPointer value) {
        return raw(names_.emplace_back(token).c_str(), value);
    }

    std::deque<std::string> names_, texts_;
    std::deque<RtString> strings_;
    std::deque<RtFloat> floats_;
    std::deque<RtInt> ints_;
    std::vector<RtToken> tokens_;
    std::vector<RtPointer> values_;
};

}  // namespace quorvane::renderman::test
