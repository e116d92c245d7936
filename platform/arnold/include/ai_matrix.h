#pragma once

// Row-major 4 x 4, row vectors: translation in the last row.
struct AtMatrix {
    float data[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float* operator[](int row) { return data[row]; }
    const float* operator[](int row) const { return data[row]; }
};

// A singular matrix inverts to the identity.
AtMatrix AiM4Invert(const AtMatrix& m);
AtMatrix AiM4Mult(const AtMatrix& a, const AtMatrix& b);
