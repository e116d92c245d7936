#pragma once

// Files that a writer whose fate this machine cannot tell lists in its note:
// one on another machine, which may be writing them still or may have died
// there, leaving them for good. Tests plant them beside a target.

#include "writer_notes.h"
#include "foundation/text/test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

// What each planted file holds: a later write must leave it so.
inline std::string plantedText(const std::string& name) { return "another machine's " + name; }

// Writes `text` at `path` in place, as another program writes its files: a
// replacing write of ours would take part in the very notes a test plants.
// Throws when the file is not written whole.
inline void writeInPlace(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write '" + path.string() + "' in place");
}

// Writes `names` in `folder`, owned by this user, and the note that lists
// them as made by a writer of another machine and boot.
inline void plantFilesOfAnotherMachine(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    const std::filesystem::path notes = folder / detail::notesFolderName(::geteuid());
    std::filesystem::create_directories(notes);
    std::filesystem::permissions(notes, std::filesystem::perms(0755));
    std::string text = "quorvane writes in flight 2\n";
    // Written in place, as the other machine's writer made them.
    for (const std::string& name : names) {
        writeInPlace(folder / name, plantedText(name));
        struct stat made;
        if (::stat((folder / name).c_str(), &made) != 0) continue;
        text += "+ " + std::to_string(made.st_dev) + " " + std::to_string(made.st_ino) + " " +
                std::to_string(name.size()) + ":" + name + "\n";
    }
    const std::filesystem::path note =
        notes / ("00000000000000ab-" + std::string(32, 'e') + "-4026531836-4242-777-1");
    writeInPlace(note, text);
    std::filesystem::permissions(note, std::filesystem::perms(0644));
}

inline std::string fileText(const std::filesystem::path& path) { return readTestFile(path); }

}  // namespace quorvane::testing
