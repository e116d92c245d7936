/*
 * Answers whether a strand set carries colour of its own and gives that colour as one RGB value
 * per strand. Both functions look first for the three colour channels and then for melanin, and
 * accept a channel only when its length equals the strand count. Their tests have to stay alike,
 * so that a true answer from the first means the second finds a source.
 */
#include <quorvane/foundation/strand_colors.h>

#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

bool hasStrandColors(const StrandSet& strands) {
    const std::size_t n = strands.strandCount();
    const std::vector<float>* r = strands.strandChannel("colorR");
    const std::vector<float>* g = strands.strandChannel("colorG");
    const std::vector<float>* b = strands.strandChannel("colorB");
    if (r && g && b && r->size() == n && g->size() == n && b->size() == n) return true;
    const std::vector<float>* melanin = strands.strandChannel("melanin");
    return melanin && melanin->size() == n;
}

std::vector<Vec3f> strandColors(const StrandSet& strands) {
    const std::size_t n = strands.strandCount();
    std::vector<Vec3f> out;
    const std::vector<float>* r = strands.strandChannel("colorR");
    const std::vector<float>* g = strands.strandChannel("colorG");
    const std::vector<float>* b = strands.strandChannel("colorB");
    if (r && g && b && r->size() == n && g->size() == n && b->size() == n) {
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.emplace_back((*r)[i], (*g)[i], (*b)[i]);
        return out;
    }
    const std::vector<float>* melanin = strands.strandChannel("melanin");
    if (melanin && melanin->size() == n) {
        const std::vector<float>* redness = strands.strandChannel("melaninRedness");
        // Redness is optional: without a channel of full length the strands take 0.2, the same
        // fallback BaseColorReader uses.
        const bool hasRedness = redness && redness->size() == melanin->size();
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(melaninColor((*melanin)[i], hasRedness ? (*redness)[i] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f)));
    }
    // Empty when neither source fits, so a caller checks the size before indexing by strand.
    return out;
}

}  // namespace quorvane
