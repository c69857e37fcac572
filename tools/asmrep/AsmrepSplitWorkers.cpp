#include "AsmrepSplitWorkers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "AsmrepCommon.h"
#include "AsmrepPartList.h"
#include "AsmrepWorkerPool.h"

namespace
{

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

// The status of `state` from how its worker ended.
void Record(const AsmrepWorkerEnd& end, double timeout, AsmrepPartState& state)
{
    if (end.m_kind == AsmrepWorkerEnd::TimedOut) {
        state.m_status = "timed out";
        state.m_error = "no result after " + std::to_string(timeout) + " s";
        return;
    }
    if (end.m_kind == AsmrepWorkerEnd::Exited && end.m_code == 0 && AsmrepStepFileComplete(state.m_part.m_file)) {
        state.m_status = "written";
        return;
    }
    state.m_status = "failed";
    if (end.m_kind == AsmrepWorkerEnd::NotStarted) {
        state.m_error = end.m_error;
    } else if (end.m_kind == AsmrepWorkerEnd::Signalled) {
        state.m_error = std::string("worker killed by signal ") + std::to_string(end.m_code);
    } else {
        // One line per part in the report: the worker's lines joined.
        std::string log = end.m_output;
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) {
            log.pop_back();
        }
        std::replace(log.begin(), log.end(), '\n', ' ');
        state.m_error = log.empty() ? "worker failed" : log;
    }
}

} // namespace

namespace
{

// The list file of the parts `list` names. A part of a few kilobytes
// costs less than starting the process that writes it, so a worker takes
// a list of them. A wrapper sees one command per part (a job runner may
// place each part on a machine of its own), and a time limit is a part's:
// with either, every part has a worker of its own.
std::string ListOf(const std::vector<AsmrepPartState*>& todo, const std::vector<std::size_t>& list)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const std::size_t k : list) {
        parts.emplace_back(todo[k]->m_part.m_qualifier, todo[k]->m_part.m_file);
    }
    return AsmrepPartListText(parts);
}

// Runs the lists of parts, each in a worker; the parts their workers wrote
// are written, the others stay pending. `tick` hears of parts.
void ConvertLists(const AsmrepSplitWorkers& workers, std::vector<AsmrepPartState*>& todo, AsmrepOutputFolder& folder,
                  AsmrepProgress& progress, std::size_t& done, const std::function<void(std::size_t)>& tick)
{
    const AsmrepWorkerPool pool(workers.m_self, workers.m_jobs, 0);
    const std::vector<std::vector<std::size_t>> lists = AsmrepPartLists(todo.size(), workers.m_jobs);
    std::vector<std::pair<std::string, std::string>> files(lists.size()); // the list, its --written
    auto command = [&](std::size_t task, std::vector<std::string>& args, std::string& why) {
        std::string& list = files[task].first;
        std::string& written = files[task].second;
        list = folder.NewTemporary("parts", why);
        written = list.empty() ? std::string() : folder.NewTemporary("written", why);
        if (written.empty() || !WriteWholeFile(list, ListOf(todo, lists[task]), why)) {
            return false;
        }
        args.insert(args.end(),
                    {"part", workers.m_source, "--part-list", list, "--written", written, "--deferred-flush"});
        args.insert(args.end(), workers.m_arguments.begin(), workers.m_arguments.end());
        return true;
    };
    auto ended = [&](std::size_t task, const AsmrepWorkerEnd&) {
        const std::vector<bool> written = AsmrepWrittenOf(files[task].second, lists[task].size());
        for (std::size_t m = 0; m < lists[task].size(); ++m) {
            AsmrepPartState& state = *todo[lists[task][m]];
            if (written[m] && AsmrepStepFileComplete(state.m_part.m_file)) {
                state.m_status = "written";
                progress.Advance(++done);
            }
        }
        for (const std::string& file : {files[task].first, files[task].second}) {
            if (!file.empty()) {
                std::remove(file.c_str());
            }
        }
    };
    pool.Run(lists.size(), command, ended, [&](std::size_t) { tick(done); });
}

} // namespace

void AsmrepConvertParts(const AsmrepSplitWorkers& workers, std::vector<AsmrepPartState*>& todo,
                        AsmrepOutputFolder& folder, const std::function<void(std::size_t)>& tick)
{
    const std::string wrapper = AsmrepWorkerWrapper();
    AsmrepProgress progress("parts", todo.size(), 2);
    std::size_t done = 0;
    // What the lists leave (a part that failed, and those after it in its
    // list) is converted part by part below, each told for itself.
    std::vector<AsmrepPartState*> single = todo;
    if (wrapper.empty() && workers.m_timeout <= 0 && todo.size() > 1) {
        ConvertLists(workers, todo, folder, progress, done, tick);
        single.clear();
        for (AsmrepPartState* state : todo) {
            if (state->m_status != "written") {
                single.push_back(state);
            }
        }
    }
    const AsmrepWorkerPool pool(wrapper.empty() ? workers.m_self : wrapper, workers.m_jobs, workers.m_timeout);
    std::vector<std::string> qualifierFiles(single.size());
    auto command = [&](std::size_t task, std::vector<std::string>& args, std::string& why) {
        const ZEMBStepSplitPart& part = single[task]->m_part;
        // A qualifier that could pass the limit of one argument goes in a
        // file.
        std::vector<std::string> qualifier = {"--qualification-name", part.m_qualifier};
        if (part.m_qualifier.size() > 65536) {
            const std::string file = folder.NewTemporary("qualifier", why);
            if (file.empty() || !WriteWholeFile(file, part.m_qualifier, why)) {
                std::remove(file.c_str());
                return false;
            }
            qualifierFiles[task] = file;
            qualifier = {"--qualification-name-file", file};
        }
        if (!wrapper.empty()) {
            args.push_back(workers.m_self);
        }
        args.insert(args.end(), {"part", workers.m_source, qualifier[0], qualifier[1], "--output", part.m_file});
        // A worker of this machine leaves the flush to the split; one that
        // a wrapper may run elsewhere (a job runner) flushes its own file.
        if (wrapper.empty()) {
            args.push_back("--deferred-flush");
        }
        args.insert(args.end(), workers.m_arguments.begin(), workers.m_arguments.end());
        return true;
    };
    auto ended = [&](std::size_t task, const AsmrepWorkerEnd& end) {
        if (!qualifierFiles[task].empty()) {
            std::remove(qualifierFiles[task].c_str());
        }
        Record(end, workers.m_timeout, *single[task]);
        progress.Advance(++done);
    };
    pool.Run(single.size(), command, ended, [&](std::size_t) { tick(done); });
}
