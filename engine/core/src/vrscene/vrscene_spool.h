#pragma once
// One animated parameter of a V-Ray scene: its keys, every one's bytes (the
// first key's too) in a side file in the target's folder, so that what the
// writer holds does not grow with a frame's lists, not even for a scene of
// one frame. A key whose value equals the key before it takes that key's
// bytes again; a parameter whose keys all share the first key's bytes is
// written as a plain value at close, any other as an interpolate() list.

#include <quorvane/foundation/exclusive_file.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane::vrscene {

// How a key's bytes in the side file are spelled in the scene.
enum class KeyForm : uint8_t {
    Text,  // the value's text as it is (the transform)
    Hex,   // an uncompressed list's bytes, spelled as hexadecimal
    Zipc,  // a compressed list's zlib stream, spelled in base64 behind its header
};

struct Key {
    double time = 0.0;
    uint64_t offset = 0;  // where its bytes start in the side file
    uint64_t length = 0;  // how many there are
    KeyForm form = KeyForm::Text;
    uint32_t rawLength = 0;  // Zipc: the list's bytes before compression
};

// The read-back buffers of a scene's parameters, made on first need.
struct ReadPieces {
    // A multiple of 3: a base64 piece ends on a whole group.
    static constexpr std::size_t kPiece = std::size_t(3) << 20;
    std::vector<uint8_t> bytes;
    std::vector<char> text;
};

class VrsceneSpool {
public:
    std::string plugin;
    std::string param;
    const char* listType = nullptr;  // the element type of a list ("Int", "Vector", ...)
    std::filesystem::path target;    // the scene the side file is for
    std::filesystem::path path;      // the side file, once made
    std::vector<Key> keys;
    bool created = false;  // the side file is ours to remove

    // Appends n bytes to the side file, made on first need; the offset
    // they start at. A failed write is a VrsceneError naming the file.
    uint64_t append(const uint8_t* bytes, std::size_t n);
    // Whether the side file holds the n bytes at `offset`.
    bool holds(uint64_t offset, const uint8_t* bytes, std::size_t n);
    // `key`'s value when it equals the last key's: that key's bytes.
    bool sameAsLast(Key& key, const uint8_t* bytes);

    // Flushes what was written so that it can be read back; false when a
    // write failed, with the message in `message`.
    bool finishWriting(std::string& message);
    // The parameter's line: its first key's value, or the interpolate()
    // list of every key, each key's bytes copied from the side file, which
    // gives its disk back as it is copied and goes once it is: the scene
    // never needs much more free disk than its own size.
    void writeParameter(std::ostream& out, ReadPieces& pieces);
    // Closes and removes the side file, when one was made.
    void removeSideFile();

private:
    // Reads n bytes at `offset` of the side file, through its descriptor
    // and never by name.
    void readAt(uint64_t offset, uint8_t* into, std::size_t n);
    // `before`: the bytes from there on are read again (the next key's).
    void writeValue(std::ostream& out, const Key& key, uint64_t before, ReadPieces& pieces);
    // Gives the disk back the side file's bytes up to `end`, never read again.
    void letGoBefore(uint64_t end);

    ExclusiveFileStream stream_;
    uint64_t size_ = 0;           // bytes written to the side file
    ReleasedFileStart released_;  // what of it the disk has back
};

}  // namespace quorvane::vrscene
