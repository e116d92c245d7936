// MUuid: text form 8-4-4-4-12 hex digits.

#include <maya/MUuid.h>

#include <cstdio>
#include <cstring>
#include <random>

// Converts a 16-byte identifier to and from hex text, and makes and compares such identifiers.
// Parsing skips dashes wherever they stand and collects byte pairs in a local buffer, while
// asString writes the fixed upper-case form. An identifier with all bytes zero counts as not
// valid.
MUuid::MUuid(const MString& text) {
    const std::string& t = text.standinText();
    unsigned char out[16];
    size_t n = 0;
    for (size_t i = 0; i < t.size() && n < 32;) {
        if (t[i] == '-') {
            ++i;
            continue;
        }
        unsigned int byte = 0;
        if (i + 1 >= t.size() || std::sscanf(t.c_str() + i, "%2x", &byte) != 1) return;
        out[n / 2] = static_cast<unsigned char>(byte);
        n += 2;
        i += 2;
    }
    // Copied only once all 32 digits are read, so a text that is too short leaves bytes_ as it
    // was.
    if (n == 32) std::memcpy(bytes_, out, 16);
}

// Hex digits by hand: translators key caches by this text on every lease.
MString MUuid::asString() const {
    static const char digits[] = "0123456789ABCDEF";
    char text[37];
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Four dashes, 32 digits and the closing zero fill the 37 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = digits[bytes_[i] >> 4];
        text[at++] = digits[bytes_[i] & 15];
    }
    text[at] = '\0';
    return MString(text);
}

bool MUuid::valid() const {
    for (unsigned char b : bytes_)
        if (b) return true;
    return false;
}

void MUuid::generate() {
    // One engine serves all calls, and its constant seed makes each run produce the same sequence
    // of identifiers.
    static std::mt19937_64 random(0x5EEDu);
    for (int i = 0; i < 16; i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes_ + i, &word, 8);
    }
}

bool MUuid::operator==(const MUuid& o) const { return std::memcmp(bytes_, o.bytes_, 16) == 0; }

void MUuid::get(unsigned char out[16]) const { std::memcpy(out, bytes_, 16); }
