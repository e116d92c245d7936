/*
 * Carries the result of a call as a code with optional text, and gives the checks that plug-in
 * code makes on it. Functions return a status or fill one through a pointer, and callers test it
 * as a boolean, compare it with a code or pass it to the macro at the end. Only the code decides
 * success; the text is there for messages.
 */
#pragma once

// A call's outcome. Failures carry a code and an optional text; perror and
// pAPIerror write to the stand-in's message log (never to stderr).

#include <maya/MString.h>

class MStatus {
public:
    enum MStatusCode {
        kSuccess = 0,
        kFailure,
        kInsufficientMemory,
        kInvalidParameter,
        kLicenseFailure,
        kUnknownParameter,
        kNotImplemented,
        kNotFound,
        kEndOfFile
    };

    // A status starts as a success, so one that nobody fills in reads as success.
    MStatus() = default;
    // Not explicit, so a function returning MStatus can simply return MStatus::kFailure.
    MStatus(MStatusCode code) : code_(code) {}
    MStatus(MStatusCode code, const MString& text) : code_(code), text_(text) {}

    bool operator!() const { return code_ != kSuccess; }
    // Explicit, so a status works in an if but does not silently turn into a number, where success
    // would read as 1 although kSuccess is 0.
    explicit operator bool() const { return code_ == kSuccess; }
    // Compares codes only: two failures with different texts are equal.
    bool operator==(const MStatus& other) const { return code_ == other.code_; }
    bool operator==(MStatusCode code) const { return code_ == code; }
    bool operator!=(const MStatus& other) const { return code_ != other.code_; }
    bool operator!=(MStatusCode code) const { return code_ != code; }
    MStatusCode statusCode() const { return code_; }
    MString errorString() const;
    void perror(const char* text = nullptr) const;
    void perror(const MString& text) const { perror(text.asChar()); }
    void clear() {
        code_ = kSuccess;
        text_.clear();
    }
    // Leaves the text as it was; use the overload below to replace both, or clear to empty it.
    void set(MStatusCode code) { code_ = code; }
    void set(MStatusCode code, const MString& text) {
        code_ = code;
        text_ = text;
    }
    // Records the failing source file and line, as the devkit's error macros do.
    static void pAPIerror(const char* file, int line, const char* text = nullptr);
    static void pAPIerror(const char* file, int line, const MString& text) { pAPIerror(file, line, text.asChar()); }

private:
    MStatusCode code_ = kSuccess;
    MString text_;
};

// Lets the code stand on the left, as in the macro below, where the member operators alone would
// need the status first.
inline bool operator==(MStatus::MStatusCode code, const MStatus& status) { return status == code; }
inline bool operator!=(MStatus::MStatusCode code, const MStatus& status) { return status != code; }

// Evaluates its argument once, into a local copy, so a call with side effects is safe to pass. The
// do-while makes it a single statement that fits an unbraced if. The enclosing function must
// return MStatus or something an MStatus converts to.
#define CHECK_MSTATUS_AND_RETURN_IT(_status)            \
    do {                                                \
        MStatus _maya_status = (_status);               \
        if (MStatus::kSuccess != _maya_status) {        \
            MStatus::pAPIerror(__FILE__, __LINE__, ""); \
            return _maya_status;                        \
        }                                               \
    } while (0)
