// asmrep split and asmrep part: the whole-assembly translation into one
// assembly file plus one STEP file per unique part, the parts converted by
// worker processes that each run `asmrep part` for one part.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
extern char** environ;
#endif

#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "ZEMBStepEncoding.h"
#include "AsmrepJson.h"
#include "AsmrepOutputFolder.h"
#include "StepPartIndex.h"
#include "StepPartWriter.h"
#include "ZEMBConverter.h"
#include "ZEMBLog.h"
#include "ZEMBStepAssemblyWriter.h"
#include "ZEMBStepFiles.h"
#include "ZEMBStepPartRepresentations.h"
#include "ZEMIConverterImpl.h"
#include "ZEMIDocumentImpl.h"

namespace fs = std::filesystem;

namespace
{

// Prefixes the framework's messages with the tool and the file they concern.
class ToolLog : public ZEMBLogSink
{
public:
    explicit ToolLog(std::string file) : m_file(std::move(file)), m_previous(ZEMBLog::SetSink(this)) {}
    ~ToolLog() override { ZEMBLog::SetSink(m_previous); }
    void Write(Level level, const std::string& message) override
    {
        // The reader's and writers' errors name their file themselves.
        const bool named = message.compare(0, m_file.size() + 1, m_file + ":") == 0;
        std::fprintf(stderr, "asmrep: %s%s%s%s\n", level == Warning ? "warning: " : "",
                     named ? "" : AsmrepShown(m_file).c_str(), named ? "" : ": ", AsmrepShown(message).c_str());
        m_reported = m_reported || level != Warning;
    }
    // An error was written: the caller adds no line of its own.
    bool Reported() const { return m_reported; }

private:
    bool m_reported = false;
    std::string m_file;
    ZEMBLogSink* m_previous;
};

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        error = path + ": write failed (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// A part file counts as written when it is there and ends like a STEP file:
// files are renamed into place when complete, so anything else is a
// leftover of something that went wrong.
bool LooksComplete(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    std::streamoff size = in.tellg();
    if (size < 20) {
        return false;
    }
    std::streamoff tail = std::min<std::streamoff>(size, 64);
    in.seekg(size - tail);
    std::string end(static_cast<std::size_t>(tail), '\0');
    in.read(&end[0], tail);
    return end.find("END-ISO-10303-21;") != std::string::npos;
}

// Every file the opened source was read from.
std::vector<std::string> InputsOf(const AsmrepAssembly& assembly)
{
    std::vector<std::string> inputs;
    if (assembly.Document() != nullptr && assembly.Document()->Model() != nullptr) {
        for (const ZEMBStepAssemblyModel::File& file : assembly.Document()->Model()->Files()) {
            inputs.push_back(file.m_path);
        }
    }
    return inputs;
}

std::string SelfPath(const char* fallback)
{
#if !defined(_WIN32)
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        return self.string();
    }
#endif
    return fallback;
}

std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

struct PartState {
    ZEMBStepSplitPart m_part;
    std::string m_status = "pending"; // written, failed, timed out, planned, missing
    std::string m_error;
};

AsmrepJson Manifest(const std::string& source, const std::string& assembly, const std::vector<PartState>& parts)
{
    int written = 0;
    int failed = 0;
    int timedOut = 0;
    AsmrepJson out;
    out["source"] = source;
    out["assembly"] = assembly;
    AsmrepJson& list = out["parts"] = AsmrepJson::array();
    for (const PartState& state : parts) {
        written += state.m_status == "written" ? 1 : 0;
        failed += state.m_status == "failed" || state.m_status == "missing" ? 1 : 0;
        timedOut += state.m_status == "timed out" ? 1 : 0;
        AsmrepJson& item = list.emplace_back(AsmrepJson::object());
        item["qualifier"] = state.m_part.m_qualifier;
        item["name"] = state.m_part.m_name;
        item["storage"] = state.m_part.m_storage;
        item["file"] = fs::path(state.m_part.m_file).filename().string();
        item["status"] = state.m_status;
        item["renamed"] = state.m_part.m_renamed;
        item["target_type"] = state.m_part.m_targetType;
        item["binary"] = state.m_part.m_binary;
        item["representations"] = state.m_part.m_representations;
        if (!state.m_error.empty()) {
            item["error"] = state.m_error;
        }
    }
    out["summary"] = {{"parts", parts.size()}, {"written", written}, {"failed", failed}, {"timed_out", timedOut}};
    return out;
}

// The string member `key` of `object`; empty when it is missing or not a
// string.
std::string Text(const AsmrepJson& object, const char* key)
{
    if (!object.is_object()) {
        return std::string();
    }
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool ReadManifest(const std::string& path, std::string& source, std::string& assembly, std::vector<PartState>& parts,
                  std::string& error)
{
    std::string text;
    if (!ReadFile(path, text)) {
        error = path + ": cannot read the manifest";
        return false;
    }
    AsmrepJson root;
    try {
        root = AsmrepJson::parse(text);
    } catch (const AsmrepJson::exception& failure) {
        // "[json.exception.parse_error.101] parse error at line 1, ..."
        std::string reason = failure.what();
        std::size_t tag = reason.find("] ");
        error = path + ": not a manifest (" + (tag == std::string::npos ? reason : reason.substr(tag + 2)) + ")";
        return false;
    }
    source = Text(root, "source");
    assembly = Text(root, "assembly");
    auto list = root.is_object() ? root.find("parts") : root.end();
    if (list == root.end() || !list->is_array()) {
        error = path + ": not a manifest (no parts)";
        return false;
    }
    fs::path directory = fs::path(path).parent_path();
    for (const AsmrepJson& item : *list) {
        PartState state;
        state.m_part.m_qualifier = Text(item, "qualifier");
        state.m_part.m_name = Text(item, "name");
        state.m_part.m_storage = Text(item, "storage");
        std::string file = Text(item, "file");
        // The manifest names files inside its own folder only.
        if (file.empty() || fs::path(file).filename().string() != file) {
            error = path + ": bad part file name '" + file + "'";
            return false;
        }
        state.m_part.m_file = (directory / file).string();
        state.m_status = Text(item, "status");
        auto renamed = item.find("renamed");
        state.m_part.m_renamed = renamed != item.end() && renamed->is_boolean() && renamed->get<bool>();
        state.m_part.m_targetType = Text(item, "target_type");
        state.m_part.m_representations = Text(item, "representations");
        parts.push_back(state);
    }
    return true;
}

#if !defined(_WIN32)
// The program `name` stands for: itself when it holds a slash, else the
// first executable file of that name on PATH. Looked up here because the
// worker's side of StartWorker may only make system calls. Empty when
// there is none.
std::string ProgramPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr && *variable != 0 ? variable : "/bin:/usr/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat about {
        };
        if (::stat(candidate.c_str(), &about) == 0 && S_ISREG(about.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            return std::string();
        }
        start = end + 1;
    }
}

// Starts the program at `path` with `argv`, its standard output and error
// going to `output`; 0, or the errno of what failed. With vfork nothing of
// this process, which holds the mapped source and its model, is copied for
// a worker. On Linux the worker asks, before it runs the program, to be
// killed when the thread that started it ends, so that a split that is
// killed leaves no worker writing into its folder; the request survives
// the exec of a wrapper such as nice. Workers are started from the main
// thread only, which lives as long as the split.
int StartWorker(const char* path, char* const* argv, int output, pid_t& pid)
{
#if defined(__linux__)
    const pid_t parent = ::getpid();
    volatile int failure = 0;
    const pid_t child = ::vfork();
    if (child == 0) {
        // Until the exec, only system calls: the memory is this process's.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            failure = errno;
            ::_exit(127);
        }
        // The parent died before the request was made: nobody waits for
        // this worker.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
            // The same descriptor keeps its close-on-exec flag through dup2.
            if (output == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(output, target) < 0) {
                failure = errno;
                ::_exit(127);
            }
        }
        ::execve(path, argv, environ);
        failure = errno;
        ::_exit(127);
    }
    if (child < 0) {
        return errno;
    }
    if (failure != 0) {
        ::waitpid(child, nullptr, 0);
        return failure;
    }
    pid = child;
    return 0;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
#endif
}

// A descriptor that becomes readable when the process `pid` ends, or -1
// where the system has none; the worker loop then looks for ended workers
// every few milliseconds.
int EndWatch(pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}
#endif

// Flushes what was written into the file system of `folder` to the disk:
// the workers leave their part files unflushed (each worker's own flush
// made the workers wait for the disk in turn), and a part is recorded as
// written only once it is on the disk. Empty, or why it failed.
std::string FlushFileSystem(const std::string& folder)
{
#if defined(__linux__)
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const int flushed = ::syncfs(fd);
    const int failure = errno;
    ::close(fd);
    return flushed == 0 ? std::string() : std::strerror(failure);
#elif !defined(_WIN32)
    (void)folder;
    ::sync();
    return std::string();
#else
    (void)folder;
    return std::string();
#endif
}

// Runs one `asmrep part` per part, `jobs` at a time; each part goes to
// exactly one worker, and a slot is given to the next part as soon as its
// worker ends: the loop sleeps in poll() on the workers' pipes and end
// descriptors, never for a fixed time. What a worker says comes back
// through a pipe, so no log file is left behind when this process is
// killed; a qualifier too long for a command line reaches it in a file of
// the output folder's temporary area. `tick` is called at least once a
// second with the number of parts done.
void RunWorkers(const std::string& self, const std::string& source, const std::vector<std::string>& finderArguments,
                std::vector<PartState*>& todo, int jobs, double timeout, AsmrepOutputFolder& folder,
                const std::function<void(std::size_t)>& tick)
{
#if defined(_WIN32)
    for (PartState* state : todo) {
        state->m_status = "failed";
        state->m_error = "worker processes are not supported on this platform";
    }
#else
    struct Running {
        PartState* m_state;
        std::chrono::steady_clock::time_point m_start;
        int m_output;              // the read end of the worker's standard output and error
        int m_ended;               // readable once the worker has ended; -1 when there is none
        bool m_outputDone = false; // every writer of the pipe has closed it
        std::string m_log;         // what it wrote there
        std::string m_qualifier;   // the file of a long qualifier, if any
    };
    // Reads what a worker has written so far; a worker never blocks on a
    // full pipe for long.
    auto drain = [](Running& worker) {
        char buffer[4096];
        while (!worker.m_outputDone) {
            ssize_t n = ::read(worker.m_output, buffer, sizeof buffer);
            if (n > 0) {
                // One line per part in the report: a worker says little.
                if (worker.m_log.size() < 65536) {
                    worker.m_log.append(buffer, static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            worker.m_outputDone = n == 0;
            return;
        }
    };
    // ASMREP_WORKER_WRAPPER names a program that runs each worker command
    // (for instance nice, a job runner, or a test's fault injector); it
    // receives the command as its arguments.
    std::string wrapper;
    if (const char* variable = std::getenv("ASMREP_WORKER_WRAPPER")) {
        wrapper = variable;
    }
    const std::string program = ProgramPath(wrapper.empty() ? self : wrapper);
    // Whoever started the split may have left SIGCHLD ignored, which the
    // split inherits: its ended workers would then be reaped by the system
    // and never reported, and the split would wait for them for ever.
    std::signal(SIGCHLD, SIG_DFL);
    std::map<pid_t, Running> running;
    std::size_t next = 0;
    std::size_t done = 0;
    AsmrepProgress progress("parts", todo.size(), 2);
    auto fail = [&](PartState* state, const std::string& why) {
        state->m_status = "failed";
        state->m_error = "cannot start a worker: " + why;
        progress.Advance(++done);
    };
    std::vector<pollfd> watched;
    while (next < todo.size() || !running.empty()) {
        while (static_cast<int>(running.size()) < jobs && next < todo.size()) {
            PartState* state = todo[next++];
            if (program.empty()) {
                fail(state, "no program " + wrapper + " on PATH");
                continue;
            }
            // A qualifier that could pass the limit of one argument goes
            // in a file.
            std::string qualifierFile;
            std::vector<std::string> qualifier = {"--qualification-name", state->m_part.m_qualifier};
            if (state->m_part.m_qualifier.size() > 65536) {
                std::string problem;
                qualifierFile = folder.NewTemporary("qualifier", problem);
                if (qualifierFile.empty() || !WriteWholeFile(qualifierFile, state->m_part.m_qualifier, problem)) {
                    std::remove(qualifierFile.c_str());
                    fail(state, problem);
                    continue;
                }
                qualifier = {"--qualification-name-file", qualifierFile};
            }
            int output[2] = {-1, -1};
            if (::pipe2(output, O_CLOEXEC) != 0) {
                std::remove(qualifierFile.c_str());
                fail(state, std::strerror(errno));
                continue;
            }
            ::fcntl(output[0], F_SETFL, O_NONBLOCK);
            std::vector<std::string> args;
            if (!wrapper.empty()) {
                args.push_back(wrapper);
            }
            args.insert(args.end(),
                        {self, "part", source, qualifier[0], qualifier[1], "--output", state->m_part.m_file});
            // A worker of this machine leaves the flush to the split; one
            // that a wrapper may run elsewhere (a job runner) flushes its
            // own file.
            if (wrapper.empty()) {
                args.push_back("--deferred-flush");
            }
            args.insert(args.end(), finderArguments.begin(), finderArguments.end());
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(&arg[0]);
            }
            argv.push_back(nullptr);
            pid_t pid = 0;
            const int spawned = StartWorker(program.c_str(), argv.data(), output[1], pid);
            ::close(output[1]);
            if (spawned != 0) {
                ::close(output[0]);
                std::remove(qualifierFile.c_str());
                fail(state, std::strerror(spawned));
                continue;
            }
            running[pid] = {
                state, std::chrono::steady_clock::now(), output[0], EndWatch(pid), false, std::string(), qualifierFile};
        }
        if (running.empty()) {
            continue;
        }
        // Sleep until a worker writes or ends, a part's time is up, or a
        // second has passed.
        int wait = 1000;
        watched.clear();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& entry : running) {
            if (!entry.second.m_outputDone) {
                watched.push_back({entry.second.m_output, POLLIN, 0});
            }
            if (entry.second.m_ended >= 0) {
                watched.push_back({entry.second.m_ended, POLLIN, 0});
            } else {
                wait = std::min(wait, 2);
            }
            if (timeout > 0 && entry.second.m_state->m_status != "timed out") {
                const double left = timeout - std::chrono::duration<double>(now - entry.second.m_start).count();
                wait = std::min(wait, std::max(0, static_cast<int>(left * 1000) + 1));
            }
        }
        if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
            // Cannot happen with valid descriptors; do not spin if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& entry : running) {
            drain(entry.second);
        }
        int status = 0;
        pid_t finished = 0;
        while ((finished = waitpid(-1, &status, WNOHANG)) > 0) {
            auto found = running.find(finished);
            if (found == running.end()) {
                continue;
            }
            PartState* state = found->second.m_state;
            drain(found->second);
            ::close(found->second.m_output);
            if (found->second.m_ended >= 0) {
                ::close(found->second.m_ended);
            }
            std::remove(found->second.m_qualifier.c_str());
            std::string log = found->second.m_log;
            while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) {
                log.pop_back();
            }
            if (state->m_status == "timed out") {
                // Killed by us below; the status stays.
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && LooksComplete(state->m_part.m_file)) {
                state->m_status = "written";
            } else {
                state->m_status = "failed";
                if (WIFSIGNALED(status)) {
                    state->m_error = std::string("worker killed by signal ") + std::to_string(WTERMSIG(status));
                } else {
                    // One line per part in the report: the worker's lines joined.
                    std::replace(log.begin(), log.end(), '\n', ' ');
                    state->m_error = log.empty() ? "worker failed" : log;
                }
            }
            running.erase(found);
            progress.Advance(++done);
        }
        tick(done);
        const auto later = std::chrono::steady_clock::now();
        for (auto& entry : running) {
            double seconds = std::chrono::duration<double>(later - entry.second.m_start).count();
            if (timeout > 0 && seconds > timeout && entry.second.m_state->m_status != "timed out") {
                entry.second.m_state->m_status = "timed out";
                entry.second.m_state->m_error = "no result after " + std::to_string(timeout) + " s";
                kill(entry.first, SIGKILL);
            }
        }
    }
#endif
}

std::string DescribeIdentifier(ZEMBStepAssemblyExporter& exporter, const ZEMBIdentifier& identifier)
{
    int component = ZEMBStepAssemblyExporter::IndexOf(identifier, ZEMBStepAssemblyExporter::Component);
    if (component >= 0) {
        ZEMBString name;
        exporter.GetInstanceName(identifier, name);
        return "instance '" + name.toUtf8() + "'";
    }
    int part = ZEMBStepAssemblyExporter::IndexOf(identifier, ZEMBStepAssemblyExporter::PartEntity);
    std::vector<int> chain;
    if (exporter.PathChain(part, chain)) {
        std::string text = "part entity";
        for (int c : chain) {
            ZEMBString name;
            exporter.GetInstanceName(ZEMBStepAssemblyExporter::MakeIdentifier(ZEMBStepAssemblyExporter::Component, c),
                                     name);
            text += (text == "part entity" ? " " : "/") + name.toUtf8();
        }
        return text;
    }
    return identifier.IsValid() ? "entity" : "(none)";
}

// Opens the part `qualifier` from its slice in the part index: only the
// instances of its part file are read. False with the reason when the index
// cannot serve it; the caller then reads the whole source.
bool OpenSlice(const std::string& index, const std::string& qualifier, ZEMBStepModelOptions options,
               AsmrepAssembly& assembly, std::string& reason)
{
    StepPartSlice slice;
    if (!StepPartIndex::readSlice(index, qualifier, slice, reason)) {
        return false;
    }
    const std::uint64_t definition = slice.m_definition;
    const std::uint64_t count = slice.m_entityCount;
    options.m_slice = std::make_shared<const std::string>(std::move(slice.m_text));
    options.m_qualifiers[definition] = AsmrepText(qualifier).toUtf16();
    std::string error;
    if (!AsmrepOpen(slice.m_source, options, assembly, error)) {
        reason = "the part's instances in " + slice.m_source + " do not read as a part (" + error + ")";
        return false;
    }
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    int found = model->FindQualifier(AsmrepText(qualifier).toUtf16());
    if (found < 0 || model->Definitions()[static_cast<std::size_t>(found)].m_entity != definition ||
        model->Files()[0].m_file->entityCount() != count) {
        reason = "the part's instances in " + slice.m_source + " are not those the part index " + index + " names";
        assembly = AsmrepAssembly();
        return false;
    }
    return true;
}

// The part writers of the source's files, which the part index is made
// from, made on a thread of their own while the split converts the
// assembly: making them is most of the index's cost, and they only read
// the files. The model must outlive the object, which waits for the thread.
class PartWriters
{
public:
    explicit PartWriters(const ZEMBStepAssemblyModel* model)
    {
        if (model == nullptr) {
            return;
        }
        std::vector<std::pair<const StepFile*, const StepProductStructure*>> files;
        for (const ZEMBStepAssemblyModel::File& file : model->Files()) {
            files.emplace_back(file.m_file.get(), file.m_structure.get());
        }
        m_made = std::async(std::launch::async, [files]() {
            std::vector<std::optional<StepPartWriter>> writers;
            for (const auto& file : files) {
                writers.emplace_back();
                if (file.first != nullptr && file.second != nullptr) {
                    StepResult<StepPartWriter> writer = StepPartWriter::create(*file.first, *file.second);
                    if (writer) {
                        writers.back().emplace(std::move(writer).value());
                    }
                }
            }
            return writers;
        });
    }
    PartWriters(const PartWriters&) = delete;
    PartWriters& operator=(const PartWriters&) = delete;
    ~PartWriters()
    {
        if (m_made.valid()) {
            m_made.wait();
        }
    }

    // The writer of the model's file `file`, or null when it could not be
    // made (or the file was opened after the thread started).
    const StepPartWriter* Of(int file)
    {
        if (m_made.valid()) {
            m_writers = m_made.get();
        }
        const auto at = static_cast<std::size_t>(file);
        return at < m_writers.size() && m_writers[at] ? &*m_writers[at] : nullptr;
    }

private:
    std::future<std::vector<std::optional<StepPartWriter>>> m_made;
    std::vector<std::optional<StepPartWriter>> m_writers;
};

// The part index beside the manifest: for every part a worker will write,
// where its instances lie in the source, so that the worker reads only
// those. Parts it cannot describe are left out; their workers read the
// source.
bool WritePartIndex(const ZEMBStepAssemblyModel& model, PartWriters& writers, const std::vector<PartState*>& todo,
                    const std::string& path, std::string& error)
{
    std::map<std::u16string, int> byQualifier;
    for (std::size_t d = 0; d < model.Definitions().size(); ++d) {
        // A reference to another file's part shares its qualifier; the part
        // is written from the file that holds it.
        if (model.Definitions()[d].m_externalTarget < 0) {
            byQualifier.emplace(model.Definitions()[d].m_qualifier, static_cast<int>(d));
        }
    }
    // The parts by the file that holds them.
    std::map<int, std::vector<StepPartIndex::Request>> byFile;
    for (PartState* state : todo) {
        auto found = byQualifier.find(AsmrepText(state->m_part.m_qualifier).toUtf16());
        if (found != byQualifier.end()) {
            const ZEMBStepAssemblyModel::Definition& definition =
                model.Definitions()[static_cast<std::size_t>(found->second)];
            byFile[definition.m_file].push_back(
                {state->m_part.m_qualifier, definition.m_entity, definition.m_ownShapeOf >= 0});
        }
    }
    StepPartIndex index;
    for (const auto& file : byFile) {
        const ZEMBStepAssemblyModel::File& source = model.Files()[static_cast<std::size_t>(file.first)];
        if (const StepPartWriter* writer = writers.Of(file.first)) {
            index.addParts(*source.m_file, *writer, file.second);
        } else {
            index.addParts(*source.m_file, *source.m_structure, file.second);
        }
    }
    return index.write(path, error);
}

struct PartOptions {
    std::string m_file;
    std::string m_qualificationName;
    std::string m_qualificationNameFile;
    std::string m_output;
    std::string m_partIndex; // empty: read the whole source
    bool m_deferredFlush = false;
    AsmrepFinderSettings m_finder;
};

int RunPart(const PartOptions& partOptions)
{
    const std::string& source = partOptions.m_file;
    const std::string& output = partOptions.m_output;
    const AsmrepFinderSettings& settings = partOptions.m_finder;
    std::string error;
    std::string qualifier = partOptions.m_qualificationName;
    if (!partOptions.m_qualificationNameFile.empty() && !ReadFile(partOptions.m_qualificationNameFile, qualifier)) {
        std::fprintf(stderr, "asmrep: %s: cannot read the qualifier\n", partOptions.m_qualificationNameFile.c_str());
        return kExitFailure;
    }
    ToolLog log(source);
    AsmrepFinder finder(settings);
    ZEMBStepModelOptions options;
    // Workers run side by side, one per processor: each reads on one thread.
    options.m_read.m_indexThreads = 1;
    // A slice is opened without the finder: it reads names the same way.
    if (!ZEMBStepEncodingChooserFor(settings.m_encoding, options.m_read.m_chooseEncoding, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitUsage;
    }
    AsmrepAssembly assembly;
    bool sliced = false;
    if (!partOptions.m_partIndex.empty()) {
        std::string reason;
        sliced = OpenSlice(partOptions.m_partIndex, qualifier, options, assembly, reason);
        if (!sliced) {
            std::fprintf(stderr, "asmrep: warning: %s: %s; reading the whole source instead\n", source.c_str(),
                         reason.c_str());
        }
    }
    if (!sliced && !finder.Open(source, options, assembly, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    // The library converts the first part it meets under a name; a name
    // that several parts answer to would convert one of them silently.
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    const std::vector<int> named = model->DefinitionsQualified(AsmrepText(qualifier).toUtf16());
    if (named.size() > 1) {
        std::string choices;
        for (int d : named) {
            choices +=
                (choices.empty() ? "" : ", ") +
                AsmrepShown(AsmrepUtf8(ZEMBString(model->Definitions()[static_cast<std::size_t>(d)].m_qualifier)));
        }
        std::fprintf(stderr, "asmrep: %s: the qualifier '%s' names %zu parts; give one of %s\n", source.c_str(),
                     AsmrepShown(qualifier).c_str(), named.size(), choices.c_str());
        return kExitFailure;
    }
    const std::string input = AsmrepInputAt(output, InputsOf(assembly));
    if (!input.empty()) {
        const std::string which = input == output ? std::string() : " (it is " + input + ")";
        std::fprintf(stderr, "asmrep: %s: refusing to write over a file the part is read from%s\n", output.c_str(),
                     which.c_str());
        return kExitFailure;
    }
    ZEMBConverter* created = new ZEMBConverter();
    if (created == nullptr) {
        std::fprintf(stderr, "asmrep: out of memory\n");
        return kExitFailure;
    }
    ZEMBConverterHandle converter(created);
    converter->AddUserOption(ZEMBString(ZEMBOptionName::QualificationName), ZEMBValue(AsmrepText(qualifier)));
    converter->AddUserOption(ZEMBString(ZEMBStepPartWriter::DeferredFlushOption),
                             ZEMBValue(partOptions.m_deferredFlush));
    converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));

    ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
    if (targetDocument == nullptr) {
        std::fprintf(stderr, "asmrep: out of memory\n");
        return kExitFailure;
    }
    ZEMBDocumentHandle target(targetDocument);
    targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(output.c_str())));
    targetDocument->SetAssemblyImporter(ZEMBStepDocument::PartDefinitionImporter);
    ZEMBResult result = ZEMB_E_FAIL;
    {
        ZEMIDocumentImpl sourceSide(assembly.m_document);
        ZEMIDocumentImpl targetSide(target);
        ZEMIConverterImpl conversion(converter);
        result = conversion.Convert(&sourceSide, &targetSide);
    }
    if (result != ZEMB_S_OK || !LooksComplete(output)) {
        if (!log.Reported()) {
            std::fprintf(stderr, "asmrep: %s: part '%s' was not converted\n", source.c_str(),
                         AsmrepShown(qualifier).c_str());
        }
        return kExitFailure;
    }
    return kExitOk;
}

struct SplitOptions {
    std::string m_file;
    std::string m_outdir;
    bool m_asciiNames = false;
    int m_jobs = 0; // 0: one per processor
    double m_partTimeout = 0;
    bool m_json = false;
    bool m_links = false;
    std::string m_plan;
    bool m_finish = false;
    AsmrepFinderSettings m_finder;
};

int RunSplit(const SplitOptions& options)
{
    const AsmrepFinderSettings& settings = options.m_finder;
    const int jobs =
        options.m_jobs > 0 ? options.m_jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const double timeout = options.m_partTimeout;
    std::string error;
    const std::string& source = options.m_file;
    const fs::path outdir = options.m_outdir;
    // The workers read FILE again, each for its part: a pipe is read once.
    std::error_code kindError;
    const fs::file_status sourceKind = fs::status(source, kindError);
    if (!kindError && !fs::is_regular_file(sourceKind) && !fs::is_directory(sourceKind)) {
        std::fprintf(stderr,
                     "asmrep: %s: split needs a regular file, not a pipe or a device (its workers read it again)\n",
                     source.c_str());
        return kExitFailure;
    }
    const std::string stem = fs::path(source).stem().string();
    // A source name that fits may not with another extension.
    const std::string assemblyFile = (outdir / ZEMBStepFittingFileName(outdir.string(), stem, ".stp")).string();
    const std::string manifestFile =
        (outdir / ZEMBStepFittingFileName(outdir.string(), stem, ".manifest.json")).string();
    std::string indexFile = (outdir / ZEMBStepFittingFileName(outdir.string(), stem, ".parts.idx")).string();

    std::vector<PartState> parts;
    std::size_t reused = 0; // written by an earlier run and still complete
    AsmrepOutputFolder folder;
    if (options.m_finish) {
        std::string manifestSource;
        std::string manifestAssembly;
        if (!ReadManifest(manifestFile, manifestSource, manifestAssembly, parts, error)) {
            std::fprintf(stderr, "asmrep: %s\n", error.c_str());
            return kExitFailure;
        }
        for (PartState& state : parts) {
            bool complete = LooksComplete(state.m_part.m_file);
            state.m_status = complete ? "written" : "missing";
            state.m_error = complete ? std::string() : "part file not found or incomplete";
        }
    } else {
        // The source is read before anything is made: a source that cannot
        // be read leaves no output folder behind.
        ToolLog log(source);
        AsmrepFinder finder(settings);
        AsmrepAssembly assembly;
        if (!finder.Open(source, ZEMBStepModelOptions(), assembly, error)) {
            std::fprintf(stderr, "asmrep: %s\n", error.c_str());
            return kExitFailure;
        }
        // No file the split writes may be one it reads.
        const std::vector<std::string> inputs = InputsOf(assembly);
        for (const std::string& output : {assemblyFile, manifestFile, options.m_plan}) {
            const std::string input = output.empty() ? std::string() : AsmrepInputAt(output, inputs);
            if (!input.empty()) {
                const std::string which = input == output ? std::string() : " (it is " + input + ")";
                std::fprintf(stderr, "asmrep: %s: refusing to write over a file the split reads%s; choose another %s\n",
                             output.c_str(), which.c_str(), output == options.m_plan ? "--plan file" : "OUTDIR");
                return kExitFailure;
            }
        }
        if (!options.m_plan.empty()) {
            for (const std::string& own : {assemblyFile, manifestFile}) {
                std::error_code ignored;
                if (fs::weakly_canonical(options.m_plan, ignored) == fs::weakly_canonical(own, ignored)) {
                    std::fprintf(stderr, "asmrep: %s: --plan names a file the split writes itself\n",
                                 options.m_plan.c_str());
                    return kExitFailure;
                }
            }
        }
        if (!folder.Take(outdir.string(), error)) {
            std::fprintf(stderr, "asmrep: %s\n", error.c_str());
            return kExitFailure;
        }
        if (options.m_plan.empty()) {
            // This run's workers alone read the index: it is a temporary.
            indexFile = (fs::path(folder.Area()) / "parts.idx").string();
        }
        PartWriters writers(assembly.Document()->Model());
        ZEMBConverter* created = new ZEMBConverter();
        ZEMBStepDocument* targetDocument = new ZEMBStepDocument();
        ZEMBConverterHandle converter(created);
        ZEMBDocumentHandle target(targetDocument);
        if (created == nullptr || targetDocument == nullptr) {
            std::fprintf(stderr, "asmrep: out of memory\n");
            return kExitFailure;
        }
        converter->SetRepresentations(ZEMBRepTypes(ZEMBString("Assembly")));
        converter->AddUserOption(ZEMBString(ZEMBStepAssemblyWriter::AsciiNamesOption), ZEMBValue(options.m_asciiNames));
        targetDocument->SetFilePath(ZEMBFilePath(ZEMBString(assemblyFile.c_str())));
        ZEMBResult result = ZEMB_E_FAIL;
        {
            ZEMIDocumentImpl sourceSide(assembly.m_document);
            ZEMIDocumentImpl targetSide(target);
            ZEMIConverterImpl conversion(converter);
            result = conversion.Convert(&sourceSide, &targetSide);
        }
        if (!LooksComplete(assemblyFile) || (result != ZEMB_S_OK && log.Reported())) {
            if (!log.Reported()) {
                std::fprintf(stderr, "asmrep: %s: the assembly file was not written\n", assemblyFile.c_str());
            }
            return kExitFailure;
        }
        if (result != ZEMB_S_OK) {
            std::fprintf(stderr,
                         "asmrep: warning: %s: some definitions could not be read completely (for instance, a part "
                         "without a name is named after the assembly); see the manifest\n",
                         source.c_str());
        }
        if (options.m_links) {
            const ZEMBRepLinker& linker = converter->GetRepLinker();
            for (int i = 0; i < linker.GetLinkCount(); ++i) {
                const ZEMBRepLink& link = linker.GetLink(i);
                std::string targets;
                for (int k = 0; k < link.GetTargets().GetCount(); ++k) {
                    targets += (k > 0 ? ", " : "") + DescribeIdentifier(*assembly.Exporter(), link.GetTargets().Get(k));
                }
                std::printf("link %d: %s\n", i + 1, targets.c_str());
            }
        }
        // A rerun converts only what the last run did not write.
        std::map<std::string, std::string> previous;
        {
            std::string oldSource;
            std::string oldAssembly;
            std::vector<PartState> old;
            std::string ignored;
            std::error_code absent;
            if (fs::exists(manifestFile, absent) && ReadManifest(manifestFile, oldSource, oldAssembly, old, ignored)) {
                for (const PartState& state : old) {
                    previous[state.m_part.m_file] = state.m_status;
                }
            }
        }
        for (const ZEMBStepSplitPart& part : targetDocument->SplitPlan().m_parts) {
            PartState state;
            state.m_part = part;
            if (!part.m_missingSource.empty()) {
                state.m_status = "failed";
                state.m_error = "its file " + part.m_missingSource +
                                " was not found beside the assembly (asmrep locate finds moved files)";
            } else if (part.m_targetType != "STEP" && part.m_targetType != "STP") {
                state.m_status = "failed";
                state.m_error = "part target document type '" + part.m_targetType + "' is not supported";
            } else if (previous[part.m_file] == "written" && LooksComplete(part.m_file)) {
                state.m_status = "written";
                ++reused;
            }
            parts.push_back(state);
        }
        std::vector<PartState*> todo;
        for (PartState& state : parts) {
            if (state.m_status == "pending") {
                todo.push_back(&state);
            }
        }
        // The workers read the names in the code page detected here: a
        // worker that reads only its part's slice has fewer names to tell
        // it by.
        AsmrepFinderSettings workerSettings = settings;
        if (workerSettings.m_encoding == "auto" && assembly.Document()->Model() != nullptr &&
            !assembly.Document()->Model()->Files().empty() &&
            !assembly.Document()->Model()->Files()[0].m_encoding.empty()) {
            workerSettings.m_encoding = assembly.Document()->Model()->Files()[0].m_encoding;
        }
        std::vector<std::string> workerArguments = AsmrepFinderArguments(workerSettings);
        if (!todo.empty()) {
            std::string indexError;
            const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
            if (model != nullptr && WritePartIndex(*model, writers, todo, indexFile, indexError)) {
                workerArguments.insert(workerArguments.begin(), {"--part-index", fs::absolute(indexFile).string()});
            } else {
                std::fprintf(stderr, "asmrep: warning: %s; each worker reads the whole source\n", indexError.c_str());
            }
        }
        if (!options.m_plan.empty()) {
            std::ostringstream commands;
            std::string self = SelfPath("asmrep");
            std::size_t planned = 0;
            for (PartState* state : todo) {
                ++planned;
                // A command line holds at most 128 KiB in one argument.
                if (state->m_part.m_qualifier.size() > 65536) {
                    state->m_status = "failed";
                    state->m_error = "its qualifier is too long for a command line (" +
                                     std::to_string(state->m_part.m_qualifier.size()) +
                                     " bytes); a split without --plan converts it";
                    continue;
                }
                // The plan has one command a line: a qualifier holding a line
                // break goes in a file beside the plan.
                std::string qualifierArgument = " --qualification-name " + Quote(state->m_part.m_qualifier);
                if (state->m_part.m_qualifier.find_first_of("\r\n") != std::string::npos) {
                    const fs::path folderOfQualifiers = fs::absolute(options.m_plan + ".qualifiers");
                    const fs::path qualifierFile = folderOfQualifiers / (std::to_string(planned) + ".txt");
                    std::error_code made;
                    fs::create_directories(folderOfQualifiers, made);
                    std::string problem;
                    if (made ||
                        !ZEMBStepWriteFileAtomically(qualifierFile.string(), state->m_part.m_qualifier, problem)) {
                        state->m_status = "failed";
                        state->m_error = "its qualifier holds a line break and cannot be written beside the plan (" +
                                         (made ? made.message() : problem) + ")";
                        continue;
                    }
                    qualifierArgument = " --qualification-name-file " + Quote(qualifierFile.string());
                }
                state->m_status = "planned";
                commands << Quote(self) << " part " << Quote(fs::absolute(source).string()) << qualifierArgument
                         << " --output " << Quote(fs::absolute(state->m_part.m_file).string());
                for (const std::string& arg : workerArguments) {
                    commands << " " << Quote(arg);
                }
                commands << "\n";
            }
            if (!ZEMBStepWriteFileAtomically(options.m_plan, commands.str(), error)) {
                std::fprintf(stderr, "asmrep: %s\n", error.c_str());
                return kExitFailure;
            }
        } else {
            // The manifest is there from the start and follows the workers
            // (at most once a second), so that a run that is killed leaves
            // a record of the parts it finished and a rerun skips them.
            auto saved = std::chrono::steady_clock::now();
            std::size_t savedDone = 0;
            // A save during the run first flushes the parts it records. It
            // runs beside the workers, so that a slow disk does not hold
            // their slots; while one runs, the next waits for its turn.
            std::future<void> saving;
            const std::string folderPath = outdir.string();
            auto save = [&](std::size_t done) {
                if (saving.valid() && saving.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                    return;
                }
                std::string text = AsmrepJsonText(Manifest(source, assemblyFile, parts)) + "\n";
                saved = std::chrono::steady_clock::now();
                savedDone = done;
                const bool flush = done > 0;
                saving = std::async(std::launch::async, [text = std::move(text), flush, &manifestFile, &folderPath]() {
                    std::string ignored;
                    if (!flush || FlushFileSystem(folderPath).empty()) {
                        ZEMBStepWriteFileAtomically(manifestFile, text, ignored);
                    }
                });
            };
            save(0);
            saving.wait();
            RunWorkers(SelfPath("asmrep"), source, workerArguments, todo, jobs, timeout, folder, [&](std::size_t done) {
                if (done != savedDone && std::chrono::steady_clock::now() - saved > std::chrono::seconds(1)) {
                    save(done);
                }
            });
            if (saving.valid()) {
                saving.wait();
            }
            // The index serves this run's workers only; a rerun makes its own.
            std::error_code ignored;
            fs::remove(indexFile, ignored);
            const std::string unflushed = FlushFileSystem(folderPath);
            if (!unflushed.empty()) {
                for (PartState* state : todo) {
                    if (state->m_status == "written") {
                        state->m_status = "failed";
                        state->m_error = "its file could not be flushed to the disk (" + unflushed + ")";
                    }
                }
            }
        }
    }

    // The parts are reported before the manifest is written: when the disk
    // is full, the manifest fails too, and the user still learns which
    // parts were not written and why.
    int bad = 0;
    for (const PartState& state : parts) {
        if (state.m_status != "written" && state.m_status != "planned") {
            ++bad;
            std::fprintf(stderr, "asmrep: %s: part '%s' %s: %s\n", AsmrepShown(source).c_str(),
                         AsmrepShown(state.m_part.m_qualifier).c_str(), state.m_status.c_str(),
                         AsmrepShown(state.m_error).c_str());
        }
    }
    const std::string manifest = AsmrepJsonText(Manifest(source, assemblyFile, parts));
    if (!ZEMBStepWriteFileAtomically(manifestFile, manifest + "\n", error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    if (options.m_finish && bad == 0) {
        // Every planned command has run: their index is of no more use.
        std::error_code ignored;
        fs::remove(indexFile, ignored);
    }
    if (options.m_json) {
        std::printf("%s\n", manifest.c_str());
    } else {
        std::printf("%s: %zu parts, %zu written, %d not written", assemblyFile.c_str(), parts.size(),
                    static_cast<std::size_t>(std::count_if(parts.begin(), parts.end(),
                                                           [](const PartState& s) { return s.m_status == "written"; })),
                    bad);
        // A rerun tells what it did itself, so that "6 written" is not
        // taken for six conversions.
        if (reused > 0 && reused == parts.size()) {
            std::printf("; nothing to convert: every part was written by an earlier run");
        } else if (reused > 0) {
            std::printf("; %zu of them written by an earlier run, %zu converted now", reused,
                        parts.size() - reused - static_cast<std::size_t>(bad));
        }
        std::printf("\n");
    }
    return bad > 0 ? kExitFailure : kExitOk;
}

} // namespace

void AsmrepAddSplit(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<SplitOptions>();
    CLI::App* command =
        AsmrepAddCommand(asmrep, "split", "writes the assembly and one STEP file per unique part into OUTDIR");
    command->add_option("FILE", options->m_file, "the STEP assembly to split")->required();
    command->add_option("OUTDIR", options->m_outdir, "the folder to write into (made if missing)")->required();
    command->add_flag("--ascii-names", options->m_asciiNames, "part file names in ASCII only");
    command->add_option("--jobs", options->m_jobs, "parts converted at once, 1 to 1024 (default: one per processor)")
        ->type_name("N")
        ->check(AsmrepWholeNumber(1, 1024));
    command
        ->add_option("--part-timeout", options->m_partTimeout,
                     "seconds a part may take, 0.01 to 1000000, before its worker is stopped (default: no limit)")
        ->type_name("SECONDS")
        ->check(AsmrepSeconds(0.01, 1e6));
    command->add_flag("--json", options->m_json, "the manifest on standard output");
    command->add_flag("--links", options->m_links, "the links between the assembly and the parts");
    CLI::Option* plan = command
                            ->add_option("--plan", options->m_plan,
                                         "write the part commands into JOBS.txt instead of running them, one a line")
                            ->type_name("JOBS.txt")
                            ->check(AsmrepNotEmpty());
    command
        ->add_flag("--finish", options->m_finish,
                   "after the planned commands ran: check the part files and write the manifest")
        ->excludes(plan);
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunSplit(*options); });
}

void AsmrepAddPart(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<PartOptions>();
    CLI::App* command =
        AsmrepAddCommand(asmrep, "part", "converts the one part whose qualifier is Q into its own file");
    command->add_option("FILE", options->m_file, "the STEP assembly that holds the part")->required();
    CLI::Option* qualifier =
        command->add_option("--qualification-name", options->m_qualificationName, "the part's qualifier")
            ->type_name("Q")
            ->required();
    // asmrep split hands a qualifier too long for a command line to its
    // worker in a file; the option is for it alone, so the help leaves it out.
    command
        ->add_option("--qualification-name-file", options->m_qualificationNameFile,
                     "a file that holds the part's qualifier, byte for byte")
        ->group("")
        ->excludes(qualifier)
        ->each([qualifier](const std::string&) { qualifier->required(false); });
    command->add_option("--output", options->m_output, "the STEP file to write")->type_name("FILE")->required();
    command
        ->add_option("--part-index", options->m_partIndex,
                     "the part index a split wrote: read only the part's instances of FILE (the whole of FILE when "
                     "the index does not match it)")
        ->type_name("INDEX");
    // asmrep split's own workers leave the flushing of their part files to
    // the split, which flushes them all at once; for it alone as well.
    command->add_flag("--deferred-flush", options->m_deferredFlush, "do not wait for the part file to reach the disk")
        ->group("");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunPart(*options); });
}
