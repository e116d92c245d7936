// Interned strings, the log and the messages.

#include "model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace {

// One mutex guards both the string pool and the log. Being a local static, it is made on first
// use, so strings built during static initialisation of other sources can rely on it.
std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<aistandin::Message>& messages() {
    static std::vector<aistandin::Message> log;
    return log;
}

}  // namespace

AtString::AtString(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    // Node-based: an element's address never moves, so its c_str stays valid.
    static std::unordered_set<std::string> pool;
    std::lock_guard<std::mutex> lock(stateMutex());
    // Inserting a text that is already pooled returns the existing element, so equal non-empty
    // strings share one address.
    text_ = pool.insert(text).first->c_str();
}

std::size_t AtString::length() const { return std::strlen(text_); }

namespace aistandin {

void vlogf(Severity severity, const char* format, va_list args) {
    va_list copy;
    // An argument list can be walked only once, and formatting takes two passes: the copy measures
    // and the original writes.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The size leaves out the terminator: "node 12" measures 7, so the buffer is given as 8 and
    // the final null falls on the string's own. If measuring fails, an empty message is still
    // recorded.
    if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
    std::lock_guard<std::mutex> lock(stateMutex());
    messages().push_back(Message{severity, std::move(text)});
}

void logf(Severity severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogf(severity, format, args);
    va_end(args);
}

// Returns the live list without locking. Read it when no other thread is logging, as a new message
// may move the elements.
const std::vector<Message>& log() { return messages(); }

void clearLog() {
    std::lock_guard<std::mutex> lock(stateMutex());
    messages().clear();
}

std::size_t countMessages(Severity severity, const std::string& fragment) {
    std::lock_guard<std::mutex> lock(stateMutex());
    std::size_t count = 0;
    // An empty fragment is found in each text, so it counts all messages of that severity.
    for (const Message& m : messages())
        if (m.severity == severity && m.text.find(fragment) != std::string::npos) ++count;
    return count;
}

const char* typeName(uint8_t type) {
    switch (type) {
        case AI_TYPE_BYTE:
            return "BYTE";
        case AI_TYPE_INT:
            return "INT";
        case AI_TYPE_UINT:
            return "UINT";
        case AI_TYPE_BOOLEAN:
            return "BOOLEAN";
        case AI_TYPE_FLOAT:
            return "FLOAT";
        case AI_TYPE_RGB:
            return "RGB";
        case AI_TYPE_RGBA:
            return "RGBA";
        case AI_TYPE_VECTOR:
            return "VECTOR";
        case AI_TYPE_VECTOR2:
            return "VECTOR2";
        case AI_TYPE_STRING:
            return "STRING";
        case AI_TYPE_POINTER:
            return "POINTER";
        case AI_TYPE_NODE:
            return "NODE";
        case AI_TYPE_ARRAY:
            return "ARRAY";
        case AI_TYPE_MATRIX:
            return "MATRIX";
        case AI_TYPE_ENUM:
            return "ENUM";
        default:
            return "NONE";
    }
}

}  // namespace aistandin

#define QV_AI_MESSAGE(function, severity)         \
    void function(const char* format, ...) {      \
        va_list args;                             \
        va_start(args, format);                   \
        aistandin::vlogf(severity, format, args); \
        va_end(args);                             \
    }

QV_AI_MESSAGE(AiMsgError, aistandin::Severity::Error)
QV_AI_MESSAGE(AiMsgWarning, aistandin::Severity::Warning)
QV_AI_MESSAGE(AiMsgInfo, aistandin::Severity::Info)

const char* AiEnumGetString(AtEnum enum_type, int index) {
    if (enum_type == nullptr || index < 0) return nullptr;
    // The list's length is known only from its closing null, so walking up from 0 keeps an index
    // past the end from reading beyond it.
    for (int i = 0; enum_type[i] != nullptr; ++i)
        if (i == index) return enum_type[i];
    return nullptr;
}

AtMatrix AiM4Mult(const AtMatrix& a, const AtMatrix& b) {
    AtMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    return r;
}

AtMatrix AiM4Invert(const AtMatrix& m) {
    // Gauss-Jordan with partial pivoting, in double.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
            // The right half starts as the identity. The row steps that turn the left half into
            // the identity turn this half into the inverse.
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        // Even the largest entry left in the column is zero, so the matrix has no inverse and a
        // default-constructed one is returned.
        if (a[pivot][c] == 0.0) return AtMatrix();
        if (pivot != c)
            for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] *= inv;
        // Clears the column above the pivot as well as below, so no back-substitution is needed
        // afterwards.
        for (int r = 0; r < 4; ++r) {
            if (r == c || a[r][c] == 0.0) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    AtMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = static_cast<float>(a[i][j + 4]);
    return r;
}
