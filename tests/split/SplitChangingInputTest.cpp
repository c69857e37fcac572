// An input that another process changes while asmrep split runs: the
// assembly or a part file it references, rewritten in place (its size and
// time kept, so that only what is read tells) or replaced by a new version
// renamed over it, at the moment the first part file appears. Every worker
// must read the bytes the split read; the split fails naming the file and
// marks no part written, so that a rerun converts all of them from one
// version.
#include <filesystem>
#include <fstream>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

struct ChangeCase {
    const char* m_name;
    bool m_referencedFile; // the change is to a part file the assembly references
    bool m_inPlace;        // rewritten in place, size and time kept; else renamed over
};

// A new version of `path` of the same size: every "Part" and "bolt" of it
// spelt otherwise.
std::string NewVersion(const std::string& path)
{
    std::string text = ReadText(path);
    for (const std::string& word : {std::string("Part"), std::string("bolt")}) {
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            text[at] = word == "Part" ? 'Q' : 'c';
        }
    }
    return text;
}

// A wrapper around each worker that changes `target` once the first
// worker's part file is there, before the next worker starts.
void WriteChangingWrapper(const std::string& script, const std::string& target, bool inPlace)
{
    std::ofstream(target + ".new", std::ios::binary) << NewVersion(target);
    const std::string change = inPlace ? "cp -p '" + target + "' '" + target + ".time'; cat '" + target + ".new' > '" +
                                             target + "'; touch -r '" + target + ".time' '" + target + "'"
                                       : "mv '" + target + ".new' '" + target + "'";
    WriteScript(script, "out=\"$7\"\n\"$@\"\nstatus=$?\nif [ -f \"$out\" ] && mkdir '" + target +
                            ".changed' 2>/dev/null; then\n" + change + "\nfi\nexit $status\n");
}

TEST(SplitChangingInput, InputChangedWhenTheFirstPartAppearsFailsTheSplitWithNothingWritten)
{
    const ChangeCase cases[] = {
        {"assembly rewritten in place", false, true},
        {"assembly renamed over", false, false},
        {"referenced part file rewritten in place", true, true},
        {"referenced part file renamed over", true, false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        ZEMBTempDir temp;
        std::string source;
        std::string target;
        if (c.m_referencedFile) {
            fs::copy(ZEMB_SAME_NAME_PARTS_DIR, temp.Path() + "/in", fs::copy_options::recursive);
            source = temp.Path() + "/in/top.stp";
            // Both part files: whichever worker runs second reads a new one.
            target = temp.Path() + "/in/b/bolt.stp";
            const std::string other = temp.Path() + "/in/a/bolt.stp";
            std::ofstream(other + ".new", std::ios::binary) << NewVersion(other);
            fs::rename(other + ".new", temp.Path() + "/in/a-bolt.new");
            WriteChangingWrapper(temp.Path() + "/change.sh", target, c.m_inPlace);
            const std::string script = ReadText(temp.Path() + "/change.sh");
            // The second file changes with the first.
            WriteScript(temp.Path() + "/change.sh", script.substr(0, script.rfind("\nfi\n")) + "\ncat '" + temp.Path() +
                                                        "/in/a-bolt.new' > '" + other + "'\nfi\nexit $status\n");
        } else {
            std::vector<FixturePart> parts;
            for (int i = 0; i < 6; ++i) {
                parts.push_back({"p" + std::to_string(i), "Part " + std::to_string(i), 1, ""});
            }
            source = WriteFixtureAssembly(temp.Path() + "/engine.stp", parts);
            target = source;
            WriteChangingWrapper(temp.Path() + "/change.sh", target, c.m_inPlace);
        }
        const std::string outdir = temp.Path() + "/out";
        AsmrepRun split;
        {
            ScopedEnvironment wrapper("ASMREP_WORKER_WRAPPER", temp.Path() + "/change.sh");
            split = RunAsmrep({"split", source, outdir, "--jobs", "1"});
        }
        ASSERT_TRUE(fs::exists(target + ".changed")) << "the input was not changed: " << split.Describe();
        EXPECT_EQ(split.m_exitStatus, 1) << split.Describe();
        EXPECT_NE(split.m_stderr.find(": changed while being read"), std::string::npos) << split.m_stderr;
        TestJson manifest;
        ASSERT_TRUE(ReadManifest(outdir, fs::path(source).stem().string(), manifest));
        ASSERT_FALSE(manifest["parts"].Items().empty());
        for (const TestJson& part : manifest["parts"].Items()) {
            EXPECT_NE(part["status"].String(), "written") << part["qualifier"].String();
        }

        // A rerun reads the one version there is now and writes every part.
        AsmrepRun rerun = RunAsmrep({"split", source, outdir, "--jobs", "1"});
        EXPECT_EQ(rerun.m_exitStatus, 0) << rerun.Describe();
        EXPECT_EQ(rerun.m_stdout.find("earlier run"), std::string::npos) << rerun.m_stdout;
    }
}

} // namespace
