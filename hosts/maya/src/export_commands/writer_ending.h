#pragma once

// How an export's writer ends when the command does not finish: a run that
// wrote no frame, or one an error ends (memory that ran out), is dropped, so
// the last good file at the target stays as it was; a run stopped after some
// frames keeps them (the writer's own close when it goes away). Declare it
// after the writer, so it acts first.

#include "export_frames.h"
#include "count_result.h"

#include <maya/MPxCommand.h>

#include <exception>

namespace quorvane::maya {

template <class Writer>
class WriterEnding {
public:
    explicit WriterEnding(Writer& writer) : writer_(&writer), unwinding_(std::uncaught_exceptions()) {}
    ~WriterEnding() {
        try {
            const bool failed = std::uncaught_exceptions() > unwinding_;
            if (!finished_ && (failed || writer_->frameCount() == 0)) writer_->abandon();
        } catch (...) {
            // Dropping the temporary file is all abandon does; nothing to report.
        }
    }
    WriterEnding(const WriterEnding&) = delete;
    WriterEnding& operator=(const WriterEnding&) = delete;

    // The command closed the writer itself.
    void finished() { finished_ = true; }

private:
    Writer* writer_;
    int unwinding_;
    bool finished_ = false;
};

// A finished run: closes the writer, prints the report and sets the frame
// count as the command's result.
template <class Writer>
MStatus closeAndReport(Writer& writer, WriterEnding<Writer>& ending, const MString& command, unsigned frames,
                       uint64_t totalStrands, const MString& file) {
    sayingWhatRanOut(fileWriteText(file), [&] { writer.close(); });
    ending.finished();
    reportExport(command, frames, totalStrands, file);
    setCountResult(frames);
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
