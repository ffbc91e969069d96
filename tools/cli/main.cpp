// kinobex: make, inspect and play kinobex movies.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "info/info_command.h"
#include "kinobex.h"
#include "make/make_command.h"
#include "play/play_command.h"
#include "shared/cli_common.h"

namespace {

// Exit status for a command line that cannot be used. A command that fails while running ends with
// 1 instead, so a script can tell the two apart.
constexpr int kUsageStatus = 2;

// CLI11's messages can span lines; the tool says one.
std::string one_line(std::string text) {
    // Newlines become spaces first, so that a final newline is then trimmed with the trailing
    // spaces: "a\nb\n" becomes "a b". The empty test comes before back(), which needs at least one
    // character.
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The command the words were for: "kinobex make", or "kinobex" before one is chosen.
std::string command_of(const CLI::App& app) {
    // Without a filter, get_subcommands gives the commands met on the line, also after a parse
    // that failed later on. The loop returns at the first one.
    for (const CLI::App* sub : app.get_subcommands()) return "kinobex " + sub->get_name();
    return "kinobex";
}

// "; did you mean --frames?" for the first word on the line that is no
// option (or, before a command, no command) but comes close to one.
std::string did_you_mean(const CLI::App& app, int argc, char** argv) {
    const auto chosen = app.get_subcommands();
    const CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
    // A filter that accepts everything gives the declared commands instead of those met on the
    // line; these are the candidates for a mistyped command.
    const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::vector<std::string> names;
        std::string word = arg;
        if (arg.size() > 1 && arg[0] == '-') {
            // The value is cut off before comparing: "--frmes=a.png" is looked up as "--frmes".
            // Without '=' find gives npos, and substr keeps the whole word.
            word = arg.substr(0, arg.find('='));
            const CLI::App& owner = sub ? *sub : app;
            // An option known to the command or to the program itself is not the mistake, so the
            // search moves on to the next word.
            if (owner.get_option_no_throw(word) || app.get_option_no_throw(word)) continue;
            // CLI11 keeps names without their dashes. They are put back so that they compare with
            // the typed word and can be shown as they are.
            for (const CLI::Option* opt : owner.get_options()) {
                for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
                for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
            }
        } else if (!sub) {
            for (const CLI::App* c : commands) names.push_back(c->get_name());
        } else {
            // After a command, plain words are file names or option values, for which there is no
            // list to compare with. The command's own name is passed over here too.
            continue;
        }
        const std::string near = kbcli::closest_word(word, names);
        if (!near.empty()) return "; did you mean " + near + "?";
    }
    return "";
}

// The command's report on stdout must have reached it, as for `ls`: a
// full disk or a closed pipe is failed work, not success.
int finish_output(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    const int error = errno;
    std::fprintf(stderr, "kinobex: stdout: cannot write%s%s%s\n", error ? " (" : "", error ? std::strerror(error) : "",
                 error ? ")" : "");
    return 1;
}

// The usage line shows the positionals by their names alone: CLI11 would
// write "OUT(1x)" for the input and output taken together.
class Formatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option* opt) const override {
        const std::string name = make_option_name(opt, true);
        return opt->get_required() ? name : "[" + name + "]";
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A file size limit (ulimit -f) makes a write fail with EFBIG instead of
    // killing the tool unheard: it is then reported as a full disk is.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> words = kbcli::with_ffmpeg_words(argc, argv);
    std::vector<char*> word_ptrs;
    for (std::string& w : words) word_ptrs.push_back(&w[0]);
    argv = word_ptrs.data();
    CLI::App app{"kinobex: make, inspect and play kinobex movies (video format 124)", "kinobex"};
    app.formatter(std::make_shared<Formatter>());
    app.require_subcommand(1);
    app.set_version_flag("--version", "kinobex " + std::to_string(KINOBEX_VERSION_MAJOR) + "." +
                                          std::to_string(KINOBEX_VERSION_MINOR) + "." +
                                          std::to_string(KINOBEX_VERSION_PATCH));

    // Each command registers its own options; the one chosen runs.
    kbcli::MakeOptions make;
    kbcli::InfoOptions info;
    kbcli::PlayOptions play;
    const struct {
        CLI::App* command;
        std::function<int()> run;
    } commands[] = {
        {kbcli::add_make_options(app, make), [&make] { return kbcli::run_make(make); }},
        {kbcli::add_info_options(app, info), [&info] { return kbcli::run_info(info); }},
        {kbcli::add_play_options(app, play), [&play] { return kbcli::run_play(play); }},
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kinobex: %s%s (%s --help)\n", one_line(e.what()).c_str(),
                     did_you_mean(app, argc, argv).c_str(), command_of(app).c_str());
        return kUsageStatus;
    }

    try {
        int status = kUsageStatus;
        for (const auto& c : commands)
            if (*c.command) status = c.run();
        return finish_output(status);
    } catch (const kbcli::UsageError& u) {
        std::fflush(stdout);
        std::fprintf(stderr, "kinobex: %s: %s (%s --help)\n", kbcli::printable(u.file()).c_str(),
                     kbcli::printable(one_line(u.what())).c_str(), command_of(app).c_str());
        return kUsageStatus;
    } catch (const kbcli::Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "kinobex: %s: %s\n", kbcli::printable(f.file()).c_str(),
                     kbcli::printable(one_line(f.what())).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kinobex: out of memory\n");
        return 1;
    }
    return kUsageStatus;
}
