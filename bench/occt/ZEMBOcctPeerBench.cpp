// asmrep against Open CASCADE on the same files, in one run: `asmrep info`
// against the outside reader's ReadFile alone and ReadFile plus Transfer
// into an XCAF document, and `asmrep split` against the outside writer's
// extern mode (read, transfer, write an assembly file and a file per
// part). Every case is a command run as its own process through
// `zemb_occt_peer measure`, so both sides are timed and their peak memory
// read the same way; files are given on the command line:
//
//     zemb_occt_peer_bench --info FILE... --split FILE... [--work DIR] [benchmark flags]
//
// Counters: peak_MB (the command's own peak resident memory), tree_peak_MB
// (the largest process of its tree: split's workers), written_MB and files
// (what a split writes). bench/occt/bench_peer.sh makes the files and runs it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

struct Measured {
    bool m_ok = false;
    double m_seconds = 0;
    long m_peakKb = 0;
    long m_treePeakKb = 0;
    std::string m_error;
};

Measured Run(const std::vector<std::string>& command)
{
    Measured measured;
    std::vector<std::string> words = {OCCT_PEER_PATH, "measure"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    char name[] = "/tmp/zemb_peer_bench_XXXXXX";
    int out = mkstemp(name);
    if (out < 0) {
        measured.m_error = "no temporary file";
        return measured;
    }
    unlink(name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(out);
        measured.m_error = "cannot run " + words[0];
        return measured;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    char text[256] = {};
    lseek(out, 0, SEEK_SET);
    ssize_t got = read(out, text, sizeof text - 1);
    close(out);
    long long wallNs = 0;
    if (got <= 0 || std::sscanf(text, "%lld %ld %ld", &wallNs, &measured.m_peakKb, &measured.m_treePeakKb) != 3) {
        measured.m_error = "no measurement from " + command[0];
        return measured;
    }
    measured.m_seconds = static_cast<double>(wallNs) / 1e9;
    measured.m_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!measured.m_ok) {
        measured.m_error = command[0] + " " + command[1] + " failed";
    }
    return measured;
}

void WrittenFiles(const fs::path& folder, double& megabytes, double& files)
{
    megabytes = 0;
    files = 0;
    std::error_code failed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, failed)) {
        if (entry.is_regular_file()) {
            megabytes += static_cast<double>(entry.file_size()) / 1e6;
            files += 1;
        }
    }
}

void RunCommand(benchmark::State& state, std::vector<std::string> command, std::string outDir, std::string input)
{
    long peak = 0;
    long treePeak = 0;
    for (auto _ : state) {
        std::error_code failed;
        if (!outDir.empty()) {
            fs::remove_all(outDir, failed);
        }
        Measured measured = Run(command);
        if (!measured.m_ok) {
            state.SkipWithError(measured.m_error.c_str());
            return;
        }
        state.SetIterationTime(measured.m_seconds);
        peak = std::max(peak, measured.m_peakKb);
        treePeak = std::max(treePeak, measured.m_treePeakKb);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["tree_peak_MB"] = static_cast<double>(treePeak) / 1024;
    std::error_code failed;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(input, failed)));
    if (!outDir.empty()) {
        double megabytes = 0;
        double files = 0;
        WrittenFiles(outDir, megabytes, files);
        state.counters["written_MB"] = megabytes;
        state.counters["files"] = files;
        fs::remove_all(outDir, failed);
    }
}

void Register(const std::string& name, const std::vector<std::string>& command, const std::string& outDir,
              const std::string& input)
{
    // The worst and the best repetition are reported beside the median.
    benchmark::RegisterBenchmark(name.c_str(), RunCommand, command, outDir, input)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CLI::App app{"asmrep against Open CASCADE on the same files"};
    std::vector<std::string> infoFiles;
    std::vector<std::string> splitFiles;
    std::string work = (fs::temp_directory_path() / "zemb_occt_peer_bench").string();
    app.add_option("--info", infoFiles, "files to read with asmrep info and Open CASCADE")->check(CLI::ExistingFile);
    app.add_option("--split", splitFiles, "files to split with asmrep and Open CASCADE's extern mode")
        ->check(CLI::ExistingFile);
    app.add_option("--work", work, "folder for the split outputs (emptied between runs)");
    CLI11_PARSE(app, argc, argv);

    for (const std::string& file : infoFiles) {
        std::string label = fs::path(file).stem().string();
        Register("info/" + label + "/asmrep_info", {ASMREP_PATH, "info", "--no-tree", file}, "", file);
        Register("info/" + label + "/occt_read", {OCCT_PEER_PATH, "read", file}, "", file);
        Register("info/" + label + "/occt_read_transfer", {OCCT_PEER_PATH, "transfer", file}, "", file);
    }
    for (const std::string& file : splitFiles) {
        std::string label = fs::path(file).stem().string();
        std::string out = (fs::path(work) / label).string();
        Register("split/" + label + "/asmrep_split", {ASMREP_PATH, "split", file, out}, out, file);
        Register("split/" + label + "/asmrep_split_jobs1", {ASMREP_PATH, "split", file, out, "--jobs", "1"}, out, file);
        Register("split/" + label + "/occt_write_extern", {OCCT_PEER_PATH, "write-extern", file, out}, out, file);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
