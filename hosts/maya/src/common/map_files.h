#pragma once

// How the plug-in names and compares the files a groom paints or bakes:
// file-safe node names, path keys, membership of a file in a card bake, and
// the process-wide stamp that moves whenever a map file is written.

#include <cstdint>
#include <string>

namespace quorvane::maya {

// Leading '|' dropped, every byte other than an ASCII letter, digit, '_',
// '-' or '.' made '_', trailing dots dropped; "groom" when nothing is left.
std::string fileSafeNodeName(const std::string& name);

// The text two paths are compared by: the path made canonical as far as it
// exists (else lexically normal), '/' separators, ASCII letters lower-cased.
// Empty for an empty path. Only ever compared, never opened.
std::string pathKey(const std::string& path);
// False when the first path is empty; else the keys are equal.
bool samePath(const std::string& first, const std::string& second);

// The file lies directly in the bake's folder and its name begins with the
// bake's name part. The prefix carries one trailing character (an "x", so a
// prefix ending in a separator keeps it through normalisation) that is
// dropped here; an empty prefix has no files.
bool isCardBakeFile(const std::string& file, const std::string& prefix);

// A change stamp: 0 at load, only ever incremented, safe from any thread.
uint64_t mapFileWriteCount();
void countMapFileWrite();

}  // namespace quorvane::maya
