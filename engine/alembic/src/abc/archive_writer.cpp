/*
 * Writes an Alembic archive in two stages: sample data goes to a temporary file as it is set,
 * while the tree of objects and properties grows in memory until close() writes it and moves the
 * file onto the target. One ArchiveWriterState, owned by ArchiveWriter, holds the tree, the file,
 * the time samplings and the close hooks. The object, compound, scalar and array writers are light
 * handles: a weak pointer to that state and a raw node pointer. Calls that change the archive pass
 * through requireOpen and throw once it is closing or gone, while plain getters return empty
 * values. Destroying an ArchiveWriter without close() discards the temporary file.
 */
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/error.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>

#include "abc/writer_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace quorvane::alembic {

using detail::NodeKind;
using detail::ObjectNode;
using detail::PropertyNode;

namespace {

// Returned by layerVersion() and stored in each new archive's metadata by the ArchiveWriter
// constructor.
const char* kLayerVersion = "Quorvane Alembic layer 1.0 (Ogawa)";

// Full names are built by joining names with '/', so a '/' inside one name would make "/a/b"
// ambiguous between a nested object and a single one. Other characters are accepted here.
void checkName(const std::string& name, const std::string& what, const std::string& parent) {
    if (name.empty()) throw AlembicError("Alembic: " + what + " under '" + parent + "' has no name");
    if (name.find('/') != std::string::npos) {
        throw AlembicError("Alembic: " + what + " name '" + name + "' under '" + parent + "' contains '/'");
    }
}

// Returns a strong reference, so the state and the nodes it owns stay alive for as long as the
// caller keeps the result. Within one expression such as *requireOpen(...), the temporary lasts
// until the whole call has finished.
std::shared_ptr<detail::ArchiveWriterState> requireOpen(const std::weak_ptr<detail::ArchiveWriterState>& weak,
                                                        const void* node) {
    std::shared_ptr<detail::ArchiveWriterState> archive = weak.lock();
    if (!archive || !node) throw AlembicError("Alembic: the handle does not refer to an open archive");
    // During close() the state still exists and can be locked, so an expired pointer is not enough
    // to detect an archive whose tree is being written.
    if (archive->closing) throw AlembicError("Alembic: the archive is closing");
    return archive;
}

// Sample data goes to the file at once, so a full disk shows up here.
template <class F>
void writing(F&& f) {
    try {
        f();
    } catch (const ogawa::WriteError& e) {
        // Callers of the handles then deal with one error type for a failed write. Other
        // exceptions, such as std::bad_alloc, pass through unchanged.
        throw AlembicError(std::string("Alembic: ") + e.what());
    }
}

// A node only while its archive is open; its memory goes with the archive.
template <class Node>
const Node* live(const std::weak_ptr<detail::ArchiveWriterState>& weak, const Node* node) {
    // Does not look at the closing flag, so getters still answer while close() is writing the
    // tree.
    return weak.expired() ? nullptr : node;
}

}  // namespace

const char* layerVersion() { return kLayerVersion; }

// --- ScalarWriter ---------------------------------------------------------

void ScalarWriter::set(const void* value) {
    writing([&] { detail::setScalarSample(*requireOpen(archive_, node_), *node_, value); });
}

void ScalarWriter::setFromPrevious() {
    writing([&] { detail::setPreviousSample(*requireOpen(archive_, node_), *node_); });
}

uint32_t ScalarWriter::sampleCount() const {
    const auto* n = live(archive_, node_);
    return n ? n->nextSampleIndex : 0;
}

const std::string& ScalarWriter::name() const {
    // The getter returns a reference, so the fallback needs static storage; a local empty string
    // would be gone on return. A reference to a node's own name lasts only as long as the archive
    // state.
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->name : none.get([] { return std::string(); });
}

// --- ArrayWriter ----------------------------------------------------------

void ArrayWriter::set(const void* data, uint64_t count) {
    writing([&] { detail::setArraySample(*requireOpen(archive_, node_), *node_, data, count); });
}

void ArrayWriter::setFromPrevious() {
    writing([&] { detail::setPreviousSample(*requireOpen(archive_, node_), *node_); });
}

void ArrayWriter::hashAhead(const void* data, uint64_t count) {
    writing([&] { detail::hashArrayAhead(*requireOpen(archive_, node_), *node_, data, count); });
}

uint32_t ArrayWriter::sampleCount() const {
    const auto* n = live(archive_, node_);
    return n ? n->nextSampleIndex : 0;
}

const std::string& ArrayWriter::name() const {
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->name : none.get([] { return std::string(); });
}

const DataType& ArrayWriter::dataType() const {
    static const DataType none;
    const auto* n = live(archive_, node_);
    return n ? n->dataType : none;
}

uint64_t ArrayWriter::valueCount(uint64_t bytes) const {
    requireOpen(archive_, node_);
    // The lower bound of 1 keeps the modulo and the division below from dividing by zero when the
    // type has no size.
    const uint64_t perValue = std::max<uint64_t>(node_->dataType.byteSize(), 1);
    // For float32_t[3] a value takes 12 bytes: 24 bytes give 2 values, while 28 leave a remainder
    // of 4 and are refused.
    if (bytes % perValue != 0) {
        throw AlembicError("Alembic: " + std::to_string(bytes) + " bytes of elements are not whole values of " +
                           toString(node_->dataType) + " for '" + node_->object->fullName + "/" + node_->name + "'");
    }
    return bytes / perValue;
}

// --- CompoundWriter -------------------------------------------------------

namespace {

// Shared by the three create calls. Every check comes before the node is made, so a refused
// property leaves the tree as it was.
PropertyNode* addProperty(const std::weak_ptr<detail::ArchiveWriterState>& weak, PropertyNode* parent,
                          const std::string& name, NodeKind kind, DataType type, const MetaData& md, uint32_t ts) {
    const auto archive = requireOpen(weak, parent);
    const std::string owner = parent->object->fullName;
    checkName(name, "a property", owner);
    if (parent->findChild(name)) {
        throw AlembicError("Alembic: '" + owner + "' already has a property named '" + name + "'");
    }
    // Compounds hold no samples of their own, so createCompound may pass an empty data type and a
    // sampling index of 0 without either being checked.
    if (kind != NodeKind::Compound) {
        if (type.extent == 0 || type.pod > Pod::Wstring) {
            throw AlembicError("Alembic: property '" + name + "' of '" + owner + "' has an invalid data type");
        }
        // Valid indices run from 0 to size - 1, so a sampling has to be added to the archive
        // before a property can name it.
        if (ts >= archive->samplings.size()) {
            throw AlembicError("Alembic: property '" + name + "' of '" + owner + "' names time sampling " +
                               std::to_string(ts) + ", which the archive does not have");
        }
    }
    auto node = std::make_unique<PropertyNode>();
    node->name = name;
    node->kind = kind;
    node->dataType = type;
    node->metaData = md;
    node->timeSampling = kind == NodeKind::Compound ? 0 : ts;
    node->object = parent->object;
    // The pointer is taken before ownership moves into the parent's list. Nodes are allocated one
    // by one, so handles keep valid pointers when that list grows.
    PropertyNode* raw = node.get();
    parent->children.push_back(std::move(node));
    return raw;
}

}  // namespace

ScalarWriter CompoundWriter::createScalar(const std::string& name, DataType type, const MetaData& md, uint32_t ts) {
    return ScalarWriter(archive_, addProperty(archive_, node_, name, NodeKind::Scalar, type, md, ts));
}

ArrayWriter CompoundWriter::createArray(const std::string& name, DataType type, const MetaData& md, uint32_t ts) {
    return ArrayWriter(archive_, addProperty(archive_, node_, name, NodeKind::Array, type, md, ts));
}

CompoundWriter CompoundWriter::createCompound(const std::string& name, const MetaData& md) {
    return CompoundWriter(archive_, addProperty(archive_, node_, name, NodeKind::Compound, {}, md, 0));
}

// Finds or creates. If the compound already exists, md is ignored and the existing metadata stays;
// a scalar or array of the same name is an error.
CompoundWriter CompoundWriter::compound(const std::string& name, const MetaData& md) {
    requireOpen(archive_, node_);
    if (PropertyNode* existing = node_->findChild(name)) {
        if (existing->kind != NodeKind::Compound) {
            throw AlembicError("Alembic: property '" + name + "' of '" + node_->object->fullName +
                               "' is not a compound");
        }
        return CompoundWriter(archive_, existing);
    }
    return createCompound(name, md);
}

bool CompoundWriter::has(const std::string& name) const {
    const auto* n = live(archive_, node_);
    // False also when the archive is gone, so a false result alone does not mean that the name can
    // be created.
    return n && n->findChild(name);
}

const std::string& CompoundWriter::name() const {
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->name : none.get([] { return std::string(); });
}

const std::string& CompoundWriter::objectPath() const {
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->object->fullName : none.get([] { return std::string(); });
}

// --- ObjectWriter ---------------------------------------------------------

ObjectWriter ObjectWriter::createChild(const std::string& name, const MetaData& md) {
    requireOpen(archive_, node_);
    checkName(name, "an object", node_->fullName);
    // A linear scan over the siblings, so adding many children to one object costs more with each
    // one.
    for (const auto& c : node_->children) {
        if (c->name == name) {
            throw AlembicError("Alembic: '" + node_->fullName + "' already has a child named '" + name + "'");
        }
    }
    auto child = std::make_unique<ObjectNode>();
    child->name = name;
    // The top object's full name is already "/", so adding a separator would give "//o". A child
    // "o" of the top becomes "/o", and a child "x" of that becomes "/o/x".
    child->fullName = (node_->fullName == "/" ? "/" : node_->fullName + "/") + name;
    child->metaData = md;
    child->parent = node_;
    child->properties = std::make_unique<PropertyNode>();
    // The root compound needs its object link at once: addProperty copies it to each new property
    // and reads its full name for error messages.
    child->properties->object = child.get();
    ObjectNode* raw = child.get();
    node_->children.push_back(std::move(child));
    return ObjectWriter(archive_, raw);
}

CompoundWriter ObjectWriter::properties() {
    requireOpen(archive_, node_);
    return CompoundWriter(archive_, node_->properties.get());
}

const std::string& ObjectWriter::name() const {
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->name : none.get([] { return std::string(); });
}

const std::string& ObjectWriter::fullName() const {
    static BuiltOnce<const std::string> none;
    const auto* n = live(archive_, node_);
    return n ? n->fullName : none.get([] { return std::string(); });
}

const MetaData& ObjectWriter::metaData() const {
    static BuiltOnce<const MetaData> none;
    const auto* n = live(archive_, node_);
    return n ? n->metaData : none.get([] { return MetaData(); });
}

// Hooks run inside close(), in the order they were added. An archive destroyed without close()
// drops them without running them.
void ObjectWriter::atClose(std::function<void()> hook) {
    requireOpen(archive_, node_)->closeHooks.push_back(std::move(hook));
}

void ObjectWriter::runTasks(std::size_t count, const std::function<void(std::size_t)>& task) const {
    // The runner is copied, so it stays usable after the strong reference to the state is released
    // at the end of this statement.
    const TaskRunner runner = requireOpen(archive_, node_)->runner;
    // Without a runner, or for a single task, the work runs in order on the calling thread; a
    // count of 0 does nothing.
    if (runner && count > 1) {
        runner(count, task);
    } else {
        for (std::size_t i = 0; i < count; ++i) task(i);
    }
}

// --- ArchiveWriter --------------------------------------------------------

namespace {

// A path that names no file is refused before anything is made for it: an
// empty one, or a folder's ("out/"), which is worded as a folder at the
// target is.
std::string temporaryArchivePath(const std::string& path) {
    try {
        return quorvane::temporaryPath(path).string();
    } catch (const std::runtime_error&) {
        // Tested first, so that a path with an embedded NUL gets its own message and not the one
        // for a folder.
        if (quorvane::holdsNul(path)) throw ArchiveCreateError(path, quorvane::nulInPathMessage(path));
        throw ArchiveCreateError(path, path.empty() ? "no path given" : std::strerror(EISDIR));
    }
}

}  // namespace

ArchiveWriter::ArchiveWriter(const std::string& path, const MetaData& archiveMetaData)
    : path_(path), temporaryPath_(temporaryArchivePath(path)) {
    // A folder at the target would only refuse the finished archive at close.
    std::error_code error;
    // The error_code overload does not throw, so a target that does not exist yet simply counts as
    // no folder.
    if (std::filesystem::is_directory(path, error)) throw ArchiveCreateError(path, std::strerror(EISDIR));
    try {
        // Works on a copy, leaving the caller's metadata without the version entry.
        MetaData md = archiveMetaData;
        md.set("_ai_AlembicVersion", kLayerVersion);
        const std::string preferred = temporaryPath_.native();
        state_ = std::make_shared<detail::ArchiveWriterState>(preferred, quorvane::temporaryModeFor(path_), md,
                                                              &temporaryPath_);
    } catch (const AlembicError&) {
        throw;
    } catch (const ogawa::WriteError& e) {
        // make_shared threw, so state_ is still empty and the destructor of this object will not
        // run; the cleanup has to happen here.
        quorvane::removeUnheldFile(temporaryPath_);
        throw ArchiveCreateError(path, e.reason().empty() ? std::string(e.what()) : e.reason());
    } catch (const std::bad_alloc&) {
        quorvane::removeUnheldFile(temporaryPath_);
        throw;  // a shortage stays one: its caller names what could not be done
    } catch (const std::exception& e) {
        quorvane::removeUnheldFile(temporaryPath_);
        throw ArchiveCreateError(path, e.what());
    }
    state_->top.name = "ABC";
    // createChild compares against exactly this "/" when it builds the full names of first-level
    // objects.
    state_->top.fullName = "/";
    state_->top.metaData = state_->archiveMetaData;
    state_->top.properties = std::make_unique<PropertyNode>();
    state_->top.properties->object = &state_->top;
}

ArchiveWriter::~ArchiveWriter() {
    if (state_) {
        // The state owns the open file, so it is released before the file is removed. After
        // close() state_ is empty and the destructor leaves the finished archive alone.
        state_.reset();
        quorvane::removeUnheldFile(temporaryPath_);
    }
}

uint32_t ArchiveWriter::addTimeSampling(const TimeSampling& sampling) {
    if (!state_) throw AlembicError("Alembic: '" + path_ + "' is closed");
    for (size_t i = 0; i < state_->samplings.size(); ++i) {
        // Equal samplings share one index, so callers may add the same sampling repeatedly without
        // growing the table.
        if (state_->samplings[i] == sampling) return static_cast<uint32_t>(i);
    }
    state_->samplings.push_back(sampling);
    // Kept parallel to samplings: both lists grow together, so one index serves for both.
    state_->maxSamples.push_back(0);
    return static_cast<uint32_t>(state_->samplings.size() - 1);
}

void ArchiveWriter::setTaskRunner(TaskRunner runner) {
    if (!state_) throw AlembicError("Alembic: '" + path_ + "' is closed");
    state_->runner = std::move(runner);
}

uint32_t ArchiveWriter::timeSamplingCount() const {
    return state_ ? static_cast<uint32_t>(state_->samplings.size()) : 0;
}

ObjectWriter ArchiveWriter::top() {
    if (!state_) throw AlembicError("Alembic: '" + path_ + "' is closed");
    return ObjectWriter(state_, &state_->top);
}

bool ArchiveWriter::isOpen() const { return state_ != nullptr; }

void ArchiveWriter::close() {
    if (!state_) return;
    // Taking the state out first makes isOpen() false whatever happens next, so a failed close()
    // cannot be retried. Handles still work inside the hooks, because the local pointer keeps the
    // state alive, but top() and addTimeSampling() already throw.
    std::shared_ptr<detail::ArchiveWriterState> state = std::move(state_);
    quorvane::ExclusiveFile held;
    try {
        // Hooks may still set samples, so they run before the tree is frozen.
        for (auto& hook : state->closeHooks) hook();
        state->closing = true;
        detail::writeArchiveTree(*state);
        // Moves the open file out of the state, so it stays held when the state is destroyed
        // before the move.
        held = state->file.release();
    } catch (const AlembicError& e) {
        // As in the handlers below, the state and its open file go before the temporary is
        // removed.
        state.reset();
        quorvane::removeUnheldFile(temporaryPath_);
        throw AlembicError(std::string(e.what()));
    } catch (const ogawa::WriteError& e) {
        state.reset();
        quorvane::removeUnheldFile(temporaryPath_);
        throw AlembicError(std::string("Alembic: ") + e.what());
    } catch (const std::bad_alloc&) {
        // A shortage stays one: its caller names what could not be done.
        state.reset();
        quorvane::removeUnheldFile(temporaryPath_);
        throw;
    } catch (const std::exception& e) {
        state.reset();
        quorvane::removeUnheldFile(temporaryPath_);
        throw AlembicError("Alembic: cannot write '" + path_ + "': " + e.what());
    }
    // Frees the tree and expires the handles. From here only the held file and the two paths
    // matter.
    state.reset();
    try {
        // Moved while still held: another writer of the target, waiting for
        // the name, would otherwise take the finished archive for a dead
        // writer's and remove it.
        quorvane::replaceHeldTemporary(std::move(held), temporaryPath_, path_);
    } catch (const std::runtime_error& e) {
        throw AlembicError(e.what());
    } catch (const std::bad_alloc&) {
        // Short of memory before the move: the finished temporary would stay
        // beside the old archive. It may still be held here (the shortage
        // came in naming the target, before the move took it).
        if (!held.isOpen() || !quorvane::removeOwnFile(temporaryPath_, held.descriptor()))
            quorvane::removeUnheldFile(temporaryPath_);
        throw;
    }
}

}  // namespace quorvane::alembic
