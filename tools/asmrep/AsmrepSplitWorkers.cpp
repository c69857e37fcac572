#include "AsmrepSplitWorkers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "AsmrepCommon.h"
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

void AsmrepConvertParts(const AsmrepSplitWorkers& workers, std::vector<AsmrepPartState*>& todo,
                        AsmrepOutputFolder& folder, const std::function<void(std::size_t)>& tick)
{
    const std::string wrapper = AsmrepWorkerWrapper();
    const AsmrepWorkerPool pool(wrapper.empty() ? workers.m_self : wrapper, workers.m_jobs, workers.m_timeout);
    AsmrepProgress progress("parts", todo.size(), 2);
    std::size_t done = 0;
    std::vector<std::string> qualifierFiles(todo.size());
    auto command = [&](std::size_t task, std::vector<std::string>& args, std::string& why) {
        const ZEMBStepSplitPart& part = todo[task]->m_part;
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
        Record(end, workers.m_timeout, *todo[task]);
        progress.Advance(++done);
    };
    pool.Run(todo.size(), command, ended, tick);
}
