/*
 * Parses dotted version texts with optional pre-release and build parts, and orders two of them.
 * parseVersion cuts the text into parts, checks each piece and brings the numbers to one normal
 * form; compareVersions parses both sides, then compares numbers first and pre-release identifiers
 * after. Numbers stay digit strings throughout, so their length has no integer limit.
 */
#include <quorvane/foundation/version.h>

#include <quorvane/foundation/white_space.h>

#include <stdexcept>

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentifierChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Splits at every '.', requiring each piece to be non-empty and made of
// accepted characters only.
template <typename Accept>
bool splitDotted(std::string_view text, Accept accept, std::vector<std::string>* pieces) {
    // For "1.2" the first pass takes "1" and moves start to 2, the second finds no dot, takes "2"
    // and succeeds. On failure `pieces` may already hold the earlier ones, so the caller must drop
    // it.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Refuses "", ".1", "1..2" and "1.": in the last, start equals the text's size, where
        // substr is still valid and gives an empty piece.
        if (piece.empty()) return false;
        for (char c : piece)
            if (!accept(c)) return false;
        if (pieces) pieces->emplace_back(piece);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Keeps one digit: "007" becomes "7" and "000" becomes "0". The result may point into the
// argument, which must outlive it.
std::string_view withoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Orders two digit strings by value without any integer limit.
int compareNumeric(std::string_view a, std::string_view b) {
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    // With leading zeros gone, the longer string is the larger number: "10" beats "9" here, though
    // it sorts lower as text. At equal length, text order is number order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// True for an empty text as well, but splitDotted never stores an empty identifier.
bool isNumericIdentifier(std::string_view id) {
    for (char c : id)
        if (!isDigit(c)) return false;
    return true;
}

// Byte order with unsigned bytes; a proper prefix sorts first.
int compareBytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Numeric identifiers compare by value, so "2" comes before "11", and they sort below those with a
// letter or hyphen, so "11" comes before "alpha".
int compareIdentifiers(std::string_view a, std::string_view b) {
    const bool numA = isNumericIdentifier(a);
    const bool numB = isNumericIdentifier(b);
    if (numA && numB) return compareNumeric(a, b);
    if (numA != numB) return numA ? -1 : 1;
    return compareBytes(a, b);
}

}  // namespace

// "v1.02.0-rc.1+build.5" gives the numbers "1" and "2" and the pre-release pieces "rc" and "1".
std::optional<Version> parseVersion(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) ++begin;
    while (end > begin && isAsciiSpace(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);

    // The build part is cut off before the dash is looked for, because it may hold a dash itself:
    // "1.0+a-b" has no pre-release. It is checked, then dropped, so it never affects the order.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!splitDotted(text.substr(plus + 1), isIdentifierChar, nullptr)) return std::nullopt;
        text = text.substr(0, plus);
    }

    std::string_view core = text;
    std::string_view pre;
    bool hasPre = false;
    // Only the first dash separates; later ones belong to an identifier, as in "1.0-x-y".
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        // Tells "1.0-", refused for its empty pre-release, from "1.0".
        hasPre = true;
    }

    Version version;
    if (!splitDotted(core, isDigit, &version.numbers)) return std::nullopt;
    if (hasPre && !splitDotted(pre, isIdentifierChar, &version.preRelease)) return std::nullopt;

    // With leading zeros and then trailing zero numbers removed, "1", "1.0" and "01.0.0" all give
    // the single number "1". At least one number stays, so "0.0" gives "0".
    for (std::string& number : version.numbers) number = std::string(withoutLeadingZeros(number));
    while (version.numbers.size() >= 2 && version.numbers.back() == "0") version.numbers.pop_back();
    return version;
}

// Returns -1, 0 or 1, and throws std::invalid_argument for a text that does not parse; when both
// are bad, the message names `a`.
int compareVersions(std::string_view a, std::string_view b) {
    const std::optional<Version> va = parseVersion(a);
    if (!va) throw std::invalid_argument("not a version: '" + std::string(a) + "'");
    const std::optional<Version> vb = parseVersion(b);
    if (!vb) throw std::invalid_argument("not a version: '" + std::string(b) + "'");

    const std::size_t count = va->numbers.size() > vb->numbers.size() ? va->numbers.size() : vb->numbers.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The shorter list is filled up with zeros: for 1.2 against 1.2.3 the third pair is "0"
        // and "3", which gives -1.
        const std::string_view x = i < va->numbers.size() ? std::string_view(va->numbers[i]) : "0";
        const std::string_view y = i < vb->numbers.size() ? std::string_view(vb->numbers[i]) : "0";
        if (const int c = compareNumeric(x, y)) return c;
    }

    // A release is newer than its pre-releases.
    const bool preA = !va->preRelease.empty();
    const bool preB = !vb->preRelease.empty();
    if (preA != preB) return preA ? -1 : 1;

    const std::size_t common =
        va->preRelease.size() < vb->preRelease.size() ? va->preRelease.size() : vb->preRelease.size();
    for (std::size_t i = 0; i < common; ++i)
        if (const int c = compareIdentifiers(va->preRelease[i], vb->preRelease[i])) return c;
    // The shared identifiers are all equal here, so the longer list is the newer: 1.0-rc comes
    // before 1.0-rc.1.
    if (va->preRelease.size() == vb->preRelease.size()) return 0;
    return va->preRelease.size() < vb->preRelease.size() ? -1 : 1;
}

}  // namespace quorvane
