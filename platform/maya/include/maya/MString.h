/*
 * Wraps a std::string of UTF-8 bytes in the devkit's string interface. Text comes in from C
 * strings, wide strings, std::string or numbers, and goes out through asChar or a stream. The
 * inline members that take a C string treat null as empty text, and the plus operators build a new
 * string while += changes this one.
 */
#pragma once

// UTF-8 text with the devkit's names.

#include <ostream>
#include <string>

// Forward declarations suffice for the split declaration below. Including the headers would go in
// a circle, since both include this one.
class MStringArray;
class MStatus;

class MString {
public:
    MString() = default;
    // The null test is needed because building a std::string from a null pointer is undefined.
    MString(const char* text) : text_(text ? text : "") {}
    // Reads exactly length bytes without stopping at a terminator, so the buffer must hold that
    // many. The length must not be negative: the cast would turn -1 into a huge count.
    MString(const char* text, int length) : text_(text ? std::string(text, static_cast<size_t>(length)) : "") {}
    MString(const std::string& text) : text_(text) {}
    MString(const wchar_t* text);

    // The pointer belongs to this string and is good only until the string changes or is
    // destroyed. Calling it on a temporary leaves it dangling after the full expression.
    const char* asChar() const { return text_.c_str(); }
    const char* asUTF8() const { return text_.c_str(); }
    // Counts bytes, not characters: an accented letter stored as two UTF-8 bytes counts as 2.
    unsigned int length() const { return static_cast<unsigned int>(text_.size()); }
    unsigned int numChars() const;
    bool isEmpty() const { return text_.empty(); }
    void clear() { text_.clear(); }
    MString& set(const char* text) {
        text_ = text ? text : "";
        return *this;
    }
    MString& set(double value, int precision = 14);
    MString& operator+=(const MString& other) {
        text_ += other.text_;
        return *this;
    }
    MString& operator+=(const char* other) {
        text_ += other ? other : "";
        return *this;
    }
    MString& operator+=(char c) {
        text_ += c;
        return *this;
    }
    // Appends decimal digits, so += 65 adds "65", while += 'A' takes the char overload and adds
    // one letter.
    MString& operator+=(int value) { return *this += std::to_string(value).c_str(); }
    MString& operator+=(unsigned int value) { return *this += std::to_string(value).c_str(); }
    MString& operator+=(double value);
    MString operator+(const MString& other) const { return MString(text_ + other.text_); }
    MString operator+(const char* other) const { return MString(text_ + (other ? other : "")); }
    MString operator+(double value) const {
        MString out = *this;
        out += value;
        return out;
    }
    MString operator+(int value) const {
        MString out = *this;
        out += value;
        return out;
    }
    bool operator==(const MString& other) const { return text_ == other.text_; }
    // A null pointer compares equal to an empty string.
    bool operator==(const char* other) const { return text_ == (other ? other : ""); }
    bool operator!=(const MString& other) const { return text_ != other.text_; }
    bool operator!=(const char* other) const { return !(*this == other); }
    // Orders by bytes, so upper-case ASCII sorts before lower-case: "Z" comes before "a".
    bool operator<(const MString& other) const { return text_ < other.text_; }

    int index(char c) const;
    int rindex(char c) const;
    int indexW(const MString& text) const;
    MString substring(int start, int end) const;
    MString substringW(int start, int end) const { return substring(start, end); }
    MString toLowerCase() const;
    MString toUpperCase() const;
    MStatus split(char separator, MStringArray& parts) const;
    bool isInt() const;
    bool isDouble() const;
    int asInt() const;
    double asDouble() const;
    float asFloat() const { return static_cast<float>(asDouble()); }
    MString& substitute(const MString& from, const MString& to);
    MString expandEnvironmentVariablesAndTilde() const { return *this; }

    const std::string& standinText() const { return text_; }

private:
    std::string text_;
};

// Covers a literal on the left, which a member operator cannot take.
inline MString operator+(const char* left, const MString& right) { return MString(left) + right; }
inline std::ostream& operator<<(std::ostream& out, const MString& text) { return out << text.asChar(); }
