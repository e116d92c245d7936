// Function sets of string, array, plug-in and geometry data objects.

#include "model/model.h"

#include <maya/MFnPluginData.h>
#include <maya/MFnStringData.h>
#include <maya/MPxData.h>

using namespace mayastandin;

namespace {
// Gives typed access to the data objects that plugs carry: strings, arrays, matrices, plug-in data
// and geometry. Each function set holds one object and casts its entity to the expected type again
// on every call, so a mismatch shows up as kInvalidParameter and a default value. create() makes a
// new entity and attaches the function set to it, while set() writes into the entity already
// attached. Two macros generate the constructors and the number array methods that differ only in
// their types.
void report(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

template <class T>
T* attached(const MObject& object) {
    // Gives null when the entity has another type, and also for a null entity, since dynamic_cast
    // passes null through.
    return dynamic_cast<T*>(object.standinEntity());
}

template <class T>
MStatus attach(MObject& target, const MObject& object) {
    // On a mismatch target is left as it was, so a failed constructor leaves the function set
    // unattached.
    if (!attached<T>(object)) return MStatus::kInvalidParameter;
    target = object;
    return MStatus::kSuccess;
}
}  // namespace

#define MAYASTANDIN_ATTACH(FN, TYPE)                   \
    FN::FN(const MObject& data, MStatus* status) {     \
        const MStatus s = attach<TYPE>(object_, data); \
        if (status) *status = s;                       \
    }

// The type given here must be the one the set's other methods cast to, or a successful constructor
// would be followed by failing calls.
MAYASTANDIN_ATTACH(MFnStringData, StringData)
MAYASTANDIN_ATTACH(MFnStringArrayData, StringArrayData)
MAYASTANDIN_ATTACH(MFnIntArrayData, IntArrayData)
MAYASTANDIN_ATTACH(MFnDoubleArrayData, DoubleArrayData)
MAYASTANDIN_ATTACH(MFnVectorArrayData, VectorArrayData)
MAYASTANDIN_ATTACH(MFnPluginData, PluginData)
#undef MAYASTANDIN_ATTACH

MObject MFnStringData::create(const MString& text, MStatus* status) {
    // A fresh entity is made on each call, so text in an object attached earlier does not change.
    auto d = std::make_shared<StringData>();
    d->text = text.asChar();
    object_ = MObject(d);
    report(status, MStatus::kSuccess);
    return object_;
}

MString MFnStringData::string(MStatus* status) const {
    auto* d = attached<StringData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // A mismatch and an empty text both give an empty string; only status tells them apart.
    return d ? MString(d->text) : MString();
}

MStatus MFnStringData::set(const MString& text) {
    auto* d = attached<StringData>(object_);
    if (!d) return MStatus::kInvalidParameter;
    d->text = text.asChar();
    return MStatus::kSuccess;
}

namespace {
template <class Data, class Array, class Convert>
MObject createArray(MObject& object, const Array& items, Convert convert, MStatus* status) {
    // Data cannot be deduced from the arguments, so callers name it and leave the other types to
    // the compiler. convert turns an item of the Maya array into the stored form.
    auto d = std::make_shared<Data>();
    for (unsigned int i = 0; i < items.length(); ++i) d->items.push_back(convert(items[i]));
    object = MObject(d);
    report(status, MStatus::kSuccess);
    return object;
}
}  // namespace

MObject MFnStringArrayData::create(const MStringArray& items, MStatus* status) {
    // Each text is copied into a std::string, so the stored data keeps no pointer into the
    // caller's array.
    return createArray<StringArrayData>(
        object_, items, [](const MString& s) { return std::string(s.asChar()); }, status);
}

MStringArray MFnStringArrayData::array(MStatus* status) const {
    MStringArray out;
    auto* d = attached<StringArrayData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (d)
        for (const auto& s : d->items) out.append(MString(s));
    return out;
}

MStatus MFnStringArrayData::set(const MStringArray& items) {
    auto* d = attached<StringArrayData>(object_);
    if (!d) return MStatus::kInvalidParameter;
    // Clearing first makes this a replacement; without it the new items would follow the old ones.
    d->items.clear();
    for (unsigned int i = 0; i < items.length(); ++i) d->items.push_back(items[i].asChar());
    return MStatus::kSuccess;
}

unsigned int MFnStringArrayData::length(MStatus* status) const {
    auto* d = attached<StringArrayData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return d ? static_cast<unsigned int>(d->items.size()) : 0;
}

// There is no status here, so a bad index and a mismatched object both answer with an empty
// string.
MString MFnStringArrayData::operator[](unsigned int index) const {
    auto* d = attached<StringArrayData>(object_);
    return d && index < d->items.size() ? MString(d->items[index]) : MString();
}

// TO_ITEM and FROM_ITEM are expressions in terms of v, not functions. They are pasted into places
// that each declare a v: the lambda parameter, the loop variable in array() and the reference in
// set().
#define MAYASTANDIN_NUMBER_ARRAY(FN, DATA, ARRAY, ITEM, TO_ITEM, FROM_ITEM) \
    MObject FN::create(const ARRAY& items, MStatus* status) {               \
        return createArray<DATA>(                                           \
            object_, items, [](const ITEM& v) { return TO_ITEM; }, status); \
    }                                                                       \
    ARRAY FN::array(MStatus* status) const {                                \
        ARRAY out;                                                          \
        auto* d = attached<DATA>(object_);                                  \
        report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter); \
        if (d)                                                              \
            for (const auto& v : d->items) out.append(FROM_ITEM);           \
        return out;                                                         \
    }                                                                       \
    MStatus FN::set(const ARRAY& items) {                                   \
        auto* d = attached<DATA>(object_);                                  \
        if (!d) return MStatus::kInvalidParameter;                          \
        d->items.clear();                                                   \
        for (unsigned int i = 0; i < items.length(); ++i) {                 \
            const ITEM& v = items[i];                                       \
            d->items.push_back(TO_ITEM);                                    \
        }                                                                   \
        return MStatus::kSuccess;                                           \
    }                                                                       \
    unsigned int FN::length(MStatus* status) const {                        \
        auto* d = attached<DATA>(object_);                                  \
        report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter); \
        return d ? static_cast<unsigned int>(d->items.size()) : 0;          \
    }

// Integers and doubles are stored unchanged. Vectors are stored as points and rebuilt from x, y
// and z when read.
MAYASTANDIN_NUMBER_ARRAY(MFnIntArrayData, IntArrayData, MIntArray, int, v, v)
MAYASTANDIN_NUMBER_ARRAY(MFnDoubleArrayData, DoubleArrayData, MDoubleArray, double, v, v)
MAYASTANDIN_NUMBER_ARRAY(MFnVectorArrayData, VectorArrayData, MVectorArray, MVector, MPoint(v.x, v.y, v.z),
                         MVector(v.x, v.y, v.z))
#undef MAYASTANDIN_NUMBER_ARRAY

MObject MFnPluginData::create(const MTypeId& id, MStatus* status) {
    // Only ids found among the registered types can be made. For an unknown id the function set
    // keeps the object it had and a null object is returned.
    for (const DataType& t : dataTypes())
        if (t.id == id.id()) {
            auto d = std::make_shared<PluginData>();
            d->id = id.id();
            // The registered creator builds the object. The cast is not checked at run time, so a
            // creator has to return an MPxData.
            d->data = static_cast<MPxData*>(t.creator());
            object_ = MObject(d);
            report(status, MStatus::kSuccess);
            return object_;
        }
    report(status, MStatus::kInvalidParameter);
    return MObject();
}

// Returns the stored object itself, so changes made through the pointer are changes to the data.
MPxData* MFnPluginData::data(MStatus* status) {
    auto* d = attached<PluginData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return d ? d->data : nullptr;
}

const MPxData* MFnPluginData::constData(MStatus* status) const {
    auto* d = attached<PluginData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return d ? d->data : nullptr;
}

MTypeId MFnPluginData::typeId(MStatus* status) const {
    auto* d = attached<PluginData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return d ? MTypeId(d->id) : MTypeId();
}

namespace mayastandin {
// Copying the pointer would leave two data objects sharing one MPxData. Instead the registered
// creator makes a new one, and its own copy() fills it from the old. With no registered type or no
// data, only the id is carried over.
std::shared_ptr<Data> PluginData::clone() const {
    auto copy = std::make_shared<PluginData>();
    copy->id = id;
    for (const DataType& t : dataTypes())
        if (t.id == id && data) {
            copy->data = static_cast<MPxData*>(t.creator());
            copy->data->copy(*data);
        }
    return copy;
}
}  // namespace mayastandin

namespace {
// Looks for a mesh first and then a curve. The pointer leads into the entity itself, so writing
// through it changes the geometry; other objects give null.
MMatrix* geometryMatrix(const MObject& object) {
    if (auto* m = dynamic_cast<MeshGeometry*>(object.standinEntity())) return &m->matrix;
    if (auto* c = dynamic_cast<CurveGeometry*>(object.standinEntity())) return &c->matrix;
    return nullptr;
}
}  // namespace

MFnMatrixData::MFnMatrixData(const MObject& data, MStatus* status) {
    const bool ok = attached<MatrixData>(data) != nullptr;
    if (ok) object_ = data;
    report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

MObject MFnMatrixData::create(const MMatrix& matrix, MStatus* status) {
    auto d = std::make_shared<MatrixData>();
    d->matrix = matrix;
    object_ = MObject(d);
    report(status, MStatus::kSuccess);
    return object_;
}

MMatrix MFnMatrixData::matrix(MStatus* status) const {
    auto* d = attached<MatrixData>(object_);
    report(status, d ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // The default is the identity, which is also a valid stored matrix, so status is needed to
    // tell a mismatch.
    return d ? d->matrix : MMatrix();
}

MStatus MFnMatrixData::set(const MMatrix& matrix) {
    auto* d = attached<MatrixData>(object_);
    if (!d) return MStatus::kInvalidParameter;
    d->matrix = matrix;
    return MStatus::kSuccess;
}

MFnGeometryData::MFnGeometryData(const MObject& data, MStatus* status) {
    if (geometryMatrix(data)) object_ = data;
    report(status, geometryMatrix(data) ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

// For a curve this is the matrix that world-space calls use when the function set has no valid
// path.
MStatus MFnGeometryData::setMatrix(const MMatrix& matrix) {
    MMatrix* m = geometryMatrix(object_);
    if (!m) return MStatus::kInvalidParameter;
    *m = matrix;
    return MStatus::kSuccess;
}

MStatus MFnGeometryData::getMatrix(MMatrix& matrix) const {
    MMatrix* m = geometryMatrix(object_);
    if (!m) return MStatus::kInvalidParameter;
    matrix = *m;
    return MStatus::kSuccess;
}

bool MFnGeometryData::matrixIsIdentity(MStatus* status) const {
    MMatrix* m = geometryMatrix(object_);
    report(status, m ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Without geometry the answer is true as well, with status reporting the failure. The
    // comparison is exact, so a matrix that is off by rounding does not count as the identity.
    return !m || *m == MMatrix::identity;
}

// The mesh starts out empty; the object is meant to be passed as the owner to a mesh's create(),
// which fills it.
MObject MFnMeshData::create(MStatus* status) {
    object_ = MObject(std::make_shared<MeshGeometry>());
    report(status, MStatus::kSuccess);
    return object_;
}

// An empty curve fails the count check in MFnNurbsCurve, so curve queries are refused until
// create() has filled the object.
MObject MFnNurbsCurveData::create(MStatus* status) {
    object_ = MObject(std::make_shared<CurveGeometry>());
    report(status, MStatus::kSuccess);
    return object_;
}
