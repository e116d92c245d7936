#pragma once
// Writing archives: objects in a hierarchy, each with a tree of compound,
// scalar and array properties. Sample data goes to the file as it is set;
// headers and the tree follow when the archive is closed.
#include <quorvane/alembic/data_type.h>
#include <quorvane/alembic/metadata.h>
#include <quorvane/alembic/time_sampling.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::alembic {

namespace detail {
struct ArchiveWriterState;
struct ObjectNode;
struct PropertyNode;
}  // namespace detail

class CompoundWriter;

// Runs task(0) to task(count - 1), possibly several at once, and returns
// once all are done; an exception from a task reaches the caller.
using TaskRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// A handle to one scalar property. Handles stay safe after their archive
// closes: they report invalid and their operations throw AlembicError.
class ScalarWriter {
public:
    ScalarWriter() = default;
    bool valid() const { return node_ != nullptr && !archive_.expired(); }
    // One value of the property's data type (extent elements). Strings take
    // std::string elements.
    void set(const void* value);
    template <class T>
    void setValue(const T& value) {
        set(&value);
    }
    // Repeats the last sample without storing it again.
    void setFromPrevious();
    uint32_t sampleCount() const;
    const std::string& name() const;

private:
    friend class CompoundWriter;
    ScalarWriter(std::weak_ptr<detail::ArchiveWriterState> archive, detail::PropertyNode* node)
        : archive_(std::move(archive)), node_(node) {}
    std::weak_ptr<detail::ArchiveWriterState> archive_;
    detail::PropertyNode* node_ = nullptr;
};

// A handle to one array property; valid while its archive is open.
class ArrayWriter {
public:
    ArrayWriter() = default;
    bool valid() const { return node_ != nullptr && !archive_.expired(); }
    // count values of the property's data type, each extent elements; for
    // string types the data are std::string elements. An identical sample is
    // stored once in the archive and referred to again.
    void set(const void* data, uint64_t count);
    template <class T>
    void setValues(const std::vector<T>& values) {
        set(values.empty() ? nullptr : values.data(), valueCount(values.size() * sizeof(T)));
    }
    void setFromPrevious();
    // Works out the content key of a sample of count values now, so that the
    // next set() of this property with the same data and count stores it
    // without hashing it again; the data must not change in between. Calls
    // for different properties may run at once on several threads.
    void hashAhead(const void* data, uint64_t count);
    uint32_t sampleCount() const;
    const std::string& name() const;
    const DataType& dataType() const;

private:
    friend class CompoundWriter;
    // Whole values in that many bytes; AlembicError when they leave a part.
    uint64_t valueCount(uint64_t bytes) const;
    ArrayWriter(std::weak_ptr<detail::ArchiveWriterState> archive, detail::PropertyNode* node)
        : archive_(std::move(archive)), node_(node) {}
    std::weak_ptr<detail::ArchiveWriterState> archive_;
    detail::PropertyNode* node_ = nullptr;
};

// A handle to a compound property (every object has one at its root).
class CompoundWriter {
public:
    CompoundWriter() = default;
    bool valid() const { return node_ != nullptr && !archive_.expired(); }
    ScalarWriter createScalar(const std::string& name, DataType type, const MetaData& metaData = {},
                              uint32_t timeSampling = 0);
    ArrayWriter createArray(const std::string& name, DataType type, const MetaData& metaData = {},
                            uint32_t timeSampling = 0);
    CompoundWriter createCompound(const std::string& name, const MetaData& metaData = {});
    // The compound child of that name, creating it when it does not exist.
    CompoundWriter compound(const std::string& name, const MetaData& metaData = {});
    bool has(const std::string& name) const;
    const std::string& name() const;
    // Full path of the owning object, for messages.
    const std::string& objectPath() const;

private:
    friend class ObjectWriter;
    CompoundWriter(std::weak_ptr<detail::ArchiveWriterState> archive, detail::PropertyNode* node)
        : archive_(std::move(archive)), node_(node) {}
    std::weak_ptr<detail::ArchiveWriterState> archive_;
    detail::PropertyNode* node_ = nullptr;
};

class ObjectWriter {
public:
    ObjectWriter() = default;
    bool valid() const { return node_ != nullptr && !archive_.expired(); }
    ObjectWriter createChild(const std::string& name, const MetaData& metaData = {});
    CompoundWriter properties();
    const std::string& name() const;
    const std::string& fullName() const;
    const MetaData& metaData() const;
    // Runs when the archive closes, before the tree is written, so a schema
    // can store what it only knows at the end.
    void atClose(std::function<void()> hook);
    // Runs the tasks on the archive's task runner (see ArchiveWriter).
    void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) const;

private:
    friend class ArchiveWriter;
    ObjectWriter(std::weak_ptr<detail::ArchiveWriterState> archive, detail::ObjectNode* node)
        : archive_(std::move(archive)), node_(node) {}
    std::weak_ptr<detail::ArchiveWriterState> archive_;
    detail::ObjectNode* node_ = nullptr;
};

// The version this layer writes as the archive's "_ai_AlembicVersion".
const char* layerVersion();

// An archive being written. The file is written at the target path with
// ".tmp" appended and moved onto the target by close() once complete, so a
// failed or abandoned write never touches an existing target. Used by one
// thread at a time.
class ArchiveWriter {
public:
    // archiveMetaData is stored at the top object; the layer adds its own
    // "_ai_AlembicVersion".
    explicit ArchiveWriter(const std::string& path, const MetaData& archiveMetaData = {});
    // Without close() the temporary file is removed and the target is left as
    // it was.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Index of the sampling in the archive; an equal sampling is shared.
    uint32_t addTimeSampling(const TimeSampling& sampling);
    // Where the independent work of one sample runs (the content keys of a
    // schema's arrays, the bounds of its points): by default one task after
    // the other on the calling thread. The bytes written are the same either
    // way.
    void setTaskRunner(TaskRunner runner);
    uint32_t timeSamplingCount() const;
    ObjectWriter top();

    // Writes the tree and headers, freezes the file and moves it onto the
    // target. Every handle is invalid afterwards. Closing twice does nothing.
    void close();
    bool isOpen() const;
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporaryPath_.native(); }

private:
    std::string path_;
    // Made whole once: its removal runs in the destructor and in the paths
    // an error takes, where nothing may allocate.
    std::filesystem::path temporaryPath_;
    std::shared_ptr<detail::ArchiveWriterState> state_;
};

}  // namespace quorvane::alembic
