// asmrep's manual pages and its bash completion, written from the command
// line itself (the commands, their options, value names, checks, groups and
// footers that --help shows), so that neither is kept by hand. The build
// runs the hidden command `asmrep generate-docs` once asmrep is linked
// (tools/asmrep/docs/AsmrepDocs.cmake) and installs what it wrote.
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "AsmrepCommandLine.h"
#include "AsmrepCommon.h"
#include "AsmrepMessages.h"

#ifndef ASMREP_VERSION
#define ASMREP_VERSION "0.0.0"
#endif

namespace
{

struct DocsOptions {
    std::string m_manDir;
    std::string m_completion;
};

// Commands and options in the group "" are the tool's own plumbing: no
// page, no completion.
bool Hidden(const CLI::App& command)
{
    return command.get_group().empty();
}

bool Hidden(const CLI::Option& option)
{
    return option.get_group().empty();
}

bool TakesValue(const CLI::Option& option)
{
    return option.get_expected_max() > 0;
}

std::vector<const CLI::App*> Commands(const CLI::App& asmrep)
{
    std::vector<const CLI::App*> commands;
    for (const CLI::App* command : asmrep.get_subcommands({})) {
        if (!Hidden(*command)) {
            commands.push_back(command);
        }
    }
    return commands;
}

std::vector<const CLI::Option*> Options(const CLI::App& command)
{
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* option : command.get_options()) {
        if (!Hidden(*option)) {
            options.push_back(option);
        }
    }
    return options;
}

// The value's name as the usage line shows it, without what the checks add
// ("FORMAT" of "FORMAT:{csv,tsv,json,markdown}").
std::string ValueName(const CLI::Option& option)
{
    const std::string name = option.get_type_name();
    return name.substr(0, name.find(':'));
}

// The words a value is one of, where the option says: "a|b|c" as its value
// name, or a check that lists its members ("{csv,tsv}").
std::vector<std::string> Choices(const CLI::Option& option)
{
    std::vector<std::string> words;
    const std::string full = option.get_type_name();
    const std::string name = ValueName(option);
    std::string list;
    char separator = '|';
    const std::size_t open = full.find(":{");
    if (name.find('|') != std::string::npos) {
        list = name;
    } else if (open != std::string::npos && full.back() == '}') {
        list = full.substr(open + 2, full.size() - open - 3);
        separator = ',';
    }
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, separator);) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

// What a value names, read from its name: "DIR", "OUTDIR" and "DIR;DIR" are
// folders, "FILE", "LIST" and names with an extension ("OUT.zip") files; a
// positional is a file unless it names a folder or a command.
enum class ValueKind { kNothing, kFile, kFolder, kCommand, kChoice };

ValueKind KindOf(const CLI::Option& option)
{
    if (option.get_positional()) {
        const std::string name = option.get_name(true);
        return name == "COMMAND"                       ? ValueKind::kCommand
               : name.find("DIR") != std::string::npos ? ValueKind::kFolder
                                                       : ValueKind::kFile;
    }
    if (!Choices(option).empty()) {
        return ValueKind::kChoice;
    }
    const std::string name = ValueName(option);
    if (name.find("DIR") != std::string::npos) {
        return ValueKind::kFolder;
    }
    return name == "FILE" || name == "LIST" || name.find('.') != std::string::npos ? ValueKind::kFile
                                                                                   : ValueKind::kNothing;
}

// ---- manual pages

// `text` as roff prints it: backslashes and hyphen-minus escaped (so that
// options copied from the page work), no line taken for a request.
std::string Roff(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            if (lineStart && (c == '.' || c == '\'')) {
                out += "\\&";
            }
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

std::string Bold(const std::string& text)
{
    return "\\fB" + Roff(text) + "\\fR";
}

std::string Italic(const std::string& text)
{
    return "\\fI" + Roff(text) + "\\fR";
}

std::string PageName(const CLI::App& command)
{
    return command.get_parent() == nullptr ? "asmrep" : "asmrep-" + command.get_name();
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// "-h, --help", "--jobs N", "FILE".
std::string OptionTerm(const CLI::Option& option)
{
    if (option.get_positional()) {
        return Italic(option.get_name(true));
    }
    std::string term;
    for (const std::string& name : option.get_snames()) {
        term += (term.empty() ? "" : ", ") + Bold("-" + name);
    }
    for (const std::string& name : option.get_lnames()) {
        term += (term.empty() ? "" : ", ") + Bold("--" + name);
    }
    if (TakesValue(option)) {
        term += " " + Italic(ValueName(option));
    }
    return term;
}

std::string OptionText(const CLI::Option& option, const CLI::App& command)
{
    std::string text = &option == command.get_help_ptr() ? "the help" : option.get_description();
    std::string notes;
    if (!option.get_positional() && option.get_required()) {
        notes = "required";
    }
    std::set<std::string> excluded;
    for (const CLI::Option* other : option.get_excludes()) {
        if (!Hidden(*other)) {
            excluded.insert(other->get_name());
        }
    }
    for (const std::string& name : excluded) {
        notes += (notes.empty() ? "excludes " : notes == "required" ? "; excludes " : ", ") + name;
    }
    return Roff(notes.empty() ? text : text + " (" + notes + ")");
}

void WriteOption(std::ostream& page, const CLI::Option& option, const CLI::App& command)
{
    page << ".TP\n" << OptionTerm(option) << "\n" << OptionText(option, command) << "\n";
}

// The options in the groups --help shows, in its order: "Options" first.
void WriteOptions(std::ostream& page, const CLI::App& command)
{
    std::vector<std::string> groups;
    const std::vector<const CLI::Option*> options = Options(command);
    for (const CLI::Option* option : options) {
        if (option->get_positional()) {
            continue;
        }
        bool known = false;
        for (const std::string& group : groups) {
            known = known || group == option->get_group();
        }
        if (!known) {
            groups.push_back(option->get_group());
        }
    }
    if (groups.empty()) {
        return;
    }
    page << ".SH OPTIONS\n";
    for (const std::string& group : groups) {
        if (group != "Options") {
            page << ".SS " << Roff(group) << "\n";
        }
        for (const CLI::Option* option : options) {
            if (!option->get_positional() && option->get_group() == group) {
                WriteOption(page, *option, command);
            }
        }
    }
}

// The footer's "exit status: ..." line becomes its own section; the rest,
// laid out by hand for the terminal, is kept as it stands.
void WriteFooter(std::ostream& page, const CLI::App& command)
{
    const std::string kStatus = "exit status: ";
    std::string notes;
    std::string status;
    std::istringstream in(command.get_footer());
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, kStatus.size(), kStatus) == 0) {
            status = line.substr(kStatus.size());
        } else if (!line.empty()) {
            notes += line + "\n";
        }
    }
    if (!notes.empty()) {
        page << ".SH NOTES\n.nf\n" << Roff(notes) << ".fi\n";
    }
    if (!status.empty()) {
        page << ".SH EXIT STATUS\n" << Roff(status) << "\n";
    }
}

std::string Heading(const CLI::App& command)
{
    return ".TH " + Roff(Upper(PageName(command))) + " 1 \"\" \"asmrep " ASMREP_VERSION "\" \"asmrep\"\n";
}

std::string Synopsis(const CLI::App& command)
{
    std::string usage;
    if (auto format = std::dynamic_pointer_cast<CLI::Formatter>(command.get_formatter())) {
        usage = format->make_usage(&command, command.get_name());
    }
    const std::string kUsage = "usage: ";
    if (usage.compare(0, kUsage.size(), kUsage) == 0) {
        usage.erase(0, kUsage.size());
    }
    while (!usage.empty() && usage.back() == '\n') {
        usage.pop_back();
    }
    const std::string name = command.get_parent() == nullptr ? "asmrep" : "asmrep " + command.get_name();
    if (usage.compare(0, name.size(), name) == 0) {
        return Bold(name) + Roff(usage.substr(name.size()));
    }
    return Roff(usage);
}

std::string CommandPage(const CLI::App& command)
{
    std::ostringstream page;
    page << Heading(command) << ".SH NAME\n"
         << Roff(PageName(command)) << " \\- " << Roff(command.get_description()) << "\n"
         << ".SH SYNOPSIS\n"
         << Synopsis(command) << "\n"
         << ".SH DESCRIPTION\n"
         << Bold("asmrep " + command.get_name()) << ": " << Roff(command.get_description()) << ".\n";
    bool arguments = false;
    for (const CLI::Option* option : Options(command)) {
        if (option->get_positional()) {
            page << (arguments ? "" : ".SH ARGUMENTS\n");
            arguments = true;
            WriteOption(page, *option, command);
        }
    }
    WriteOptions(page, command);
    WriteFooter(page, command);
    page << ".SH SEE ALSO\n\\fBasmrep\\fR(1)\n";
    return page.str();
}

std::string ToolPage(const CLI::App& asmrep)
{
    std::string what = asmrep.get_description();
    const std::string kName = "asmrep ";
    std::string summary = what.compare(0, kName.size(), kName) == 0 ? what.substr(kName.size()) : what;
    if (!summary.empty() && summary.back() == '.') {
        summary.pop_back();
    }
    std::ostringstream page;
    page << Heading(asmrep) << ".SH NAME\nasmrep \\- " << Roff(summary) << "\n"
         << ".SH SYNOPSIS\n"
         << Bold("asmrep") << " " << Italic("command") << " [" << Italic("options") << "]\n"
         << ".SH DESCRIPTION\n"
         << Roff(what) << "\n"
         << ".SH COMMANDS\n";
    const std::vector<const CLI::App*> commands = Commands(asmrep);
    for (const CLI::App* command : commands) {
        page << ".TP\n" << Bold(command->get_name()) << "\n" << Roff(command->get_description()) << "\n";
    }
    WriteOptions(page, asmrep);
    WriteFooter(page, asmrep);
    page << ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        page << (i == 0 ? "" : ",\n") << Bold(PageName(*commands[i])) << "(1)";
    }
    page << "\n";
    return page.str();
}

// ---- bash completion

// `words` as one single-quoted word of the shell.
std::string Quoted(const std::vector<std::string>& words)
{
    std::string text = "'";
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += i == 0 ? "" : " ";
        for (const char c : words[i]) {
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
    }
    return text + "'";
}

std::vector<std::string> Names(const CLI::Option& option)
{
    std::vector<std::string> names;
    for (const std::string& name : option.get_snames()) {
        names.push_back("-" + name);
    }
    for (const std::string& name : option.get_lnames()) {
        names.push_back("--" + name);
    }
    return names;
}

std::string Join(const std::vector<std::string>& words, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : separator) + words[i];
    }
    return text;
}

std::string Completing(ValueKind kind, const CLI::Option& option)
{
    switch (kind) {
    case ValueKind::kFile: return "_filedir";
    case ValueKind::kFolder: return "_filedir -d";
    case ValueKind::kCommand: return "COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))";
    case ValueKind::kChoice: return "COMPREPLY=($(compgen -W " + Quoted(Choices(option)) + " -- \"$cur\"))";
    case ValueKind::kNothing: break;
    }
    return ":";
}

// One branch of the `case $command`: the command's options, those that take
// a value, what each value and each argument completes to.
void WriteCommandCompletion(std::ostream& script, const CLI::App& command)
{
    std::vector<std::string> options;
    std::vector<std::string> valued;
    std::vector<std::string> arguments;
    std::ostringstream values;
    for (const CLI::Option* option : Options(command)) {
        if (option->get_positional()) {
            const ValueKind kind = KindOf(*option);
            // "file...": the last argument repeats (FILE...).
            arguments.push_back(std::string(kind == ValueKind::kCommand  ? "command"
                                            : kind == ValueKind::kFolder ? "folder"
                                                                         : "file") +
                                (option->get_items_expected_max() > 1 ? "..." : ""));
            continue;
        }
        const std::vector<std::string> names = Names(*option);
        options.insert(options.end(), names.begin(), names.end());
        if (TakesValue(*option)) {
            valued.insert(valued.end(), names.begin(), names.end());
            values << "        " << Join(names, " | ") << ") " << Completing(KindOf(*option), *option)
                   << "; return ;;\n";
        }
    }
    script << "    " << command.get_name() << ")\n"
           << "        options=" << Quoted(options) << "\n"
           << "        valued=" << Quoted(valued) << "\n"
           << "        arguments=" << Quoted(arguments) << "\n";
    if (!values.str().empty()) {
        script << "        case $prev in\n" << values.str() << "        esac\n";
    }
    script << "        ;;\n";
}

std::string Completion(const CLI::App& asmrep)
{
    std::vector<std::string> commands;
    for (const CLI::App* command : Commands(asmrep)) {
        commands.push_back(command->get_name());
    }
    std::vector<std::string> toolOptions;
    for (const CLI::Option* option : Options(asmrep)) {
        const std::vector<std::string> names = Names(*option);
        toolOptions.insert(toolOptions.end(), names.begin(), names.end());
    }
    std::ostringstream script;
    script << "# bash completion for asmrep                              -*- shell-script -*-\n"
              "# Written by `asmrep generate-docs` from asmrep's command line; needs bash-completion.\n"
              "\n"
              "_asmrep()\n"
              "{\n"
              "    local cur prev words cword split\n"
              "    _init_completion -s || return\n"
              "\n"
              "    local commands="
           << Quoted(commands)
           << "\n"
              "    local command='' at=0 i\n"
              "    for ((i = 1; i < cword; i++)); do\n"
              "        if [[ ${words[i]} != -* ]]; then\n"
              "            command=${words[i]} at=$i\n"
              "            break\n"
              "        fi\n"
              "    done\n"
              "    if [[ -z $command ]]; then\n"
              "        $split && return\n"
              "        if [[ $cur == -* ]]; then\n"
              "            COMPREPLY=($(compgen -W "
           << Quoted(toolOptions)
           << " -- \"$cur\"))\n"
              "        else\n"
              "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
              "        fi\n"
              "        return\n"
              "    fi\n"
              "\n"
              "    local options='' valued='' arguments=''\n"
              "    case $command in\n";
    for (const CLI::App* command : Commands(asmrep)) {
        WriteCommandCompletion(script, *command);
    }
    script << "    *) return ;;\n"
              "    esac\n"
              "    $split && return\n"
              "\n"
              "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
              "        return\n"
              "    fi\n"
              "    # The argument being written: the words after the command that are\n"
              "    # neither options nor an option's value.\n"
              "    local n=0 value=''\n"
              "    for ((i = at + 1; i < cword; i++)); do\n"
              "        if [[ -n $value ]]; then\n"
              "            value=''\n"
              "        elif [[ ${words[i]} == -*=* ]]; then\n"
              "            :\n"
              "        elif [[ ${words[i]} == -* ]]; then\n"
              "            [[ \" $valued \" == *\" ${words[i]} \"* ]] && value=1\n"
              "        else\n"
              "            n=$((n + 1))\n"
              "        fi\n"
              "    done\n"
              "    local -a kinds=($arguments)\n"
              "    local kind=${kinds[n]-}\n"
              "    if [[ -z $kind && ${#kinds[@]} -gt 0 && ${kinds[${#kinds[@]} - 1]} == *... ]]; then\n"
              "        kind=${kinds[${#kinds[@]} - 1]}\n"
              "    fi\n"
              "    case ${kind%...} in\n"
              "    file) _filedir ;;\n"
              "    folder) _filedir -d ;;\n"
              "    command) COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")) ;;\n"
              "    esac\n"
              "} &&\n"
              "    complete -F _asmrep asmrep\n"
              "\n"
              "# ex: filetype=sh\n";
    return script.str();
}

bool Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        AsmrepError(path, "cannot write");
        return false;
    }
    return true;
}

int RunDocs(const CLI::App& asmrep, const DocsOptions& options)
{
    if (!options.m_manDir.empty()) {
        if (!Write(options.m_manDir + "/asmrep.1", ToolPage(asmrep))) {
            return kExitFailure;
        }
        for (const CLI::App* command : Commands(asmrep)) {
            if (!Write(options.m_manDir + "/" + PageName(*command) + ".1", CommandPage(*command))) {
                return kExitFailure;
            }
        }
    }
    if (!options.m_completion.empty() && !Write(options.m_completion, Completion(asmrep))) {
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

void AsmrepAddGenerateDocs(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<DocsOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "generate-docs", "the manual pages and the bash completion");
    command->group("");
    command->add_option("--man", options->m_manDir, "the folder to write asmrep.1 and asmrep-COMMAND.1 into")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    command->add_option("--bash-completion", options->m_completion, "the bash completion script to write")
        ->type_name("FILE");
    AsmrepOnChosen(*command, run, [&asmrep, options]() { return RunDocs(asmrep, *options); });
}
