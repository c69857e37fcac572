// The plug-in's bridge to the STEP writers of the reader library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "StepFile.h"
#include "StepProductStructure.h"

struct ZEMBStepAssemblyDescription {
    struct Definition {
        // The product's id, name and description, as the source has them.
        std::u16string m_id;
        std::u16string m_name;
        std::u16string m_description;
        bool m_assembly = false;
        std::string m_externalFile; // parts: the file that stores them
    };
    struct Instance {
        int m_parent = -1;
        int m_child = -1;
        std::u16string m_id;
        std::u16string m_name;
        std::array<double, 16> m_transform{};
    };
    std::vector<std::string> m_schemas;
    std::string m_unitName = "millimetre";
    double m_unitToMillimetre = 1.0;
    bool m_unitKnown = false;
    std::vector<Definition> m_definitions;
    std::vector<Instance> m_instances;
};

// Takes `description` apart as it goes, so that a wide assembly is not held
// twice while its text is made.
bool ZEMBStepAssemblyText(ZEMBStepAssemblyDescription&& description, const std::string& fileName, std::string& text,
                          std::string& error);
// ownShapeOfAssembly: `definition` is an assembly written for the geometry
// it carries itself (see StepPartWriteOptions). wholeFile: the file is a
// slice holding exactly the part (see StepPartIndex.h), written as it stands.
bool ZEMBStepPartText(const StepFile& file, const StepProductStructure& structure, std::uint64_t definition,
                      bool ownShapeOfAssembly, bool wholeFile, const std::string& fileName, std::string& text,
                      std::string& error);
