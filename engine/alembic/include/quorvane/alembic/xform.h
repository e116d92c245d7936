#pragma once
// The transform schema ("AbcGeom_Xform_v3"): a stack of operations whose
// channel values may animate, and whether the parent's transform is inherited.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/geom_types.h>

#include <vector>

namespace quorvane::alembic {

enum class XformOpType : uint8_t {
    Scale = 0,
    Translate = 1,
    Rotate = 2,
    Matrix = 3,
    RotateX = 4,
    RotateY = 5,
    RotateZ = 6,
};

struct XformOp {
    XformOpType type = XformOpType::Translate;
    uint8_t hint = 0;
    // 3 for scale and translate, 4 for rotate (axis, degrees), 16 for a
    // matrix, 1 for the single-axis rotations.
    std::vector<double> values;

    static size_t channelCount(XformOpType type);
    uint8_t encoded() const { return static_cast<uint8_t>((static_cast<uint8_t>(type) << 4) | (hint & 0xF)); }
    M44d matrix() const;
    static XformOp translate(double x, double y, double z);
    static XformOp scale(double x, double y, double z);
    static XformOp rotate(double axisX, double axisY, double axisZ, double degrees);
    static XformOp matrixOp(const M44d& m);
};

struct XformSample {
    std::vector<XformOp> ops;
    bool inherits = true;
    // The product of the ops, the first op applied last to a point.
    M44d matrix() const;
};

bool isXform(const ObjectHeader& header);

class XformWriter {
public:
    XformWriter() = default;
    XformWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling);
    bool valid() const { return object_.valid(); }
    ObjectWriter object() const { return object_; }
    // The first sample fixes the ops; later samples must have the same ops.
    void set(const XformSample& sample);
    void setIdentity() { set(XformSample{}); }
    uint32_t sampleCount() const;
    CompoundWriter userProperties();
    // Writes the channels that animated (".animChans"); done by the archive
    // when it closes, callable earlier.
    void finish();

private:
    struct State;
    ObjectWriter object_;
    std::shared_ptr<State> state_;
};

class XformReader {
public:
    XformReader() = default;
    // AlembicError when the object is not a transform.
    explicit XformReader(const ObjectReader& object);
    bool valid() const { return object_.valid(); }
    uint32_t sampleCount() const;
    const TimeSampling& timeSampling() const;
    bool isConstant() const;
    bool isConstantIdentity() const { return constantIdentity_; }
    XformSample sample(uint64_t index) const;
    bool inherits(uint64_t index) const;
    M44d matrix(uint64_t index) const { return sample(index).matrix(); }
    // The channel values (".vals") keep samples of their own beside the
    // inheritance flag's (sampleCount, timeSampling): a writer may store a
    // flag that never changes once beside channels that move.
    uint32_t channelSampleCount() const;
    const TimeSampling& channelTimeSampling() const;
    bool channelsConstant() const;
    bool inheritsConstant() const { return !inherits_.valid() || inherits_.header().isConstant(); }
    // The transform at a time: the flag and the channel values each at the
    // sample that stands for the time by its own sampling.
    XformSample sampleAt(double seconds) const;
    bool inheritsAt(double seconds) const { return inherits(inherits_.indexAt(seconds)); }
    M44d matrixAt(double seconds) const { return sampleAt(seconds).matrix(); }

private:
    XformSample withChannels(uint64_t channelIndex, bool inherits) const;

    ObjectReader object_;
    CompoundReader schema_;
    ScalarReader inherits_;
    ScalarReader opsScalar_;
    ScalarReader valsScalar_;
    ArrayReader valsArray_;
    std::vector<XformOp> protoOps_;
    bool constantIdentity_ = true;
};

}  // namespace quorvane::alembic
