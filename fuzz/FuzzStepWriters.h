// The writers asmrep's commands put a loaded assembly through, with what
// each must keep, for fuzz_step_plugin: pack's layout and reference
// rewrite (the copies read back as the same assembly), merge's streaming
// writer (one file with every real product once), and rename's string
// rewrite (only the strings asked change). A writer may refuse an input
// with an error; what it writes must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepMergeInputs.h"
#include "AsmrepPackLayout.h"
#include "FuzzSupport.h"
#include "StepFile.h"
#include "StepMergeWriter.h"
#include "StepProductStructure.h"
#include "StepReferenceRewrite.h"
#include "ZEMBStepAssemblyModel.h"

// Opens a written file as the fuzzer opened its input; false with `error`.
using FuzzOpenStep =
    std::function<bool(const std::string& path, const ZEMBStepAssemblyModel*& model, std::string& error)>;

inline std::size_t FuzzDistinctFiles(const ZEMBStepAssemblyModel& model)
{
    std::set<std::string> canonical;
    for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
        canonical.insert(AsmrepCanonicalPath(file.m_path));
    }
    return canonical.size();
}

// FUZZ_STEP_PLUGIN_TRACE=1 shows which writers' outputs were checked.
inline void FuzzTrace(const std::string& what)
{
    if (std::getenv("FUZZ_STEP_PLUGIN_TRACE") != nullptr) {
        std::fprintf(stderr, "%s\n", what.c_str());
    }
}

// Every qualifier names its own definition and no other.
inline void FuzzCheckQualifiers(const ZEMBStepAssemblyModel& model)
{
    std::map<std::u16string, std::size_t> seen;
    const std::vector<ZEMBStepAssemblyModel::Definition>& definitions = model.Definitions();
    for (std::size_t d = 0; d < definitions.size(); ++d) {
        const std::u16string& qualifier = definitions[d].m_qualifier;
        if (qualifier.empty()) {
            continue;
        }
        auto known = seen.emplace(qualifier, d);
        FUZZ_CHECK(known.second, "two definitions qualified " + FuzzShow(qualifier));
        FUZZ_CHECK(model.FindQualifier(qualifier) == static_cast<int>(d),
                   "the qualifier " + FuzzShow(qualifier) + " finds another definition");
    }
}

// asmrep pack into `outdir`: the copies parse, go to distinct safe names,
// and open as an assembly of as many files and definitions as the source.
inline void FuzzCheckPack(const AsmrepAssembly& assembly, const std::string& outdir, const FuzzOpenStep& open)
{
    namespace fs = std::filesystem;
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    AsmrepPackLayout layout;
    AsmrepLayOutPack(assembly, "top.stp", layout);
    std::set<std::string> names;
    for (const AsmrepPackedFile& file : layout.m_files) {
        if (!AsmrepIsSafePackedName(file.m_packed)) {
            return; // pack refuses it, naming the file
        }
        FUZZ_CHECK(names.insert(AsmrepFoldedName(file.m_packed.generic_string())).second,
                   "two packed files named " + file.m_packed.generic_string());
    }
    const std::vector<ZEMBStepAssemblyModel::File>& files = model.Files();
    for (std::size_t i = 0; i < layout.m_files.size(); ++i) {
        AsmrepPackedFile& file = layout.m_files[i];
        int f = -1;
        const std::vector<StepReferenceChange> changes = AsmrepPackReferenceChanges(assembly, layout, i, f);
        FUZZ_CHECK(f >= 0 && f < static_cast<int>(files.size()), "a packed file of no model file");
        StepResult<std::string> text =
            rewriteStepReferences(*files[static_cast<std::size_t>(f)].m_file, changes, file.m_rewritten);
        if (!text) {
            return;
        }
        StepResult<StepFile> again = StepFile::fromMemory(file.m_packed.generic_string(), text.value());
        FUZZ_CHECK(again.ok(), "a packed copy does not parse: " + (again ? std::string() : again.error().message()));
        const fs::path destination = fs::path(outdir) / file.m_packed;
        std::error_code ignored;
        fs::create_directories(destination.parent_path(), ignored);
        std::ofstream(destination, std::ios::binary) << text.value();
    }
    if (!model.Missing().empty()) {
        return;
    }
    const ZEMBStepAssemblyModel* packed = nullptr;
    std::string error;
    FUZZ_CHECK(open((fs::path(outdir) / layout.m_files[0].m_packed).string(), packed, error),
               "the pack does not open: " + error);
    FUZZ_CHECK(packed->Missing().empty(), "the pack misses " + packed->Missing()[0].m_stored);
    FUZZ_CHECK(FuzzDistinctFiles(*packed) == layout.m_files.size(),
               "the pack reads " + std::to_string(FuzzDistinctFiles(*packed)) + " files of " +
                   std::to_string(layout.m_files.size()));
    FUZZ_CHECK(packed->Definitions().size() == model.Definitions().size(),
               "the pack holds " + std::to_string(packed->Definitions().size()) + " definitions, the source " +
                   std::to_string(model.Definitions().size()));
    FuzzTrace("pack of " + std::to_string(layout.m_files.size()) + " files read back");
}

// asmrep merge into `output`, the links made as the command makes them:
// the merged text parses, and holds each file's products but those of the
// stand-ins it replaced.
inline void FuzzCheckMerge(const ZEMBStepAssemblyModel& model, const std::string& output)
{
    if (!model.Missing().empty()) {
        return;
    }
    AsmrepMergeInputs inputs;
    if (!AsmrepMergeInputsOf(model, inputs)) {
        return; // merge refuses a reference to a file without a product
    }
    const std::vector<StepMergeSource>& sources = inputs.m_sources;
    std::size_t products = 0;
    for (const StepMergeSource& source : sources) {
        products += source.m_structure->products().size();
    }
    std::set<std::pair<std::size_t, std::uint64_t>> standIns;
    for (const StepMergeLink& link : inputs.m_links) {
        const StepDefinition* stub = sources[link.m_file].m_structure->definition(link.m_stub);
        if (link.m_target != 0 && stub != nullptr) {
            standIns.insert({link.m_file, stub->m_product});
        }
    }
    std::string text;
    StepResult<std::size_t> merged = StepMergeWriter::write(sources, inputs.m_links, [&](std::string_view piece) {
        text.append(piece.data(), piece.size());
        return true;
    });
    if (!merged) {
        return;
    }
    StepResult<StepFile> again = StepFile::fromMemory(output, text);
    FUZZ_CHECK(again.ok(), "the merged file does not parse: " + (again ? std::string() : again.error().message()));
    FUZZ_CHECK(again.value().entityCount() == merged.value(), "the merge wrote " +
                                                                  std::to_string(again.value().entityCount()) +
                                                                  " entities, said " + std::to_string(merged.value()));
    StepResult<StepProductStructure> structure = StepProductStructure::build(again.value());
    FUZZ_CHECK(structure.ok(), "the merged file has no product structure: " +
                                   (structure ? std::string() : structure.error().message()));
    FUZZ_CHECK(structure.value().products().size() == products - standIns.size(),
               "the merged file holds " + std::to_string(structure.value().products().size()) + " products, the " +
                   std::to_string(sources.size()) + " files " + std::to_string(products) + " with " +
                   std::to_string(standIns.size()) + " stand-ins");
    FuzzTrace("merge of " + std::to_string(sources.size()) +
              " files: " + std::to_string(structure.value().products().size()) + " products");
}

// asmrep rename's rewrite of the top file: every product's name given anew
// (one with a character beyond ASCII, one with a quote); the result parses,
// those names read as given, and every other entity is byte for byte the
// source's.
inline void FuzzCheckRename(const ZEMBStepAssemblyModel& model)
{
    const StepFile& file = *model.Files()[0].m_file;
    std::vector<StepStringChange> strings;
    for (const StepProduct& product : model.Files()[0].m_structure->products()) {
        StepResult<StepEntityInstance> instance = file.decode(product.m_entityId);
        const StepPartialEntity* part = instance ? instance.value().part("PRODUCT") : nullptr;
        if (part == nullptr || part->m_parameters.size() < 2 ||
            (part->m_parameters[1].kind() != StepValueKind::String && !part->m_parameters[1].isUnset())) {
            continue;
        }
        strings.push_back({product.m_entityId, "PRODUCT", 1,
                           "renamed " + std::to_string(strings.size()) + (strings.size() % 2 ? " \xC3\xA9" : " 'q'")});
    }
    std::size_t replaced = 0;
    StepResult<std::string> text = rewriteStepReferences(file, {}, strings, replaced);
    if (!text) {
        return;
    }
    StepResult<StepFile> again = StepFile::fromMemory(file.fileName(), text.value());
    FUZZ_CHECK(again.ok(), "the renamed file does not parse: " + (again ? std::string() : again.error().message()));
    std::map<std::uint64_t, const StepStringChange*> changed;
    for (const StepStringChange& change : strings) {
        changed[change.m_entity] = &change;
    }
    FUZZ_CHECK(again.value().entityCount() == file.entityCount(), "the rename changed the number of entities");
    file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        auto change = changed.find(id);
        if (change == changed.end()) {
            FUZZ_CHECK(again.value().entityBody(id) == file.entityBody(id),
                       "the rename changed #" + std::to_string(id) + ", which it was not asked to");
            return true;
        }
        StepResult<StepEntityInstance> before = file.decode(id);
        StepResult<StepEntityInstance> after = again.value().decode(id);
        FUZZ_CHECK(after.ok(), "a renamed product does not decode: #" + std::to_string(id));
        const StepPartialEntity* was = before.value().part("PRODUCT");
        const StepPartialEntity* is = after.value().part("PRODUCT");
        FUZZ_CHECK(is != nullptr && is->m_parameters.size() == was->m_parameters.size(),
                   "a renamed product lost its parameters: #" + std::to_string(id));
        std::u16string wanted = ZEMBString(change->second->m_replacement.c_str()).toUtf16();
        FUZZ_CHECK(is->m_parameters[1].decodedString() == wanted,
                   "#" + std::to_string(id) + " renamed " + FuzzShow(is->m_parameters[1].decodedString()));
        for (std::size_t p = 0; p < was->m_parameters.size(); ++p) {
            FUZZ_CHECK(p == 1 || (is->m_parameters[p].kind() == was->m_parameters[p].kind() &&
                                  is->m_parameters[p].text() == was->m_parameters[p].text() &&
                                  is->m_parameters[p].reference() == was->m_parameters[p].reference()),
                       "the rename changed parameter " + std::to_string(p) + " of #" + std::to_string(id));
        }
        return true;
    });
    FuzzTrace("rename of " + std::to_string(strings.size()) + " products read back");
}
