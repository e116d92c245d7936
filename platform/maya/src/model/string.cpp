// MString and MStatus.

#include <quorvane/platform/c_number.h>

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include "model/model.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

MString::MString(const wchar_t* text) {
    // Wide text reaches the stand-in only as ASCII (paths in tests).
    if (!text) return;
    for (; *text; ++text) text_ += static_cast<char>(*text < 128 ? *text : '?');
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte letter
// such as C3 A9 adds one.
unsigned int MString::numChars() const {
    unsigned int count = 0;
    for (unsigned char c : text_)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

MString& MString::set(double value, int precision) {
    char buffer[64];
    // With %g the precision counts significant digits, not decimals: 1234.5 at precision 3 gives
    // "1.23e+03".
    quorvane::platform::snprintfC(buffer, sizeof buffer, "%.*g", precision, value);
    text_ = buffer;
    return *this;
}

MString& MString::operator+=(double value) {
    MString number;
    // Formatting goes through set, so an appended number reads the same as one set at the default
    // precision.
    number.set(value);
    return *this += number;
}

// Gives a byte offset, or -1 when the character is absent.
int MString::index(char c) const {
    const size_t at = text_.find(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int MString::rindex(char c) const {
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int MString::indexW(const MString& text) const {
    const size_t at = text_.find(text.text_);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

MString MString::substring(int start, int end) const {
    // Both ends inclusive, as the devkit's.
    if (start < 0) start = 0;
    // An end past the text is pulled back to the last byte. On an empty text it becomes -1, which
    // the next test turns into an empty result.
    if (end >= static_cast<int>(text_.size())) end = static_cast<int>(text_.size()) - 1;
    if (end < start) return MString();
    return MString(text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1)));
}

MString MString::toLowerCase() const {
    std::string out = text_;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return MString(out);
}

MString MString::toUpperCase() const {
    std::string out = text_;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return MString(out);
}

MStatus MString::split(char separator, MStringArray& parts) const {
    parts.clear();
    std::string current;
    for (char c : text_) {
        if (c == separator) {
            // Empty pieces are dropped, so "a,b,,c" gives three parts and a piece's index need not
            // match its column.
            if (!current.empty()) parts.append(MString(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last piece has no separator after it, so the loop leaves it to be added here.
    if (!current.empty()) parts.append(MString(current));
    return MStatus::kSuccess;
}

bool MString::isInt() const {
    if (text_.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number. The errno test matters where long is as narrow as int: there
    // 2147483648 is clamped to a value that passes the range test.
    errno = 0;
    const long value = std::strtol(text_.c_str(), &end, 10);
    // A word too large for an int is no int, as Maya's parser says, rather
    // than a value wrapped into range.
    return *end == '\0' && errno != ERANGE && value >= std::numeric_limits<int>::min() &&
           value <= std::numeric_limits<int>::max();
}

bool MString::isDouble() const {
    if (text_.empty()) return false;
    char* end = nullptr;
    quorvane::platform::strtodC(text_.c_str(), &end);
    // Parsing must reach the end of the text: "1.5x" stops at the x and is refused.
    return *end == '\0';
}

// Parsing stops at the first character that does not fit, so "12abc" gives 12 and "abc" gives 0.
// Call isInt first to tell a real 0 from a failed parse.
int MString::asInt() const { return static_cast<int>(std::strtol(text_.c_str(), nullptr, 10)); }
double MString::asDouble() const { return quorvane::platform::strtodC(text_.c_str(), nullptr); }

MString& MString::substitute(const MString& from, const MString& to) {
    // An empty pattern matches at every position, so the loop below would not end.
    if (from.text_.empty()) return *this;
    size_t at = 0;
    while ((at = text_.find(from.text_, at)) != std::string::npos) {
        text_.replace(at, from.text_.size(), to.text_);
        // Skips the inserted text, so replacing "a" with "aa" does not match its own output again.
        at += to.text_.size();
    }
    return *this;
}

namespace {
const char* codeText(MStatus::MStatusCode code) {
    switch (code) {
        case MStatus::kSuccess:
            return "Success";
        case MStatus::kFailure:
            return "Failure";
        case MStatus::kInsufficientMemory:
            return "Insufficient memory";
        case MStatus::kInvalidParameter:
            return "Invalid parameter";
        case MStatus::kLicenseFailure:
            return "License failure";
        case MStatus::kUnknownParameter:
            return "Unknown parameter";
        case MStatus::kNotImplemented:
            return "Not implemented";
        case MStatus::kNotFound:
            return "Not found";
        case MStatus::kEndOfFile:
            return "End of file";
    }
    return "Unknown";
}
}  // namespace

// A text stored in the status wins over the general wording for its code.
MString MStatus::errorString() const { return text_.isEmpty() ? MString(codeText(code_)) : text_; }

void MStatus::perror(const char* text) const {
    std::string line = text && *text ? std::string(text) + ": " : std::string();
    mayastandin::logMessage("perror", line + errorString().asChar());
}

void MStatus::pAPIerror(const char* file, int line, const char* text) {
    // A null file becomes an empty name, since building a string from a null pointer is undefined.
    std::string entry = std::string("API error detected in ") + (file ? file : "") + " at line " + std::to_string(line);
    if (text && *text) entry += std::string(": ") + text;
    mayastandin::logMessage("perror", entry);
}
