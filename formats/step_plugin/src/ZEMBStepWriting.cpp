#include "ZEMBStepWriting.h"

#include "StepAssemblyWriter.h"
#include "StepPartWriter.h"
#include "ZEMBString.h"

namespace
{

// Passing c_str() means that the text ends at its first null character.
std::u16string Utf16(const std::string& text)
{
    return ZEMBString(text.c_str()).toUtf16();
}

} // namespace

bool ZEMBStepAssemblyText(ZEMBStepAssemblyDescription&& description, const std::string& fileName, std::string& text,
                          std::string& error)
{
    StepAssemblyDescription step;
    step.m_header.m_schemas = description.m_schemas;
    step.m_header.m_fileName = Utf16(fileName);
    step.m_header.m_description = u"assembly split into one file per part";
    step.m_header.m_originatingSystem = u"asmrep";
    if (description.m_unitKnown) {
        step.m_unit.m_name = description.m_unitName;
        step.m_unit.m_toMillimetre = description.m_unitToMillimetre;
    }
    step.m_definitions.reserve(description.m_definitions.size());
    step.m_instances.reserve(description.m_instances.size());
    for (const ZEMBStepAssemblyDescription::Definition& d : description.m_definitions) {
        StepAssemblyDefinitionInfo info;
        info.m_productId = d.m_id;
        info.m_productName = d.m_name;
        info.m_description = d.m_description;
        info.m_isAssembly = d.m_assembly;
        info.m_externalFile = Utf16(d.m_externalFile);
        step.m_definitions.push_back(std::move(info));
    }
    for (ZEMBStepAssemblyDescription::Instance& i : description.m_instances) {
        StepAssemblyInstanceInfo info;
        info.m_parent = static_cast<std::size_t>(i.m_parent);
        info.m_child = static_cast<std::size_t>(i.m_child);
        info.m_id = std::move(i.m_id);
        info.m_name = std::move(i.m_name);
        for (std::size_t k = 0; k < 16; ++k) {
            info.m_transform[k] = i.m_transform[k];
        }
        step.m_instances.push_back(std::move(info));
    }
    std::vector<ZEMBStepAssemblyDescription::Instance>().swap(description.m_instances);
    StepResult<std::string> written = StepAssemblyWriter::write(step);
    if (!written) {
        error = fileName + ": " + written.error().message();
        return false;
    }
    text = std::move(written).value();
    return true;
}

bool ZEMBStepPartText(const StepFile& file, const StepProductStructure& structure, std::uint64_t definition,
                      bool ownShapeOfAssembly, bool wholeFile, const std::string& fileName, std::string& text,
                      std::string& error)
{
    StepResult<StepPartWriter> writer = StepPartWriter::create(file, structure);
    if (!writer) {
        error = writer.error().message();
        return false;
    }
    StepPartWriteOptions options;
    options.m_fileName = Utf16(fileName);
    options.m_ownShapeOfAssembly = ownShapeOfAssembly;
    // The writer reads the source during this call, so the change test has to follow it. It also
    // precedes the test of the result, so that a changed source is reported as such and not as
    // whatever error it led to. With wholeFile set, definition is not used.
    StepResult<std::string> written =
        wholeFile ? writer.value().writeAll(options) : writer.value().write(definition, options);
    // A source cut short while the part was taken from it reads as zeros.
    if (file.changedWhileRead()) {
        error = file.fileName() + ": changed while being read";
        return false;
    }
    if (!written) {
        error = written.error().message();
        return false;
    }
    text = std::move(written).value();
    return true;
}
