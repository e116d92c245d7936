/*
 * Declares typed wrappers over MFnBase, one per kind of data object, each reporting its own MFn
 * type. A wrapper is either constructed on an existing data object or default-constructed and then
 * used to create one. Array and string types exchange whole values, plug-in data hands out a
 * pointer to the user object, and the geometry types share matrix handling through a common base.
 * Status pointers are optional throughout and default to null.
 */
#pragma once

// Function sets of data objects: create makes a new data object; the
// accessors read or replace the attached one's contents.

#include <maya/MDoubleArray.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnBase.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MTypeId.h>
#include <maya/MVectorArray.h>

// A forward declaration is enough here because the class is used only through pointers.
class MPxData;

// The constructor taking an MObject is explicit, so a data object never turns into a function set
// by implicit conversion.
class MFnStringData : public MFnBase {
public:
    MFnStringData() = default;
    explicit MFnStringData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kStringData; }
    MObject create(const MString& text, MStatus* status = nullptr);
    // Passes an empty string to the overload above, so both forms share one creation path.
    MObject create(MStatus* status = nullptr) { return create(MString(), status); }
    MString string(MStatus* status = nullptr) const;
    MStatus set(const MString& text);
};

class MFnStringArrayData : public MFnBase {
public:
    MFnStringArrayData() = default;
    explicit MFnStringArrayData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kStringArrayData; }
    MObject create(const MStringArray& items, MStatus* status = nullptr);
    // Starts from an empty array through the same creation path as the overload with items.
    MObject create(MStatus* status = nullptr) { return create(MStringArray(), status); }
    MStringArray array(MStatus* status = nullptr) const;
    MStatus set(const MStringArray& items);
    unsigned int length(MStatus* status = nullptr) const;
    // Returns the string by value, so changing the result does not edit the stored array; set()
    // replaces the contents.
    MString operator[](unsigned int index) const;
};

// Creation takes the items up front; for an empty array, pass an empty MIntArray.
class MFnIntArrayData : public MFnBase {
public:
    MFnIntArrayData() = default;
    explicit MFnIntArrayData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kIntArrayData; }
    MObject create(const MIntArray& items, MStatus* status = nullptr);
    // Returns its own MIntArray, so edits to it reach the data object only through set().
    MIntArray array(MStatus* status = nullptr) const;
    MStatus set(const MIntArray& items);
    unsigned int length(MStatus* status = nullptr) const;
};

class MFnDoubleArrayData : public MFnBase {
public:
    MFnDoubleArrayData() = default;
    explicit MFnDoubleArrayData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDoubleArrayData; }
    MObject create(const MDoubleArray& items, MStatus* status = nullptr);
    MDoubleArray array(MStatus* status = nullptr) const;
    MStatus set(const MDoubleArray& items);
    unsigned int length(MStatus* status = nullptr) const;
};

class MFnVectorArrayData : public MFnBase {
public:
    MFnVectorArrayData() = default;
    explicit MFnVectorArrayData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kVectorArrayData; }
    MObject create(const MVectorArray& items, MStatus* status = nullptr);
    MVectorArray array(MStatus* status = nullptr) const;
    MStatus set(const MVectorArray& items);
    unsigned int length(MStatus* status = nullptr) const;
};

// The contents are a user-defined MPxData object, so access goes through a pointer instead of a
// typed value, and the concrete type is told by typeId().
class MFnPluginData : public MFnBase {
public:
    MFnPluginData() = default;
    explicit MFnPluginData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kPluginData; }
    // A new data object of the registered type, made by its creator.
    MObject create(const MTypeId& id, MStatus* status = nullptr);
    MPxData* data(MStatus* status = nullptr);
    // The const counterpart of data(): it works on a const function set and gives a pointer that
    // cannot modify the object.
    const MPxData* constData(MStatus* status = nullptr) const;
    MTypeId typeId(MStatus* status = nullptr) const;
};

class MFnMatrixData : public MFnBase {
public:
    MFnMatrixData() = default;
    explicit MFnMatrixData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kMatrixData; }
    MObject create(const MMatrix& matrix, MStatus* status = nullptr);
    MMatrix matrix(MStatus* status = nullptr) const;
    MStatus set(const MMatrix& matrix);
};

// Base for geometry data that carries a matrix. It declares no create of its own; the mesh and
// curve classes below add that and inherit the matrix methods.
class MFnGeometryData : public MFnBase {
public:
    MFnGeometryData() = default;
    explicit MFnGeometryData(const MObject& data, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kGeometryData; }
    MStatus setMatrix(const MMatrix& matrix);
    MStatus getMatrix(MMatrix& matrix) const;
    bool matrixIsIdentity(MStatus* status = nullptr) const;
    // A plain negation that passes status through, so on failure the returned bool is just the
    // inverse of the fallback answer; check status before relying on it.
    bool matrixIsNotIdentity(MStatus* status = nullptr) const { return !matrixIsIdentity(status); }
};

// Construction from an MObject is forwarded to the geometry base, while type() is overridden so
// the object reports mesh data instead of generic geometry.
class MFnMeshData : public MFnGeometryData {
public:
    MFnMeshData() = default;
    explicit MFnMeshData(const MObject& data, MStatus* status = nullptr) : MFnGeometryData(data, status) {}
    MFn::Type type() const override { return MFn::kMeshData; }
    MObject create(MStatus* status = nullptr);
};

// Follows the mesh class: same base and forwarding constructor, with its own type and create.
class MFnNurbsCurveData : public MFnGeometryData {
public:
    MFnNurbsCurveData() = default;
    explicit MFnNurbsCurveData(const MObject& data, MStatus* status = nullptr) : MFnGeometryData(data, status) {}
    MFn::Type type() const override { return MFn::kNurbsCurveData; }
    MObject create(MStatus* status = nullptr);
};
