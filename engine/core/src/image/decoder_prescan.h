#pragma once

// Checks on a whole image file before stb_image 2.27 decodes it, for inputs
// on which that version overruns its tables, hangs, reads tables it never
// filled or allocates far more than the file's bytes can fill. Each gives the
// reason the file is refused, empty when the decoder may go on; a file the
// decoder refuses by itself passes. Included by image_reader.cpp alone, after
// the decoder's implementation, whose header readers the checks share so that
// they see each file as the decoder does.

#include <quorvane/image/png.h>
#include <quorvane/image/zlib_stream.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace quorvane::detail {
namespace {

using FileBytes = std::vector<unsigned char>;

// A reader over the file's bytes that, like the decoder, reads zeros past the
// end; `past` tells whether it was asked for any.
struct ByteCursor {
    const FileBytes& bytes;
    std::size_t at = 0;
    bool past = false;

    int get() {
        if (at < bytes.size()) return bytes[at++];
        past = true;
        return 0;
    }
    int get16() {
        const int high = get();
        return high << 8 | get();
    }
    void skip(std::size_t n) {
        if (n > bytes.size() - std::min(at, bytes.size())) past = true;
        at = std::min(bytes.size(), at + std::min(n, bytes.size()));
    }
    bool atEnd() const { return at >= bytes.size(); }
    std::size_t left() const { return bytes.size() - std::min(at, bytes.size()); }
};

std::string shorterThanPixels(std::size_t size, uint64_t needed) {
    return "file shorter than its pixel data (" + std::to_string(size) + " bytes, at least " +
           std::to_string(needed) + " needed)";
}

// stb_image 2.27 copies a JPEG Huffman table's symbols into room for 256
// without checking the table's count, so a table claiming more overruns the
// decoder's state. Every FF C4 pair is checked as a table definition, since
// the decoder may take one for a marker wherever it stands.
bool jpegTablesFit(const FileBytes& bytes) {
    // The decoder takes any file that opens with FF (fill bytes may precede
    // the start marker) for a JPEG.
    if (bytes.empty() || bytes[0] != 0xFF) return true;
    for (std::size_t at = 1; at + 2 < bytes.size(); ++at) {
        if (bytes[at] != 0xC4 || bytes[at - 1] != 0xFF) continue;
        std::size_t p = at + 1;
        long length = (long(bytes[p]) << 8 | long(bytes[p + 1])) - 2;
        p += 2;
        while (length > 0 && p < bytes.size()) {
            const unsigned char q = bytes[p++];
            if ((q >> 4) > 1 || (q & 15) > 3) break;  // refused by the decoder itself
            long symbols = 0;
            for (int i = 0; i < 16 && p < bytes.size(); ++i) symbols += bytes[p++];
            if (symbols > 256) return false;
            p += std::size_t(symbols);
            length -= 17 + symbols;
        }
    }
    return true;
}

// The decoder reads a binary PNM header's numbers into an int without a
// bound; numbers that would overflow it are refused first.
bool pnmNumbersFit(const FileBytes& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return true;
    std::size_t at = 2;
    const auto next = [&]() -> char { return at < bytes.size() ? char(bytes[at++]) : '\0'; };
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    const auto atEnd = [&] { return at >= bytes.size(); };
    char c = next();
    for (int number = 0; number < 3; ++number) {
        for (;;) {
            while (!atEnd() && space(c)) c = next();
            if (atEnd() || c != '#') break;
            while (!atEnd() && c != '\n' && c != '\r') c = next();
        }
        int value = 0;
        while (c >= '0' && c <= '9') {
            if (value > (INT_MAX - 9) / 10) return false;
            value = value * 10 + (c - '0');
            if (atEnd()) break;
            c = next();
        }
    }
    return true;
}

// The decoder's JPEG Huffman and quantization tables start as whatever the
// heap held, so a scan that uses a table no DHT or DQT marker defined decodes
// from garbage (and indexes with it). The markers are walked as the decoder
// walks them, the entropy-coded data of each scan skipped up to the marker
// that ends it, and every table a scan uses must be defined by then.
// The decoder also sizes its buffers by the frame and decodes every block,
// reading zeros past the data: the scans must hold the bits their blocks
// take at the least (two a block in a sequential scan, the DC code and the
// end of block; one in a progressive picture's DC scans).
std::string jpegScansCheck(const FileBytes& bytes) {
    constexpr int kNone = 0xFF;  // the decoder's "no marker"
    ByteCursor in{bytes};
    const auto nextMarker = [&]() -> int {
        int x = in.get();
        if (x != 0xFF) return kNone;
        while (x == 0xFF) x = in.get();
        return x;
    };
    bool quant[4] = {}, dc[4] = {}, ac[4] = {};
    int restartInterval = 0;
    // A segment between the frame and the scans, as the decoder reads it;
    // false where the decoder gives up.
    const auto segment = [&](int m) -> bool {
        if (m == 0xDD) {
            if (in.get16() != 4) return false;
            restartInterval = in.get16();
            return true;
        }
        if (m == 0xDB) {
            long length = in.get16() - 2;
            while (length > 0) {
                const int q = in.get();
                const int precision = q >> 4, table = q & 15;
                if (precision > 1 || table > 3) return false;
                in.skip(precision ? 128 : 64);
                quant[table] = true;
                length -= precision ? 129 : 65;
            }
            return length == 0;
        }
        if (m == 0xC4) {
            long length = in.get16() - 2;
            while (length > 0) {
                const int q = in.get();
                const int kind = q >> 4, table = q & 15;
                if (kind > 1 || table > 3) return false;
                long symbols = 0;
                for (int i = 0; i < 16; ++i) symbols += in.get();
                in.skip(std::size_t(symbols));
                (kind == 0 ? dc : ac)[table] = true;
                length -= 17 + symbols;
            }
            return length == 0;
        }
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            const int length = in.get16();
            if (length < 2) return false;
            in.skip(std::size_t(length - 2));
            return true;
        }
        return false;
    };

    if (bytes.empty() || bytes[0] != 0xFF || nextMarker() != 0xD8) return {};
    int m = nextMarker();
    while (m != 0xC0 && m != 0xC1 && m != 0xC2) {
        if (!segment(m)) return {};
        m = nextMarker();
        while (m == kNone) {
            if (in.atEnd()) return {};
            m = nextMarker();
        }
    }
    const bool progressive = m == 0xC2;
    in.get16();
    in.get();
    const uint64_t height = uint64_t(in.get16());
    const uint64_t width = uint64_t(in.get16());
    const int components = in.get();
    if (components != 1 && components != 3 && components != 4) return {};
    int id[4] = {}, tq[4] = {}, hs[4] = {}, vs[4] = {};
    int hMax = 1, vMax = 1;
    for (int i = 0; i < components; ++i) {
        id[i] = in.get();
        const int sampling = in.get();
        hs[i] = sampling >> 4;
        vs[i] = sampling & 15;
        tq[i] = in.get();
        if (tq[i] > 3 || hs[i] < 1 || hs[i] > 4 || vs[i] < 1 || vs[i] > 4) return {};
        hMax = std::max(hMax, hs[i]);
        vMax = std::max(vMax, vs[i]);
    }
    // Each component's blocks, as the decoder sizes the component.
    uint64_t blocks = 0;
    for (int i = 0; i < components; ++i) {
        const uint64_t x = (width * uint64_t(hs[i]) + uint64_t(hMax) - 1) / uint64_t(hMax);
        const uint64_t y = (height * uint64_t(vs[i]) + uint64_t(vMax) - 1) / uint64_t(vMax);
        blocks += (x + 7) / 8 * ((y + 7) / 8);
    }
    uint64_t entropyBytes = 0;
    const auto scansFit = [&]() -> std::string {
        const uint64_t neededBits = blocks * (progressive ? 1 : 2);
        if (entropyBytes * 8 >= neededBits) return {};
        return shorterThanPixels(bytes.size(), bytes.size() - entropyBytes + (neededBits + 7) / 8);
    };

    const std::string huffman = "Corrupt JPEG: a scan uses a Huffman table that is never defined";
    const std::string quantization = "Corrupt JPEG: a scan uses a quantization table that is never defined";
    // The marker that ended a scan's data is the next one taken.
    int pending = -1;
    for (;;) {
        m = pending >= 0 ? pending : nextMarker();
        pending = -1;
        if (m == 0xD9) break;
        if (m == 0xDC) {
            in.skip(4);
            continue;
        }
        if (m != 0xDA) {
            if (!segment(m)) return scansFit();
            continue;
        }
        const int length = in.get16();
        const int count = in.get();
        if (count < 1 || count > 4 || count > components || length != 6 + 2 * count) return scansFit();
        int which[4] = {}, dcTable[4] = {}, acTable[4] = {};
        for (int i = 0; i < count; ++i) {
            const int component = in.get();
            const int q = in.get();
            which[i] = int(std::find(id, id + components, component) - id);
            if (which[i] == components) return scansFit();
            dcTable[i] = q >> 4;
            acTable[i] = q & 15;
            if (dcTable[i] > 3 || acTable[i] > 3) return scansFit();
        }
        const int spectralStart = in.get();
        in.get();
        const int successiveHigh = in.get() >> 4;
        // A progressive scan of DC refinement bits reads no Huffman table;
        // one of AC coefficients reads only its AC table.
        const bool usesDc = !progressive || (spectralStart == 0 && successiveHigh == 0);
        const bool usesAc = !progressive || spectralStart != 0;
        for (int i = 0; i < count; ++i) {
            if (!quant[tq[which[i]]]) return quantization;
            if ((usesDc && !dc[dcTable[i]]) || (usesAc && !ac[acTable[i]])) return huffman;
        }
        // The entropy-coded data runs to the first FF not followed by a
        // stuffed zero (fill bytes aside); restart markers stay inside the
        // scan when an interval is set, and end the decode when none is.
        const std::size_t dataStart = in.at;
        const auto countData = [&](std::size_t end) { entropyBytes += end - std::min(dataStart, end); };
        while (pending < 0) {
            if (in.atEnd()) {
                countData(in.at);
                return scansFit();
            }
            const std::size_t here = in.at;
            if (in.get() != 0xFF) continue;
            int c = in.get();
            while (c == 0xFF) c = in.get();
            if (c == 0) continue;
            if (c >= 0xD0 && c <= 0xD7) {
                if (restartInterval == 0) {
                    countData(here);
                    return scansFit();
                }
                continue;
            }
            pending = c;
            countData(here);
        }
    }
    return scansFit();
}

// The decoder's run-length HDR loop makes no progress on a count of 0, and
// past the end of the file it reads nothing but zeros, so a scanline cut short
// hangs it. The scanlines are walked as the decoder reads them and the file
// must hold them all; pixels stored flat (narrow or very wide pictures, or
// from a scanline without the run-length mark on) need 4 bytes each.
std::string hdrScanlinesEnd(const FileBytes& bytes) {
    if (bytes.size() > std::size_t(INT_MAX)) return {};
    stbi__context s;
    stbi__start_mem(&s, bytes.data(), int(bytes.size()));
    if (!stbi__hdr_test(&s)) return {};
    char buffer[STBI__HDR_BUFLEN];
    char* token = stbi__hdr_gettoken(&s, buffer);
    if (std::strcmp(token, "#?RADIANCE") != 0 && std::strcmp(token, "#?RGBE") != 0) return {};
    bool valid = false;
    for (;;) {
        token = stbi__hdr_gettoken(&s, buffer);
        if (token[0] == 0) break;
        if (std::strcmp(token, "FORMAT=32-bit_rle_rgbe") == 0) valid = true;
    }
    if (!valid) return {};
    token = stbi__hdr_gettoken(&s, buffer);
    if (std::strncmp(token, "-Y ", 3) != 0) return {};
    token += 3;
    const long height = std::strtol(token, &token, 10);
    while (*token == ' ') ++token;
    if (std::strncmp(token, "+X ", 3) != 0) return {};
    token += 3;
    const long width = std::strtol(token, nullptr, 10);
    if (width <= 0 || height <= 0 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS) return {};

    ByteCursor in{bytes, std::size_t(s.img_buffer - s.img_buffer_original)};
    const auto flatFrom = [&](std::size_t at) -> std::string {
        const uint64_t needed = uint64_t(width) * uint64_t(height) * 4;
        if (bytes.size() - std::min(at, bytes.size()) < needed) return shorterThanPixels(bytes.size(), needed);
        return {};
    };
    if (width < 8 || width >= 32768) return flatFrom(in.at);
    for (long row = 0; row < height; ++row) {
        const std::size_t start = in.at;
        const int c1 = in.get(), c2 = in.get(), high = in.get();
        // Without the mark the decoder reads the whole picture flat from here.
        if (c1 != 2 || c2 != 2 || (high & 0x80)) return flatFrom(start);
        if ((high << 8 | in.get()) != width) return {};
        for (int channel = 0; channel < 4; ++channel) {
            for (long x = 0; x < width;) {
                if (in.atEnd()) return "Corrupt HDR: the file ends inside a run-length scanline";
                int count = in.get();
                if (count > 128) {
                    in.get();
                    count -= 128;
                    if (count > width - x) return {};
                } else {
                    if (count > width - x) return {};
                    in.skip(std::size_t(count));
                }
                if (in.past) return "Corrupt HDR: the file ends inside a run-length scanline";
                x += count;
            }
        }
    }
    return {};
}

// The decoder grows its buffer to a data chunk's claimed length before
// reading it, and sizes its inflate buffer by the header's picture: a data
// chunk must lie inside the file, and the data chunks together must be able
// to inflate to the picture's rows (deflate stores at most 1032 bytes a byte).
std::string pngDataFits(const FileBytes& bytes) {
    const auto be32 = [&](std::size_t at) -> uint64_t {
        return uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 | uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    constexpr uint64_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44;
    uint64_t width = 0, height = 0, depth = 0, channels = 0, data = 0;
    std::size_t firstData = 0;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const uint64_t length = be32(at), type = be32(at + 4);
        const std::size_t body = at + 8;
        if (type == kIhdr && length >= 13 && body + 13 <= bytes.size()) {
            width = be32(body);
            height = be32(body + 4);
            depth = bytes[body + 8];
            const int colour = bytes[body + 9];
            channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
        } else if (type == kIdat) {
            if (length > bytes.size() - body) return "Corrupt PNG: a data chunk runs past the end of the file";
            if (firstData == 0) firstData = body;
            data += length;
        } else if (type == kIend) {
            break;
        }
        at = body + std::size_t(std::min<uint64_t>(length, bytes.size())) + 4;
    }
    const uint64_t rowBytes = (width * channels * depth + 7) / 8;
    const uint64_t least = (rowBytes * height + 1031) / 1032;
    if (firstData != 0 && data < least) return shorterThanPixels(bytes.size(), firstData + least);
    return {};
}

// The decoder checks neither a PNG chunk's CRC nor the zlib stream's
// Adler-32, so a file with a flipped byte, or spliced from two files, would
// decode into a picture of neither. What the walk over the chunks finds.
struct PngWalk {
    std::string corrupt;  // the first chunk whose CRC does not match, as the refusal says it
    uint64_t width = 0, height = 0, depth = 0, channels = 0;
    bool interlaced = false, plainZlib = true;
    bool png = false;   // the file opens with the signature
    bool cgbi = false;  // an iPhone PNG: its data is a deflate stream without zlib's frame
    FileBytes stream;   // the data chunks' bytes, joined
};

PngWalk walkPngChunks(const FileBytes& bytes, bool joinData) {
    PngWalk walk;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        walk.plainZlib = false;
        return walk;
    }
    walk.png = true;
    const auto be32 = [&](std::size_t at) -> uint32_t {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    constexpr uint32_t kIhdr = 0x49484452, kIdat = 0x49444154, kIend = 0x49454E44, kCgbi = 0x43674249;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint64_t length = be32(at);
        const uint32_t type = be32(at + 4);
        const std::size_t body = at + 8;
        // A chunk past the end is the other checks' and the decoder's to refuse.
        if (length > bytes.size() - body - 4) break;
        if (crc32(bytes.data() + at + 4, std::size_t(length) + 4) != be32(body + std::size_t(length))) {
            std::string name(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
            for (char& c : name)
                if (c < 32 || c > 126) c = '?';
            walk.corrupt = "Corrupt PNG: the CRC of chunk '" + name + "' does not match its bytes";
            return walk;
        }
        if (type == kCgbi) {
            walk.plainZlib = false;
            walk.cgbi = true;
        }
        if (type == kIhdr && length >= 13) {
            walk.width = be32(body);
            walk.height = be32(body + 4);
            walk.depth = bytes[body + 8];
            const int colour = bytes[body + 9];
            walk.channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
            walk.interlaced = bytes[body + 12] == 1;
        } else if (type == kIdat && joinData) {
            walk.stream.insert(walk.stream.end(), bytes.begin() + std::ptrdiff_t(body),
                               bytes.begin() + std::ptrdiff_t(body + length));
        } else if (type == kIend) {
            break;
        }
        at = body + std::size_t(length) + 4;
    }
    return walk;
}

// Every chunk's CRC, checked before anything else reads the header.
std::string pngChunkCrcs(const FileBytes& bytes) { return walkPngChunks(bytes, false).corrupt; }

// The PNG again with one stream of exactly its rows in place of its image
// data: stored deflate blocks of the rows (framed by zlib's header and the
// rows' Adler-32 unless `raw`), in data chunks where the first data chunk
// stood; every other chunk as it was, in its place.
FileBytes pngWithRows(const FileBytes& bytes, const uint8_t* rows, std::size_t size, bool raw) {
    constexpr std::size_t kStored = 65535;        // the most a stored block holds
    constexpr std::size_t kChunk = std::size_t(1) << 30;  // well within a chunk's length
    const std::size_t blocks = (size + kStored - 1) / kStored;
    const auto appendBigEndian32 = [](FileBytes& to, uint32_t v) {
        to.insert(to.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    FileBytes stream;
    stream.reserve(size + 5 * blocks + 6);
    if (!raw) stream.insert(stream.end(), {0x78, 0x01});
    for (std::size_t at = 0; at < size; at += kStored) {
        const std::size_t n = std::min(kStored, size - at);
        stream.push_back(at + n == size ? 1 : 0);
        stream.insert(stream.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        stream.insert(stream.end(), rows + at, rows + at + n);
    }
    if (!raw) appendBigEndian32(stream, adler32(rows, size));
    const auto be32 = [&](std::size_t at) -> uint32_t {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    constexpr uint32_t kIdat = 0x49444154, kIend = 0x49454E44;
    FileBytes out(bytes.begin(), bytes.begin() + 8);
    bool placed = false;
    std::size_t at = 8;
    for (; at + 12 <= bytes.size();) {
        const uint64_t length = be32(at);
        if (length > bytes.size() - at - 12) break;
        const std::size_t end = at + 12 + std::size_t(length);
        const uint32_t type = be32(at + 4);
        if (type != kIdat) {
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end));
        } else if (!placed) {
            placed = true;
            for (std::size_t from = 0; from < stream.size(); from += kChunk) {
                const std::size_t n = std::min(kChunk, stream.size() - from);
                appendBigEndian32(out, uint32_t(n));
                const std::size_t typed = out.size();
                out.insert(out.end(), {'I', 'D', 'A', 'T'});
                out.insert(out.end(), stream.begin() + std::ptrdiff_t(from), stream.begin() + std::ptrdiff_t(from + n));
                appendBigEndian32(out, crc32(out.data() + typed, n + 4));
            }
        }
        at = end;
        if (type == kIend) break;
    }
    // What follows the chunks the walk could read is the decoder's to see.
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())), bytes.end());
    return out;
}

// The image data's Adler-32, checked by inflating it once, after the checks
// that bound what the header may claim. A file too large for the decoder's
// int sizes, or whose stream does not inflate to its rows, is left to the
// decoder, which refuses it or reads it as before.
//
// A stream that inflates past its rows (a 1 x 1 picture whose data inflates
// to gigabytes) is read by the decoder, which uses its rows and passes over
// the rest, but only after growing its buffer to all of it: what the header
// claims would not bound the memory, nor would a server's decode budget.
// Such a file is handed to the decoder as `withinRows`, the same picture
// with a stream of exactly its rows, so the decoding never grows past them;
// what lies past the rows is not inflated, nor its checksum read.
std::string pngImageData(const FileBytes& bytes, FileBytes& withinRows) {
    withinRows.clear();
    const PngWalk walk = walkPngChunks(bytes, true);
    if (!walk.corrupt.empty()) return walk.corrupt;
    if (!walk.png || (walk.plainZlib ? walk.stream.size() < 6 : !walk.cgbi || walk.stream.empty()) ||
        walk.width == 0 || walk.height == 0 || walk.channels == 0 || walk.depth == 0)
        return {};
    const HeldWhile joined(walk.stream.capacity());
    const FileBytes& stream = walk.stream;
    // The rows the stream inflates to, each with its filter byte.
    const auto rows = [&](uint64_t w, uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * walk.channels * walk.depth + 7) / 8);
    };
    uint64_t expected = 0;
    if (!walk.interlaced) {
        expected = rows(walk.width, walk.height);
    } else {
        static const int kX[7] = {0, 4, 0, 2, 0, 1, 0}, kY[7] = {0, 0, 4, 0, 2, 0, 1};
        static const int kDx[7] = {8, 8, 4, 4, 2, 2, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            const uint64_t w = walk.width > uint64_t(kX[p]) ? (walk.width - kX[p] + kDx[p] - 1) / kDx[p] : 0;
            const uint64_t h = walk.height > uint64_t(kY[p]) ? (walk.height - kY[p] + kDy[p] - 1) / kDy[p] : 0;
            expected += rows(w, h);
        }
    }
    // Room past the rows for the longest match (258 bytes): one that
    // crosses their end still leaves them whole. The file made of them must
    // fit the decoder's int sizes too.
    constexpr uint64_t kPast = 258;
    if (expected == 0 || expected + kPast > uint64_t(INT_MAX) - (expected >> 14) - 4096 ||
        stream.size() > std::size_t(INT_MAX))
        return {};
    const std::size_t room = std::size_t(expected + kPast);
    // The inflater stops short of its room when the next piece (a stored
    // block of up to 65535 bytes, or a match) would not fit: inflated again
    // with room for one more piece, a stream that was only out of room goes
    // further, one that is broken stops where it stopped.
    const std::size_t wider = std::size_t(std::min<uint64_t>(room + 65535 + kPast, INT_MAX));
    FileBytes inflated;
    try {
        inflated.reserve(wider);
        inflated.resize(room);
    } catch (const std::bad_alloc&) {
        return "not enough memory to check the image data";
    }
    const HeldWhile held(inflated.capacity());
    // Inflated by the decoder's own inflater, which says where the stream
    // ends: its checksum follows there, wherever the chunks' data ends (an
    // encoder may leave bytes after the stream, which decoders pass over).
    stbi__zbuf zlib;
    const auto inflate = [&](std::size_t into) {
        zlib = stbi__zbuf();
        zlib.zbuffer = const_cast<stbi_uc*>(stream.data());
        zlib.zbuffer_end = zlib.zbuffer + stream.size();
        return stbi__do_zlib(&zlib, reinterpret_cast<char*>(inflated.data()), int(into), 0, walk.cgbi ? 0 : 1);
    };
    const int whole = inflate(room);
    const uint64_t made = uint64_t(zlib.zout - zlib.zout_start);
    // Short of the rows (a corrupt stream): the decoder refuses it itself.
    if (made < expected) return {};
    if (!whole) {
        // A stream cut short or broken just past the rows is the decoder's
        // to refuse, as it always has: what it inflates stops there.
        inflated.resize(wider);
        if (inflate(wider) || uint64_t(zlib.zout - zlib.zout_start) <= made) return {};
    }
    if (!whole || made > expected) {
        try {
            withinRows = pngWithRows(bytes, inflated.data(), std::size_t(expected), walk.cgbi);
        } catch (const std::bad_alloc&) {
            return "not enough memory to check the image data";
        }
        return {};
    }
    if (walk.cgbi) return {};
    // The bits it read ahead and did not use are whole bytes of what follows.
    const std::size_t end = std::size_t(zlib.zbuffer - stream.data()) - std::size_t(zlib.num_bits / 8);
    if (end + 4 > stream.size()) return {};
    const uint32_t stored = uint32_t(stream[end]) << 24 | uint32_t(stream[end + 1]) << 16 |
                            uint32_t(stream[end + 2]) << 8 | stream[end + 3];
    if (adler32(inflated.data(), std::size_t(expected)) != stored)
        return "Corrupt PNG: the image data's Adler-32 checksum does not match it";
    return {};
}

// What the JPEG decoder holds beside the pixels it gives, as it sizes it by
// the frame: each component's plane in whole MCUs of the largest sampling
// (a picture one pixel wide whose components are sampled 4 x 4 has planes
// 32 pixels wide), a progressive picture's coefficients at 2 bytes a
// plane's pixel, and a line of the picture for each component. 0 for a file
// that is no JPEG or whose frame the decoder refuses.
uint64_t jpegDecoderBytes(const FileBytes& bytes) {
    if (bytes.empty() || bytes[0] != 0xFF || bytes.size() > std::size_t(INT_MAX)) return 0;
    stbi__context s;
    stbi__start_mem(&s, bytes.data(), int(bytes.size()));
    if (!stbi__jpeg_test(&s)) return 0;
    struct Freed {
        void operator()(stbi__jpeg* j) const { STBI_FREE(j); }
    };
    std::unique_ptr<stbi__jpeg, Freed> j(static_cast<stbi__jpeg*>(STBI_MALLOC(sizeof(stbi__jpeg))));
    if (!j) return 0;
    j->s = &s;
    stbi__setup_jpeg(j.get());
    if (!stbi__decode_jpeg_header(j.get(), STBI__SCAN_header)) return 0;
    int hMax = 1, vMax = 1;
    for (int i = 0; i < s.img_n; ++i) {
        hMax = std::max(hMax, j->img_comp[i].h);
        vMax = std::max(vMax, j->img_comp[i].v);
    }
    const uint64_t mcuX = (uint64_t(s.img_x) + uint64_t(hMax) * 8 - 1) / (uint64_t(hMax) * 8);
    const uint64_t mcuY = (uint64_t(s.img_y) + uint64_t(vMax) * 8 - 1) / (uint64_t(vMax) * 8);
    uint64_t held = 0;
    for (int i = 0; i < s.img_n; ++i) {
        const uint64_t plane = mcuX * uint64_t(j->img_comp[i].h) * 8 * mcuY * uint64_t(j->img_comp[i].v) * 8;
        held += plane + 15 + (j->progressive ? 2 * plane + 15 : 0) + uint64_t(s.img_x) + 3;
    }
    return held;
}

// The decoder sizes a GIF's canvas by its header and decodes the first
// frame's rectangle, reading nothing once the data ends. LZW codes are at
// least the minimum code size + 1 bits wide and the k-th code after a clear
// yields at most min(k, 4096) pixels, so the first frame's data must be able
// to fill its rectangle; and a canvas above 2^20 pixels must be covered by
// its frames' rectangles.
std::string gifFramesFit(const FileBytes& bytes) {
    constexpr uint64_t kFullTable = 4096ull * 4097ull / 2;
    const auto mostPixels = [](uint64_t codes) {
        return codes <= 4096 ? codes * (codes + 1) / 2 : kFullTable + (codes - 4096) * 4096;
    };
    const auto leastCodes = [](uint64_t pixels) -> uint64_t {
        if (pixels > kFullTable) return 4096 + (pixels - kFullTable + 4095) / 4096;
        uint64_t codes = uint64_t(std::sqrt(2.0 * double(pixels)));
        while (codes > 0 && codes * (codes - 1) / 2 >= pixels) --codes;
        while (codes * (codes + 1) / 2 < pixels) ++codes;
        return codes;
    };
    ByteCursor in{bytes};
    in.skip(6);
    const auto get16le = [&] {
        const uint64_t low = uint64_t(in.get());
        return low | uint64_t(in.get()) << 8;
    };
    const uint64_t canvasWidth = get16le();
    const uint64_t canvasHeight = get16le();
    const int flags = in.get();
    in.skip(2);
    if (flags & 0x80) in.skip(std::size_t(3) << ((flags & 7) + 1));
    const auto skipBlocks = [&]() -> uint64_t {
        uint64_t data = 0;
        for (int length = in.get(); length > 0 && !in.past; length = in.get()) {
            data += uint64_t(length);
            in.skip(std::size_t(length));
        }
        return data;
    };
    uint64_t covered = 0;
    bool first = true;
    while (!in.atEnd()) {
        const int tag = in.get();
        if (tag == 0x21) {
            in.get();
            skipBlocks();
            continue;
        }
        if (tag != 0x2C) break;
        in.skip(4);
        const uint64_t width = get16le();
        const uint64_t height = get16le();
        const int frameFlags = in.get();
        if (frameFlags & 0x80) in.skip(std::size_t(3) << ((frameFlags & 7) + 1));
        const int codeSize = in.get();
        if (codeSize > 12) return {};  // refused by the decoder itself
        const std::size_t start = in.at;
        const uint64_t data = skipBlocks();
        const uint64_t bits = uint64_t(codeSize) + 1;
        const uint64_t pixels = width * height;
        if (first && mostPixels(data * 8 / bits) < pixels) {
            const uint64_t needed = (leastCodes(pixels) * bits + 7) / 8;
            return shorterThanPixels(bytes.size(), start + needed);
        }
        first = false;
        covered += pixels;
    }
    const uint64_t canvas = canvasWidth * canvasHeight;
    if (canvas > (uint64_t(1) << 20) && covered < canvas)
        return "Corrupt GIF: the frames cover fewer pixels than the picture's " + std::to_string(canvasWidth) + " x " +
               std::to_string(canvasHeight);
    return {};
}

// Pictures whose pixels are stored without compression (BMP, TGA, binary
// PNM, PSD) must hold them after their headers: the decoder reads zeros past
// the end, so a header alone could make it fill gigabytes. Run-length TGA and
// PSD take at least two bytes for each 128 samples. The file's bytes so bound
// the memory a picture costs.
std::string pixelsFitFile(const FileBytes& bytes) {
    if (bytes.size() > std::size_t(INT_MAX)) return {};
    stbi__context s;
    stbi__start_mem(&s, bytes.data(), int(bytes.size()));
    const auto atLeast = [&](uint64_t needed) -> std::string {
        return bytes.size() < needed ? shorterThanPixels(bytes.size(), needed) : std::string();
    };
    const auto read = [&] { return uint64_t(s.img_buffer - s.img_buffer_original); };
    const auto runs = [](uint64_t samples) { return (samples + 127) / 128; };
    if (stbi__png_test(&s)) return pngDataFits(bytes);
    if (stbi__bmp_test(&s)) {
        stbi__bmp_data info;
        std::memset(&info, 0, sizeof info);
        info.all_a = 255;
        if (!stbi__bmp_parse_header(&s, &info)) return {};
        const uint64_t width = s.img_x;
        const uint64_t height = uint64_t(std::abs(int64_t(int32_t(s.img_y))));
        uint64_t row = 0;
        switch (info.bpp) {
        case 1: row = (width + 7) / 8; break;
        case 4: row = (width + 1) / 2; break;
        case 8: row = width; break;
        case 16: row = 2 * width; break;
        case 24: row = 3 * width; break;
        case 32: row = 4 * width; break;
        default: return {};
        }
        // Rows are padded to 4 bytes; the last row's padding may be missing.
        if (height == 0) return {};
        return atLeast(uint64_t(info.offset) + (row + 3) / 4 * 4 * (height - 1) + row);
    }
    if (stbi__gif_test(&s)) return gifFramesFit(bytes);
    if (stbi__psd_test(&s)) {
        stbi__skip(&s, 12);
        const int channels = stbi__get16be(&s);
        const uint64_t height = uint32_t(stbi__get32be(&s));
        const uint64_t width = uint32_t(stbi__get32be(&s));
        const int depth = stbi__get16be(&s);
        if (channels < 0 || channels > 16 || (depth != 8 && depth != 16) || stbi__get16be(&s) != 3) return {};
        for (int section = 0; section < 3; ++section) stbi__skip(&s, int(stbi__get32be(&s)));
        const int compression = stbi__get16be(&s);
        // Only the first four channels are read.
        const uint64_t samples = width * height * uint64_t(std::min(channels, 4));
        if (compression == 0) return atLeast(read() + samples * uint64_t(depth / 8));
        if (compression == 1) return atLeast(read() + height * uint64_t(channels) * 2 + runs(samples) * 2);
        return {};
    }
    if (stbi__pic_test(&s) || stbi__jpeg_test(&s)) return {};
    if (stbi__pnm_test(&s)) {
        int width = 0, height = 0, channels = 0;
        const int bits = stbi__pnm_info(&s, &width, &height, &channels);
        if (bits == 0 || width <= 0 || height <= 0) return {};
        return atLeast(read() + uint64_t(width) * uint64_t(height) * uint64_t(channels) * uint64_t(bits / 8));
    }
    if (stbi__hdr_test(&s)) return {};
    if (stbi__tga_test(&s)) {
        const auto at = [&](std::size_t i) -> uint64_t { return i < bytes.size() ? bytes[i] : 0; };
        const uint64_t type = at(2);
        const uint64_t palette = at(1) == 1 ? (at(5) | at(6) << 8) * ((at(7) + 7) / 8) : 0;
        const uint64_t width = at(12) | at(13) << 8;
        const uint64_t height = at(14) | at(15) << 8;
        const uint64_t sampleBytes = (at(16) + 7) / 8;
        const uint64_t pixels = width * height;
        const uint64_t start = 18 + at(0) + palette;
        if (type >= 8) return atLeast(start + runs(pixels) * (1 + sampleBytes));
        return atLeast(start + pixels * sampleBytes);
    }
    return {};
}

}  // namespace
}  // namespace quorvane::detail
