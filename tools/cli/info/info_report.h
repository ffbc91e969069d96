// How `kinobex info` assembles its output: a JSON value built member by
// member and rendered once, and text rows of a label and a value. A block of
// figures is then one function returning a Json (one member in the JSON) or
// Rows (one add in the text), whichever part of the tool computes it.
#ifndef KINOBEX_TOOLS_CLI_INFO_INFO_REPORT_H
#define KINOBEX_TOOLS_CLI_INFO_INFO_REPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kbcli {

class Json {
public:
    // null
    Json() = default;
    static Json object();
    static Json array();
    static Json string(const std::string& s);
    static Json number(double v);  // null when not finite
    static Json integer(int64_t v);
    static Json boolean(bool v);
    static Json null() { return Json(); }
    // An integer, or null where it is not known.
    static Json integer_or_null(bool known, int64_t v) { return known ? integer(v) : null(); }

    // A value already rendered as JSON text, taken as it is.
    static Json raw(const std::string& rendered);

    // Objects keep their members in the order they were added; arrays their items.
    Json& add(const std::string& key, Json value);
    // A member already rendered as "key": value (the key without escapes).
    Json& add_rendered(const std::string& member);
    Json& push(Json value);
    // Rendered on one line, for the items of a long list.
    Json& one_line();

    bool is_object() const { return kind_ == Kind::object; }
    // Two spaces per level; `level` is where the value itself starts.
    std::string render(int level = 0) const;

private:
    enum class Kind { null, scalar, object, array };
    Kind kind_ = Kind::null;
    std::string scalar_;  // a number, true/false, or a quoted string
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
    bool one_line_ = false;
};

// Label and value rows, printed with the labels in a column.
class Rows {
public:
    Rows& add(const std::string& label, const std::string& value);
    Rows& add(const Rows& more);
    // Text printed as it is, between the rows (a table).
    Rows& verbatim(const std::string& text);
    std::string render() const;

private:
    struct Row {
        std::string label, value;
        bool verbatim = false;
    };
    std::vector<Row> rows_;
};

// A JSON string of valid UTF-8: control characters as \u escapes, and
// each byte that is no UTF-8 (a header's Latin-1 text, say) as the \u00XX
// of its value.
std::string json_quote(const std::string& s);

}  // namespace kbcli

#endif
