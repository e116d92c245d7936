#include <quorvane/session/flow.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/session/sculpt.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Every groom data reader refuses a text nested past the limit with its own
// prefix, before anything recurses into it.
TEST(GroomDataReaders, DeepNestingIsRefusedWithTheReadersPrefix) {
    struct Reader {
        const char* prefix;
        std::function<void(const std::string&)> read;
    };
    const Reader readers[] = {
        {"invalid part data: ", [](const std::string& t) { PartSet::fromJson(t); }},
        {"flow: ", [](const std::string& t) { FlowSet::fromJson(t); }},
        {"sculptData: ", [](const std::string& t) { SculptEdits::fromJson(t); }},
        {"scalpMaps: ", [](const std::string& t) { parseScalpMaps(t); }},
    };
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string justFits = std::string(511, '[') + std::string(511, ']');
    for (const Reader& reader : readers) {
        std::string message = "no error";
        try {
            reader.read(deep);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind(reader.prefix, 0), 0u) << message;
        EXPECT_NE(message.find("512"), std::string::npos) << message;
        // Within the limit the text is read (and refused as the wrong shape).
        try {
            reader.read("{\"a\":" + justFits + "}");
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).find("nests deeper"), std::string::npos) << e.what();
        }
    }
    const std::string graph = "{\"nodes\":" + std::string(600, '[') + std::string(600, ']') + "}";
    EXPECT_EQ(retargetMapReaders(graph, "a", "b"), std::make_pair(graph, false));
}

}  // namespace
}  // namespace quorvane
