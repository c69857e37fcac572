#include "AsmrepInProcess.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "AsmrepCommandLine.h"

namespace
{

// Points `fd` at a new temporary file for the object's life and reads back
// what was written to it.
class Caught
{
public:
    explicit Caught(int fd) : m_fd(fd), m_file(std::tmpfile()), m_saved(dup(fd))
    {
        if (m_file != nullptr && m_saved >= 0) {
            dup2(fileno(m_file), m_fd);
        }
    }
    ~Caught()
    {
        Restore();
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;

    std::string Text()
    {
        Restore();
        std::string text;
        if (m_file == nullptr) {
            return text;
        }
        std::rewind(m_file);
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    void Restore()
    {
        if (m_saved >= 0) {
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
        }
    }

    int m_fd;
    std::FILE* m_file;
    int m_saved;
};

} // namespace

AsmrepRun RunInProcess(const std::vector<std::string>& args)
{
    std::vector<std::string> words{"asmrep"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    AsmrepRun run;
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    Caught out(1);
    Caught err(2);
    {
        AsmrepRunner runner;
        std::unique_ptr<CLI::App> asmrep = AsmrepCommandLine(runner);
        const int status = AsmrepReadCommandLine(*asmrep, static_cast<int>(words.size()), argv.data());
        run.m_exitStatus = status >= 0 ? status : runner();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    run.m_stdout = out.Text();
    run.m_stderr = err.Text();
    run.m_started = true;
    return run;
}
