// MUuid: text form 8-4-4-4-12 hex digits.

#include <maya/MUuid.h>

#include <cstdio>
#include <cstring>
#include <random>

// Reads, writes, compares and generates 16-byte identifiers. Parsing collects digits in a local
// array and copies them to bytes_ only when all 32 were read, so short or malformed text leaves
// the object as it was initialised. Dashes are skipped wherever they stand between pairs.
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
    if (n == 32) std::memcpy(bytes_, out, 16);
}

MString MUuid::asString() const {
    // 32 digits, 4 dashes and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes_[0],
                  bytes_[1], bytes_[2], bytes_[3], bytes_[4], bytes_[5], bytes_[6], bytes_[7], bytes_[8], bytes_[9],
                  bytes_[10], bytes_[11], bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
    return MString(text);
}

bool MUuid::valid() const {
    for (unsigned char b : bytes_)
        if (b) return true;
    return false;
}

void MUuid::generate() {
    // The seed is fixed and the generator is shared by all objects, so each run yields the same
    // sequence of identifiers.
    static std::mt19937_64 random(0x5EEDu);
    for (int i = 0; i < 16; i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes_ + i, &word, 8);
    }
}

bool MUuid::operator==(const MUuid& o) const { return std::memcmp(bytes_, o.bytes_, 16) == 0; }

void MUuid::get(unsigned char out[16]) const { std::memcpy(out, bytes_, 16); }
