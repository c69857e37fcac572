// What changed between two revisions of an assembly, worked out on their
// definition graphs (AsmrepStructure): each definition and each parent's
// components are compared once, so a sub-assembly shared a thousand times
// costs what it costs once. asmrep diff reads both files, calls
// AsmrepCompareStructures and writes the result as text or JSON.
//
// Definitions are matched by qualifier where the qualifier is the
// product's own id, then by product id and name, then by name (repeated
// keys pair up in the order the trees first meet them). Within a matched
// parent, components of matched definitions are matched by id and name,
// then name, then placement, then id, then order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AsmrepStructure.h"

struct AsmrepDiffSettings {
    // How far a component may move, in millimetres, before it counts as
    // moved; both files' placements are compared in millimetres.
    double m_toleranceMm = 0.001;
    // Only the flat bill of materials: parts added, removed, renamed and
    // quantities.
    bool m_onlyBom = false;
};

// Indices into the definitions of A (m_a) and B (m_b); -1 where a side has
// none. A parent of -1 on both sides is the file's top level.
struct AsmrepStructureDiff {
    struct Pair {
        int m_a = -1;
        int m_b = -1;
    };
    // A child definition whose number of components in a parent changed.
    struct Count {
        int m_a = -1;
        int m_b = -1;
        std::uint64_t m_countA = 0;
        std::uint64_t m_countB = 0;
    };
    struct Contents {
        Pair m_parent;
        std::vector<Count> m_children;
    };
    // A component of a matched parent, by its index among the parent's
    // components (AsmrepStructure::Definition::m_components or m_roots).
    struct Component {
        Pair m_parent;
        int m_a = -1;
        int m_b = -1;
    };
    struct Move {
        Component m_component;
        double m_distanceMm = 0;
        double m_rotationDegrees = 0;
    };

    std::vector<int> m_added;   // B's definitions A has no match for, in B's order
    std::vector<int> m_removed; // A's definitions B has no match for, in A's order
    std::vector<Pair> m_renamed;
    std::vector<Component> m_renamedComponents;
    std::vector<Pair> m_quantities; // parts whose quantity in the expanded tree changed
    std::vector<Contents> m_contents;
    std::vector<Move> m_moved;
    std::vector<Pair> m_files;  // definitions whose stored file reference changed
    bool m_renamedRoot = false; // the root assembly of both files

    std::size_t Differences() const
    {
        return (m_renamedRoot ? 1 : 0) + m_added.size() + m_removed.size() + m_renamed.size() +
               m_renamedComponents.size() + m_quantities.size() + m_contents.size() + m_moved.size() + m_files.size();
    }
};

// An attribute of a product that differs between two matched definitions.
struct AsmrepProductChange {
    const char* m_attribute; // "id", "name" or "description"
    std::string m_a;
    std::string m_b;
};

// What differs between the products of `a` and `b`, as their files store
// them: id, name and description, in that order; empty when nothing does.
std::vector<AsmrepProductChange> AsmrepProductChanges(const AsmrepStructure::Definition& a,
                                                      const AsmrepStructure::Definition& b);

// Marks as its sub-assembly's own body (m_ownBodyOf) each part that split
// or merge wrote for the geometry an assembly carries itself: a component
// of a sub-assembly (or of the root) whose product has the sub-assembly's
// id and name. In its source such a body is read as the assembly's own;
// written out, it is a part that carries the assembly's product, and
// compares as the same body.
void AsmrepMarkWrittenBodies(AsmrepStructure& structure);

// Compares revision `a` with revision `b` into `diff`.
void AsmrepCompareStructures(const AsmrepStructure& a, const AsmrepStructure& b, const AsmrepDiffSettings& settings,
                             AsmrepStructureDiff& diff);

// The translation of `instance` in millimetres.
void AsmrepTranslationMm(const AsmrepStructure& structure, const AsmrepStructure::Instance& instance, double out[3]);
