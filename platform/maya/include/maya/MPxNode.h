/*
 * Defines the hooks a plug-in node overrides and the services it calls on itself. The static
 * methods describe the node type, while the virtual ones act on a single node: computing outputs,
 * passing on dirtiness, reacting to connections and setting up caching. Three small record types
 * at the end stand for evaluation and caching, and keep what they are given in public members that
 * a test can fill or inspect.
 */
#pragma once

// The base of a plug-in node: the virtual operations the scene calls.

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <vector>

class MDGModifier;
class MEvaluationNode;
class MNodeCacheSetupInfo;
class MCacheSchema;
class MBoundingBox;

class MPxNode {
public:
    enum Type {
        kDependNode,
        kLocatorNode,
        kDeformerNode,
        kManipContainer,
        kSurfaceShape,
        kFieldNode,
        kEmitterNode,
        kSpringNode,
        kIkSolverNode,
        kHardwareShader,
        kHwShaderNode,
        kTransformNode,
        kObjectSet,
        kFluidEmitterNode,
        kImagePlaneNode,
        kParticleAttributeMapperNode,
        kCameraSetNode,
        kConstraintNode,
        kManipulatorNode,
        kMotionPathNode,
        kClientDeviceNode,
        kThreadedDeviceNode,
        kAssembly,
        kSkinCluster,
        kGeometryFilter,
        kBlendShape,
        kLast
    };
    // kParallel allows instances to be computed at the same time, so a node that returns it must
    // not change unguarded shared state in compute.
    enum SchedulingType { kParallel = 0, kSerial, kGloballySerial, kUntrusted, kDefaultScheduling };

    MPxNode();
    virtual ~MPxNode();

    // Work that needs the node's MObject belongs here, not in the constructor, where the object is
    // not yet attached to the node.
    virtual void postConstructor() {}
    // Called for one requested output plug; a node with several outputs checks which one it was
    // asked for.
    virtual MStatus compute(const MPlug& plug, MDataBlock& data);
    // The override appends to plugArray the further plugs that become dirty along with plug. It
    // should not read plug values here, as that can start an evaluation in the middle of dirtying.
    virtual MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugArray);
    virtual MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode);
    virtual SchedulingType schedulingType() const { return kDefaultScheduling; }
    virtual void getCacheSetup(const MEvaluationNode& evalNode, MNodeCacheSetupInfo& disablingInfo,
                               MNodeCacheSetupInfo& cacheSetupInfo, MObjectArray& monitoredAttributes) const;
    virtual void configCache(const MEvaluationNode& evalNode, MCacheSchema& schema) const;
    // asSrc tells which end belongs to this node: true when plug is the source of the connection.
    virtual MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc);
    virtual MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc);
    virtual bool getInternalValue(const MPlug& plug, MDataHandle& handle);
    virtual bool setInternalValue(const MPlug& plug, const MDataHandle& handle);
    virtual MStatus shouldSave(const MPlug& plug, bool& isSaving);
    virtual Type type() const { return kDependNode; }

    MObject thisMObject() const;
    // A data block of the node outside compute.
    MDataBlock forceCache(const MDGContext& context = MDGContext::fsNormal);
    MString name() const;
    MTypeId typeId() const;
    MString typeName() const;

    static MStatus addAttribute(const MObject& attribute);
    // Both attributes must already have been added to the type with addAttribute.
    static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);
    static MStatus inheritAttributesFrom(const MString& parentClassName);

    // A raw pointer that does not own the node, and null until the scene sets it, so a constructor
    // cannot use it.
    mayastandin::Node* standinNode = nullptr;  // set by the scene when the node is made
};

// Evaluation-manager records. The evaluation node answers which of its
// plugs are dirty from a list the test sets.
class MEvaluationNode {
public:
    // Searches the list by object identity. Status is success even when nothing matches, so only
    // the return value tells whether the attribute is dirty.
    bool dirtyPlugExists(const MObject& attribute, MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        for (const MObject& a : dirtyAttributes)
            if (a == attribute) return true;
        return false;
    }
    std::vector<MObject> dirtyAttributes;
};
class MNodeCacheSetupInfo {
public:
    enum MCachingPoint { kWantToCacheByDefault, kSupportsCaching, kDisableCaching };
    // The enumerator is the array index: setRequirement(kSupportsCaching, true) sets
    // requirements[1] and leaves preferences alone. A new caching point therefore needs longer
    // arrays.
    void setRequirement(MCachingPoint point, bool value) { requirements[point] = value; }
    void setPreference(MCachingPoint point, bool value) { preferences[point] = value; }
    bool requirements[3] = {false, false, false};
    bool preferences[3] = {false, false, false};
};
class MCacheSchema {
public:
    // Keeps call order and does not filter duplicates, so adding an attribute twice lists it
    // twice.
    void add(const MObject& attribute) { attributes.push_back(attribute); }
    std::vector<MObject> attributes;
};
