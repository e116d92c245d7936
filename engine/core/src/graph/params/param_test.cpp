/*
 * Pins down how parameter values are stored, read, converted, matched and hashed. The ParamSet
 * tests separate three sources for a read: a stored value, a default and the caller's fallback,
 * with limits acting on the first alone. The spec tests cover conversion, port choice and chained
 * builder steps. Error messages are compared word for word, so rewording one in the code means
 * changing it here too.
 */
#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/param.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Gives a set one default and, if either end is present, one limits entry for the same name.
// Nothing is stored, so reads see the default until the test calls set.
ParamSet setWithLimits(const std::string& name, std::optional<double> lo, std::optional<double> hi,
                       ParamValue defaultValue = ParamValue{0.0}) {
    ParamSet set;
    auto defaults = std::make_shared<ParamSet::ValueMap>();
    (*defaults)[name] = defaultValue;
    auto limits = std::make_shared<ParamSet::LimitMap>();
    if (lo || hi) (*limits)[name] = ParamSet::Limits{lo, hi};
    set.setDefaults(defaults, limits);
    return set;
}

TEST(ParamSetTest, NumberGettersClampStoredValuesOnly) {
    // NaN compares false with both bounds, so a plain comparison would let it through. The cases
    // expect the min if there is one, otherwise the max.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::optional<double> lo, hi;
        ParamValue stored;
        double expected;
    } cases[] = {
        {"above max", 0.0, 1.0, ParamValue{1.7}, 1.0},
        {"below min", 0.0, 1.0, ParamValue{-3.0}, 0.0},
        {"integer clamped", 0.0, 1.0, ParamValue{int64_t(5)}, 1.0},
        {"nan reads min", 0.25, 1.0, ParamValue{nan}, 0.25},
        {"nan reads max when only max", std::nullopt, 2.0, ParamValue{nan}, 2.0},
        {"no limits", std::nullopt, std::nullopt, ParamValue{9.5}, 9.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSet set = setWithLimits("x", c.lo, c.hi);
        set.set("x", c.stored);
        // The fallback -1.0 equals none of the expected results, so a read that missed the stored
        // value would show up.
        EXPECT_EQ(set.getNumber("x", -1.0), c.expected);
    }
    ParamSet unclamped = setWithLimits("x", 0.0, 1.0, ParamValue{1.7});
    EXPECT_EQ(unclamped.getNumber("x", 0.0), 1.7);  // a default is not clamped
    // With neither a stored value nor a default, the caller's fallback comes back.
    EXPECT_EQ(unclamped.getNumber("missing", 4.0), 4.0);
    unclamped.set("x", std::string("text"));
    EXPECT_EQ(unclamped.getNumber("x", 4.0), 1.7);  // another kind falls to the default
}

TEST(ParamSetTest, IntegerGetterRoundsBoundsAndIgnoresDoubles) {
    ParamSet set = setWithLimits("n", 0.5, std::nullopt, ParamValue{int64_t(4)});
    set.set("n", int64_t(0));
    EXPECT_EQ(set.getInt("n", 0), 1);
    ParamSet top = setWithLimits("n", std::nullopt, 2.5, ParamValue{int64_t(1)});
    top.set("n", int64_t(9));
    EXPECT_EQ(top.getInt("n", 0), 2);
    top.set("n", 3.0);  // a double is not read as an integer
    // The answer is the default 1, not the fallback 0: a stored value of the wrong kind is passed
    // over, not treated as a missing name.
    EXPECT_EQ(top.getInt("n", 0), 1);
}

TEST(ParamSetTest, RampGetterNormalisesAndKeepsEqualPositionsInOrder) {
    ParamSet set;
    // A plain number reads as a ramp with a single key, its value clamped to 1.
    set.set("r", 2.5);
    const Ramp constant = set.getRamp("r", Ramp());
    ASSERT_EQ(constant.keys.size(), 1u);
    EXPECT_EQ(constant.keys[0].second, 1.0f);
    Ramp messy;
    // Keys are out of order and one lies outside the unit range, so (-1, 2) must come back first
    // as (0, 1). The two keys at 0.3 must keep their order, 0.5 before 0.6, which an unstable sort
    // could swap.
    messy.keys = {{0.8f, 0.1f}, {0.3f, 0.5f}, {0.3f, 0.6f}, {-1.0f, 2.0f}};
    messy.straight = true;
    set.set("r", messy);
    const Ramp r = set.getRamp("r", Ramp());
    ASSERT_EQ(r.keys.size(), 4u);
    EXPECT_EQ(r.keys[0], std::make_pair(0.0f, 1.0f));
    EXPECT_EQ(r.keys[1], std::make_pair(0.3f, 0.5f));
    EXPECT_EQ(r.keys[2], std::make_pair(0.3f, 0.6f));
    EXPECT_EQ(r.keys[3], std::make_pair(0.8f, 0.1f));
    EXPECT_TRUE(r.straight);
    // A connected ramp input wins over the value stored under the same name.
    auto input = std::make_shared<const Ramp>(Ramp::constant(0.25f));
    set.setRampInput("r", input);
    EXPECT_EQ(set.getRamp("r", Ramp()).keys[0].second, 0.25f);
}

TEST(ParamSetTest, ValueThrowsForDefaultsOnlyAndReadsAreLogged) {
    ParamSet set = setWithLimits("x", std::nullopt, std::nullopt);
    try {
        // x has a default but no stored value, and value() looks at stored ones only, so it throws
        // where getNumber would answer.
        set.value("x");
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "unknown parameter 'x'");
    }
    auto log = std::make_shared<ParamReadLog>();
    set.setReadLog(log);
    // The copy is made after the log is attached and shares it, so its reads appear in log. Names
    // that are not found are logged too, while x was read before there was a log.
    ParamSet copy = set;
    copy.getBool("b", false);
    copy.find<double>("y");
    EXPECT_EQ(log->names, (std::set<std::string>{"b", "y"}));
}

// setEffective fills in a value without claiming that the user gave it, while set marks the name
// as authored. The mark survives a later setEffective.
TEST(ParamSetTest, AuthoredValuesLeaveDefaultFilledOnesOut) {
    ParamSet set;
    set.setEffective("filled", 1.0);
    set.set("given", 2.0);
    EXPECT_FALSE(set.isAuthored("filled"));
    EXPECT_TRUE(set.isAuthored("given"));
    set.setEffective("given", 3.0);  // a binding does not change who set it
    EXPECT_TRUE(set.isAuthored("given"));
    // Setting a name that was only filled in makes it authored, so both names now count.
    set.set("filled", 4.0);
    EXPECT_EQ(set.authoredValues().size(), 2u);
}

// Shortens the case tables: the default fixes the kind, and a non-empty list of choices turns a
// text param into a choice.
ParamSpec specOf(const std::string& name, ParamValue defaultValue, std::vector<std::string> choices = {}) {
    ParamSpec definition(name, std::move(defaultValue));
    definition.choices = std::move(choices);
    return definition;
}

TEST(CoerceParamValueTest, ConvertsByTheSpecsKind) {
    struct Case {
        const char* what;
        ParamSpec definition;
        ParamValue in;
        ParamValue expected;
    } cases[] = {
        {"half up", specOf("n", int64_t(0)), ParamValue{2.5}, ParamValue{int64_t(3)}},
        {"half down", specOf("n", int64_t(0)), ParamValue{-2.5}, ParamValue{int64_t(-3)}},
        {"bool from 0.5", specOf("b", false), ParamValue{0.5}, ParamValue{false}},
        {"bool from 0.51", specOf("b", false), ParamValue{0.51}, ParamValue{true}},
        {"vec3 from bool", specOf("v", Vec3f{}), ParamValue{true}, ParamValue{Vec3f{1, 1, 1}}},
        {"number from int", specOf("x", 0.0), ParamValue{int64_t(7)}, ParamValue{7.0}},
        {"choice", specOf("c", std::string("a"), {"a", "c"}), ParamValue{std::string("c")},
         ParamValue{std::string("c")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Equal hashes stand in for equal values, so both sides start from the same 0.
        EXPECT_EQ(hashParamValue(0, coerceParamValue(c.in, c.definition)), hashParamValue(0, c.expected));
    }
}

// 1e19 lies above the integer limit of about 9.22e18, and NaN fails the same range test because
// its comparisons are false. The ramp case says "any" since value kinds have no word for a ramp.
TEST(CoerceParamValueTest, RefusalsNameTheParamAndKinds) {
    struct Case {
        ParamSpec definition;
        ParamValue in;
        const char* message;
    } cases[] = {
        {specOf("x", std::string("a"), {"a", "c"}), ParamValue{std::string("b")},
         "param 'x' takes choice: 'b' is not one of its choices (a, c)"},
        {specOf("x", 0.0), ParamValue{std::string("t")}, "param 'x' takes number and cannot take text"},
        {specOf("n", int64_t(0)), ParamValue{1e19},
         "param 'n' takes integer: 10000000000000000000.000000 is out of "
         "range for an integer"},
        {specOf("n", int64_t(0)), ParamValue{std::numeric_limits<double>::quiet_NaN()},
         "param 'n' takes integer: nan is out of range for an integer"},
        {specOf("r", Ramp()), ParamValue{1.0}, "param 'r' takes any and cannot take number"},
    };
    for (const Case& c : cases) {
        try {
            coerceParamValue(c.in, c.definition);
            // Reports the missing throw without leaving the test, as FAIL would, so the remaining
            // cases still run.
            ADD_FAILURE() << c.message;
        } catch (const GraphError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ParamWordsTest, KindsPortsAndMatches) {
    // Matching has a direction: a bool can spread over a vec3, but a vec3 cannot shrink to a
    // number.
    EXPECT_TRUE(valueKindsMatch(ValueKind::Bool, ValueKind::Vec3));
    EXPECT_FALSE(valueKindsMatch(ValueKind::Vec3, ValueKind::Number));
    EXPECT_TRUE(valueKindsMatch(ValueKind::Text, ValueKind::Choice));
    EXPECT_EQ(valueKindFromName("choice"), ValueKind::Choice);
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the
    // type.
    EXPECT_THROW(
        {
            try {
                // The capital letter is the point: words are matched with case.
                valueKindFromName("Number");
            } catch (const GraphError& e) {
                EXPECT_STREQ(e.what(),
                             "unknown value kind 'Number' (any, number, integer, bool, vec3, choice or text)");
                throw;
            }
        },
        GraphError);
    EXPECT_TRUE(portTypesMatch(PortType::Value, PortType::Field));
    EXPECT_FALSE(portTypesMatch(PortType::Field, PortType::Value));
    EXPECT_TRUE(portTypesMatch(PortType::Curves, PortType::Guides));
    EXPECT_TRUE(portTypesMatch(PortType::Guides, PortType::Curves));
    EXPECT_FALSE(portTypesMatch(PortType::Curve, PortType::Curves));
    // 7 is one past the values 0 to 6 that portTypeFromName walks.
    EXPECT_STREQ(portTypeName(static_cast<PortType>(7)), "Unknown");
    try {
        portTypeFromName("strands");
        ADD_FAILURE();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "unknown port type 'strands' (Strands, Guides, Mesh, Field, Curve, Curves or Value)");
    }
}

TEST(ParamSpecTest, PortOfFollowsKindAndSetting) {
    ParamSpec ramp("shape", Ramp());
    EXPECT_EQ(portOf(ramp)->type, PortType::Curve);
    // A ramp cannot be forced into a Value port, so the setting leaves it with none.
    ramp.port = ParamPort::Value;
    EXPECT_FALSE(portOf(ramp));
    ParamSpec mappable("amount", 1.0, "How much (mappable)");
    // The default is a plain number, so the Field type here comes from mappable().
    EXPECT_EQ(portOf(mappable)->type, PortType::Field);
    ParamSpec choice("mode", std::string("a"));
    choice.choices = {"a", "b"};
    EXPECT_EQ(portOf(choice)->type, PortType::Value);
    EXPECT_EQ(portOf(choice)->valueKind, ValueKind::Choice);
    EXPECT_TRUE(portOf(choice)->optional);
    // choice is a named object, so notAnimatable takes its copying overload. The moving one would
    // have changed choice itself.
    const ParamSpec chained = choice.notAnimatable().changedSince(2, 0.5).inGroup("g");
    EXPECT_FALSE(chained.animatable);
    EXPECT_EQ(chained.since, 2);
    EXPECT_EQ(chained.group, "g");
    EXPECT_TRUE(choice.animatable);  // each step returns a changed copy
    choice.port = ParamPort::None;
    EXPECT_FALSE(portOf(choice));
    const ParamSpec built = ParamSpec("k", 1.0).range(0, 2).softRange(0.5, 1.5).asAdvanced().readsChannel(true);
    EXPECT_EQ(*built.min, 0.0);
    EXPECT_EQ(*built.softMax, 1.5);
    EXPECT_TRUE(built.advanced);
    EXPECT_EQ(built.channel, ChannelUse::Reads);
    EXPECT_TRUE(built.channelOptional);
}

TEST(ParamSpecTest, NewStepsSetOneFieldAndNoInputPortBeatsMappable) {
    const ParamSpec mappable("amount", 1.0, "How much (mappable)");
    struct Case {
        const char* what;
        ParamSpec definition;
        std::optional<PortType> port;
    };
    // An empty port means that none is expected. The second and third cases would be Field ports
    // if None did not come first.
    const Case cases[] = {
        {"mappable", mappable, PortType::Field},
        {"mappable, no port", mappable.noInputPort(), std::nullopt},
        {"map default, no port", ParamSpec("m", MapRef{}).noInputPort(), std::nullopt},
        {"vector expression keeps the port", ParamSpec("d", Vec3f{0, 1, 0}).asVectorExpression(), PortType::Value},
        {"colour field", ParamSpec("tint", Vec3f{1, 1, 1}).asColorField(), PortType::Field},
    };
    for (const Case& c : cases) {
        const std::optional<PortSpec> port = portOf(c.definition);
        EXPECT_EQ(port.has_value(), c.port.has_value()) << c.what;
        // A missing or surplus port is already reported above; this guard keeps the type check
        // from reading an empty optional.
        if (port && c.port) {
            EXPECT_EQ(port->type, *c.port) << c.what;
        }
    }
    // Each flag must leave the other flags and the port setting alone.
    const ParamSpec direction = ParamSpec("d", Vec3f{0, -1, 0}).asWorldDirection().asVectorExpression();
    EXPECT_TRUE(direction.worldDirection);
    EXPECT_TRUE(direction.vectorExpression);
    EXPECT_FALSE(direction.colorField);
    EXPECT_EQ(direction.port, ParamPort::Auto);
    const ParamSpec soft = ParamSpec("k", 1.0).range(-1, 3).softRange(0, 2).minimum(0);
    EXPECT_EQ(*soft.min, 0.0);
    EXPECT_EQ(*soft.max, 3.0);  // minimum leaves max and the soft range alone
    EXPECT_EQ(*soft.softMin, 0.0);
    EXPECT_EQ(*soft.softMax, 2.0);
}

// b differs from a in its limits, its order of set calls and its field input, yet must hash the
// same. The stored 1.0 lies above the max of 0.5, so the hash takes the raw value, not the clamped
// one.
TEST(ParamHashTest, SetsHashByStoredValuesOnly) {
    ParamSet a;
    a.set("x", 1.0);
    a.set("name", std::string("n"));
    ParamSet b = setWithLimits("x", 0.0, 0.5);
    b.set("name", std::string("n"));
    b.set("x", 1.0);
    b.setFieldInput("x", constantField(3.0f));
    EXPECT_EQ(hashParamSet(a), hashParamSet(b));
    // The same number as an integer is a different stored value and must change the hash.
    b.set("x", int64_t(1));
    EXPECT_NE(hashParamSet(a), hashParamSet(b));
    MapRef m;
    m.name = "img.png";
    MapRef n = m;
    // Two maps with the same name differ once their variables do.
    n.variables.push_back({"k", 1.0f});
    EXPECT_NE(hashParamValue(0, m), hashParamValue(0, n));
}

TEST(CacheLimitTest, EnvironmentTextGivesBytesOr2GiB) {
    // The text counts mebibytes: 512 times 1048576 is 536870912. Zero is kept as a real limit of
    // nothing, while negative or unreadable text gives the 2 GiB default.
    EXPECT_EQ(cacheLimitFromText("512"), 536870912u);
    EXPECT_EQ(cacheLimitFromText("0"), 0u);
    for (const char* text : {"nan", "-1", "", "abc"}) EXPECT_EQ(cacheLimitFromText(text), 2147483648u) << text;
    EXPECT_EQ(cacheLimitFromText(nullptr), 2147483648u);
    EXPECT_EQ(segmentsLabel(8), "8 segments (9 points)");
}

}  // namespace
}  // namespace quorvane
