#pragma once
// The Maya benchmarks' groom graph: a uvGrid Scatter of rows x columns roots,
// each strand resampled to `segments` segments.

#include <string>

namespace quorvane::bench {

inline std::string gridStrandGraph(int rows, int columns, int segments) {
    return R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)"
           R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"layout": "uvGrid", "gridRows": )" +
           std::to_string(rows) + R"(, "gridColumns": )" + std::to_string(columns) +
           R"(, "gridRandom": 0}},)"
           R"( {"name": "resample", "type": "Resample", "version": 1, "params": {"segments": )" +
           std::to_string(segments) + R"(}},)"
           R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
           R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)"
           R"( {"from": "scatter", "input": "strands", "to": "resample"},)"
           R"( {"from": "resample", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
}

}  // namespace quorvane::bench
