/*
 * Builds and describes node attributes. A derived class's create makes an attribute of its kind,
 * and the setters and queries shared through MFnAttribute then work on the attached one. In Maya
 * create also attaches the function set to the new attribute, so finish setting the flags of one
 * attribute before creating the next with the same set. MFnNumericData and MFnData supply the type
 * codes that the numeric and typed create calls take.
 */
#pragma once

// Attribute function sets. The create calls make a new attribute object;
// the setters apply to the attached one.

#include <maya/MFnBase.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace mayastandin {
struct Attribute;
}

class MFnAttribute : public MFnBase {
public:
    enum DisconnectBehavior { kDelete, kReset, kNothing };
    MFnAttribute() = default;
    explicit MFnAttribute(const MObject& attribute, MStatus* status = nullptr);

    MString name() const;
    MString shortName() const;
    MStatus setReadable(bool v);
    MStatus setWritable(bool v);
    MStatus setStorable(bool v);
    MStatus setKeyable(bool v);
    MStatus setHidden(bool v);
    MStatus setChannelBox(bool v);
    MStatus setArray(bool v);
    MStatus setIndexMatters(bool v);
    // In Maya an output array has to set this before MArrayDataHandle::builder can be used on it.
    MStatus setUsesArrayDataBuilder(bool v);
    // In Maya kDelete removes the array element when its connection breaks, kReset restores the
    // default and kNothing keeps the last value.
    MStatus setDisconnectBehavior(DisconnectBehavior v);
    MStatus setUsedAsFilename(bool v);
    MStatus setUsedAsColor(bool v);
    MStatus setInternal(bool v);
    MStatus setCached(bool v);
    MStatus setConnectable(bool v);
    MStatus setAffectsAppearance(bool v);
    MStatus setNiceNameOverride(const MString& name);
    bool isReadable() const;
    bool isWritable() const;
    bool isStorable() const;
    bool isKeyable() const;
    bool isHidden() const;
    bool isChannelBoxFlagSet() const;
    bool isArray() const;
    bool indexMatters() const;
    bool usesArrayDataBuilder() const;
    bool isUsedAsFilename() const;
    bool isUsedAsColor() const;
    bool internal() const;
    bool isDynamic() const;
    DisconnectBehavior disconnectBehavior() const;
    MObject parent() const;

protected:
    // The record returned is writable even though the method is const: constness covers the
    // function set, not the attribute.
    mayastandin::Attribute* attr() const;
    MObject made(const MString& longName, const MString& shortName, int kind, MStatus* status);
};

// Supplies type codes and nothing else; type() is not overridden, so it answers kBase.
class MFnNumericData : public MFnBase {
public:
    enum Type {
        kInvalid,
        kBoolean,
        kByte,
        kChar,
        kShort,
        k2Short,
        k3Short,
        kLong,
        // An alias: kInt and kLong are both 7, so a switch cannot list both, and k2Long follows as
        // 8.
        kInt = kLong,
        k2Long,
        k2Int = k2Long,
        k3Long,
        k3Int = k3Long,
        kInt64,
        kAddr,
        kFloat,
        k2Float,
        k3Float,
        kDouble,
        k2Double,
        k3Double,
        k4Double,
        kLast
    };
};

class MFnNumericAttribute : public MFnAttribute {
public:
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kNumericAttribute; }
    // The default passes as a double for integer types too, so a kInt64 default above 2^53 may be
    // rounded: 9007199254740993 becomes 9007199254740992.
    MObject create(const MString& longName, const MString& shortName, MFnNumericData::Type type,
                   double defaultValue = 0.0, MStatus* status = nullptr);
    MObject createColor(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    MObject createPoint(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    MStatus setMin(double v);
    MStatus setMax(double v);
    // In Maya the soft limits shape the slider, while setMin and setMax bound the value itself.
    MStatus setSoftMin(double v);
    MStatus setSoftMax(double v);
    MStatus setDefault(double v);
    MStatus setDefault(float a, float b, float c);
    bool hasMin() const;
    bool hasMax() const;
    bool hasSoftMin() const;
    bool hasSoftMax() const;
    // A limit may be absent, so check hasMin or the returned status before using v.
    MStatus getMin(double& v) const;
    MStatus getMax(double& v) const;
    MStatus getSoftMin(double& v) const;
    MStatus getSoftMax(double& v) const;
    MStatus getDefault(double& v) const;
    MFnNumericData::Type unitType() const;
};

class MFnData {
public:
    // These codes are separate from MFnNumericData::Type: 4 is kString here but kShort there, so a
    // raw int must not cross between them.
    enum Type {
        kInvalid,
        kNumeric,
        kPlugin,
        kPluginGeometry,
        kString,
        kMatrix,
        kStringArray,
        kDoubleArray,
        kFloatArray,
        kIntArray,
        kPointArray,
        kVectorArray,
        kMatrixArray,
        kComponentList,
        kMesh,
        kLattice,
        kNurbsCurve,
        kNurbsSurface,
        kSphere,
        kDynArrayAttrs,
        kDynSweptGeometry,
        kSubdSurface,
        kNObject,
        kNId,
        kAny,
        kLast
    };
};

class MFnTypedAttribute : public MFnAttribute {
public:
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kTypedAttribute; }
    MObject create(const MString& longName, const MString& shortName, MFnData::Type type,
                   const MObject& defaultData = MObject::kNullObj, MStatus* status = nullptr);
    // Names the data by its type id rather than by a built-in code, as data defined by a plug-in
    // needs.
    MObject create(const MString& longName, const MString& shortName, const MTypeId& id,
                   const MObject& defaultData = MObject::kNullObj, MStatus* status = nullptr);
    MFnData::Type attrType() const;
    MStatus setDefault(const MObject& data);
};

class MFnEnumAttribute : public MFnAttribute {
public:
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kEnumAttribute; }
    MObject create(const MString& longName, const MString& shortName, short defaultValue = 0,
                   MStatus* status = nullptr);
    MStatus addField(const MString& name, short value);
    MString fieldName(short value, MStatus* status = nullptr) const;
    // Answers the value given to addField, not a position: after addField("high", 5) it answers 5
    // for "high".
    short fieldIndex(const MString& name, MStatus* status = nullptr) const;
    MStatus getMin(short& v) const;
    MStatus getMax(short& v) const;
    MStatus setDefault(short v);
};

class MFnCompoundAttribute : public MFnAttribute {
public:
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kCompoundAttribute; }
    MObject create(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    // Takes an existing attribute object, so the child has to be created first.
    MStatus addChild(const MObject& child);
    unsigned int numChildren() const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
};

class MFnUnitAttribute : public MFnAttribute {
public:
    enum Type { kInvalid, kAngle, kDistance, kTime, kLast };
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kUnitAttribute; }
    MObject create(const MString& longName, const MString& shortName, Type unitType, double defaultValue = 0.0,
                   MStatus* status = nullptr);
    // Writing class MTime here declares the type, so this header needs no MTime.h, but a caller
    // that builds a time does.
    MObject create(const MString& longName, const MString& shortName, const class MTime& defaultValue,
                   MStatus* status = nullptr);
    Type unitType() const;
};

class MFnMatrixAttribute : public MFnAttribute {
public:
    enum Type { kFloat, kDouble };
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kMatrixAttribute; }
    MObject create(const MString& longName, const MString& shortName, Type type = kDouble, MStatus* status = nullptr);
};

class MFnMessageAttribute : public MFnAttribute {
public:
    using MFnAttribute::MFnAttribute;
    MFn::Type type() const override { return MFn::kMessageAttribute; }
    // A message attribute carries a connection and no value, so there is no default to give.
    MObject create(const MString& longName, const MString& shortName, MStatus* status = nullptr);
};
