// The output folder of one asmrep split run: taken for the run so that two
// splits never write into it at once, with a temporary area inside it for
// the run's temporaries, its workers' logs and their qualifier files. Taking
// the folder removes what earlier runs that were killed left in it; the
// run's own temporaries go with the object.
#pragma once

#include <string>
#include <vector>

class AsmrepOutputFolder
{
public:
    AsmrepOutputFolder() = default;
    // Removes the temporary area and lets the folder go; removes the folder
    // too when Take made it and nothing was written into it.
    ~AsmrepOutputFolder();
    AsmrepOutputFolder(const AsmrepOutputFolder&) = delete;
    AsmrepOutputFolder& operator=(const AsmrepOutputFolder&) = delete;

    // Creates `folder` with its parents and the temporary area, takes the
    // folder, and removes the leftovers of earlier runs: the area's content
    // and the temporaries of files written into the folder. On failure
    // `error` holds one line naming the folder.
    bool Take(const std::string& folder, std::string& error);

    // A new, empty file in the temporary area, its name starting with
    // `label`; empty (and `error` set) on failure.
    std::string NewTemporary(const std::string& label, std::string& error);

    const std::string& Area() const { return m_area; }

private:
    void RemoveLeftovers();

    std::string m_folder;
    std::string m_area;
    int m_lock = -1;
    bool m_made = false; // Take created m_folder
};

// The first of `inputs` that writing `output` would replace (the same file
// by device and file number); empty when none.
std::string AsmrepInputAt(const std::string& output, const std::vector<std::string>& inputs);
