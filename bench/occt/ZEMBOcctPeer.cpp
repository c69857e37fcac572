// zemb_occt_peer: Open CASCADE doing what asmrep does, for the peer
// benchmarks, and a runner that measures any command.
//
//     zemb_occt_peer read FILE                 STEPCAFControl_Reader::ReadFile alone
//     zemb_occt_peer transfer FILE             ReadFile, then Transfer into an XCAF document
//     zemb_occt_peer write-extern FILE OUTDIR  the same, then written in extern mode
//                                              (Transfer with an empty prefix): an
//                                              assembly file and one file per part in OUTDIR
//     zemb_occt_peer measure CMD [ARGS...]     runs CMD and prints "WALL_NS PEAK_KB TREE_PEAK_KB":
//                                              its wall time, its own peak resident memory and
//                                              the largest of its whole process tree
//
// Exit status 0 on success, 1 when the file cannot be read or written, 2
// for a usage error; measure exits with the command's status.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_StepModelType.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>

extern char** environ;

namespace
{

int Measure(char** command)
{
    auto start = std::chrono::steady_clock::now();
    // The command's own output is not part of the measurement.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "zemb_occt_peer: cannot run %s\n", command[0]);
        return 1;
    }
    int status = 0;
    struct rusage own = {};
    while (wait4(child, &status, 0, &own) < 0) {
    }
    auto wall = std::chrono::steady_clock::now() - start;
    // This process has no other children, so its children's peak is the
    // largest of the command's tree.
    struct rusage tree = {};
    getrusage(RUSAGE_CHILDREN, &tree);
    std::printf("%lld %ld %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
                own.ru_maxrss, tree.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool ReadInto(const std::string& file, bool transfer, Handle(TDocStd_Document) & document)
{
    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    if (reader.ReadFile(std::filesystem::absolute(file).string().c_str()) != IFSelect_RetDone) {
        std::fprintf(stderr, "zemb_occt_peer: %s: cannot read it\n", file.c_str());
        return false;
    }
    if (!transfer) {
        return true;
    }
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document);
    if (!reader.Transfer(document)) {
        std::fprintf(stderr, "zemb_occt_peer: %s: cannot transfer it\n", file.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "measure" && argc > 2) {
        return Measure(argv + 2);
    }
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    Handle(TDocStd_Document) document;
    if ((mode == "read" || mode == "transfer") && argc == 3) {
        return ReadInto(argv[2], mode == "transfer", document) ? 0 : 1;
    }
    if (mode == "write-extern" && argc == 4) {
        std::filesystem::path source = std::filesystem::absolute(argv[2]);
        std::filesystem::path out = argv[3];
        if (!ReadInto(source.string(), true, document)) {
            return 1;
        }
        // The writer names the part files after their labels, relative to
        // the current folder.
        std::error_code failed;
        std::filesystem::create_directories(out, failed);
        std::filesystem::current_path(out, failed);
        if (failed) {
            std::fprintf(stderr, "zemb_occt_peer: %s: %s\n", out.string().c_str(), failed.message().c_str());
            return 1;
        }
        STEPCAFControl_Writer writer;
        if (!writer.Transfer(document, STEPControl_AsIs, "") ||
            writer.Write(source.filename().string().c_str()) != IFSelect_RetDone) {
            std::fprintf(stderr, "zemb_occt_peer: %s: cannot write it in extern mode\n", source.string().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: zemb_occt_peer read|transfer FILE\n"
                         "       zemb_occt_peer write-extern FILE OUTDIR\n"
                         "       zemb_occt_peer measure CMD [ARGS...]\n");
    return 2;
}
