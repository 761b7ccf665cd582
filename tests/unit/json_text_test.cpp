// Reading JSON text: syntax errors with their line and column, numbers and
// strings as read, repeated keys, nesting depth, and typed decoding whose
// failures point at the value that failed.
#include <gtest/gtest.h>

#include "lib/json_text.h"

namespace tavimor::json {
namespace {

// Columns count from 1 on the reported line. At end of input, the column is the number of
// characters read on that line, so "" gives 0 and "   " gives 3. Otherwise the column points at or
// just past the offending character, as with "{} x", where x sits at column 4.
TEST(JsonText, SyntaxErrorsNameTheCauseAndPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"<html>", "expected value at line 1 column 1"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto value = parse_text(text);
        // On an unexpected success, the parsed value is dumped to show what was accepted.
        ASSERT_FALSE(value) << value->dump();
        EXPECT_EQ(value.error(), error);
    }
}

// The maximum u64 stays unsigned and the minimum i64 stays signed. 2^64 falls back to a double.
// 1e-400 underflows to 0.0 instead of failing, unlike 1e999 above, and -0 reads as integer 0.
// Escapes, a surrogate pair among them, come out as UTF-8. A trailing CRLF is allowed whitespace.
TEST(JsonText, ValuesAsRead) {
    auto v = parse_text(
        " {\"u\": 18446744073709551615, \"i\": -9223372036854775808, \"big\": 18446744073709551616,"
        " \"tiny\": 1e-400, \"neg0\": -0, \"f\": 1.5E2, \"s\": \"\\u00e9\\ud83d\\ude00\\/\\n\", \"raw\": \"é€😀\","
        " \"t\": true, \"n\": null, \"a\": [[], {}]}\r\n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE((*v)["u"].is_number_unsigned());
    EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE((*v)["i"].is_number_integer());
    EXPECT_EQ((*v)["i"].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*v)["big"].is_number_float());
    EXPECT_EQ((*v)["big"].get<double>(), 18446744073709551616.0);
    EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
    EXPECT_EQ((*v)["neg0"].get<std::int64_t>(), 0);
    EXPECT_EQ((*v)["f"].get<double>(), 150.0);
    EXPECT_EQ((*v)["s"], "\xC3\xA9\xF0\x9F\x98\x80/\n");
    EXPECT_EQ((*v)["raw"], "é€😀");
    EXPECT_EQ((*v)["a"].dump(), "[[],{}]");
    // Members keep the text's order.
    EXPECT_EQ(v->begin().key(), "u");
}

// A generic parse keeps the last value of a repeated key, and size counts that key once.
TEST(JsonText, RepeatedKeyKeepsTheLastValueInAGenericValue) {
    auto v = parse_text(R"({"status":"pending","x":1,"status":"success"})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["status"], "success");
    EXPECT_EQ(v->size(), 2u);
}

// The object ends with 40 keys followed by repeats of k3 and k39. Size stays 40, iteration follows
// first appearance from k0 to k39, and each repeated key takes its last value.
TEST(JsonText, WideObjectsKeepOrderAndTheLastOfARepeatedKey) {
    // Past the size at which the reader indexes an object's members.
    std::string text = "{";
    // Builds "k0":0 through "k39":39, each followed by a comma, so the two repeats below complete
    // the object.
    for (int k = 0; k < 40; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
    text += R"("k3":"again","k39":"last"})";
    auto v = parse_text(text);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->size(), 40u);
    int k = 0;
    for (auto it = v->begin(); it != v->end(); ++it, ++k) EXPECT_EQ(it.key(), "k" + std::to_string(k));
    EXPECT_EQ((*v)["k3"], "again");
    EXPECT_EQ((*v)["k39"], "last");
    EXPECT_EQ((*v)["k38"], 38);
    // The typed reader refuses the repetition there as well.
    auto typed = decode_text<Json>(text);
    ASSERT_FALSE(typed);
    // rfind(..., 0) == 0 is a prefix test: the first repeated key is named, and its position
    // suffix is not pinned.
    EXPECT_EQ(typed.error().rfind("duplicate field `k3`", 0), 0u) << typed.error();
}

// The first Limits member bounds depth and the second bounds how many values a document may hold,
// containers included. "[1,2]" is three values and passes. In "[1,2,3]" the fourth value, the 3 at
// column 5, is refused.
TEST(JsonText, LimitsBoundValuesAndDepth) {
    const Limits three{127, 3};
    EXPECT_TRUE(parse_text("[1,2]", three));
    EXPECT_TRUE(parse_text(R"({"a":{}})", three));
    const std::pair<std::string, std::string> refused[] = {
        {"[1,2,3]", "more than 3 values at line 1 column 5"},
        {R"({"a":[{}, 1]})", "more than 3 values at line 1 column 10"},
    };
    for (const auto& [text, error] : refused) {
        SCOPED_TRACE(text);
        auto v = parse_text(text, three);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), error);
    }
    // Two nested arrays fit the depth of 2, while an object holding an array holding an object
    // does not.
    const Limits shallow{2};
    EXPECT_TRUE(parse_text("[[1]]", shallow));
    auto deep = parse_text(R"({"a":[{}]})", shallow);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 6");
}

// nested(3) is "[[[]]]": depth opening brackets followed by as many closing ones.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// By default, 127 nested arrays pass and 128 fail. 100000 levels must also fail with an error
// rather than a crash.
TEST(JsonText, NestingIsBounded) {
    EXPECT_TRUE(parse_text(nested(127)));
    auto deep = parse_text(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(parse_text(nested(100000)));
}

// The order of the field calls fixes the array form's positions (x, label, tags). It also fixes
// which missing field is reported first.
struct Point {
    double x = 0;
    std::optional<std::string> label;
    std::vector<std::uint32_t> tags;
    // A function-local static, so the decoder is built once on first use and then reused.
    static const RecordDecoder<Point>& decoder() {
        static const auto d = RecordDecoder<Point>("Point")
                                  .field("x", &Point::x)
                                  .field("label", &Point::label)
                                  .field("tags", &Point::tags);
        return d;
    }
};

TEST(JsonText, TypedDecodingReadsRecords) {
    // The unknown key "other" is skipped as a field, yet its contents are still checked for
    // repeated keys.
    auto p = decode_text<Point>(R"({"tags":[1,2],"x":-2.5,"other":{"deep":[1,{"a":1,"a":2}]},"label":null})");
    // A repeated key refuses the text even inside a member that no field names.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "duplicate field `a` at line 1 column 52");

    // The array form assigns by position; spaces around the text are allowed.
    auto q = decode_text<Point>(R"( [3, "up", [7]] )");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->x, 3.0);
    EXPECT_EQ(q->label, "up");
    EXPECT_EQ(q->tags, std::vector<std::uint32_t>{7});

    // Unknown keys are skipped inside a vector too, and an absent optional label decodes as empty.
    auto r = decode_text<std::vector<Point>>(R"([{"x":1,"tags":[],"skip":true}])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->front().label);
}

// Locations point at the end of the value that failed. A missing field points at the object's
// closing brace, such as column 7 in {"x":1}. A length error points at the array's closing
// bracket, and a duplicate at the repeated key's closing quote.
TEST(JsonText, TypedFailuresPointAtTheValue) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"x":"1","tags":[]})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
        {R"({"x":1,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"x":1,"tags":[1,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"x":1,"tags":[1,[]]})", "invalid type: sequence, expected u32 at line 1 column 17"},
        {R"({"x":1})", "missing field `tags` at line 1 column 7"},
        {"{\n \"x\": 1,\n \"label\": 5,\n \"tags\": []\n}", "invalid type: integer `5`, expected a string at line 3 column 11"},
        {R"([1])", "invalid length 1, expected struct Point with 3 elements at line 1 column 3"},
        {R"([1,null,[],4])", "invalid length 4, expected fewer elements in array at line 1 column 13"},
        {R"("p")", "invalid type: string \"p\", expected struct Point at line 1 column 3"},
        {R"({"x":1,"tags":[],"x":2})", "duplicate field `x` at line 1 column 20"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto p = decode_text<Point>(text);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), error);
    }
    // Syntax errors come first, with the same texts as parse_text.
    auto broken = decode_text<Point>("{\"x\":1,");
    ASSERT_FALSE(broken);
    // The text ends after the comma, so the error is the same one parse_text gives.
    EXPECT_EQ(broken.error(), "EOF while parsing a value at line 1 column 7");
}

}  // namespace
}  // namespace tavimor::json
