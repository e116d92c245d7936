/*
 * Lets a compute read and write attribute values through small handles that name a place in a data
 * block by pointer and path. MDataHandle deals with one value, in the C++ type asked for, and
 * child steps down to a member of a compound. MArrayDataHandle keeps a list of element indices and
 * a current position, and yields an MDataHandle for the element it stands on. MArrayDataBuilder
 * adds and removes elements of such an array and is handed back through MArrayDataHandle::set.
 */
#pragma once

// One attribute's value inside a compute: read from an input, written to an
// output without dirtying anything.

#include <maya/MFloatPoint.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <mayastandin/plug_path.h>

#include <memory>

class MPxData;
class MDataBlock;

namespace mayastandin {
struct Value;
struct EvalSlot;
}  // namespace mayastandin

class MDataHandle {
public:
    MDataHandle() = default;

    bool asBool() const;
    // Narrowed from int, so with an 8-bit char a stored 300 comes back as 44.
    char asChar() const { return static_cast<char>(asInt()); }
    short asShort() const;
    int asInt() const;
    long asLong() const { return asInt(); }
    float asFloat() const;
    double asDouble() const;
    MTime asTime() const;
    const MString& asString() const;
    MMatrix asMatrix() const;
    MFloatVector asFloatVector() const;
    MObject data() const;
    MObject asMesh() const { return data(); }
    MObject asNurbsCurve() const { return data(); }
    MPxData* asPluginData() const;
    MDataHandle child(const MObject& attribute);

    void setBool(bool v);
    void setShort(short v);
    void setInt(int v);
    void setFloat(float v);
    void setDouble(double v);
    void setMTime(const MTime& v);
    void setString(const MString& v);
    MStatus setMObject(const MObject& data);
    MStatus setMPxData(MPxData* data);
    void set(bool v) { setBool(v); }
    // There is no short overload: a short argument promotes to int and lands here, so setShort is
    // reached by name.
    void set(int v) { setInt(v); }
    void set(float v) { setFloat(v); }
    void set(double v) { setDouble(v); }
    void set(const MString& v) { setString(v); }
    void set(const MTime& v) { setMTime(v); }
    MStatus set(const MObject& v) { return setMObject(v); }
    void setClean();

    // The stand-in's own access.
    MDataHandle(MDataBlock* block, mayastandin::PlugPath path, bool output);
    // A handle over a value not yet stored: what setInternalValue is given.
    MDataHandle(std::shared_ptr<const mayastandin::Value> held, mayastandin::PlugPath path);
    const mayastandin::PlugPath& standinPath() const { return path_; }

private:
    mayastandin::Value read() const;
    void write(const mayastandin::Value& value);
    MDataBlock* block_ = nullptr;
    mayastandin::PlugPath path_;
    bool output_ = false;
    mutable MString text_;
    // Shared ownership keeps the value alive while a copy of the handle exists; it is const, so it
    // cannot be changed through here.
    std::shared_ptr<const mayastandin::Value> held_;
};

class MArrayDataBuilder;

class MArrayDataHandle {
public:
    MArrayDataHandle() = default;
    MArrayDataHandle(const MDataHandle& handle);

    unsigned int elementCount(MStatus* status = nullptr);
    unsigned int elementIndex(MStatus* status = nullptr);
    MStatus jumpToElement(unsigned int logicalIndex);
    // Takes a position, not an index: with elements at 2, 5 and 9, jumpToArrayElement(1) and
    // jumpToElement(5) both reach element 5.
    MStatus jumpToArrayElement(unsigned int physicalIndex);
    MStatus next();
    MDataHandle inputValue(MStatus* status = nullptr);
    MDataHandle outputValue(MStatus* status = nullptr);
    MStatus setAllClean();
    MStatus setClean();
    MArrayDataBuilder builder(MStatus* status = nullptr);
    MStatus set(MArrayDataBuilder& builder);

    MArrayDataHandle(MDataBlock* block, mayastandin::PlugPath path, bool output);

private:
    MDataBlock* block_ = nullptr;
    mayastandin::PlugPath path_;
    bool output_ = false;
    std::vector<int> indices_;
    unsigned int position_ = 0;
};

// Holds no values, just the block and path, so a copied builder refers to the same array.
class MArrayDataBuilder {
public:
    MDataHandle addElement(unsigned int index, MStatus* status = nullptr);
    MDataHandle addLast(MStatus* status = nullptr);
    MStatus removeElement(unsigned int index);
    unsigned int elementCount(MStatus* status = nullptr) const;

    MArrayDataBuilder(MDataBlock* block, mayastandin::PlugPath path) : block_(block), path_(std::move(path)) {}

private:
    friend class MArrayDataHandle;
    MDataBlock* block_ = nullptr;
    mayastandin::PlugPath path_;
};
