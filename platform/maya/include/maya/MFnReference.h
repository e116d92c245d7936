#pragma once

#include <maya/MFnDependencyNode.h>

class MFnReference : public MFnDependencyNode {
public:
    MFnReference() = default;
    explicit MFnReference(const MObject& node, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kReference; }
    MString fileName(bool resolvedName, bool includePath, bool includeCopyNumber, MStatus* status = nullptr) const;
    bool isLoaded(MStatus* status = nullptr) const;
    // Directly or through the references nested in this one.
    bool containsNode(const MObject& node, MStatus* status = nullptr) const;
    // Directly: not through a nested reference.
    bool containsNodeExactly(const MObject& node, MStatus* status = nullptr) const;
    MString associatedNamespace(bool shortName, MStatus* status = nullptr) const;
};
