#pragma once

// What scripts and the Python package ask the plug-in without touching a
// groom: its version, the default graph, the node catalogue, whether an
// expression compiles, and the scene's folders with file names resolved
// against them. None changes the scene or is undoable.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

// "quorvaneVersion": the plug-in's version text.
class VersionCmd : public MPxCommand {
public:
    ~VersionCmd() override = default;
    static void* creator() { return new VersionCmd; }
    MStatus doIt(const MArgList& args) override;
};

// "quorvaneDefaultGraph": the graph a new groom starts with, as JSON.
class DefaultGraphCmd : public MPxCommand {
public:
    ~DefaultGraphCmd() override = default;
    static void* creator() { return new DefaultGraphCmd; }
    MStatus doIt(const MArgList& args) override;
};

// "quorvaneOperators": every registered node type's description, as JSON.
class OperatorsCmd : public MPxCommand {
public:
    ~OperatorsCmd() override = default;
    static void* creator() { return new OperatorsCmd; }
    MStatus doIt(const MArgList& args) override;
};

// "quorvaneExpression -check <text> -variables <json>": empty when the
// expression compiles, else the error. A bad expression is an answer, not a
// failure.
class ExpressionCmd : public MPxCommand {
public:
    ~ExpressionCmd() override = default;
    static void* creator() { return new ExpressionCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
};

// "quorvanePaths": the scene's search folders, a file name resolved for the
// scene or for a groom node, a groom's folder name, or a scene data folder.
// Every call first refreshes the scene folders.
class PathsCmd : public MPxCommand {
public:
    ~PathsCmd() override = default;
    static void* creator() { return new PathsCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
};

}  // namespace quorvane::maya
