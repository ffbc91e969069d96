// What the commands' option registrations share: the checks CLI11 makes of
// a value before the command runs.
#ifndef KINOBEX_TOOLS_CLI_OPTIONS_H
#define KINOBEX_TOOLS_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

namespace kbcli {

// An option's value as a whole number from `least` up, checked before the
// command runs, so that a bad value is a usage error with one plain line.
CLI::Validator whole_number(int least);

}  // namespace kbcli

#endif
