#pragma once

// Stand-ins for the registrations whose real classes come with later work:
// each registers under its final Maya name and class name so the plug-in's
// table, load order and unload order are complete now. Each does nothing but
// succeed. The work that builds a row deletes its class here and points the
// row in plugin_registration.cpp at the real one.
//
// They live in their own namespace so a real class of the same name in
// quorvane::maya never meets one of these.

#include <maya/MPxContextCommand.h>
#include <maya/MPxToolCommand.h>

namespace quorvane::maya {

namespace placeholder {

// The brush context's tool command.
class BrushStrokeCmd final : public MPxToolCommand {
public:
    MStatus doIt(const MArgList&) override { return MStatus::kSuccess; }
    static void* creator() { return new BrushStrokeCmd; }
};

// A tool context that handles no event beyond Maya's defaults.
class Context final : public MPxContext {};

template <class Self>
class ContextCommand : public MPxContextCommand {
public:
    MPxContext* makeObj() override { return new Context; }
    static void* creator() { return new Self; }
};

class BrushContextCmd final : public ContextCommand<BrushContextCmd> {};

}  // namespace placeholder
}  // namespace quorvane::maya
