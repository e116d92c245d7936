#pragma once

// What the brush context command answers to a query, flag by flag, in the
// order the first set flag is looked for.

#include <quorvane/tools/brush_tool_settings.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya {

struct QueryAnswer {
    enum Kind { Text, Number, Whole, Switch } kind = Text;
    std::string text;
    double number = 0.0;
    int whole = 0;
    bool on = false;

    static QueryAnswer of(std::string value);
    static QueryAnswer of(double value);
    static QueryAnswer of(int value);
    static QueryAnswer of(bool value);
};

struct QueryRow {
    const char* flag;  // long name
    std::function<QueryAnswer()> answer;
};

// What the rows read besides the settings; each is read only when its flag
// is the one answered.
struct QuerySources {
    std::function<std::string()> dragSlider;  // empty: none
    std::function<double()> heldUndoBytes;
    std::function<std::string()> previewUpload;
    std::function<std::string()> fileImage;
    std::function<std::string()> stepTimes;
    std::function<std::string()> stepReports;
};

// The settings flags, then the context's own; the settings and sources must
// outlive the rows.
std::vector<QueryRow> brushQueryRows(const BrushToolSettings& settings, const QuerySources& sources);

// The first row whose flag `isSet` answers; null when none does.
const QueryRow* firstSetRow(const std::vector<QueryRow>& rows, const std::function<bool(const char*)>& isSet);

}  // namespace quorvane::maya
