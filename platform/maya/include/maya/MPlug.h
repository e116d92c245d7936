/*
 * Names one place on a node as a shared node pointer plus a path, and reads, writes and walks the
 * scene from there. Navigation calls return new plugs by value, so a plug can be copied and kept
 * cheaply. Most queries take an optional MStatus pointer, while the setters return their status.
 * Typed reads come in two forms, with and without an explicit context, and the setValue overloads
 * all forward to the typed setters.
 */
#pragma once

// A node's attribute, or one element or child of it.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <mayastandin/plug_path.h>

// Declarations are enough here because the methods take these types by reference.
class MPlugArray;
class MIntArray;
class MDGContext;
class MDGModifier;

class MPlug {
public:
    // Has no node behind it, so standinNode() gives null.
    MPlug() = default;
    MPlug(const MObject& node, const MObject& attribute);

    bool isNull(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    MObject attribute(MStatus* status = nullptr) const;
    MString name(MStatus* status = nullptr) const;
    MString partialName(bool includeNodeName = false, bool includeNonMandatoryIndices = false,
                        bool includeInstancedIndices = false, bool useAlias = false, bool useFullAttributePath = false,
                        bool useLongNames = false, MStatus* status = nullptr) const;
    MString info(MStatus* status = nullptr) const { return name(status); }

    bool isArray(MStatus* status = nullptr) const;
    bool isElement(MStatus* status = nullptr) const;
    bool isCompound(MStatus* status = nullptr) const;
    bool isChild(MStatus* status = nullptr) const;
    bool isLocked(MStatus* status = nullptr) const;
    // Locks this plug alone, as Maya's setAttr -lock does; a locked plug (or
    // a plug of a locked node) refuses every change of its value.
    MStatus setLocked(bool locked);
    bool isKeyable(MStatus* status = nullptr) const;
    unsigned int logicalIndex(MStatus* status = nullptr) const;
    // The logical index is the number in the attribute's name and may be sparse; the physical
    // index counts the existing elements from 0. With elements [2] and [5], logical 5 and physical
    // 1 are the same element.
    MPlug elementByLogicalIndex(unsigned int index, MStatus* status = nullptr) const;
    MPlug elementByPhysicalIndex(unsigned int index, MStatus* status = nullptr) const;
    // Takes a physical index, so plug[5] is not the element named [5] when the array has gaps. Use
    // elementByLogicalIndex for that.
    MPlug operator[](unsigned int physicalIndex) const { return elementByPhysicalIndex(physicalIndex); }
    unsigned int numElements(MStatus* status = nullptr) const;
    unsigned int evaluateNumElements(MStatus* status = nullptr) const;
    int getExistingArrayAttributeIndices(MIntArray& indices, MStatus* status = nullptr) const;
    MPlug array(MStatus* status = nullptr) const;
    MPlug parent(MStatus* status = nullptr) const;
    unsigned int numChildren(MStatus* status = nullptr) const;
    MPlug child(unsigned int index, MStatus* status = nullptr) const;
    MPlug child(const MObject& attribute, MStatus* status = nullptr) const;

    bool isConnected(MStatus* status = nullptr) const;
    bool isDestination(MStatus* status = nullptr) const;
    bool isSource(MStatus* status = nullptr) const;
    // The flags choose the side: asDst asks for the plugs that feed this one, asSrc for the plugs
    // it feeds.
    bool connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* status = nullptr) const;
    MPlug source(MStatus* status = nullptr) const;
    bool destinations(MPlugArray& plugs, MStatus* status = nullptr) const;
    unsigned int numConnectedElements(MStatus* status = nullptr) const;
    MPlug connectionByPhysicalIndex(unsigned int index, MStatus* status = nullptr) const;
    unsigned int numConnectedChildren(MStatus* status = nullptr) const;

    // Reads under the current context (MDGContextGuard) or the one given.
    bool asBool(MStatus* status = nullptr) const;
    int asInt(MStatus* status = nullptr) const;
    short asShort(MStatus* status = nullptr) const;
    float asFloat(MStatus* status = nullptr) const;
    double asDouble(MStatus* status = nullptr) const;
    MString asString(MStatus* status = nullptr) const;
    MObject asMObject(MStatus* status = nullptr) const;
    MTime asMTime(MStatus* status = nullptr) const;
    // These overloads evaluate at the given context, so a value at another time can be read
    // without changing the current one.
    bool asBool(const MDGContext& context, MStatus* status = nullptr) const;
    int asInt(const MDGContext& context, MStatus* status = nullptr) const;
    short asShort(const MDGContext& context, MStatus* status = nullptr) const;
    float asFloat(const MDGContext& context, MStatus* status = nullptr) const;
    double asDouble(const MDGContext& context, MStatus* status = nullptr) const;
    MString asString(const MDGContext& context, MStatus* status = nullptr) const;
    MObject asMObject(const MDGContext& context, MStatus* status = nullptr) const;
    MTime asMTime(const MDGContext& context, MStatus* status = nullptr) const;

    MStatus setBool(bool value);
    MStatus setInt(int value);
    MStatus setShort(short value);
    MStatus setFloat(float value);
    MStatus setDouble(double value);
    MStatus setString(const MString& value);
    MStatus setMObject(const MObject& data);
    MStatus setMTime(const MTime& value);
    // The argument's own type picks the setter: setValue(1) goes to setInt, setValue(1.0) to
    // setDouble and setValue(1.0f) to setFloat. An unsigned argument matches no overload exactly
    // and is ambiguous, so cast it first.
    MStatus setValue(bool value) { return setBool(value); }
    MStatus setValue(int value) { return setInt(value); }
    MStatus setValue(short value) { return setShort(value); }
    MStatus setValue(float value) { return setFloat(value); }
    MStatus setValue(double value) { return setDouble(value); }
    MStatus setValue(const MString& value) { return setString(value); }
    // Needed for string literals: without this overload, a const char* would convert to bool ahead
    // of MString, and setValue("abc") would call setBool(true).
    MStatus setValue(const char* value) { return setString(MString(value)); }
    MStatus setValue(const MObject& data) { return setMObject(data); }
    MStatus setValue(const MTime& value) { return setMTime(value); }

    bool operator==(const MPlug& other) const;
    bool operator!=(const MPlug& other) const { return !(*this == other); }

    // The stand-in's own access.
    MPlug(std::shared_ptr<mayastandin::Node> node, mayastandin::PlugPath path)
        : node_(std::move(node)), path_(std::move(path)) {}
    // A borrowed pointer that does not extend the node's life; use standinSharedNode() to hold on
    // to the node.
    mayastandin::Node* standinNode() const { return node_.get(); }
    const std::shared_ptr<mayastandin::Node>& standinSharedNode() const { return node_; }
    const mayastandin::PlugPath& standinPath() const { return path_; }

private:
    // Shared ownership: the node's memory stays valid while a plug refers to it.
    std::shared_ptr<mayastandin::Node> node_;
    mayastandin::PlugPath path_;
};

#include <mayastandin/array.h>
// The array type is made here, after the class, because MPlug has to be complete to serve as an
// element.
MAYASTANDIN_ARRAY(MPlugArray, MPlug);
