/*
 * Turns numbers, text, unit names, axes and small meshes into the pieces a text USD layer is built
 * from. The functions share no state, so the order of calls does not matter. The float and double
 * formatters append to the caller's string, which lets a long array grow in one buffer, while the
 * escaping and mesh functions build and return a string of their own. usdMeshText sends its uv
 * coordinates through formatFloat and its points and normals through appendTriple.
 */
#include <quorvane/usd/usd_curves_writer.h>

#include <quorvane/scales/scales.h>
#include <quorvane/foundation/vec.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "usd_tuples.h"

namespace quorvane {

using detail::appendTriple;

void formatFloat(std::string& out, float value) {
    char buffer[detail::kFloatText];
    out.append(buffer, detail::putFloat(buffer, value));
}

void formatDouble(std::string& out, double value) {
    // The shortest text that reads back as the same double needs at most 24 characters, as in
    // -2.2250738585072014e-308, so the buffer cannot run out. to_chars writes no terminator, hence
    // r.ptr as the end.
    char buffer[40];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

std::string usdEscapedText(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed; a UTF-8 byte such as 0xC3 would then be negative, pass the c <
        // 0x20 test and index hex out of range. Unsigned, bytes from 0x80 up are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

double metersPerUnitOfUnits(const std::string& units) {
    if (units == "m") return 1.0;
    if (units == "mm") return 0.001;
    if (units == "in") return 0.0254;
    if (units == "ft") return 0.3048;
    // Any other name, cm included, counts as centimetres; the match is case-sensitive.
    return 0.01;
}

// Keeps each axis length as a scale and reads the quaternion from the normalised axes, taken as
// the columns of a rotation matrix. The result is an exact rotation only if the axes are
// perpendicular and right-handed.
OrientationScale orientationScaleFromAxes(const Vec3f& x, const Vec3f& y, const Vec3f& z) {
    auto length = [](const Vec3f& v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return l > 0.0f ? l : 1.0f;  // zero or NaN keeps the unit scale
    };
    OrientationScale o;
    o.sx = length(x);
    o.sy = length(y);
    o.sz = length(z);
    const Vec3f X(x.x / o.sx, x.y / o.sx, x.z / o.sx);
    const Vec3f Y(y.x / o.sy, y.y / o.sy, y.z / o.sy);
    const Vec3f Z(z.x / o.sz, z.y / o.sz, z.z / o.sz);
    const float trace = X.x + Y.y + Z.z;
    // Identity axes give trace 3, s 0.25 and w 1. At a trace of 0 or less w can be close to 0, so
    // the other branches divide by a value built from the largest diagonal entry.
    if (trace > 0.0f) {
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        o.w = 0.25f / s;
        o.qx = (Y.z - Z.y) * s;
        o.qy = (Z.x - X.z) * s;
        o.qz = (X.y - Y.x) * s;
    } else if (X.x > Y.y && X.x > Z.z) {
        const float d = 2.0f * std::sqrt(1.0f + X.x - Y.y - Z.z);
        o.w = (Y.z - Z.y) / d;
        o.qx = d / 4.0f;
        o.qy = (X.y + Y.x) / d;
        o.qz = (X.z + Z.x) / d;
    } else if (Y.y > Z.z) {
        const float d = 2.0f * std::sqrt(1.0f + Y.y - X.x - Z.z);
        o.w = (Z.x - X.z) / d;
        o.qx = (X.y + Y.x) / d;
        o.qy = d / 4.0f;
        o.qz = (Y.z + Z.y) / d;
    } else {
        // A half turn about z ends here: X.x and Y.y are -1 and Z.z is 1, so d is 4, qz is 1 and w
        // is 0.
        const float d = 2.0f * std::sqrt(1.0f + Z.z - X.x - Y.y);
        o.w = (X.y - Y.x) / d;
        o.qx = (X.z + Z.x) / d;
        o.qy = (Y.z + Z.y) / d;
        o.qz = d / 4.0f;
    }
    return o;
}

std::string usdMeshText(const InstancePrototype& mesh, const std::string& indent) {
    std::string out;
    out += indent + "uniform token subdivisionScheme = \"none\"\n";
    out += indent + "int[] faceVertexCounts = [";
    const std::size_t triangles = mesh.triangles.size() / 3;
    for (std::size_t i = 0; i < triangles; ++i) out += i ? ", 3" : "3";
    out += "]\n" + indent + "int[] faceVertexIndices = [";
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(mesh.triangles[i]);
    }
    out += "]\n" + indent + "point3f[] points = [";
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        if (i) out += ", ";
        appendTriple(out, mesh.points[i]);
    }
    out += "]\n" + indent + "float3[] extent = [";
    // Starting from the first point rather than the origin keeps the box tight for a mesh that
    // lies far away; without points both corners are the origin.
    Vec3f lo = mesh.points.empty() ? Vec3f(0, 0, 0) : mesh.points[0];
    Vec3f hi = lo;
    for (const Vec3f& p : mesh.points) {
        lo = Vec3f(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vec3f(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    appendTriple(out, lo);
    out += ", ";
    appendTriple(out, hi);
    out += "]\n";
    // Vertex interpolation needs one value per point, so normals of any other count are left out
    // without a message, and so are uvs below.
    if (mesh.normals.size() == mesh.points.size()) {
        out += indent + "normal3f[] normals = [";
        for (std::size_t i = 0; i < mesh.normals.size(); ++i) {
            if (i) out += ", ";
            appendTriple(out, mesh.normals[i]);
        }
        out += "] (\n" + indent + "    interpolation = \"vertex\"\n" + indent + ")\n";
    }
    if (mesh.uvs.size() == mesh.points.size()) {
        out += indent + "texCoord2f[] primvars:st = [";
        for (std::size_t i = 0; i < mesh.uvs.size(); ++i) {
            if (i) out += ", ";
            out += '(';
            formatFloat(out, mesh.uvs[i].x);
            out += ", ";
            formatFloat(out, mesh.uvs[i].y);
            out += ')';
        }
        out += "] (\n" + indent + "    interpolation = \"vertex\"\n" + indent + ")\n";
    }
    return out;
}

}  // namespace quorvane
