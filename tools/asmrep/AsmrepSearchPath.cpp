#include "AsmrepSearchPath.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "AsmrepCommon.h"

namespace fs = std::filesystem;

namespace
{

std::vector<std::string> Entries(const std::string& text)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == ';') {
            entries.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return entries;
}

// `folder` as one level of the finder's walk: "/" separators only.
std::string OneLevel(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

// The finder's text of the parent it walks to from `folder`, or "" when it
// would not walk on (the rules of its search-path walk).
std::string FinderParent(const std::string& folder)
{
    const std::string text = AsmrepFinderPath(folder);
    const std::size_t at = text.rfind('\\');
    if (at == std::string::npos || at == 0) {
        return std::string();
    }
    const std::string parent = text.substr(0, at);
    return parent == "\\" || parent == "/" || parent == "//" ? std::string() : parent;
}

std::string Identity(const fs::path& folder)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    return error ? fs::absolute(folder, error).lexically_normal().string() : canonical.string();
}

// The subfolders of `folder` in name order; a name the finder's text could
// not carry (";" separates entries, "\" levels) is left out.
std::vector<std::string> Subfolders(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        const std::string name = it->path().filename().string();
        if (it->is_directory(kind) && name.find_first_of(";\\") == std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool AsmrepIsRecursiveEntry(const std::string& entry)
{
    return entry == "**" || (entry.size() >= 3 && entry.compare(entry.size() - 2, 2, "**") == 0 &&
                             (entry[entry.size() - 3] == '/' || entry[entry.size() - 3] == '\\'));
}

AsmrepSearchPath AsmrepExpandSearchPath(const std::string& searchPath, int depth, int folders)
{
    AsmrepSearchPath expanded;
    std::vector<std::string> tokens;
    std::set<std::string> seen; // folders of the trees, links resolved
    for (const std::string& entry : Entries(searchPath)) {
        if (!AsmrepIsRecursiveEntry(entry)) {
            tokens.push_back(AsmrepFinderPath(entry));
            if (!entry.empty()) {
                expanded.m_folders.push_back(AsmrepFinderPath(entry));
            }
            continue;
        }
        std::string base = AsmrepDisplayPath(entry.substr(0, entry.size() - 2));
        while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) {
            base.pop_back();
        }
        if (base.empty()) {
            base = ".";
        }
        // Depth first, each folder before its subfolders, on a stack of
        // our own: (folder, its depth below base).
        std::vector<std::pair<std::string, int>> stack = {{base, 0}};
        int taken = 0;
        std::string tooDeep;
        int tooDeepCount = 0;
        while (!stack.empty()) {
            // Named copies, not a structured binding: the check below
            // captures the folder in a lambda.
            const std::string folder = stack.back().first;
            const int level = stack.back().second;
            stack.pop_back();
            if (level > 0 && !seen.insert(Identity(folder)).second) {
                continue;
            }
            if (level == 0) {
                seen.insert(Identity(folder));
            }
            if (taken == folders) {
                expanded.m_warnings.push_back("--search-path " + entry + ": more than --search-folders " +
                                              std::to_string(folders) + " folders; " + folder +
                                              " and the folders after it are not searched");
                break;
            }
            ++taken;
            tokens.push_back(OneLevel(folder));
            expanded.m_folders.push_back(OneLevel(folder));
            const std::vector<std::string> below = Subfolders(folder);
            if (level == depth) {
                if (std::any_of(below.begin(), below.end(), [&](const std::string& name) {
                        return seen.count(Identity(folder + "/" + name)) == 0;
                    })) {
                    tooDeepCount += 1;
                    tooDeep = tooDeep.empty() ? folder : tooDeep;
                }
                continue;
            }
            const std::string prefix = folder == "/" ? folder : folder + "/";
            for (auto name = below.rbegin(); name != below.rend(); ++name) {
                stack.emplace_back(prefix + *name, level + 1);
            }
        }
        if (!tooDeep.empty()) {
            expanded.m_warnings.push_back("--search-path " + entry + ": the subfolders of " + tooDeep +
                                          (tooDeepCount > 1
                                               ? " (and of " + std::to_string(tooDeepCount - 1) +
                                                     (tooDeepCount == 2 ? " more folder)" : " more folders)")
                                               : "") +
                                          " lie deeper than --search-depth " + std::to_string(depth) + " below " +
                                          base + " and are not searched");
        }
        // What the plain entry would walk on to after DIR.
        const std::string parent = FinderParent(base);
        if (!parent.empty()) {
            tokens.push_back(parent);
        }
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        expanded.m_finderText += (i > 0 ? ";" : "") + tokens[i];
    }
    return expanded;
}
