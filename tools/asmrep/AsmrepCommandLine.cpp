#include "AsmrepCommandLine.h"

#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinderOptions.h"
#include "AsmrepMessages.h"
#include "StepText.h"

#ifndef ASMREP_VERSION
#define ASMREP_VERSION "0.0.0"
#endif

namespace
{

const char* const kFooter = "exit status: 0 success, 1 failure (malformed input, missing files), 2 usage error";
// diff answers a question with its status, as cmp and diff do.
const char* const kToolFooter = "exit status: 0 success, 1 failure (malformed input, missing files), 2 usage error;\n"
                                "  diff: 0 the assemblies are equal, 1 they differ, 2 trouble";

// An option kept out of the help (its group is empty): one the tool hands
// its own workers.
bool IsHidden(const CLI::Option* option)
{
    return option->get_group().empty();
}

// Marks the options UsageLine leaves out. The help options are matched by address, the version
// flag by name.
bool IsHelp(const CLI::App& command, const CLI::Option* option)
{
    return option == command.get_help_ptr() || option == command.get_help_all_ptr() ||
           option->get_name() == "--version";
}

std::string CommandName(const CLI::App& command)
{
    return command.get_parent() != nullptr ? "asmrep " + command.get_name() : std::string("asmrep");
}

// "asmrep split FILE OUTDIR [--jobs N] ...", from the command's options;
// `brief` leaves the optional ones out: "asmrep split FILE OUTDIR [options]".
std::string UsageLine(const CLI::App& command, bool brief = false)
{
    std::string line = CommandName(command);
    if (command.get_parent() == nullptr) {
        return line + " <command> [options]";
    }
    const auto options = command.get_options();
    for (const CLI::Option* option : options) {
        if (option->get_positional()) {
            // "FILE...": a positional that takes several.
            const std::string name =
                option->get_name(true) + (option->get_items_expected_max() > 1 ? "..." : std::string());
            line += option->get_required() ? " " + name : " [" + name + "]";
        }
    }
    for (const CLI::Option* option : options) {
        if (!option->get_positional() && option->get_required()) {
            line += " " + option->get_name() + " " + option->get_type_name();
        }
    }
    if (brief) {
        return line + " [options]";
    }
    for (const CLI::Option* option : options) {
        if (option->get_positional() || option->get_required() || IsHelp(command, option) || IsHidden(option)) {
            continue;
        }
        const std::string value = option->get_type_name();
        line += " [" + option->get_name() + (value.empty() ? std::string() : " " + value) + "]";
    }
    return line;
}

// The house help: what the command does, its usage line, every option with
// its help, and the exit statuses.
class HelpFormat : public CLI::Formatter
{
public:
    std::string make_usage(const CLI::App* command, std::string) const override
    {
        return "usage: " + UsageLine(*command) + "\n";
    }
    // A positional's kind ("TEXT") says nothing its name does not.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        if (option->get_positional()) {
            return option->get_required() ? " " + get_label("REQUIRED") : std::string();
        }
        std::string text = CLI::Formatter::make_option_opts(option);
        // The options excluded come last; a hidden one has no name to show.
        const std::size_t excludes = text.find(" " + get_label("Excludes") + ":");
        if (excludes != std::string::npos) {
            std::string names;
            for (const CLI::Option* other : option->get_excludes()) {
                names += IsHidden(other) ? std::string() : " " + other->get_name();
            }
            text.erase(excludes);
            if (!names.empty()) {
                text += " " + get_label("Excludes") + ":" + names;
            }
        }
        return text;
    }
    std::string make_description(const CLI::App* command) const override
    {
        return command->get_description().empty() ? std::string() : command->get_description() + "\n\n";
    }
};

// "expected one FILE", "expected FILE and OUTDIR", "expected FILE,
// --qualification-name and --output": what the command needs.
std::string Expected(const CLI::App& command)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_required()) {
            names.push_back(option->get_positional() ? option->get_name(true) : option->get_name());
        }
    }
    if (names.size() == 1) {
        // info, bom and locate take FILE... or a list of them.
        return command.get_option_no_throw("--files-from") != nullptr ? "expected FILE or --files-from LIST"
                                                                      : "expected one " + names[0];
    }
    std::string text = "expected";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? " " : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// The option the user gave no value: CLI11 finds one missing only when the
// arguments have run out, so it is the last argument.
const CLI::Option* ValueMissing(const CLI::App& command, int argc, char** argv)
{
    const std::string last = argc > 1 ? argv[argc - 1] : "";
    const CLI::Option* option = last.size() > 1 && last[0] == '-' ? command.get_option_no_throw(last) : nullptr;
    return option != nullptr && !option->get_positional() && option->get_type_size_min() > 0 ? option : nullptr;
}

// The option one of whose checks refused a value it was given, with the
// check's reason: the checks run again on what the option holds.
const CLI::Option* Refused(CLI::App& command, std::string& reason)
{
    for (CLI::Option* option : command.get_options()) {
        for (const std::string& given : option->results()) {
            std::string value = given;
            // CLI11 tells the number of an option's checks only by refusing
            // the index past the last.
            try {
                for (int i = 0;; ++i) {
                    reason = (*option->get_validator(i))(value);
                    if (!reason.empty()) {
                        return option;
                    }
                }
            } catch (const CLI::OptionNotFound&) {
            }
        }
    }
    return nullptr;
}

// The one-line message for a command line CLI11 refused, by the kind of
// its refusal and the options concerned.
std::string Describe(CLI::App& command, const CLI::ParseError& error, int argc, char** argv)
{
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return Expected(command);
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        for (const CLI::Option* option : command.get_options()) {
            for (const CLI::Option* other : option->get_excludes()) {
                if (option->count() > 0 && other->count() > 0) {
                    return option->get_name() + " and " + other->get_name() + " exclude each other";
                }
            }
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (const CLI::Option* option = ValueMissing(command, argc, argv)) {
            return "option " + option->get_name() + " needs a value";
        }
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        std::string reason;
        if (const CLI::Option* option = Refused(command, reason)) {
            // A check's message that names the option is whole; others
            // ("needs a whole number ...") follow the name.
            const std::string name = option->get_name();
            return reason.find(name) != std::string::npos ? reason : name + " " + reason;
        }
    }
    return error.what();
}

int UsageError(const CLI::App& command, const std::string& message)
{
    // The options are listed by --help; the line here says what is needed.
    AsmrepUsageError(CommandName(command), message,
                     UsageLine(command, true) + " (" + CommandName(command) + " --help lists the " +
                         (command.get_parent() == nullptr ? "commands" : "options") + ")");
    return kExitUsage;
}

// `asmrep help [COMMAND]`, as `asmrep [COMMAND] --help` does.
void AsmrepAddHelp(CLI::App& asmrep, AsmrepRunner& run)
{
    auto topic = std::make_shared<std::string>();
    CLI::App* command = AsmrepAddCommand(asmrep, "help", "the help of asmrep, or of COMMAND");
    command->add_option("COMMAND", *topic, "a command of asmrep");
    AsmrepOnChosen(*command, run, [&asmrep, topic, command]() {
        if (topic->empty()) {
            std::fputs(asmrep.help().c_str(), stdout);
            return kExitOk;
        }
        for (const CLI::App* known : asmrep.get_subcommands({})) {
            if (known->get_name() == *topic) {
                std::fputs(known->help().c_str(), stdout);
                return kExitOk;
            }
        }
        return UsageError(*command, "unknown command '" + *topic + "'");
    });
}

} // namespace

std::unique_ptr<CLI::App> AsmrepCommandLine(AsmrepRunner& run)
{
    auto asmrep = std::make_unique<CLI::App>(
        "asmrep inspects STEP assemblies (info, bom, report, diff), finds the files of components that were moved "
        "(locate), splits an assembly into one file per part and joins it again (split, part, merge), and packs an "
        "assembly with every file it references (pack).",
        "asmrep");
    auto format = std::make_shared<HelpFormat>();
    format->label("Positionals", "Arguments");
    asmrep->formatter(format);
    asmrep->footer(std::string(kAsmrepFinderOrder) + "\nrun asmrep COMMAND --help for the options of a command\n" +
                   kToolFooter);
    asmrep->set_help_flag("-h,--help", "this text");
    asmrep->set_version_flag("--version", std::string("asmrep ") + ASMREP_VERSION, "the version");
    asmrep->require_subcommand(0, 1);
    // Unknown arguments are collected and worded by AsmrepReadCommandLine.
    asmrep->allow_extras();
    AsmrepAddInfo(*asmrep, run);
    AsmrepAddLocate(*asmrep, run);
    AsmrepAddSplit(*asmrep, run);
    AsmrepAddPart(*asmrep, run);
    AsmrepAddBom(*asmrep, run);
    AsmrepAddPack(*asmrep, run);
    AsmrepAddMerge(*asmrep, run);
    AsmrepAddDedupe(*asmrep, run);
    AsmrepAddReport(*asmrep, run);
    AsmrepAddDiff(*asmrep, run);
    AsmrepAddMesh(*asmrep, run);
    AsmrepAddRename(*asmrep, run);
    AsmrepAddHelp(*asmrep, run);
    AsmrepAddGenerateDocs(*asmrep, run);
    return asmrep;
}

// The option defaults set here pass to options added afterwards, so options are registered on the
// returned command. The tool owns it.
CLI::App* AsmrepAddCommand(CLI::App& asmrep, const std::string& name, const std::string& description)
{
    CLI::App* command = asmrep.add_subcommand(name, description);
    command->formatter(asmrep.get_formatter());
    command->group("Commands");
    command->footer(kFooter);
    command->set_help_flag("-h,--help", "this text");
    command->allow_extras();
    // As most tools do, the last of a repeated option counts.
    command->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    return command;
}

void AsmrepOnChosen(CLI::App& command, AsmrepRunner& run, AsmrepRunner body)
{
    command.callback([&run, body = std::move(body)]() {
        run = [body]() {
            // Caught here rather than left to terminate, so that what the
            // command made (an output folder's temporaries) goes with the
            // unwinding and the user gets one line and the failure status.
            try {
                return body();
            } catch (const std::bad_alloc&) {
                std::fflush(stdout);
                AsmrepError("out of memory");
                return kExitFailure;
            } catch (const std::system_error& failure) {
                // A thread or a process the system would not give.
                std::fflush(stdout);
                AsmrepError(std::string("out of system resources: ") + failure.what());
                return kExitFailure;
            }
        };
    });
}

int AsmrepReadCommandLine(CLI::App& asmrep, int argc, char** argv)
{
    if (argc <= 1) {
        std::fputs(asmrep.help().c_str(), stderr);
        return kExitUsage;
    }
    // File names and other arguments become the framework's Unicode text,
    // which reads bytes that are not UTF-8 as Latin-1: a file name in an
    // old code page would name another file ("c\xFFr.stp" is "c\u00FFr.stp"
    // in UTF-8), which would then be read, or written, in its place.
    for (int i = 1; i < argc; ++i) {
        if (!stepBytesAreUtf8(argv[i])) {
            AsmrepError(std::string(),
                        "argument '%s' is not UTF-8; asmrep takes file names and all other arguments in "
                        "UTF-8 (rename the file, or link it under a UTF-8 name)",
                        AsmrepBytesShown(argv[i]).c_str());
            return kExitUsage;
        }
    }
    auto chosen = [&asmrep]() -> CLI::App& {
        const std::vector<CLI::App*> commands = asmrep.get_subcommands();
        return commands.empty() ? asmrep : *commands.back();
    };
    try {
        asmrep.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(asmrep.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(asmrep.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return UsageError(chosen(), Describe(chosen(), error, argc, argv));
    }
    // What stands before the command is the tool's own; only --help and
    // --version are.
    const std::vector<std::string> before = asmrep.remaining();
    if (!before.empty()) {
        const bool option = before[0].size() > 1 && before[0][0] == '-';
        return UsageError(asmrep, (option ? "unknown option " : "unknown command '") + before[0] + (option ? "" : "'"));
    }
    const CLI::App& command = chosen();
    if (&command == &asmrep) {
        return UsageError(asmrep, "no command given");
    }
    const std::vector<std::string> extra = command.remaining();
    if (!extra.empty()) {
        for (const std::string& arg : extra) {
            if (arg.size() > 1 && arg[0] == '-') {
                return UsageError(command, "unknown option " + arg);
            }
        }
        return UsageError(command, Expected(command));
    }
    return -1;
}

CLI::Validator AsmrepWholeNumber(long long least, long long most)
{
    // An empty result accepts the value. The empty description given last adds nothing to the
    // option's type name, so usage and help keep showing a plain "N".
    return CLI::Validator(
        [least, most](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            // from_chars takes a sign; a count is digits only.
            auto read = std::from_chars(text.data(), end, value);
            // The first character is tested because from_chars would accept "-5". A number too
            // large for long long sets read.ec, and "12x" leaves read.ptr short of the end. "007"
            // passes as 7.
            if (text.empty() || text[0] < '0' || text[0] > '9' || read.ec != std::errc() || read.ptr != end ||
                value < least || value > most) {
                return "needs a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                       ", not '" + text + "'";
            }
            return std::string();
        },
        "");
}

CLI::Validator AsmrepNumberIn(const char* measure, double least, double most, bool exponent)
{
    const std::string what = measure;
    return CLI::Validator(
        [what, least, most, exponent](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            // Neither form reads hex; inf and nan fail the range.
            auto read = std::from_chars(text.data(), end, value,
                                        exponent ? std::chars_format::general : std::chars_format::fixed);
            if (text.empty() || read.ec != std::errc() || read.ptr != end || !(value >= least && value <= most)) {
                char range[64];
                std::snprintf(range, sizeof range, "from %.15g to %.15g", least, most);
                return "needs " + what + " " + std::string(range) + ", not '" + text + "'";
            }
            return std::string();
        },
        "");
}

CLI::Validator AsmrepNotEmpty()
{
    return CLI::Validator([](std::string& text) { return text.empty() ? std::string("is empty") : std::string(); }, "");
}

void AsmrepAddWorkerOptions(CLI::App& command, const char* doing, int& jobs, double& partTimeout)
{
    command
        .add_option("--jobs", jobs, std::string("parts ") + doing + " at once, 1 to 1024 (default: one per processor)")
        ->type_name("N")
        ->check(AsmrepWholeNumber(1, 1024));
    command
        .add_option("--part-timeout", partTimeout,
                    "seconds a part may take, 0.01 to 1000000, before its worker is stopped (default: no limit)")
        ->type_name("SECONDS")
        ->check(AsmrepNumberIn("a positive number of seconds", 0.01, 1e6));
}

void AsmrepAddFileAndOutput(CLI::App& command, std::string& file, std::string& output)
{
    command.add_option("FILE", file, "the STEP file to read")->required();
    command.add_option("OUT.stp", output, "the STEP file to write")->required()->check(AsmrepNotEmpty());
}

void AsmrepAddIdenticalTolerance(CLI::App& command, CLI::Option* identical, double& tolerance)
{
    command
        .add_option("--tolerance", tolerance,
                    "with --identical: how far numbers may differ, in millimetres, 1e-12 to 1000 (default 1e-6)")
        ->type_name("MM")
        ->check(AsmrepNumberIn("a length in millimetres", 1e-12, 1e3, true))
        ->needs(identical);
}
