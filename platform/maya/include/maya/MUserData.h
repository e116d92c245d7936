#pragma once

namespace MHWRender {

// Data a draw override hands from prepareForDraw to its draw callback; Maya
// deletes it with the override's drawable.
class MUserData {
public:
    MUserData() = default;
    explicit MUserData(bool deleteAfterUse) : deleteAfterUse_(deleteAfterUse) {}
    virtual ~MUserData() = default;
    bool deleteAfterUse() const { return deleteAfterUse_; }
    void setDeleteAfterUse(bool deleteAfterUse) { deleteAfterUse_ = deleteAfterUse; }

private:
    bool deleteAfterUse_ = false;
};

}  // namespace MHWRender
