#pragma once

// quorvaneBakeCards: a groom shape's card textures in a game engine's
// layout, its hair cap (-scalp), or the card maps a preset names (-preset),
// through the shape's bakes. The result lists the files written.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class BakeCardsCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

MSyntax bakeCardsSyntax();

}  // namespace quorvane::maya
