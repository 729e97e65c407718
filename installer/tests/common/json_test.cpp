/*
 * Tests the JSON reader and writer. decodeSample shows the decoding path: parse() turns text into
 * a Value, then Fields binds member names to C++ fields and decodes in Lenient or Strict mode. The
 * tests fix case-folded name matching, last-member-wins, null handling, exact 64-bit integers, the
 * nesting limit and whitespace rules. The writer tests fix insertion order and two-space
 * indentation.
 */
#include "internal/common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace builder::json {
namespace {

// One field of each bound kind: string, signed 64-bit, unsigned 32-bit and bool.
struct Sample {
    std::string name;
    int64_t stamp = 0;
    uint32_t mode = 0;
    bool flag = false;
};

// A parse error is returned as is; otherwise each Sample field is bound under its JSON name and
// the Value is decoded into out.
Status decodeSample(std::string_view text, Mode mode, Sample &out) {
    auto value = parse(text);
    if (!value) return value.error();
    return Fields("Sample")
        .add("name", out.name)
        .add("stamp", out.stamp)
        .add("mode", out.mode)
        .add("flag", out.flag)
        .decode(*value, mode);
}

// "Stamp":1 then "stamp":2 leaves 2, and "NAME":"a" then "name":"b" leaves "b". The unknown
// member, nested array and object included, is skipped in Lenient mode.
TEST(JsonReader, LenientMatchesNamesWithoutRegardToCaseAndLastMemberWins) {
    Sample s;
    ASSERT_TRUE(decodeSample(R"({"NAME":"a","Stamp":1,"stamp":2,"MoDe":7,"unknown":[1,{"x":2}],"name":"b"})",
                             Mode::Lenient, s));
    EXPECT_EQ(s.name, "b");
    EXPECT_EQ(s.stamp, 2);
    EXPECT_EQ(s.mode, 7u);
}

TEST(JsonReader, RepeatedExactNameStillLetsTheLastMemberWin) {
    // A reader that folds repeated names into the first slot would answer 2 here.
    Sample s;
    ASSERT_TRUE(decodeSample(R"({"stamp":1,"STAMP":2,"stamp":3})", Mode::Lenient, s));
    EXPECT_EQ(s.stamp, 3);
}

// name stays at its default empty string because null writes nothing.
TEST(JsonReader, NullLeavesTheFieldUnchanged) {
    Sample s;
    s.stamp = 9;
    ASSERT_TRUE(decodeSample(R"({"stamp":null,"name":null})", Mode::Lenient, s));
    EXPECT_EQ(s.stamp, 9);
    EXPECT_EQ(s.name, "");
}

// Strict mode still matches "NAME" to name; only a member matching no field is refused, and it is
// quoted in the message.
TEST(JsonReader, StrictRefusesUnknownMembersButStillFoldsCase) {
    Sample s;
    EXPECT_TRUE(decodeSample(R"({"NAME":"a"})", Mode::Strict, s));
    Status refused = decodeSample(R"({"name":"a","extra":1})", Mode::Strict, s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("unknown field \"extra\""), std::string::npos);
}

// 2^61 - 1 is above 2^53, beyond which a double cannot hold every integer exactly.
TEST(JsonReader, IntegersNearTwoToTheSixtyOneRoundTripExactly) {
    // A stamp in nanoseconds; through a double the last digits would be lost.
    const int64_t stamp = 2305843009213693951LL;  // 2^61 - 1
    Sample s;
    ASSERT_TRUE(decodeSample(R"({"stamp":2305843009213693951})", Mode::Lenient, s));
    EXPECT_EQ(s.stamp, stamp);
    Value written = Value::object();
    written["stamp"] = stamp;
    Sample back;
    ASSERT_TRUE(decodeSample(compact(written), Mode::Lenient, back));
    EXPECT_EQ(back.stamp, stamp);
    // INT64_MIN is accepted, so the whole signed range decodes.
    ASSERT_TRUE(decodeSample(R"({"stamp":-9223372036854775808})", Mode::Lenient, s));
    EXPECT_EQ(s.stamp, INT64_MIN);
}

// In order: a fraction, an exponent even though 1e3 is integral, a string, 2^63 (one past
// INT64_MAX), 10^20 (past even uint64), -1 and 2^32 for the unsigned 32-bit field, a number for a
// string, a number for a bool, and two top-level values that are not objects.
TEST(JsonReader, WrongKindOrOutOfRangeIsAnError) {
    const char *cases[] = {
        R"({"stamp":1.5})",
        R"({"stamp":1e3})",
        R"({"stamp":"1"})",
        R"({"stamp":9223372036854775808})",
        R"({"stamp":100000000000000000000})",
        R"({"mode":-1})",
        R"({"mode":4294967296})",
        R"({"name":5})",
        R"({"flag":1})",
        R"([])",
        R"("text")",
    };
    for (const char *text : cases) {
        Sample s;
        EXPECT_FALSE(decodeSample(text, Mode::Lenient, s)) << text;
    }
}

// Space, newline, tab and carriage return may follow the value. A second value, stray text, empty
// or blank input, a comment or a trailing comma is refused.
TEST(JsonReader, ExactlyOneValueWithOnlyWhiteSpaceAfterIt) {
    EXPECT_TRUE(parse(" {\"a\":1} \n\t\r "));
    for (const char *text : {"{} {}", "{}x", "", "   ", "{} //", "[1,]"}) {
        auto result = parse(text);
        EXPECT_FALSE(result) << text;
    }
}

// The "s" literals keep the embedded NUL in the string's length; a plain C string would end at it.
TEST(JsonReader, NulByteAnywhereIsRefused) {
    using namespace std::string_literals;
    EXPECT_FALSE(parse("{\"a\":\"x\0y\"}"s));
    EXPECT_FALSE(parse("{}\0"s));
    EXPECT_TRUE(parse("{\"a\":\"x\\u0000y\"}"));  // an escaped NUL is ordinary text
}

// nested(depth) wraps "1" in depth openers and closers, so kMaxDepth levels parse and kMaxDepth +
// 1 fail; the message fixes kMaxDepth at 1000. The second argument names the source in the
// message.
TEST(JsonReader, NestingIsBoundedAndTheRefusalNamesTheSource) {
    const auto nested = [](size_t depth, const std::string &open, const std::string &close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        text += "1";
        for (size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    for (const auto &[open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
        EXPECT_TRUE(parse(nested(kMaxDepth, open, close))) << open;
        auto deeper = parse(nested(kMaxDepth + 1, open, close), "/ws/state.json");
        ASSERT_FALSE(deeper) << open;
        EXPECT_EQ(deeper.error().message, "json: nesting deeper than 1000 levels in /ws/state.json");
        EXPECT_TRUE(tooDeep(deeper.error()));
        // A hundred thousand levels stop at the limit as well, without going any deeper.
        size_t end = 0;
        // The depth error still comes back when parseFirst reads only the first value.
        auto first = parseFirst(nested(100000, open, close) + " {}", end, "request body");
        ASSERT_FALSE(first) << open;
        EXPECT_EQ(first.error().message, "json: nesting deeper than 1000 levels in request body");
    }
    // tooDeep singles out the depth refusal, not every syntax error.
    EXPECT_FALSE(tooDeep(parse("[1,]").error()));
    size_t end = 0;
    ASSERT_TRUE(parseFirst("{\"a\":[1]} {}", end));
    // {"a":[1]} is 9 characters, so end points just past the first value, at the following blank.
    EXPECT_EQ(end, 9u);
}

// "tru" is an incomplete literal; the message keeps the "json: " prefix and reports the line.
TEST(JsonReader, ParseErrorCarriesTheReadersPosition) {
    auto result = parse("{\"a\": tru}");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("json: ")) << result.error().message;
    EXPECT_NE(result.error().message.find("line 1"), std::string::npos) << result.error().message;
}

// Members come out in insertion order, not sorted, and the embedded quote is escaped in both
// forms.
TEST(JsonWriter, CompactKeepsInsertionOrderAndIndentedUsesTwoBlanks) {
    Value v = Value::object();
    v["schema"] = 1;
    v["path"] = "a\"b";
    v["relativeToBuilder"] = true;
    EXPECT_EQ(compact(v), R"({"schema":1,"path":"a\"b","relativeToBuilder":true})");
    EXPECT_EQ(indented(v, 2),
              "{\n  \"schema\": 1,\n  \"path\": \"a\\\"b\",\n  \"relativeToBuilder\": true\n}");
}

// The bytes 0xff 0xfe are not valid UTF-8; only the absence of an exception is checked, not the
// output.
TEST(JsonWriter, InvalidUtf8DoesNotThrow) {
    Value v = Value::object();
    v["p"] = std::string("\xff\xfe");
    EXPECT_NO_THROW(compact(v));
}

}  // namespace
}  // namespace builder::json
