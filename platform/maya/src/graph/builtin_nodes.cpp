// The computes of Maya's own nodes: meshes and curves hand their geometry
// on, transforms their world matrices, animation curves their value at the
// context's time, and the time node the time itself.

#include "model/model.h"

#include <maya/MDataBlock.h>
#include <maya/MPxNode.h>

namespace mayastandin {

namespace {

// Builds a path of one step. The default index of -1 means the attribute itself rather than one
// element of an array.
PlugPath pathOf(const Node* node, const char* name, int index = -1) {
    return PlugPath{Step{node->findAttribute(name), index}};
}

// A shape's world matrix is its transform's.
MStatus computeShapeWorldMatrix(Node* node, const MPlug& plug, MDataBlock& data);

// Works as a chain: inMesh feeds outMesh, and worldMesh is outMesh with a world matrix attached. A
// read of worldMesh therefore goes through outMesh and gives a result for a connected mesh and for
// one that holds its own geometry.
class MeshNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        Node* node = standinNode;
        const MDGContext context = data.context();
        const PlugPath in = pathOf(node, "inMesh");
        // The first step of the path picks the branch, so an element such as worldMesh[2] is
        // handled like worldMesh itself. The result is still written under the plug's full path.
        const Attribute* attr = plug.standinPath().front().attr;
        if (attr->longName == "outMesh") {
            // Without an input the mesh keeps the geometry it holds.
            if (sourceConnection(node, in))
                write(node, plug.standinPath(), readBlockValue(node, in, &context), context);
            // Cleaned even when nothing was written: with no connection the stored outMesh is
            // already the answer, and leaving the plug dirty would ask for this compute again.
            data.setClean(plug);
            return MStatus::kSuccess;
        }
        if (attr->longName == "worldMatrix") return computeShapeWorldMatrix(node, plug, data);
        if (attr->longName == "worldMesh") {
            Value mesh = readBlockValue(node, pathOf(node, "outMesh"), &context);
            if (mesh.data) {
                // The clone keeps the matrix out of the geometry that outMesh still holds. The
                // cast is unchecked and relies on outMesh carrying mesh data.
                auto copy = std::static_pointer_cast<MeshGeometry>(mesh.data->clone());
                // Takes the first parent whichever element the plug names. A mesh without a parent
                // keeps the matrix that came with the clone.
                if (!node->parents.empty()) copy->matrix = worldMatrixOf(node->parents.front(), &context);
                mesh = Value::ofData(copy);
            }
            write(node, plug.standinPath(), mesh, context);
            data.setClean(plug);
            return MStatus::kSuccess;
        }
        return MStatus::kUnknownParameter;
    }

    // Shared by the node classes here. A value computed at another time goes to the per-context
    // store, so evaluating frame 10 does not overwrite the value of the current frame.
    static void write(Node* node, const PlugPath& path, const Value& v, const MDGContext& context) {
        if (context.isNormal())
            storeValue(node, path, v);
        else
            storeContextValue(node, path, v, context);
    }
};

// The same chain as the mesh's, with create as the source, local as the plain curve and worldSpace
// as a copy with the world matrix.
class CurveNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        Node* node = standinNode;
        const MDGContext context = data.context();
        const std::string& name = plug.standinPath().front().attr->longName;
        if (name == "worldMatrix") return computeShapeWorldMatrix(node, plug, data);
        if (name == "local") {
            const PlugPath create = pathOf(node, "create");
            // A value set directly on create counts as much as a connection. With neither, nothing
            // is written and local keeps what it has.
            if (sourceConnection(node, create) || node->values.count("create"))
                MeshNode::write(node, plug.standinPath(), readBlockValue(node, create, &context), context);
            data.setClean(plug);
            return MStatus::kSuccess;
        }
        if (name == "worldSpace") {
            Value curve = readBlockValue(node, pathOf(node, "local"), &context);
            if (curve.data) {
                // Cloned for the same reason as in the mesh: local's own curve must not pick up
                // the matrix.
                auto copy = std::static_pointer_cast<CurveGeometry>(curve.data->clone());
                if (!node->parents.empty()) copy->matrix = worldMatrixOf(node->parents.front(), &context);
                curve = Value::ofData(copy);
            }
            MeshNode::write(node, plug.standinPath(), curve, context);
            data.setClean(plug);
            return MStatus::kSuccess;
        }
        return MStatus::kUnknownParameter;
    }
};

// Declared ahead of the shape classes that call it and defined only here, because it needs
// MeshNode::write. A shape without a parent gets the matrix of a newly made MatrixData.
MStatus computeShapeWorldMatrix(Node* node, const MPlug& plug, MDataBlock& data) {
    const MDGContext context = data.context();
    auto m = std::make_shared<MatrixData>();
    if (!node->parents.empty()) m->matrix = worldMatrixOf(node->parents.front(), &context);
    MeshNode::write(node, plug.standinPath(), Value::ofData(m), context);
    data.setClean(plug);
    return MStatus::kSuccess;
}

class TransformNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        Node* node = standinNode;
        const MDGContext context = data.context();
        const std::string& name = plug.standinPath().front().attr->longName;
        // Turns down other attributes first, so the choice below has just two cases: "matrix" is
        // the local matrix, and what remains is the world matrix.
        if (name != "worldMatrix" && name != "matrix") return MStatus::kUnknownParameter;
        auto m = std::make_shared<MatrixData>();
        m->matrix = name == "matrix" ? localMatrixOf(node, &context) : worldMatrixOf(node, &context);
        MeshNode::write(node, plug.standinPath(), Value::ofData(m), context);
        data.setClean(plug);
        return MStatus::kSuccess;
    }
};

class AnimCurveNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        Node* node = standinNode;
        if (plug.standinPath().front().attr->longName != "output") return MStatus::kUnknownParameter;
        const MDGContext context = data.context();
        const PlugPath input = pathOf(node, "input");
        // A connected input replaces the context's time, which lets another node drive the curve.
        // Without a connection the context's time is used, and a value stored on input is not
        // looked at.
        const double seconds =
            sourceConnection(node, input) ? readBlockValue(node, input, &context).number : contextSeconds(&context);
        MeshNode::write(node, plug.standinPath(), Value::ofNumber(keys.evaluate(seconds)), context);
        data.setClean(plug);
        return MStatus::kSuccess;
    }
    // Pairs of time in seconds and value, in ascending time. evaluate() takes the first and last
    // entries as the ends of the range, so an unsorted list gives wrong values. animKeysOf() gives
    // outside code access to it.
    AnimKeys keys;
};

// No attribute name is tested: the plug that arrives receives the context's time in seconds.
class TimeNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        const MDGContext context = data.context();
        MeshNode::write(standinNode, plug.standinPath(), Value::ofNumber(contextSeconds(&context)), context);
        data.setClean(plug);
        return MStatus::kSuccess;
    }
};

class DeformerNode : public MPxNode {
public:
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        Node* node = standinNode;
        if (plug.standinPath().front().attr->longName != "outputMesh") return MStatus::kUnknownParameter;
        const MDGContext context = data.context();
        const PlugPath time = pathOf(node, "time");
        // Follows the animation curve's rule: a connected time wins, otherwise the context's time
        // counts. The result thus changes with the context even when nothing is connected.
        const double seconds =
            sourceConnection(node, time) ? readBlockValue(node, time, &context).number : contextSeconds(&context);
        Value mesh = readBlockValue(node, pathOf(node, "inputMesh"), &context);
        if (mesh.data) {
            auto copy = std::static_pointer_cast<MeshGeometry>(mesh.data->clone());
            // Moves the clone's points, so the input mesh stays as it was and repeated computes do
            // not add up. At 2 seconds a point with y 1 ends at y 3.
            for (auto& p : copy->points) p.y += static_cast<float>(seconds);
            mesh = Value::ofData(copy);
        }
        MeshNode::write(node, plug.standinPath(), mesh, context);
        data.setClean(plug);
        return MStatus::kSuccess;
    }
};

}  // namespace

// Holds the first and last values outside the keyed range and interpolates linearly inside it. No
// keys give 0.
double AnimKeys::evaluate(double seconds) const {
    if (keys.empty()) return 0.0;
    if (seconds <= keys.front().first) return keys.front().second;
    if (seconds >= keys.back().first) return keys.back().second;
    for (size_t i = 1; i < keys.size(); ++i)
        if (seconds <= keys[i].first) {
            // The earlier tests failed for a, so a.first < seconds <= b.first and the divisor is
            // above zero even where two keys share a time. With keys (0, 0) and (2, 10), 0.5
            // seconds gives f = 0.25 and the value 2.5.
            const auto& a = keys[i - 1];
            const auto& b = keys[i];
            const double f = (seconds - a.first) / (b.first - a.first);
            return a.second + (b.second - a.second) * f;
        }
    // Ordinary times have returned by now, since the last key lies beyond them. A NaN fails the
    // comparisons and ends up here.
    return keys.back().second;
}

// Returns null for a null node and for one whose user object is not an animation curve. The
// pointer leads into that object, so it must not be used after the object is gone.
AnimKeys* animKeysOf(Node* node) {
    auto* curve = node ? dynamic_cast<AnimCurveNode*>(node->user) : nullptr;
    return curve ? &curve->keys : nullptr;
}

// The classes are local to this file, so these functions are the way to make them from outside.
// The caller receives a plain new object.
MPxNode* makeMeshNode() { return new MeshNode; }
MPxNode* makeCurveNode() { return new CurveNode; }
MPxNode* makeTransformNode() { return new TransformNode; }
MPxNode* makeAnimCurveNode() { return new AnimCurveNode; }
MPxNode* makeTimeNode() { return new TimeNode; }
MPxNode* makeDeformerNode() { return new DeformerNode; }

}  // namespace mayastandin
