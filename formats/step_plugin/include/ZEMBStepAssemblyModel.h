// The assembly of a STEP file as the STEP plug-in presents it to the
// library: definitions (parts and sub-assemblies) and component instances,
// across the files of an assembly whose parts are stored in files of their
// own. External references are followed when their file is found beside the
// referencing file; a reference whose file is missing stays a part with its
// storage name, and is listed so tools can report it. An assembly definition
// with geometry of its own gets one more component, placed at the identity:
// a part named like it that holds that geometry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StepFile.h"
#include "StepProductStructure.h"
#include "StepProperties.h"

struct ZEMBStepModelOptions {
    bool m_followExternalReferences = true;
    // Bounds the chain of files that reference each other.
    int m_maxFileDepth = 64;
    // How each file is read (for instance on how many threads).
    StepReadOptions m_read;
    // The code page of raw 8-bit names in every file: "auto" (detected per
    // file), a name iconv knows (see ZEMBStepEncoding.h), or empty for ISO
    // 8859-1 without a look. The model makes its chooser once, where it
    // opens the files, unless m_read already has one.
    std::string m_encoding;
    // With a named m_encoding, \X\hh escapes stay ISO 8859-1, as "auto"
    // reads them: for a split's workers, handed the code page detected.
    bool m_latin1Escapes = false;
    // Finds the file of an external reference: given the referencing file
    // and the stored name, the path of the file, or empty when it is
    // missing. Unset: the stored name is looked for relative to the
    // referencing file.
    std::function<std::string(const std::string& referencingFile, const std::string& stored)> m_resolver;
    // The top file's text, when it is a slice of a part index (see
    // StepPartIndex.h) rather than the file at the path, which then names
    // it in messages only. A slice holds one part: no references are
    // followed, and its part file is the slice itself.
    std::shared_ptr<const std::string> m_slice;
    // Only where the files of the references are is wanted, not what they
    // hold (asmrep locate): a referenced file that cannot name a file of its
    // own (its text holds no DOCUMENT_FILE) is read only that far, is not
    // kept among Files(), and its referencing definition stays a part
    // whose m_externalPath names it. A file that can is read as always.
    bool m_referencesOnly = false;
    // Each file's text is let go of once its structure is read, its index
    // kept (StepFile::letGoOfText): for a caller that goes through the
    // files' text one at a time, taking each back, and would otherwise
    // hold the text of every file at once.
    bool m_letGoOfText = false;
    // The files one file references are read on a few threads before they
    // are taken in, in order, so the model is the same: for an assembly of
    // many files. Every reference of a file is resolved before the first is
    // followed, not each in its turn.
    bool m_readAhead = false;
    // Qualifiers that definitions of the top file take, by entity id,
    // instead of those worked out from the model: a slice cannot tell
    // which product ids are unique in its source.
    std::map<std::uint64_t, std::u16string> m_qualifiers;
};

class ZEMBStepAssemblyModel
{
public:
    struct File {
        std::string m_path;      // as opened
        std::string m_canonical; // as told apart from the other files
        // The code page its raw 8-bit strings were read in; empty when the
        // file is plain ASCII or valid UTF-8.
        std::string m_encoding;
        // What its \X\hh escapes of bytes of 0x80 and above were read as;
        // empty when it has none. m_escapesDetected: the code page they look
        // like when that is not what they were read as (only for auto).
        std::string m_escapeEncoding;
        std::string m_escapesDetected;
        std::unique_ptr<StepFile> m_file;
        std::unique_ptr<StepProductStructure> m_structure;
        bool m_slice = false; // read from ZEMBStepModelOptions::m_slice
    };

    struct Definition {
        int m_file = 0;
        std::uint64_t m_entity = 0; // PRODUCT_DEFINITION entity id
        std::u16string m_name;      // product name, or its id when the name is empty
        bool m_nameIsEmpty = false; // the product's own name is empty: writers keep it so
        std::u16string m_productId;
        std::u16string m_description; // the product's, as stored
        // The definition's own description and its formation's id (what
        // exporters write the revision into), as stored.
        std::u16string m_definitionDescription;
        std::u16string m_revision;
        // What the file states of it beyond the structure; an assembly's
        // own body has none of its own.
        StepDefinitionProperties m_properties;
        // Unique within the model, stable between runs; empty for a
        // definition that stands for the root of a file that was read.
        std::u16string m_qualifier;
        std::vector<int> m_components; // indices into components()
        // External storage: the file name as written, and the index of the
        // definition it resolved to (-1: not followed or not found).
        std::string m_externalFile;
        std::string m_externalPath; // resolved path when the file was found
        // The file this definition is the root of, when another file
        // referenced it: where it is stored.
        std::string m_storagePath;
        int m_externalTarget = -1;
        // A part that stands for the geometry an assembly definition carries
        // itself: the index of that assembly; its entity is the assembly's.
        // -1 for every definition read from a file.
        int m_ownShapeOf = -1;
        bool IsAssembly() const { return !m_components.empty(); }
    };

    struct Component {
        int m_file = 0;
        std::uint64_t m_entity = 0; // NEXT_ASSEMBLY_USAGE_OCCURRENCE, 0 for a root stand-in
        int m_parent = -1;          // definition index; -1 at the root
        int m_definition = -1;      // the definition it instantiates (resolved)
        std::u16string m_name;
        std::u16string m_id;
        StepMatrix4 m_transform = kStepIdentity;
        bool m_hasPlacement = false;
    };

    struct MissingReference {
        int m_definition;     // the referencing definition
        std::string m_stored; // file name as written
        std::string m_tried;  // path looked for
    };

    // Reads `path` and, unless told otherwise, the files it references.
    // Errors name the file, the line and the column.
    static bool Load(const std::string& path, const ZEMBStepModelOptions& options,
                     std::unique_ptr<ZEMBStepAssemblyModel>& model, std::string& error);

    const std::vector<File>& Files() const { return m_files; }
    const std::vector<Definition>& Definitions() const { return m_definitions; }
    const std::vector<Component>& Components() const { return m_components; }
    // The components of the assembly's root: the children of the single
    // root assembly, or one stand-in instance per root definition when the
    // file holds several roots or a single part.
    const std::vector<int>& RootComponents() const { return m_rootComponents; }
    const std::vector<MissingReference>& Missing() const { return m_missing; }
    // Definitions that carry an external file name, in model order.
    std::vector<int> ExternalDefinitions() const;
    const StepLengthUnit& LengthUnit() const { return m_unit; }
    // The definition whose qualifier is `qualifier`; -1 when none is, or
    // when it names several (see DefinitionsQualified).
    int FindQualifier(const std::u16string& qualifier) const;
    // Every definition `qualifier` names: the one that carries it, or, for
    // the qualifier that parts of same-named files in different folders
    // would share without their folder, each of those parts, so that a
    // caller holding that older name can be told which to choose.
    std::vector<int> DefinitionsQualified(const std::u16string& qualifier) const;
    // The definition an entity of a file stands for, or -1.
    int DefinitionOf(int file, std::uint64_t entity) const;

private:
    // `referencing` is the definition whose external reference names
    // `path`, -1 for the top file.
    bool LoadFile(const std::string& path, int depth, int referencing, const ZEMBStepModelOptions& options,
                  int& rootDefinition, std::string& error);
    // The phases of LoadFile, in order. FindLoaded: `known` when the file
    // was read already (its root in `rootDefinition`); false for a cycle.
    bool FindLoaded(const std::string& path, const std::string& canonical, int referencing, int& rootDefinition,
                    bool& known, std::string& error);
    bool CheckKindOfFile(const std::string& path, bool slice, int referencing, std::string& error) const;
    // One file read, with what the model takes from its text; in error
    // when it cannot be read.
    struct ReadFile;
    static std::shared_ptr<ReadFile> ReadOne(const std::string& path, bool slice, const ZEMBStepModelOptions& options);
    // Reads `paths` (files `depth` deep) on a few threads into m_readAhead.
    void ReadAhead(const std::vector<std::string>& paths, int depth, const ZEMBStepModelOptions& options);
    // Reads and indexes the file and its product structure into m_files
    // (or takes it from m_readAhead), with its properties.
    bool ReadAndIndex(const std::string& path, const std::string& canonical, bool slice,
                      const ZEMBStepModelOptions& options, std::unique_ptr<StepProperties>& properties,
                      std::string& error);
    void ReportPlacementWarnings(const File& file) const;
    // Returns the index of the file's first definition.
    int AddDefinitions(int fileIndex, const StepProperties& properties);
    void AddComponents(int fileIndex);
    // Loads the files that the definitions from `firstDefinition` on (those
    // of the file `path`, on top of m_loading) name.
    bool FollowReferences(const std::string& path, int firstDefinition, int depth, const ZEMBStepModelOptions& options,
                          std::string& error);
    void AddOwnShapes();
    void AssignQualifiers();
    // "#<entity>", and for a definition of a referenced file "@<file>" before
    // it: the last `components` parts of the file's path.
    std::u16string QualifierSuffix(const Definition& definition, std::size_t components) const;

    std::vector<File> m_files;
    // By file: the definitions with geometry of their own, found while the
    // file's text is there.
    std::vector<std::vector<std::size_t>> m_ownShapes;
    // Files read ahead of their turn, by the path LoadFile is given.
    std::map<std::string, std::shared_ptr<ReadFile>> m_readAhead;
    std::vector<Definition> m_definitions;
    std::vector<Component> m_components;
    std::vector<int> m_rootComponents;
    std::vector<MissingReference> m_missing;
    std::map<std::string, int> m_fileRoots; // canonical path -> root definition
    // With m_referencesOnly: the files taken as parts unread, as named.
    std::set<std::string> m_partsNotRead;
    std::map<std::pair<int, std::uint64_t>, int> m_definitionIndex;
    // The qualifier several definitions would have shared by their file's
    // name alone -> those definitions.
    std::map<std::u16string, std::vector<std::size_t>> m_sharedQualifiers;
    struct Loading {
        std::string m_canonical;
        std::string m_path; // as opened, for messages
    };
    std::vector<Loading> m_loading; // files on the current chain
    StepLengthUnit m_unit;
};
