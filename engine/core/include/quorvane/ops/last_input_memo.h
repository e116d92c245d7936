#pragma once

// The memo that lets a node hand on or patch its previous output while its
// per-strand fields have not changed, and the stamp it compares.

#include <memory>
#include <mutex>
#include <vector>

namespace quorvane {

class ScalarField;
class StrandSet;
struct IncrementalInputs;

// -1 when no field varies per strand, -2 when a varying field cannot say
// what its values depend on, else the largest stamp of the varying fields
// (a field value's scale hint, or the `longest` an expression was bound
// with: 0 when it does not read it).
float variedFieldsStamp(const std::vector<const ScalarField*>& fields);

class LastInputMemo {
public:
    // Called whenever the owner computes new strands (in full or for changed
    // strands only), not when it hands its previous output on unchanged.
    void remember(const std::shared_ptr<const StrandSet>& output, const std::vector<const ScalarField*>& fields);
    // The graph replaced the owner's output object (its affect blend): the
    // memo follows it when it pointed at `from`.
    void retarget(const std::shared_ptr<const StrandSet>& from, const std::shared_ptr<const StrandSet>& to);
    // Whether the owner may hand on or patch `previous` with these fields.
    bool allowsReuse(const std::shared_ptr<const StrandSet>& previous,
                     const std::vector<const ScalarField*>& fields) const;

    // Gives target the positions of previous (the owner's last output):
    // moved when the graph handed previous over and only the record and the
    // caller hold it, else copied. Decided and done under the memo's lock,
    // which is then emptied when the buffer moved, so no other reader of
    // the memo can reach the emptied set.
    void adoptPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                        const IncrementalInputs& incremental);

    float stamp() const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<const StrandSet> output_;
    float stamp_ = -1.0f;
};

}  // namespace quorvane
