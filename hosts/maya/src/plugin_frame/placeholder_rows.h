#pragma once

// Stand-ins for the registrations whose real classes come with later work:
// each registers under its final Maya name and class name so the plug-in's
// table, load order and unload order are complete now. Each does nothing but
// succeed. The work that builds a row deletes its class here and points the
// row in plugin_registration.cpp at the real one.
//
// They live in their own namespace so a real class of the same name in
// quorvane::maya never meets one of these.

#include <maya/MPxCommand.h>
#include <maya/MPxContextCommand.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MPxToolCommand.h>

namespace quorvane::maya {

namespace placeholder {

template <class Self>
class Command : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override { return MStatus::kSuccess; }
    static void* creator() { return new Self; }
};

class GpuPreviewCmd final : public Command<GpuPreviewCmd> {};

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

// The marker-set locator, with its final type name, id and classification
// and no attributes of its own.
class MarkerSet final : public MPxLocatorNode {
public:
    static constexpr unsigned int typeIdValue = 0x7F102;
    static const char* const typeName;
    static const char* const classification;
    static void* creator() { return new MarkerSet; }
    static MStatus initialize() { return MStatus::kSuccess; }
};

// The marker set's drawing: no geometry callback, always dirty, nothing drawn.
class MarkerSetDrawOverride final : public MHWRender::MPxDrawOverride {
public:
    explicit MarkerSetDrawOverride(const MObject& obj) : MPxDrawOverride(obj, nullptr, true) {}
    static MHWRender::MPxDrawOverride* creator(const MObject& obj) { return new MarkerSetDrawOverride(obj); }
    MHWRender::MUserData* prepareForDraw(const MDagPath&, const MDagPath&, const MHWRender::MFrameContext&,
                                         MHWRender::MUserData* oldData) override {
        return oldData;
    }
};

}  // namespace placeholder
}  // namespace quorvane::maya
