/*
 * Turns a node parameter into a number, vector or colour for a strand, a point or a scalp root,
 * whether the parameter holds a constant, a map or a connected field. Construction settles the
 * source, loads textures, compiles expressions and reports what it cannot use as a GraphError
 * naming the param. prepare() then ties the field to one strand set by caching channel pointers
 * and an expression binding, so that set must stay alive and keep its channels in place while the
 * field is read. Number reads fall through from point to strand to surface root to the scalp cage,
 * each level answering what the one before it cannot. Roots come in two kinds, on the refined
 * scalp or on its cage, and must be converted before they reach the sampler.
 */
#include <quorvane/graph/scalar_field.h>

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/interpolate_scattered.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include "foundation/float_range.h"

namespace quorvane {

namespace {

// The scalp the field was given, seen with its cage and plan; the field does
// not own the scalp, so the link holds it without a reference count.
SubdividedScalp linkOf(const ScalpMesh* scalp) {
    // Without a scalp the link has no mesh, cage or plan, so the root conversions below return
    // their argument and guides are placed by their own first point.
    if (!scalp) return SubdividedScalp();
    // The shared_ptr is built from an empty owner and a raw pointer, so it points at the scalp
    // without deleting it. The caller must keep the scalp alive as long as the field.
    return SubdividedScalp(std::shared_ptr<const ScalpMesh>(std::shared_ptr<const ScalpMesh>(), scalp));
}

// Moves a root from the refined scalp to the cage it was subdivided from. A negative face means
// unrooted and is returned as it is, since the plan has no face to look up for it.
StrandRoot toCage(const SubdividedScalp& base, const StrandRoot& root) {
    if (!base.plan || root.face < 0) return root;
    return base.plan->cageRoot(root);
}

// The opposite of toCage, for a caller that holds a cage root but needs a reader working on the
// refined scalp.
StrandRoot toRefined(const SubdividedScalp& base, const StrandRoot& root) {
    if (!base.plan || root.face < 0) return root;
    return base.plan->refinedRoot(root);
}

// Maps are sampled on the cage when there is one, and on the scalp itself otherwise. Roots passed
// with this mesh must be cage roots in the first case, which is why toCage goes before sampleBase.
const ScalpMesh* baseMesh(const SubdividedScalp& base, const ScalpMesh* scalp) {
    return base.cage ? base.cage.get() : scalp;
}

const std::vector<float>* channelOrNull(const std::vector<float>* channel) { return channel; }

// The JSON key of a map source, as messages name it.
const char* mapSourceKey(MapRef::Source source) {
    switch (source) {
        case MapRef::Source::Texture:
            return "texture";
        case MapRef::Source::ColorSet:
            return "colorSet";
        case MapRef::Source::Attribute:
            return "attribute";
        case MapRef::Source::Expression:
            return "expression";
        case MapRef::Source::Guide:
            return "guide";
    }
    return "texture";
}

}  // namespace

// Collects one position and one value per guide that has points. The two lists must stay parallel,
// because the index built from positions is used to look up values. A guide without the attribute
// still counts, with value 0, so unpainted guides pull the result towards zero; found tells
// whether at least one guide carried it.
ScalarField::GuideSampler::GuideSampler(const GuideSet& guides, const std::string& attribute,
                                        const SubdividedScalp& base) {
    for (const Guide& guide : guides.guides) {
        if (guide.points.empty()) continue;
        // With a scalp, guides are placed by their rest position on the cage, to agree with the
        // rest position sampleBase asks about. Mixing rest and posed positions would change the
        // blend as the scalp moves.
        positions.push_back(base.mesh ? base.cageRestPositionOr(guide.root, guide.points[0]) : guide.points[0]);
        auto it = guide.attributes.find(attribute);
        values.push_back(it == guide.attributes.end() ? 0.0f : it->second);
        if (it != guide.attributes.end()) found = true;
    }
    // No usable guide leaves the index null, and valueAt passes that null on.
    if (!positions.empty()) index = std::make_unique<PointIndex>(positions);
}

float ScalarField::GuideSampler::valueAt(const Vec3f& position) const {
    return interpolateScatteredAt(index.get(), values, position);
}

void ScalarField::fail(const std::string& tail) const { throw GraphError("param '" + paramName + "': " + tail); }

ScalarField::ScalarField(const ParamSet& params, const std::string& name, const ScalpMesh* scalpIn,
                         const GuideSet* guides)
    // Each node has its own rule for a value that is not a number (a strand
    // kept by a comparison with it, a refusal in the node's words).
    : value(detail::floatOrInfinity(params.getNumber(name, 0.0))), scalp(scalpIn), paramName(name) {
    // A connected field wins over whatever is stored under the same name, so a stored map is not
    // opened or compiled when there is an input.
    input = params.findShared(name);
    const bool stored = params.has(name);
    if (input) {
        mapped = true;
        // A stored number multiplies the input: 2.0 stored beside an input of 0.5 reads 1.0. A
        // stored map has no single number to multiply by, so the input passes through at scale 1.
        scale = stored && std::holds_alternative<MapRef>(params.value(name)) ? 1.0f : value;
        base = linkOf(scalp);
        return;
    }
    if (!stored) return;
    const MapRef* ref = std::get_if<MapRef>(&params.value(name));
    if (!ref) return;
    mapped = true;
    source = ref->source;
    mapName = ref->name;
    component = ref->component;
    min = ref->min;
    max = ref->max;
    variables = ref->variables;
    // Must be set before the switch, since the guide samplers built there place their guides
    // through it.
    base = linkOf(scalp);
    switch (source) {
        case MapRef::Source::Texture:
            if (!scalp || !scalp->hasUvs()) fail("a texture map needs a scalp with UVs");
            try {
                texture = loadTexture(resolvePath(mapName));
            } catch (const TextureError& error) {
                // Rethrown as a GraphError that names the param, so the message tells which
                // setting asked for the image.
                fail(error.what());
            }
            break;
        case MapRef::Source::ColorSet:
            if (!scalp || !scalp->hasColorSet(mapName)) fail("the scalp has no color set '" + mapName + "'");
            break;
        case MapRef::Source::Attribute:
            if (guides) {
                auto sampler = std::make_shared<const GuideSampler>(*guides, mapName, base);
                // An attribute no guide carries is not an error yet: the strands may bring a
                // channel of that name later. prepare() or the read fails if they do not.
                if (sampler->found) guideSampler = std::move(sampler);
            }
            break;
        case MapRef::Source::Expression:
            try {
                expression = std::make_unique<Expression>(mapName, variables, ExpressionKind::Number);
            } catch (const ExpressionError& error) {
                fail(error.what());
            }
            break;
        case MapRef::Source::Guide:
            if (guides) {
                auto sampler = std::make_shared<const GuideSampler>(*guides, mapName, base);
                // A guide layer is looked for on the guides first, then among the scalp's colour
                // sets. Switching source to ColorSet makes later reads go through the colour path,
                // with the component chosen in the map.
                if (!sampler->found) {
                    if (scalp && scalp->hasColorSet(mapName)) {
                        source = MapRef::Source::ColorSet;
                        break;
                    }
                    // Fails when there are guides and none has the layer. A guide set with no
                    // usable guide gets past this, and its empty sampler is kept.
                    if (!sampler->positions.empty()) fail("no guide carries the layer '" + mapName + "'");
                }
                guideSampler = std::move(sampler);
            } else if (scalp && scalp->hasColorSet(mapName)) {
                source = MapRef::Source::ColorSet;
            }
            break;
    }
}

// Gives the channel cached by prepare() when the strand count matches the prepared set, and
// otherwise looks it up by name. A channel with fewer values than strands counts as absent, so
// indexing by strand stays in range.
const float* ScalarField::strandChannelFor(const StrandSet& strands) const {
    if (preparedStrands && preparedStrands->strandCount() == strands.strandCount()) return strandChannelData;
    const std::vector<float>* channel = channelOrNull(strands.strandChannel(mapName));
    return channel && channel->size() >= strands.strandCount() ? channel->data() : nullptr;
}

// Same as strandChannelFor for per-point values, but the point count has to match too, because
// these values are indexed by point.
const float* ScalarField::pointChannelFor(const StrandSet& strands) const {
    if (preparedStrands && preparedStrands->strandCount() == strands.strandCount() &&
        preparedPointCount == strands.pointCount())
        return pointChannelData;
    const std::vector<float>* channel = strands.pointChannel(mapName);
    return channel && channel->size() >= strands.pointCount() ? channel->data() : nullptr;
}

// Null tells the expression to evaluate without a binding, as happens before prepare() or with a
// set of another size.
const ExpressionBinding* ScalarField::bindingFor(const StrandSet& strands) const {
    return preparedStrands && preparedStrands->strandCount() == strands.strandCount() ? &binding : nullptr;
}

// The binding knows the actual strands, so its answer is preferred; without one the expression's
// own flag decides.
bool ScalarField::expressionVaries(const ExpressionBinding* b) const {
    return b ? b->variesAlongStrand : expression->readsPoint;
}

float ScalarField::rootFallback(const StrandSet& strands, std::size_t strand) const {
    // A strand past the end of the roots list counts as unrooted.
    const std::vector<StrandRoot>& roots = strands.roots();
    return atSurfacePoint(strand < roots.size() ? roots[strand] : StrandRoot());
}

// Value at a strand as a whole. Strand data is tried first, and a source with none, or whose
// channel is missing, is read at the strand's root.
float ScalarField::at(const StrandSet& strands, std::size_t i) const {
    if (!mapped) return value;
    if (input) return input->at(strands, i) * scale;
    switch (source) {
        case MapRef::Source::Expression:
            return remap(expression->numberAtStrand(strands, i, scalp, bindingFor(strands)));
        case MapRef::Source::Guide: {
            const float* channel = strandChannelFor(strands);
            if (channel) return remap(channel[i]);
            return rootFallback(strands, i);
        }
        case MapRef::Source::Attribute: {
            const float* points = pointChannelFor(strands);
            // A per-point attribute stands for the strand by its first point. A strand with no
            // points has no such entry and goes on to the strand channel.
            if (points && strands.strandPointCount(i) > 0) return remap(points[strands.strandBegin(i)]);
            const float* channel = strandChannelFor(strands);
            if (channel) return remap(channel[i]);
            if (!guideSampler) fail("strands have no attribute '" + mapName + "'");
            return rootFallback(strands, i);
        }
        default:
            return rootFallback(strands, i);
    }
}

// Value at point j of strand i. Sources that do not change along the strand end in at(), so each
// point then gets the strand's value.
float ScalarField::atPoint(const StrandSet& strands, std::size_t i, std::size_t j) const {
    if (!mapped) return value;
    if (input) return input->atPoint(strands, i, j) * scale;
    if (source == MapRef::Source::Expression) {
        const ExpressionBinding* b = bindingFor(strands);
        const float x = expressionVaries(b) ? expression->numberAtPoint(strands, i, j, scalp, b)
                                            : expression->numberAtStrand(strands, i, scalp, b);
        return remap(x);
    }
    if (source == MapRef::Source::Attribute) {
        const float* points = pointChannelFor(strands);
        // The bound on j keeps the read within this strand's slice; past it, the index would land
        // in the next strand's points.
        if (points && j < strands.strandPointCount(i)) return remap(points[strands.strandBegin(i) + j]);
    }
    return at(strands, i);
}

// Takes a root on the refined scalp. Inputs and expressions are evaluated there directly, while
// the other sources are sampled on the cage and need the root converted.
float ScalarField::atSurfacePoint(const StrandRoot& root) const {
    if (!mapped) return value;
    if (input) return input->atSurfacePoint(root) * scale;
    if (source == MapRef::Source::Expression) return remap(expression->numberAtRoot(root, scalp));
    return sampleBase(toCage(base, root));
}

// Takes a root on the cage, the reverse case of atSurfacePoint: maps are sampled with it
// unchanged, and it is converted to a refined root for inputs and expressions.
float ScalarField::atRoot(const StrandRoot& root) const {
    if (!mapped) return value;
    if (!input && source != MapRef::Source::Expression) return sampleBase(root);
    return atSurfacePoint(toRefined(base, root));
}

// Reduces a colour to the chosen component and then remaps it to the map's range. A component not
// listed reads as 0, which is still remapped.
float ScalarField::pick(float r, float g, float b, float a) const {
    float x = 0.0f;
    switch (component) {
        case MapRef::Component::R:
            x = r;
            break;
        case MapRef::Component::G:
            x = g;
            break;
        case MapRef::Component::B:
            x = b;
            break;
        case MapRef::Component::A:
            x = a;
            break;
        case MapRef::Component::Luminance:
            // Rec. 709 luminance weights; they add up to 1, so white gives 1 and pure green gives
            // 0.7152.
            x = 0.2126f * r + 0.7152f * g + 0.0722f * b;
            break;
        default:
            x = 0.0f;
            break;
    }
    return remap(x);
}

// The last step for maps, with the root already on the base mesh. A missing mesh or texture reads
// as zeros through pick(), so the result is still remapped.
float ScalarField::sampleBase(const StrandRoot& root) const {
    const ScalpMesh* mesh = baseMesh(base, scalp);
    switch (source) {
        case MapRef::Source::Texture: {
            if (!mesh || !texture) return pick(0.0f, 0.0f, 0.0f, 0.0f);
            const ScalpMesh::Uv uv = mesh->uvAt(root);
            const Rgba c = texture->sample(uv.x, uv.y);
            return pick(c.r, c.g, c.b, c.a);
        }
        case MapRef::Source::ColorSet: {
            if (!mesh) return pick(0.0f, 0.0f, 0.0f, 0.0f);
            const Rgba c = mesh->colorAt(mapName, root);
            return pick(c.r, c.g, c.b, c.a);
        }
        case MapRef::Source::Attribute:
        case MapRef::Source::Guide: {
            // Strand channels were handled before this point, so without a sampler nothing is left
            // to read. The two messages differ because an attribute may also come from strands.
            if (!guideSampler) {
                if (source == MapRef::Source::Attribute)
                    fail("no strands yet, so '" + mapName +
                         "' must be a layer painted on the guides, with the guides connected to this node");
                fail("a guide map here needs guides: connect them to this node's guides input");
            }
            Vec3f p{0.0f, 0.0f, 0.0f};
            // Asks about the rest position where the mesh has one, and the current position
            // otherwise. A root outside the mesh, or no mesh, asks about the origin.
            if (mesh && mesh->contains(root)) p = mesh->restPositionOr(root, mesh->positionAt(root));
            return remap(guideSampler->valueAt(p));
        }
        case MapRef::Source::Expression:
            return remap(expression->numberAtRoot(root, scalp));
    }
    return 0.0f;
}

// The range may run backwards, so the larger end is taken: min 2 and max 0.5 give 2.
float ScalarField::upperBound() const {
    if (input) return input->upperBound() * scale;
    if (mapped) return max > min ? max : min;
    return value;
}

// Before prepare() a point attribute reports false, because its channel has not been found yet.
// Ask after prepare() for the answer that fits the strands.
bool ScalarField::variesAlongStrand() const {
    if (!mapped) return false;
    if (input) return input->variesAlongStrand();
    if (source == MapRef::Source::Expression)
        return preparedStrands ? binding.variesAlongStrand : expression->readsPoint;
    if (source == MapRef::Source::Attribute) return pointChannelData != nullptr;
    return false;
}

// Covers expressions that use the strands' shape, longest length or point positions. Named
// channels are reported by readsChannels() instead.
bool ScalarField::readsStrands() const {
    if (!mapped) return false;
    if (input) return input->readsStrands();
    if (source == MapRef::Source::Expression)
        return expression->readsShape || expression->readsLongest || expression->readsPointPosition;
    return false;
}

bool ScalarField::readsChannels() const {
    if (!mapped) return false;
    if (input) {
        const ScalarField* inner = input->scalarField();
        // An input that is not backed by a ScalarField cannot be asked, so it counts as reading
        // channels.
        return !(inner && !inner->readsChannels());
    }
    switch (source) {
        case MapRef::Source::Texture:
        case MapRef::Source::ColorSet:
            return false;
        case MapRef::Source::Expression:
            return !expression->channels.empty();
        default:
            return true;
    }
}

namespace {
// Finds unknown names before binding. A name passes if it is a strand channel or a point channel.
void checkExpressionChannels(const Expression& expression, const StrandSet& strands, const std::string& param) {
    for (const std::string& name : expression.channels) {
        if (!strands.strandChannel(name) && !strands.pointChannel(name))
            throw GraphError("param '" + param + "': the expression reads '" + name +
                             "', which is neither a variable nor a channel of the strands");
    }
}
}  // namespace

// True even for textures and colour sets, so it does not mean one value for the whole set. Just an
// expression that reads the longest strand makes an unconnected field answer false.
bool ScalarField::isUniform() const {
    if (input) return input->isUniform();
    return !(mapped && source == MapRef::Source::Expression && expression && expression->readsLongest);
}

// Call it before reading the field over a strand set. It does the name lookups once and reports a
// missing layer here rather than at the first strand read.
void ScalarField::prepare(const StrandSet& strands) {
    if (input) {
        // The input hands back a version of itself bound to the strands, or null to keep the
        // present one. The shared original is replaced, not changed, so other holders of it are
        // not affected.
        if (std::shared_ptr<const FieldValue> bound = input->prepared(strands)) input = std::move(bound);
        return;
    }
    if (!mapped) return;
    switch (source) {
        case MapRef::Source::Guide: {
            const std::vector<float>* channel = strands.strandChannel(mapName);
            // A channel that is too short is cached as null, and reads then fall back to the
            // guides.
            strandChannelData = channel && channel->size() >= strands.strandCount() ? channel->data() : nullptr;
            preparedStrands = &strands;
            preparedPointCount = strands.pointCount();
            if (!channel && !guideSampler)
                fail("no guide layer '" + mapName + "' on the strands (Interpolate writes it; paint it on the guides)");
            break;
        }
        case MapRef::Source::Attribute: {
            const std::vector<float>* points = strands.pointChannel(mapName);
            const std::vector<float>* channel = strands.strandChannel(mapName);
            pointChannelData = points && points->size() >= strands.pointCount() ? points->data() : nullptr;
            strandChannelData = channel && channel->size() >= strands.strandCount() ? channel->data() : nullptr;
            preparedStrands = &strands;
            preparedPointCount = strands.pointCount();
            if (!points && !channel && !guideSampler) fail("strands have no attribute '" + mapName + "'");
            break;
        }
        case MapRef::Source::Expression:
            checkExpressionChannels(*expression, strands, paramName);
            binding = expression->bind(strands);
            preparedStrands = &strands;
            preparedPointCount = strands.pointCount();
            break;
        default:
            break;
    }
}

// Holds a constant vector unless the parameter stores an expression. isExpression is set last,
// after the text has compiled, and the other methods test it before touching the expression.
VectorField::VectorField(const ParamSet& params, const std::string& name, const ScalpMesh* scalpIn)
    : value(params.getVec3(name, Vec3f{0.0f, 0.0f, 0.0f})), scalp(scalpIn), paramName(name) {
    if (!params.has(name)) return;
    const MapRef* ref = std::get_if<MapRef>(&params.value(name));
    if (!ref) return;
    if (ref->source != MapRef::Source::Expression)
        throw GraphError("param '" + name + "': a vector takes an expression (a " + mapSourceKey(ref->source) +
                         " map gives one number)");
    try {
        expression = std::make_unique<Expression>(ref->name, ref->variables, ExpressionKind::Vector);
    } catch (const ExpressionError& error) {
        throw GraphError("param '" + name + "': " + error.what());
    }
    isExpression = true;
}

const ExpressionBinding* VectorField::bindingFor(const StrandSet& strands) const {
    return preparedStrands && preparedStrands->strandCount() == strands.strandCount() ? &binding : nullptr;
}

Vec3f VectorField::at(const StrandSet& strands, std::size_t i) const {
    if (!isExpression) return value;
    return expression->vectorAtStrand(strands, i, scalp, bindingFor(strands));
}

// An expression that stays the same along the strand is evaluated for the strand, so its points
// agree.
Vec3f VectorField::atPoint(const StrandSet& strands, std::size_t i, std::size_t j) const {
    if (!isExpression) return value;
    const ExpressionBinding* b = bindingFor(strands);
    const bool varies = b ? b->variesAlongStrand : expression->readsPoint;
    return varies ? expression->vectorAtPoint(strands, i, j, scalp, b)
                  : expression->vectorAtStrand(strands, i, scalp, b);
}

Vec3f VectorField::atRoot(const StrandRoot& root) const {
    if (!isExpression) return value;
    return expression->vectorAtRoot(root, scalp);
}

bool VectorField::variesAlongStrand() const {
    if (!isExpression) return false;
    return preparedStrands ? binding.variesAlongStrand : expression->readsPoint;
}

// The channel check comes first so that an unknown name is reported with the param's name instead
// of reaching bind().
void VectorField::prepare(const StrandSet& strands) {
    if (!isExpression) return;
    checkExpressionChannels(*expression, strands, paramName);
    binding = expression->bind(strands);
    preparedStrands = &strands;
}

// A stored colour is the result on its own, or a tint when a field is connected.
ColorField::ColorField(const ParamSet& params, const std::string& name)
    : value(params.getVec3(name, Vec3f{0.0f, 0.0f, 0.0f})), input(params.findShared(name)) {}

void ColorField::prepare(const StrandSet& strands) {
    if (!input) return;
    if (std::shared_ptr<const FieldValue> bound = input->prepared(strands)) input = std::move(bound);
}

// The tint multiplies component by component, so a stored (1, 1, 1) leaves the input's colour
// unchanged and (1, 0, 0) keeps just its red.
Vec3f ColorField::at(const StrandSet& strands, std::size_t i) const {
    if (!input) return value;
    const Vec3f c = input->colorAt(strands, i);
    return Vec3f{c.x * value.x, c.y * value.y, c.z * value.z};
}

Vec3f ColorField::atPoint(const StrandSet& strands, std::size_t i, std::size_t j) const {
    if (!input) return value;
    const Vec3f c = input->colorAtPoint(strands, i, j);
    return Vec3f{c.x * value.x, c.y * value.y, c.z * value.z};
}

}  // namespace quorvane
