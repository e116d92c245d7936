#pragma once

// What a node makes of a plain text in one of its params: a file it opens, a
// name that may be an image file, or a name (a mesh, a group, a channel, a
// code text) it never opens. Saves move only the texts a node opens, and
// checks of where a groom may read judge only the texts that look like files.

#include <string>

namespace quorvane {

enum class ParamTextUse {
    File,        // always opened as a file (a groom, an Alembic file, an image)
    MapOrImage,  // a painted map or color set by name, else an image file
    Name,        // never opened: the name of something in the scene or the graph
    Unknown,     // a param the node's type does not declare (a Script's, a Compound's)
};

// By the node's type and the param's name; a type no operator is registered
// for, a Compound, a Script and a library node answer Unknown.
ParamTextUse paramTextUse(const std::string& type, const std::string& key);

// Whether a node with that use opens the text as a file; for Unknown only the
// text itself can tell, and the caller judges it.
bool opensAsFile(ParamTextUse use, const std::string& text);

// Whether the text ends in the extension of a file the nodes read (".png",
// ".abc", ".json", ...), letters in any case.
bool endsInFileExtension(const std::string& text);

// Whether a non-empty text looks like a file: it holds a slash or ends in a
// file extension, of any length, or does so once its environment variables
// are expanded.
bool looksLikeFileText(const std::string& text);

}  // namespace quorvane
