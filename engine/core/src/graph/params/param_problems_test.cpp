/*
 * Checks the notes given for stored params that a node cannot read. One operator declares a param
 * of each kind and goes through a table of stored values and expected messages; a second declares
 * very many params, one name twice, to pin down which declaration counts. The last test fills the
 * first operator with huge or malformed input and bounds the number and total size of the notes.
 */
#include <quorvane/graph/param_problems.h>

#include <quorvane/graph/operator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// amount and density differ only in name and help text, as do count and spread apart from their
// integer kind, yet only density and spread are expected to read a map. The names and their order
// matter: the message for an unknown param lists them as declared here.
class KindsOp : public Operator {
public:
    std::string typeName() const override { return "ParamProblemsKinds"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("amount", ParamValue{1.0}),
                ParamSpec("density", ParamValue{1.0}, "How much (mappable)"),
                ParamSpec("count", ParamValue{int64_t(3)}),
                ParamSpec("spread", ParamValue{int64_t(3)}, "Per strand (mappable)"),
                ParamSpec("on", ParamValue{true}),
                ParamSpec("mode", ParamValue{std::string("a")}),
                ParamSpec("up", ParamValue{Vec3f(0.0f, 1.0f, 0.0f)}),
                ParamSpec("profile", ParamValue{Ramp::constant(1.0f)}), pick()};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return {}; }

private:
    // The choices are assigned after construction, which the braced list in paramSpecs has no
    // place for.
    static ParamSpec pick() {
        ParamSpec spec("pick", ParamValue{std::string("near")});
        spec.choices = {"near", "far"};
        return spec;
    }
};

// Component, min and max keep MapRef's own defaults, which the expected messages below spell out
// as "r", 0.0 and 1.0.
MapRef attributeMap() {
    MapRef map;
    map.source = MapRef::Source::Attribute;
    map.name = "tight";
    return map;
}

// What each kind of param reads, and what it is told when it cannot.
TEST(ParamProblems, NameWhatTheNodeCannotRead) {
    struct Case {
        const char* param;
        ParamValue value;
        const char* problem;  // empty: read as it is
    };
    // The table holds both sides of each rule. A float param reads an integer but an integer param
    // does not read 2.5; a vector reads a map without being marked mappable; a ramp reads either
    // number but no map. Choices are compared with case, so "Near" is not "near", and a value of
    // the wrong kind is told its kind and not the choices. "definition" is passed over although no
    // spec declares it.
    const Case cases[] = {
        {"amount", ParamValue{2.0}, ""},
        {"amount", ParamValue{int64_t(2)}, ""},
        {"amount", ParamValue{std::string("lots")}, "n.amount takes a float, not \"lots\""},
        {"amount", ParamValue{attributeMap()},
         "n.amount takes a float, not {\"attribute\":\"tight\",\"component\":\"r\",\"max\":1.0,\"min\":0.0}"},
        {"density", ParamValue{attributeMap()}, ""},
        {"density", ParamValue{false}, "n.density takes a float (or a map object), not false"},
        {"count", ParamValue{int64_t(4)}, ""},
        {"count", ParamValue{2.5}, "n.count takes a int, not 2.5"},
        {"spread", ParamValue{attributeMap()}, ""},
        {"on", ParamValue{int64_t(1)}, "n.on takes a bool, not 1"},
        {"mode", ParamValue{std::string("b")}, ""},
        {"mode", ParamValue{1.0}, "n.mode takes a string, not 1.0"},
        {"up", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)}, ""},
        {"up", ParamValue{attributeMap()}, ""},
        {"up", ParamValue{1.0}, "n.up takes a vec3, not 1.0"},
        {"profile", ParamValue{0.5}, ""},
        {"profile", ParamValue{int64_t(1)}, ""},
        {"profile", ParamValue{Ramp::linear(0.0f, 1.0f)}, ""},
        {"profile", ParamValue{std::string("zzz")}, "n.profile takes a ramp, not \"zzz\""},
        {"profile", ParamValue{Vec3f(0.0f, 1.0f, 0.5f)}, "n.profile takes a ramp, not [0.0,1.0,0.5]"},
        {"profile", ParamValue{true}, "n.profile takes a ramp, not true"},
        {"profile", ParamValue{attributeMap()},
         "n.profile takes a ramp, not {\"attribute\":\"tight\",\"component\":\"r\",\"max\":1.0,\"min\":0.0}"},
        {"pick", ParamValue{std::string("far")}, ""},
        {"pick", ParamValue{std::string("nowhere")}, "n.pick is one of [\"near\",\"far\"], not \"nowhere\""},
        {"pick", ParamValue{std::string("Near")}, "n.pick is one of [\"near\",\"far\"], not \"Near\""},
        {"pick", ParamValue{1.0}, "n.pick takes a string, not 1.0"},
        {"definition", ParamValue{std::string("{}")}, ""},
        {"amonut", ParamValue{2.0},
         "'n' has no param 'amonut' (its params: amount, density, count, spread, on, mode, up, profile, pick)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        // A fresh operator for each row, so a bad value from one row cannot add a problem to the
        // next.
        KindsOp op;
        op.applyDefaults();
        // The defaults alone must raise nothing; otherwise the single problem expected below could
        // not be put down to the value being set.
        EXPECT_TRUE(paramProblems(op, "n").empty());
        op.params().set(c.param, c.value);
        const std::vector<std::string> problems = paramProblems(op, "n");
        // Tests the first character, so an empty expected text means that the value must be read
        // without a note.
        if (*c.problem) {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0], c.problem);
        } else {
            // The streamed part is evaluated only when the check fails, and then problems has a
            // first element to show.
            EXPECT_TRUE(problems.empty()) << problems[0];
        }
    }
}

// As many params as a script's file may name: each is found by the last
// declaration of its name, as with a few, whatever the count.
class ManyParamsOp : public Operator {
public:
    // With count 4 the specs are p0 to p3 as floats and then p0 again as an integer, five
    // declarations for four names.
    explicit ManyParamsOp(int count) : count_(count) {}
    std::string typeName() const override { return "ParamProblemsMany"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        std::vector<ParamSpec> declarations;
        for (int i = 0; i < count_; ++i) declarations.emplace_back("p" + std::to_string(i), ParamValue{1.0});
        declarations.emplace_back("p0", ParamValue{int64_t(1)});  // the last of its name
        return declarations;
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return {}; }

private:
    int count_;
};

TEST(ParamProblems, EachParamIsFoundByItsLastSpecHoweverManyANodeHas) {
    // A small and a large count must give the same answers.
    for (const int count : {4, 500}) {
        SCOPED_TRACE(count);
        // "p3" or "p499": the last param of the loop, declared once and as a float.
        const std::string last = "p" + std::to_string(count - 1);
        // The p0 row with 2.5 is the one that tells the declarations apart: the first p0 is a
        // float and would read it, the last is an integer and must not. The row with 2 is read
        // under either.
        const struct {
            std::string param;
            ParamValue value;
            std::string problem;  // empty: read as it is
        } cases[] = {
            {last, ParamValue{2.0}, ""},
            {last, ParamValue{true}, "n." + last + " takes a float, not true"},
            {"p0", ParamValue{int64_t(2)}, ""},
            {"p0", ParamValue{2.5}, "n.p0 takes a int, not 2.5"},
            {"q", ParamValue{2.0}, "'n' has no param 'q'"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.param);
            ManyParamsOp op(count);
            op.params().set(c.param, c.value);
            const std::vector<std::string> problems = paramProblems(op, "n");
            if (c.problem.empty()) {
                EXPECT_TRUE(problems.empty()) << problems[0];
            } else {
                ASSERT_EQ(problems.size(), 1u);
                // Only the start is compared, because the message for "q" goes on to list the
                // node's params, and that list depends on the count.
                EXPECT_EQ(problems[0].substr(0, c.problem.size()), c.problem);
            }
        }
    }
}

// A hostile graph (any number of params, of any length, text that is not
// UTF-8) gets notes of a few lines, and never an exception.
TEST(ParamProblems, StayShortWhateverTheGraphHolds) {
    // fill is a plain function pointer, which the lambdas below convert to because they capture
    // nothing.
    struct Case {
        const char* what;
        void (*fill)(Operator& op);
    };
    // Each row stresses one limit: the number of notes, the length of a quoted name, the length of
    // a quoted value, number and length at once, and bytes that a strict JSON dump would throw on.
    const Case cases[] = {
        {"many params it does not have",
         [](Operator& op) {
             // Of these 20000 unknown params 16 get a note of their own and one more note counts
             // the other 19984, which makes 17 and stays under the bound of 20.
             for (int i = 0; i < 20000; ++i) op.params().set("extra" + std::to_string(i), ParamValue{1.0});
         }},
        {"a name a megabyte long", [](Operator& op) { op.params().set(std::string(1 << 20, 'x'), ParamValue{1.0}); }},
        {"a value a megabyte long",
         [](Operator& op) { op.params().set("amount", ParamValue{std::string(1 << 20, 'x')}); }},
        {"many values of the wrong kind, each long",
         [](Operator& op) {
             for (int i = 0; i < 2000; ++i)
                 op.params().set("extra" + std::to_string(i), ParamValue{std::string(4096, 'y')});
             op.params().set("amount", ParamValue{std::string(4096, 'y')});
         }},
        {"text that is not UTF-8",
         [](Operator& op) { op.params().set("amount", ParamValue{std::string("\xff\xfe lots")}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KindsOp op;
        op.applyDefaults();
        c.fill(op);
        std::vector<std::string> problems;
        // The node's name is a megabyte long in every row. It is repeated in each note, so it has
        // to be shortened as well for the total to stay small.
        ASSERT_NO_THROW(problems = paramProblems(op, std::string(1 << 20, 'n')));
        ASSERT_FALSE(problems.empty());
        // Sums the length of all notes, since a limit on their number alone would let a single
        // long one through. The bound is 16 KiB.
        std::size_t total = 0;
        for (const std::string& p : problems) total += p.size();
        EXPECT_LT(problems.size(), 20u);
        EXPECT_LT(total, 16u << 10);
    }
}

}  // namespace
}  // namespace quorvane
