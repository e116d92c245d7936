// The groom file node's attributes and its notice to the package.

#include "groom_file_node.h"

#include <maya/MDataHandle.h>
#include <maya/MFileIO.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>

#include <string>

namespace quorvane::maya {

const char* const GroomFileNode::typeName = "quorvaneFile";
MObject GroomFileNode::fileName, GroomFileNode::groom, GroomFileNode::fileKind, GroomFileNode::fileKey;

namespace {

// A failing step is reported with this node's source and line.
#define QV_FILE_NODE_CHECK(status)                                                                          \
    do {                                                                                                    \
        if (!(status)) {                                                                                    \
            (status).perror((std::string("hosts/maya/src/file_node:") + std::to_string(__LINE__)).c_str()); \
            return (status);                                                                                \
        }                                                                                                   \
    } while (0)

MObject stringAttribute(MFnTypedAttribute& fn, const char* longName, const char* shortName, MStatus* status) {
    MFnStringData empty;
    const MObject value = empty.create("", status);
    if (!*status) return MObject();
    return fn.create(longName, shortName, MFnData::kString, value, status);
}

bool readingScene() {
    return MFileIO::isReadingFile() || MFileIO::isOpeningFile() || MFileIO::isImportingFile() ||
           MFileIO::isReferencingFile();
}

}  // namespace

MStatus GroomFileNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    fileName = stringAttribute(typed, "fileName", "fn", &status);
    QV_FILE_NODE_CHECK(status);
    QV_FILE_NODE_CHECK(status = typed.setStorable(true));
    QV_FILE_NODE_CHECK(status = typed.setUsedAsFilename(true));
    // Internal, so every set passes through setInternalValue.
    QV_FILE_NODE_CHECK(status = typed.setInternal(true));
    MFnMessageAttribute message;
    groom = message.create("groom", "gr", &status);
    QV_FILE_NODE_CHECK(status);
    fileKind = stringAttribute(typed, "fileKind", "fk", &status);
    QV_FILE_NODE_CHECK(status);
    QV_FILE_NODE_CHECK(status = typed.setStorable(true));
    fileKey = stringAttribute(typed, "fileKey", "fy", &status);
    QV_FILE_NODE_CHECK(status);
    QV_FILE_NODE_CHECK(status = typed.setStorable(true));
    for (const MObject* attribute : {&fileName, &groom, &fileKind, &fileKey}) {
        status = addAttribute(*attribute);
        QV_FILE_NODE_CHECK(status);
    }
    return MStatus::kSuccess;
}

MString fileNodeChangedCommand(const MString& nodeName) {
    // Maya names hold no quotes or backslashes; escaping them anyway keeps
    // the name a plain string literal whatever it holds.
    std::string quoted;
    for (const char c : std::string(nodeName.asChar())) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    const std::string text = "try:\n    from quorvane import dependencies\n    dependencies.file_node_changed('" +
                             quoted + "')\nexcept ImportError:\n    pass";
    return MString(text.c_str());
}

bool GroomFileNode::setInternalValue(const MPlug& plug, const MDataHandle& handle) {
    // Scene loads set paths silently: the package syncs its file nodes itself
    // after scene events. The notice runs on idle, after this set finished,
    // under the name the node has now.
    if (plug.attribute() == fileName && !readingScene())
        MGlobal::executePythonCommandOnIdle(fileNodeChangedCommand(name()), false);
    return MPxNode::setInternalValue(plug, handle);
}

}  // namespace quorvane::maya
