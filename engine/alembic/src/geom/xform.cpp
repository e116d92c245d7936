/*
 * Stores a transform as a list of operations whose numbers lie in one flat run of channels per
 * sample. The first accepted set() fixes the operations and creates the properties; later calls
 * must match them, add a sample and mark the channels that moved, and finish() records those
 * channels when the object closes. The reader decodes the operations once and fills in the
 * channels of the wanted sample. Matrices act on row vectors, so a translation sits in row 3.
 */
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/foundation/built_once.h>

#include <cmath>

namespace quorvane::alembic {
namespace {

const char* kXformSchema = "AbcGeom_Xform_v3";
const char* kXformTitle = "AbcGeom_Xform_v3:.xform";
// Channel changes smaller than this are not animation.
constexpr double kDeltaTolerance = 1.0e-12;
// A scalar's extent is one byte: more channels go into an array property.
constexpr size_t kMaxScalarChannels = 255;

// The channel values at which an operation does nothing. The writer compares with them to detect
// an identity, and the reader starts from them when values are missing.
double defaultChannelValue(XformOpType type, size_t index) {
    switch (type) {
        case XformOpType::Scale:
            return 1.0;
        case XformOpType::Matrix:
            // Channels run row by row, so 0, 5, 10 and 15 are the diagonal.
            return (index % 5 == 0) ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

M44d axisAngle(double ax, double ay, double az, double degrees) {
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    double ux = 0, uy = 0, uz = 0;
    // The axis may have any length: (0,0,2) turns like (0,0,1). A zero axis stays zero, which
    // avoids a division by zero.
    if (length > 0) {
        ux = ax / length;
        uy = ay / length;
        uz = az / length;
    }
    const double angle = degrees * (M_PI / 180.0);
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    M44d m;
    // Laid out for row vectors: for 90 degrees about z, [0][1] is 1 and [1][0] is -1, so (1,0,0)
    // turns into (0,1,0).
    m.m[0][0] = ux * ux * (1 - c) + c;
    m.m[0][1] = ux * uy * (1 - c) + uz * s;
    m.m[0][2] = ux * uz * (1 - c) - uy * s;
    m.m[1][0] = ux * uy * (1 - c) - uz * s;
    m.m[1][1] = uy * uy * (1 - c) + c;
    m.m[1][2] = uy * uz * (1 - c) + ux * s;
    m.m[2][0] = ux * uz * (1 - c) + uy * s;
    m.m[2][1] = uy * uz * (1 - c) - ux * s;
    m.m[2][2] = uz * uz * (1 - c) + c;
    return m;
}

}  // namespace

// The number of values an operation must have. The writer checks against it and the reader cuts
// the flat channels by it, so both must agree on every type.
size_t XformOp::channelCount(XformOpType type) {
    switch (type) {
        case XformOpType::Scale:
        case XformOpType::Translate:
            return 3;
        case XformOpType::Rotate:
            return 4;
        case XformOpType::Matrix:
            return 16;
        case XformOpType::RotateX:
        case XformOpType::RotateY:
        case XformOpType::RotateZ:
            return 1;
    }
    return 0;
}

XformOp XformOp::translate(double x, double y, double z) { return {XformOpType::Translate, 0, {x, y, z}}; }
XformOp XformOp::scale(double x, double y, double z) { return {XformOpType::Scale, 0, {x, y, z}}; }
// The angle is the fourth channel, after the axis, and is kept in degrees.
XformOp XformOp::rotate(double ax, double ay, double az, double degrees) {
    return {XformOpType::Rotate, 0, {ax, ay, az, degrees}};
}
XformOp XformOp::matrixOp(const M44d& m) {
    XformOp op{XformOpType::Matrix, 0, {}};
    // Stored row by row, the order in which matrix() reads element 4 * r + c.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) op.values.push_back(m.m[r][c]);
    return op;
}

M44d XformOp::matrix() const {
    M44d m;
    // Values that are missing at the end take their defaults: a scale with the single value 2
    // becomes (2, 1, 1).
    auto v = [this](size_t i) { return i < values.size() ? values[i] : defaultChannelValue(type, i); };
    switch (type) {
        case XformOpType::Matrix:
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m.m[r][c] = v(4 * r + c);
            break;
        case XformOpType::RotateX:
            m = axisAngle(1, 0, 0, v(0));
            break;
        case XformOpType::RotateY:
            m = axisAngle(0, 1, 0, v(0));
            break;
        case XformOpType::RotateZ:
            m = axisAngle(0, 0, 1, v(0));
            break;
        case XformOpType::Scale:
            m.m[0][0] = v(0);
            m.m[1][1] = v(1);
            m.m[2][2] = v(2);
            break;
        case XformOpType::Translate:
            m.m[3][0] = v(0);
            m.m[3][1] = v(1);
            m.m[3][2] = v(2);
            break;
        case XformOpType::Rotate:
            m = axisAngle(v(0), v(1), v(2), v(3));
            break;
    }
    return m;
}

M44d XformSample::matrix() const {
    M44d out;
    // Each further operation is multiplied on the left, and a row vector meets the leftmost matrix
    // first. For a translation followed by a scale the result is scale * translation, so the point
    // is scaled before it is moved.
    for (const XformOp& op : ops) out = op.matrix() * out;
    return out;
}

bool isXform(const ObjectHeader& header) {
    return header.metaData.get("schemaObjTitle") == kXformTitle || header.metaData.get("schema") == kXformTitle;
}

// --- writing ----------------------------------------------------------------

struct XformWriter::State {
    CompoundWriter schema;
    uint32_t timeSampling = 0;
    // Created with the first accepted sample, so its validity tells whether the operations are
    // fixed yet. Its sample count is that of the transform.
    ScalarWriter inherits;
    ScalarWriter ops;
    // At most one of the two exists; the number of channels decides which.
    ScalarWriter valsScalar;
    ArrayWriter valsArray;
    ScalarWriter notIdentity;
    // The operations of the first sample with their values, against which later samples are
    // compared.
    std::vector<XformOp> proto;
    // One flag per channel, in the order of ".vals"; once set it stays set.
    std::vector<bool> animated;
    // Turns false with the first channel that leaves its default and does not turn back.
    bool identity = true;
    bool finished = false;
};

XformWriter::XformWriter(ObjectWriter parent, const std::string& name, uint32_t timeSampling) {
    MetaData md;
    md.set("schema", kXformSchema);
    md.set("schemaObjTitle", kXformTitle);
    object_ = parent.createChild(name, md);
    MetaData schemaMd;
    schemaMd.set("schema", kXformSchema);
    state_ = std::make_shared<State>();
    state_->schema = object_.properties().createCompound(".xform", schemaMd);
    state_->timeSampling = timeSampling;
    // The closing callback holds the state itself, so the samples can be finished even when this
    // writer is gone by then.
    std::shared_ptr<State> state = state_;
    object_.atClose([state] {
        XformWriter w;
        // This temporary writer has the state but no object, so finish() must work from the state
        // alone.
        w.state_ = state;
        w.finish();
    });
}

void XformWriter::set(const XformSample& sample) {
    State& s = *state_;
    if (s.finished) throw AlembicError("Alembic: transform '" + object_.fullName() + "' is finished");
    size_t channels = 0;
    for (const XformOp& op : sample.ops) {
        // Checked for all operations before anything is stored. The loops below index the first
        // sample's values and rely on equal counts.
        if (op.values.size() != XformOp::channelCount(op.type)) {
            throw AlembicError("Alembic: an operation of transform '" + object_.fullName() + "' has " +
                               std::to_string(op.values.size()) + " values instead of " +
                               std::to_string(XformOp::channelCount(op.type)));
        }
        channels += op.values.size();
    }
    if (!s.inherits.valid()) {
        // Refused before anything is created, so a later sample starts afresh.
        if (sample.ops.size() > 255) {
            throw AlembicError("Alembic: transform '" + object_.fullName() + "' has too many operations");
        }
        s.inherits = s.schema.createScalar(".inherits", {Pod::Boolean, 1}, {}, s.timeSampling);
        s.proto = sample.ops;
        s.animated.assign(channels, false);
        // Without operations neither ".ops" nor ".vals" is created, and ".inherits" alone carries
        // the samples.
        if (!s.proto.empty()) {
            s.ops = s.schema.createScalar(".ops", {Pod::Uint8, static_cast<uint8_t>(s.proto.size())}, {}, 0);
        }
        if (channels > 0) {
            // Fifteen matrices make 240 channels and fit a scalar; sixteen make 256 and go into an
            // array.
            if (channels <= kMaxScalarChannels) {
                s.valsScalar =
                    s.schema.createScalar(".vals", {Pod::Float64, static_cast<uint8_t>(channels)}, {}, s.timeSampling);
            } else {
                s.valsArray = s.schema.createArray(".vals", {Pod::Float64, 1}, {}, s.timeSampling);
            }
        }
    } else {
        bool same = sample.ops.size() == s.proto.size();
        for (size_t i = 0; same && i < sample.ops.size(); ++i) {
            // Values may differ, but type and hint may not. Equal types also mean equal channel
            // counts, so each sample fits the ".vals" made for the first.
            same = sample.ops[i].type == s.proto[i].type && sample.ops[i].hint == s.proto[i].hint;
        }
        if (!same) throw AlembicError("Alembic: transform '" + object_.fullName() + "' changed its operations");
    }
    const uint8_t inherits = sample.inherits ? 1 : 0;
    // Stored even when there are no operations, since the sample count is taken from here.
    s.inherits.set(&inherits);
    if (!s.ops.valid()) return;

    std::vector<double> values;
    values.reserve(channels);
    size_t channel = 0;
    for (size_t i = 0; i < sample.ops.size(); ++i) {
        const XformOp& op = sample.ops[i];
        for (size_t j = 0; j < op.values.size(); ++j, ++channel) {
            values.push_back(op.values[j]);
            // Compared with the first sample and not the previous one, so a slow drift is noticed
            // once its sum passes the tolerance.
            if (std::fabs(op.values[j] - s.proto[i].values[j]) > kDeltaTolerance) s.animated[channel] = true;
            if (std::fabs(op.values[j] - defaultChannelValue(op.type, j)) > kDeltaTolerance) s.identity = false;
        }
    }
    if (s.valsScalar.valid()) {
        s.valsScalar.set(values.data());
    } else if (s.valsArray.valid()) {
        s.valsArray.set(values.data(), values.size());
    }
    // The operations are encoded once, and later samples repeat them so that ".ops" keeps pace
    // with the other properties.
    if (s.ops.sampleCount() == 0) {
        std::vector<uint8_t> encoded;
        for (const XformOp& op : s.proto) encoded.push_back(op.encoded());
        s.ops.set(encoded.data());
    } else {
        s.ops.setFromPrevious();
    }
    // Created with the first sample that is not an identity and written just once. The reader
    // looks only at whether it exists, so an identity throughout must leave it out.
    if (!s.notIdentity.valid() && !s.identity) {
        s.notIdentity = s.schema.createScalar("isNotConstantIdentity", {Pod::Boolean, 1});
        const uint8_t yes = 1;
        s.notIdentity.set(&yes);
    }
}

uint32_t XformWriter::sampleCount() const {
    return state_ && state_->inherits.valid() ? state_->inherits.sampleCount() : 0;
}

CompoundWriter XformWriter::userProperties() { return state_->schema.compound(".userProperties"); }

void XformWriter::finish() {
    State& s = *state_;
    // A second call, such as the one at close after an earlier finish, would otherwise create
    // ".animChans" again.
    if (s.finished) return;
    s.finished = true;
    std::vector<uint32_t> channels;
    for (size_t i = 0; i < s.animated.size(); ++i)
        if (s.animated[i]) channels.push_back(static_cast<uint32_t>(i));
    // Nothing moved, so no property is made. A translation that moves only in y yields the single
    // entry 1.
    if (channels.empty()) return;
    ArrayWriter prop = s.schema.createArray(".animChans", {Pod::Uint32, 1}, {}, s.timeSampling);
    prop.set(channels.data(), channels.size());
}

// --- reading ----------------------------------------------------------------

XformReader::XformReader(const ObjectReader& object) : object_(object) {
    if (!isXform(object.header())) {
        throw AlembicError("Alembic: '" + object.fullName() + "' is not a transform");
    }
    schema_ = object.properties().compound(".xform");
    if (!schema_.valid()) throw AlembicError("Alembic: transform '" + object.fullName() + "' has no '.xform'");
    if (const PropertyHeader* h = schema_.findHeader(".inherits"); h && h->isScalar()) {
        inherits_ = schema_.scalar(".inherits");
    }
    if (const PropertyHeader* h = schema_.findHeader(".vals")) {
        if (h->isScalar())
            valsScalar_ = schema_.scalar(".vals");
        else if (h->isArray())
            valsArray_ = schema_.array(".vals");
    }
    // Absence is the signal: the writer creates this property only for a transform that is not an
    // identity throughout.
    constantIdentity_ = schema_.findHeader("isNotConstantIdentity") == nullptr;
    if (const PropertyHeader* h = schema_.findHeader(".ops"); h && h->isScalar()) {
        opsScalar_ = schema_.scalar(".ops");
        // Only the first sample is decoded, as the writer does not let the operations change.
        if (opsScalar_.sampleCount() > 0 && h->dataType.pod == Pod::Uint8) {
            std::vector<uint8_t> encoded(h->dataType.extent);
            opsScalar_.read(0, encoded.data());
            for (uint8_t e : encoded) {
                XformOp op;
                // The upper four bits hold the type and the lower four the hint: 0x12 is type 1
                // with hint 2.
                const uint8_t type = e >> 4;
                // Checked before the cast, so that a number past the last known type is reported
                // and not turned into an operation.
                if (type > static_cast<uint8_t>(XformOpType::RotateZ)) {
                    throw AlembicError("Alembic: transform '" + object.fullName() + "' has an unknown operation " +
                                       std::to_string(type));
                }
                op.type = static_cast<XformOpType>(type);
                op.hint = e & 0xF;
                op.values.assign(XformOp::channelCount(op.type), 0.0);
                // The defaults stay in place for channels that ".vals" does not supply.
                for (size_t i = 0; i < op.values.size(); ++i) op.values[i] = defaultChannelValue(op.type, i);
                protoOps_.push_back(std::move(op));
            }
        }
    }
}

uint32_t XformReader::sampleCount() const { return inherits_.valid() ? inherits_.sampleCount() : 0; }

const TimeSampling& XformReader::timeSampling() const {
    // Returned by reference when there is no ".inherits", so it has to outlive the call; it is
    // built on first use and shared by all readers.
    static BuiltOnce<const TimeSampling> identity;
    return inherits_.valid() ? inherits_.timeSampling() : identity.get([] { return TimeSampling(); });
}

bool XformReader::isConstant() const {
    bool constant = true;
    if (valsScalar_.valid()) constant = valsScalar_.header().isConstant();
    if (valsArray_.valid()) constant = valsArray_.header().isConstant();
    // A change in inheritance counts as animation even when no channel moves.
    return constant && (!inherits_.valid() || inherits_.header().isConstant());
}

bool XformReader::inherits(uint64_t index) const {
    // A missing, empty or differently typed flag counts as inheriting.
    if (!inherits_.valid() || inherits_.sampleCount() == 0) return true;
    if (inherits_.header().dataType != DataType{Pod::Boolean, 1}) return true;
    uint8_t v = 1;
    // An index past the end reads the last sample: index 7 of 3 samples gives sample 2.
    inherits_.read(std::min<uint64_t>(index, inherits_.sampleCount() - 1), &v);
    return v != 0;
}

uint32_t XformReader::channelSampleCount() const {
    // This can differ from sampleCount(), which counts ".inherits", because each property has
    // samples of its own.
    return valsScalar_.valid() ? valsScalar_.sampleCount() : valsArray_.sampleCount();
}

const TimeSampling& XformReader::channelTimeSampling() const {
    if (valsScalar_.valid()) return valsScalar_.timeSampling();
    if (valsArray_.valid()) return valsArray_.timeSampling();
    return timeSampling();
}

bool XformReader::channelsConstant() const {
    if (valsScalar_.valid()) return valsScalar_.header().isConstant();
    return !valsArray_.valid() || valsArray_.header().isConstant();
}

XformSample XformReader::sample(uint64_t index) const { return withChannels(index, inherits(index)); }

XformSample XformReader::sampleAt(double seconds) const {
    // Channels and inheritance are looked up by time separately, since their properties may follow
    // different time samplings and one index need not fit both.
    const uint64_t channels = valsScalar_.valid() ? valsScalar_.indexAt(seconds) : valsArray_.indexAt(seconds);
    return withChannels(channels, inheritsAt(seconds));
}

XformSample XformReader::withChannels(uint64_t index, bool inherits) const {
    XformSample out;
    out.ops = protoOps_;
    out.inherits = inherits;
    size_t channels = 0;
    for (const XformOp& op : out.ops) channels += op.values.size();
    std::vector<double> values;
    if (valsScalar_.valid() && valsScalar_.sampleCount() > 0) {
        const DataType& t = valsScalar_.header().dataType;
        if (t.pod != Pod::Float64)
            throw AlembicError("Alembic: '.vals' of '" + object_.fullName() + "' is not float64");
        // Sized by the stored extent and not by the operations, because the read fills as many
        // values as the file holds.
        values.resize(t.extent);
        valsScalar_.read(std::min<uint64_t>(index, valsScalar_.sampleCount() - 1), values.data());
    } else if (valsArray_.valid() && valsArray_.sampleCount() > 0) {
        const ArraySample s = valsArray_.read(std::min<uint64_t>(index, valsArray_.sampleCount() - 1));
        if (s.dataType.pod != Pod::Float64) {
            throw AlembicError("Alembic: '.vals' of '" + object_.fullName() + "' is not float64");
        }
        values = s.as<double>();
    }
    // The flat values are dealt out in order: for a translation and a scale, 0 to 2 go to the
    // first and 3 to 5 to the second. If only four are stored, the scale becomes (value 3, 1, 1);
    // surplus values are ignored.
    size_t k = 0;
    for (XformOp& op : out.ops)
        for (double& v : op.values)
            if (k < values.size() && k < channels) v = values[k++];
    return out;
}

}  // namespace quorvane::alembic
