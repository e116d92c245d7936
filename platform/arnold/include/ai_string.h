#pragma once

#include <cstddef>

// An interned text: equal texts share one pointer, so comparison is a
// pointer compare. The default string is empty.
class AtString {
public:
    AtString() = default;
    AtString(const char* text);  // NOLINT: implicit, as in the SDK

    const char* c_str() const { return text_; }
    std::size_t length() const;
    bool empty() const { return text_[0] == '\0'; }
    bool operator==(const AtString& other) const { return text_ == other.text_; }
    bool operator!=(const AtString& other) const { return text_ != other.text_; }

private:
    const char* text_ = "";
};
