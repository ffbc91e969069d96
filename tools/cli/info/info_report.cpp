/*
 * Builds a JSON value as a tree and turns it into text, and lays out label and value rows for the
 * plain report. Scalars get their final JSON text when they are made, so rendering a tree only has
 * to quote the keys and join the parts with brackets, commas and indentation. Adding to a value
 * settles its kind: add makes it an object and push an array, whatever it was before. The rows are
 * independent of the tree and come out in the order they were added.
 */
#include "info_report.h"

#include <cmath>

#include "shared/cli_common.h"

namespace kbcli {

std::string json_quote(const std::string& s) {
    std::string out = "\"";
    for (size_t at = 0; at < s.size();) {
        uint32_t code = 0;
        const size_t n = utf8_length(s, at, &code);
        // A byte that is no UTF-8 stands for the Latin-1 character of its
        // value, so that the text stays valid UTF-8 and no byte is lost.
        if (n == 0) code = static_cast<unsigned char>(s[at]);
        switch (code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Controls (C0, DEL, C1) are escaped, as is every byte that was no UTF-8.
                if (n == 0 || code < 0x20 || (code >= 0x7F && code < 0xA0))
                    out += format("\\u%04x", unsigned(code));
                else
                    out.append(s, at, n);
        }
        at += n == 0 ? 1 : n;
    }
    return out + "\"";
}

Json Json::object() {
    Json j;
    j.kind_ = Kind::object;
    return j;
}

Json Json::array() {
    Json j;
    j.kind_ = Kind::array;
    return j;
}

Json Json::string(const std::string& s) {
    Json j;
    j.kind_ = Kind::scalar;
    j.scalar_ = json_quote(s);
    return j;
}

Json Json::number(double v) {
    if (!std::isfinite(v)) return Json();
    Json j;
    j.kind_ = Kind::scalar;
    // Six significant digits: 1234567 comes out as 1.23457e+06, so counts and byte sizes belong in
    // integer(), which keeps every digit.
    j.scalar_ = format("%.6g", v);
    return j;
}

Json Json::integer(int64_t v) {
    Json j;
    j.kind_ = Kind::scalar;
    j.scalar_ = std::to_string(v);
    return j;
}

Json Json::boolean(bool v) {
    Json j;
    j.kind_ = Kind::scalar;
    j.scalar_ = v ? "true" : "false";
    return j;
}

Json& Json::add(const std::string& key, Json value) {
    // A value of another kind loses what it held, its one_line_ flag included, so one_line() has
    // to come after the first add on such a value. A key added twice is kept twice.
    if (kind_ != Kind::object) *this = object();
    members_.emplace_back(key, std::move(value));
    return *this;
}

Json Json::raw(const std::string& rendered) {
    Json j;
    j.kind_ = Kind::scalar;
    j.scalar_ = rendered;
    return j;
}

// Splits the text at the key's closing quote and the first colon after it. In "runs": 12 the quote
// is at 5, the colon at 6 and the value at 8. Text of another shape becomes a key with a null
// value.
Json& Json::add_rendered(const std::string& member) {
    const size_t close = member.find('"', 1);
    const size_t colon = member.find(':', close == std::string::npos ? 0 : close);
    if (member.empty() || member[0] != '"' || close == std::string::npos || colon == std::string::npos)
        return add(member, null());
    const size_t value = member.find_first_not_of(' ', colon + 1);
    return add(member.substr(1, close - 1), raw(value == std::string::npos ? "null" : member.substr(value)));
}

Json& Json::push(Json value) {
    if (kind_ != Kind::array) *this = array();
    items_.push_back(std::move(value));
    return *this;
}

Json& Json::one_line() {
    one_line_ = true;
    return *this;
}

std::string Json::render(int level) const {
    switch (kind_) {
        case Kind::null: return "null";
        case Kind::scalar: return scalar_;
        default: break;
    }
    const bool object = kind_ == Kind::object;
    const size_t n = object ? members_.size() : items_.size();
    const char* open = object ? "{" : "[";
    const char* close = object ? "}" : "]";
    if (n == 0) return std::string(open) + close;
    // Lists of plain values stay on one line, as do values asked to.
    bool flat = one_line_;
    if (!object) {
        flat = true;
        for (const Json& item : items_) flat = flat && item.kind_ != Kind::object && item.kind_ != Kind::array;
        flat = flat || one_line_;
    }
    const std::string inner(size_t(level + 1) * 2, ' '), outer(size_t(level) * 2, ' ');
    std::string out = open;
    for (size_t i = 0; i < n; ++i) {
        out += i ? (flat ? ", " : ",\n") : (flat ? "" : "\n");
        if (!flat) out += inner;
        // one_line_ is not handed down: an object with members inside a flat value still breaks
        // its own lines unless it is marked too.
        if (object) out += json_quote(members_[i].first) + ": " + members_[i].second.render(level + 1);
        else out += items_[i].render(level + 1);
    }
    if (!flat) out += "\n" + outer;
    return out + close;
}

Rows& Rows::add(const std::string& label, const std::string& value) {
    rows_.push_back({label, value, false});
    return *this;
}

Rows& Rows::add(const Rows& more) {
    rows_.insert(rows_.end(), more.rows_.begin(), more.rows_.end());
    return *this;
}

// No newline is added when this is rendered, so the text has to end with its own, or the next row
// continues its last line.
Rows& Rows::verbatim(const std::string& text) {
    rows_.push_back({"", text, true});
    return *this;
}

std::string Rows::render() const {
    std::string out;
    // The values may hold a header's bytes: printed so that none of them
    // breaks a row or steers the terminal.
    for (const Row& r : rows_)
        out += r.verbatim ? r.value : format("%-18s %s\n", r.label.c_str(), printable(r.value).c_str());
    return out;
}

}  // namespace kbcli
