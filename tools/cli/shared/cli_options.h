// What the commands' option registrations share: the checks CLI11 makes of
// a value before the command runs.
#ifndef KINOBEX_TOOLS_CLI_SHARED_CLI_OPTIONS_H
#define KINOBEX_TOOLS_CLI_SHARED_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kbcli {

// An option whose absence is a value of its own: `value` is set when the
// option is given, to what it says. An empty word reads as the plain type
// reads it (0 for a number, checked as any value given is); CLI11's own
// std::optional would take it for no value at all.
template <typename T>
CLI::Option* add_given(CLI::App* app, const std::string& name, std::optional<T>& value, const std::string& help) {
    return app->add_option_function<T>(
        name, [&value](const T& v) { value = v; }, help);
}

// An option's value as a whole number from `least` up, checked before the
// command runs, so that a bad value is a usage error with one plain line.
CLI::Validator whole_number(int least);

// A size in bytes as the options take it: "1M", "64k", or the bytes.
std::string byte_size_text(int64_t bytes);
// The reverse, for the commands' own range checks: the bytes a text such as
// "1.5M", "64k" or "70000" gives (k and M are 1024 and 1024 x 1024); false
// where it is none.
bool parse_byte_size(const std::string& text, double* bytes);

}  // namespace kbcli

#endif
