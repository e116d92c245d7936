/*
 * Decides whether an earlier output can be reused when parameter fields vary between strands.
 * variedFieldsStamp reduces the fields to one number: -1 when none varies, -2 when one cannot tell
 * its stamp, otherwise the largest stamp. remember stores that number with a weak reference to the
 * output, and allowsReuse compares both with the present call. The mutex guards the two members
 * together.
 */
#include <quorvane/ops/last_input_memo.h>

#include <quorvane/expr/expression.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>

namespace quorvane {

namespace {

// Whether the field's values may differ between strands, and the stamp that
// says what they were computed from.
bool variesPerStrand(const ScalarField& field, float& stamp) {
    // A connected input decides alone; mapping and expression are looked at only without one.
    if (field.input) {
        if (field.input->isUniform()) return false;
        stamp = field.input->scaleHint();
        return true;
    }
    if (!field.mapped || field.source != MapRef::Source::Expression || !field.expression ||
        !field.expression->readsStrands())
        return false;
    // The longest length counts only if the expression reads it; otherwise a fixed 0 lets the
    // stamp match.
    stamp = field.expression->readsLongest ? field.binding.longest : 0.0f;
    return true;
}

}  // namespace

float variedFieldsStamp(const std::vector<const ScalarField*>& fields) {
    float result = -1.0f;
    for (const ScalarField* field : fields) {
        if (!field) continue;
        float stamp = 0.0f;
        if (!variesPerStrand(*field, stamp)) continue;
        if (stamp < 0.0f) return -2.0f;
        result = std::max(result, stamp);
    }
    return result;
}

void LastInputMemo::remember(const std::shared_ptr<const StrandSet>& output,
                             const std::vector<const ScalarField*>& fields) {
    const float s = variedFieldsStamp(fields);
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a usable stamp no output is held, yet the stamp is still recorded.
    if (s >= 0.0f)
        output_ = output;
    else
        output_.reset();
    stamp_ = s;
}

void LastInputMemo::retarget(const std::shared_ptr<const StrandSet>& from, const std::shared_ptr<const StrandSet>& to) {
    if (!from) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<const StrandSet> held = output_.lock();
    // Only the object actually held is swapped, by identity; the stamp stays.
    if (held && held.get() == from.get()) output_ = to;
}

bool LastInputMemo::allowsReuse(const std::shared_ptr<const StrandSet>& previous,
                                const std::vector<const ScalarField*>& fields) const {
    const float s = variedFieldsStamp(fields);
    if (s == -2.0f) return false;
    // Nothing varies, so reuse needs no remembered output, not even a previous one.
    if (s < 0.0f) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!previous) return false;
    const std::shared_ptr<const StrandSet> held = output_.lock();
    return held && held.get() == previous.get() && stamp_ == s;
}

void LastInputMemo::adoptPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                                   const IncrementalInputs& incremental) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Under the lock no memo reader can add a holder between the count and
    // the move; a holder of its own (a host's view) shows in the count.
    if (mayTakeOver(previous, incremental)) {
        // Empties previous despite its const type, so the memo must drop it as well.
        target.takePositionsFrom(const_cast<StrandSet&>(*previous));
        output_.reset();
    } else {
        target.copyPositionsFrom(*previous);
    }
}

float LastInputMemo::stamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamp_;
}

}  // namespace quorvane
