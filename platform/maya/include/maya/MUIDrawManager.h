/*
 * Declares the drawing calls a viewport override makes and the list of text lines that tests read
 * back. Drawing goes between beginDrawable and endDrawable, with colour, width and size set
 * through separate calls rather than passed to each shape.
 */
#pragma once

// Viewport 2.0's immediate-mode drawing, recorded as text lines for tests.

#include <maya/MColor.h>
#include <maya/MColorArray.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MUintArray.h>
#include <maya/MVectorArray.h>

#include <string>
#include <vector>

namespace MHWRender {

class MUIDrawManager {
public:
    enum Selectability { kNonSelectable, kSelectable, kAutomatic };
    // The mode decides how points join up: four points make two separate segments as kLines, three
    // as kLineStrip and four as kClosedLine.
    enum Primitive { kPoints, kLines, kLineStrip, kClosedLine, kTriangles, kTriStrip };
    enum TextAlignment { kLeft, kCenter, kRight };

    void beginDrawable(Selectability selectability = kAutomatic, unsigned int selectionName = 0);
    void endDrawable();
    void beginDrawInXray();
    void endDrawInXray();
    void setColor(const MColor& color);
    void setLineWidth(float width);
    void setDepthPriority(unsigned int priority);
    void setPointSize(float size);
    void line2d(const MPoint& a, const MPoint& b);
    void line(const MPoint& a, const MPoint& b);
    void circle2d(const MPoint& center, double radius, bool filled = false);
    void text2d(const MPoint& position, const MString& text, TextAlignment alignment = kLeft);
    void lineStrip(const MPointArray& points, bool draw2D);
    void mesh(Primitive mode, const MPointArray& points);
    // Viewport drawables of the groom: segment lists, indexed meshes, fonts.
    void lineList(const MPointArray& points, bool draw2D);
    // The attribute arrays come by pointer, unlike the positions. An index array lets triangles
    // share points: a quad needs 4 positions and 6 indices.
    void mesh(Primitive mode, const MPointArray& position, const MVectorArray* normal, const MColorArray* color,
              const MUintArray* index, const MPointArray* texcoord);
    void setFontSize(unsigned int fontSize);
    void setFontWeight(unsigned int weight);

    // Public and tied to this manager, so a test must look at the same object the drawing code was
    // given.
    std::vector<std::string> standinRecord;
};

}  // namespace MHWRender
