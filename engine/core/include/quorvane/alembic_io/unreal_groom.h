#pragma once

// Grooms as Alembic curves in Unreal Engine's groom conventions: "strands"
// and "guides" objects (one pair per group) with the "groom_*" parameters,
// in Unreal's space (Z up, left-handed, centimetres).

#include <quorvane/alembic/error.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

class UnrealGroomWriter {
public:
    // std::invalid_argument unless upAxis is "Y" or "Z" and the centimetres
    // are finite and above 0; callers check before creating the archive, so a
    // refused space leaves an existing target as it was.
    static void checkSpace(const std::string& upAxis, double centimetersPerUnit);

    struct Group {
        int32_t id = 0;
        std::string name;
        const StrandSet* strands = nullptr;  // null: none this frame
        const StrandSet* guides = nullptr;
    };

    struct Impl;
    struct CurvesObject;
    struct GroupObjects;

    UnrealGroomWriter(const std::string& path, const std::string& name, const std::string& groupName,
                      double startSeconds, double secondsPerFrame);
    // Closes and publishes the file; failures are dropped.
    ~UnrealGroomWriter();
    UnrealGroomWriter(const UnrealGroomWriter&) = delete;
    UnrealGroomWriter& operator=(const UnrealGroomWriter&) = delete;

    // Before the first frame: "Y" or "Z" up and centimetres in one unit.
    void setSpace(const std::string& upAxis, double centimetersPerUnit);
    // Strands objects created afterwards also write iridescence as "groom_ao".
    void setIridescenceAo(bool on);
    void writeFrame(const StrandSet& strands, const StrandSet* guides = nullptr, const ScalpMesh* scalp = nullptr);
    void writeGroups(const std::vector<Group>& groups, const ScalpMesh* scalp = nullptr);
    uint64_t frameCount() const;
    void close();
    // Drops the archive without publishing it: the target stays as it was
    // and the temporary file is removed. Nothing to do once closed.
    void abandon();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
