// The draw manager's segment lists, indexed meshes and font size, recorded
// with their counts and first values so tests can check geometry.

#include "commands/record_text.h"

#include <maya/MUIDrawManager.h>

namespace MHWRender {


// Nothing is rendered here: each drawing call becomes one line of text pushed onto standinRecord,
// so the record keeps the order of the calls. lineList writes the point count and then the points,
// so two points with draw2D set give "lineList2d 2" followed by both, while mesh writes its mode
// and counts alone.
void MUIDrawManager::lineList(const MPointArray& points, bool draw2D) {
    std::string line = std::string(draw2D ? "lineList2d " : "lineList ") + std::to_string(points.length());
    for (unsigned int i = 0; i < points.length(); ++i) {
        line += " " + mayastandin::recordPoint(points[i]);
    }
    standinRecord.push_back(line);
}

// The four optional arrays may be null, and a null one is recorded as 0, just like an empty one,
// so the record cannot tell the two apart.
void MUIDrawManager::mesh(Primitive mode, const MPointArray& position, const MVectorArray* normal,
                          const MColorArray* color, const MUintArray* index, const MPointArray* texcoord) {
    standinRecord.push_back("mesh " + std::to_string(mode) + " " + std::to_string(position.length()) + " normals " +
                            std::to_string(normal ? normal->length() : 0) + " colors " +
                            std::to_string(color ? color->length() : 0) + " indices " +
                            std::to_string(index ? index->length() : 0) + " uvs " +
                            std::to_string(texcoord ? texcoord->length() : 0));
}

void MUIDrawManager::setFontSize(unsigned int fontSize) {
    standinRecord.push_back("setFontSize " + std::to_string(fontSize));
}

}  // namespace MHWRender

namespace MHWRender {

void MUIDrawManager::setFontWeight(unsigned int weight) {
    standinRecord.push_back("setFontWeight " + std::to_string(weight));
}

}  // namespace MHWRender
