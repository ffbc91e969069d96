/*
 * Checks and converts number and size texts given as option values; the validator answers with an
 * error text, empty when the value is accepted.
 */
#include "cli_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace kbcli {

CLI::Validator whole_number(int least) {
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            // *end catches "12x", errno a number too big for long long, and INT_MAX keeps the
            // value within an int.
            if (text.empty() || *end != '\0' || errno != 0 || v < least || v > INT_MAX)
                return "'" + text + "' is not a whole number of " + std::to_string(least) + " or more";
            return "";
        },
        "", "");
}

std::string byte_size_text(int64_t bytes) {
    if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + "M";
    // 1572864 is no whole number of M, so it becomes "1536k".
    if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + "k";
    return std::to_string(bytes);
}

// Sign and range are left to the caller; *bytes is written even when the result is false.
bool parse_byte_size(const std::string& text, double* bytes) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    double unit = 1;
    if (*end == 'k' || *end == 'K')
        unit = 1024, ++end;
    else if (*end == 'm' || *end == 'M')
        unit = 1024 * 1024, ++end;
    *bytes = v * unit;
    return !text.empty() && *end == '\0';
}

}  // namespace kbcli
