// An assembly as Open CASCADE's STEP reader sees it (names on, external
// files read), reduced to the figures the split check compares: the
// top-level shapes that hold something, every solid where the assembly
// places it with its volume and bounding box, and the product names (the
// geometry an assembly carries itself counted under the assembly's name). Used
// by zemb_occt_check only; the reader shares no code with asmrep.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>

struct SolidFigure {
    double m_volume = 0;
    double m_box[6] = {0, 0, 0, 0, 0, 0}; // xmin ymin zmin xmax ymax zmax; all 0 for a void box
    // Where the solid is placed, which a box alone does not show for a
    // turn that maps the box onto itself: its centre of mass and its first
    // vertex, in the coordinates of the whole.
    double m_centre[3] = {0, 0, 0};
    double m_firstVertex[3] = {0, 0, 0};
    double Diagonal() const;
};

struct ShapeFigures {
    int m_rootsHolding = 0;
    std::vector<SolidFigure> m_solids;
    std::vector<std::string> m_productNames; // sorted, one per distinct definition reached
};

// The solids of one definition together, in its own coordinates: what a
// file's geometric validation properties state of it.
struct MassFigures {
    int m_solids = 0;
    double m_volume = 0;
    double m_area = 0;
    double m_centre[3] = {0, 0, 0};
};

// A definition's material as the reader's material tool holds it.
struct MaterialFigures {
    std::string m_name;
    double m_density = 0;      // in m_densityUnit
    std::string m_densityUnit; // the unit's name as the reader gives it
};

class OcctStepModel
{
public:
    // Reads `path` through STEPCAFControl_Reader. The reader looks for the
    // external files of a relative name from the current folder, so the
    // path is made absolute first. False with a one-line reason on failure.
    bool Read(const std::string& path, std::string& error);
    // The same with the reader's materials read too.
    bool ReadWithMaterials(const std::string& path, std::string& error);

    // The whole file: every top-level shape and what it places.
    ShapeFigures Whole() const;
    // Each definition (part or sub-assembly) named `name`, in its own
    // coordinates, as a file holding only it would show it.
    std::vector<ShapeFigures> DefinitionsNamed(const std::string& name) const;
    // Volume, area and centre of mass of each definition named `name`.
    std::vector<MassFigures> MassOfDefinitionsNamed(const std::string& name) const;
    // The material of each definition named `name` that has one.
    std::vector<MaterialFigures> MaterialsOfDefinitionsNamed(const std::string& name) const;
    // The geometry that each assembly named `name` carries itself, as the
    // reader shows it (a component named after its shape type), named like
    // the assembly, as asmrep's part for it is.
    std::vector<ShapeFigures> OwnShapesOf(const std::string& name) const;
    // The placement of every part instance in the whole (rows of the 3x4
    // matrix taking the part's coordinates to the top's), in the reader's
    // order of the tree, depth first.
    std::vector<std::array<double, 12>> LeafPlacements() const;
    // Names of the top-level shapes, in the reader's order.
    std::vector<std::string> RootNames() const;
    // What an external file read with this one holds, found by its file
    // name; false when the reader did not read such a file.
    bool External(const std::string& fileName, ShapeFigures& figures) const;

private:
    bool ReadFile(const std::string& path, bool materials, std::string& error);
    ShapeFigures Figures(const std::vector<TDF_Label>& roots) const;

    Handle(TDocStd_Document) m_document;
    std::map<std::string, TDF_Label> m_externals; // by file name, without its folder
};

// The differences between what the source holds and what the output holds,
// one line each; empty when they agree. Volumes agree within 1e-6 of the
// larger, box corners within 1e-6 of the box's diagonal.
std::vector<std::string> CompareFigures(const ShapeFigures& source, const ShapeFigures& output);
