// The JSON and text rows `kinobex info` assembles its report from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "info/info_report.h"

namespace {

using kbcli::Json;
using kbcli::Rows;

// One case: a built value and the exact text its render() must give.
struct Rendered {
    const char* name;
    Json value;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rendered; failures then print the case name.
void PrintTo(const Rendered& r, std::ostream* os) { *os << r.name; }

class JsonRender : public ::testing::TestWithParam<Rendered> {};

// The whole string is compared, so member order, spaces and line breaks all count.
TEST_P(JsonRender, IsValidJsonInTheToolsLayout) { EXPECT_EQ(GetParam().value.render(), GetParam().text); }

// Mixes both layouts: objects put each member on its own line, two spaces deeper per level, while
// the list of plain values stays on one line.
Json nested() {
    Json inner = Json::object().add("b", Json::boolean(false)).add("n", Json::null());
    return Json::object().add("a", Json::integer(-3)).add("inner", inner).add("list", Json::array().push(Json::integer(1)).push(Json::string("x")));
}

// The names become test names, so they must be unique and hold only letters, digits and
// underscores. In large_integer the cast comes before the shift, as 1 << 40 would overflow a
// 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonRender,
    ::testing::Values(
        Rendered{"null", Json(), "null"},
        Rendered{"not_finite_is_null", Json::number(std::nan("")), "null"},
        Rendered{"number", Json::number(0.25), "0.25"},
        Rendered{"large_integer", Json::integer(int64_t(1) << 40), "1099511627776"},
        Rendered{"escapes", Json::string("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\""},
        Rendered{"empty_object", Json::object(), "{}"},
        Rendered{"empty_array", Json::array(), "[]"},
        Rendered{"nested", nested(), "{\n  \"a\": -3,\n  \"inner\": {\n    \"b\": false,\n    \"n\": null\n  },\n  \"list\": [1, \"x\"]\n}"},
        Rendered{"one_line", Json::object().add("a", Json::integer(1)).add("b", Json::array()).one_line(), "{\"a\": 1, \"b\": []}"},
        Rendered{"array_of_objects", Json::array().push(Json::object().add("k", Json::integer(1))).push(Json::object()),
                 "[\n  {\n    \"k\": 1\n  },\n  {}\n]"},
        Rendered{"rendered_member", Json::object().add_rendered("\"block\": {\"x\": 1}").add("y", Json::integer(2)),
                 "{\n  \"block\": {\"x\": 1},\n  \"y\": 2\n}"},
        Rendered{"rendered_null_member", Json::object().add_rendered("\"block\": null"), "{\n  \"block\": null\n}"}),
    [](const ::testing::TestParamInfo<Rendered>& i) { return std::string(i.param.name); });

TEST(ReportRows, LabelsInAColumnAndTextBetweenRowsAsItIs) {
    Rows more;
    more.add("third", "3");
    Rows r;
    // Values start at offset 19: "first" is 5 characters plus 14 spaces. The last label is itself
    // 19 characters long, so it overruns the column and still gets one space before its value.
    r.add("first", "1").verbatim("a table\n").add(more).add("a label of eighteen", "long");
    EXPECT_EQ(r.render(), "first              1\na table\nthird              3\na label of eighteen long\n");
}

}  // namespace
