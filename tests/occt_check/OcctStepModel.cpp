#include "OcctStepModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <STEPCAFControl_ExternFile.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TCollection_AsciiString.hxx>
#include <TDF_LabelMap.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>
#include <TDataStd_TreeNode.hxx>
#include <TCollection_HAsciiString.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

namespace
{

// A label without a name attribute gives the same empty string as one with an empty name, so
// callers cannot tell the two apart.
std::string LabelName(const TDF_Label& label)
{
    Handle(TDataStd_Name) name;
    if (!label.FindAttribute(TDataStd_Name::GetID(), name)) {
        return "";
    }
    // Without a replacement character the conversion gives UTF-8.
    TCollection_AsciiString text(name->Get());
    std::string shown = text.ToCString();
    // The reader keeps the carriage return of a string that its writer
    // wrapped over two lines (it drops only the line feed); the exchange
    // format counts neither as part of the text.
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    return shown;
}

// The reader names a shape that no product names after its type: the
// geometry an assembly carries itself becomes a component of the assembly
// named "SOLID" or "COMPOUND". asmrep writes that body as a part named like
// the assembly, so such a component counts under the assembly's name.
bool IsOwnShapeOfAssembly(const TDF_Label& definition)
{
    // The match is exact and case-sensitive: "SOLID" counts, "Solid" and "SOLID 1" do not.
    static const char* const kTypeNames[] = {"COMPOUND", "COMPSOLID", "SOLID", "SHELL", "FACE", "WIRE", "EDGE"};
    const std::string name = LabelName(definition);
    // An assembly that happens to bear one of these names keeps it, since it has components of its
    // own and is no bare body.
    return !XCAFDoc_ShapeTool::IsAssembly(definition) &&
           std::find(std::begin(kTypeNames), std::end(kTypeNames), name) != std::end(kTypeNames);
}

// A shape holds something when it has any geometry at all: the reader
// gives an empty compound for a product whose file or body is absent.
bool HoldsSomething(const TopoDS_Shape& shape)
{
    // Vertices alone would miss a face that no vertex bounds, so faces are looked for as well; one
    // hit of either kind is enough.
    return !shape.IsNull() &&
           (TopExp_Explorer(shape, TopAbs_VERTEX).More() || TopExp_Explorer(shape, TopAbs_FACE).More());
}

SolidFigure Measure(const TopoDS_Shape& solid)
{
    SolidFigure figure;
    GProp_GProps properties;
    BRepGProp::VolumeProperties(solid, properties);
    figure.m_volume = properties.Mass();
    const gp_Pnt centre = properties.CentreOfMass();
    figure.m_centre[0] = centre.X();
    figure.m_centre[1] = centre.Y();
    figure.m_centre[2] = centre.Z();
    TopExp_Explorer vertex(solid, TopAbs_VERTEX);
    if (vertex.More()) {
        const gp_Pnt first = BRep_Tool::Pnt(TopoDS::Vertex(vertex.Current()));
        figure.m_firstVertex[0] = first.X();
        figure.m_firstVertex[1] = first.Y();
        figure.m_firstVertex[2] = first.Z();
    }
    Bnd_Box box;
    BRepBndLib::Add(solid, box, false);
    if (!box.IsVoid()) {
        box.Get(figure.m_box[0], figure.m_box[1], figure.m_box[2], figure.m_box[3], figure.m_box[4], figure.m_box[5]);
    }
    return figure;
}

// The limit itself still counts as equal. A NaN on either side compares false, so such a figure
// matches nothing, not even itself.
bool Close(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

bool SameSolid(const SolidFigure& a, const SolidFigure& b)
{
    double diagonal = std::max(a.Diagonal(), b.Diagonal());
    double boxTolerance = 1e-6 * diagonal + 1e-12;
    for (int i = 0; i < 6; ++i) {
        if (!Close(a.m_box[i], b.m_box[i], boxTolerance)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!Close(a.m_centre[i], b.m_centre[i], boxTolerance) ||
            !Close(a.m_firstVertex[i], b.m_firstVertex[i], boxTolerance)) {
            return false;
        }
    }
    double volumeTolerance =
        1e-6 * std::max(std::fabs(a.m_volume), std::fabs(b.m_volume)) + 1e-12 * diagonal * diagonal * diagonal + 1e-12;
    return Close(a.m_volume, b.m_volume, volumeTolerance);
}

std::string Describe(const SolidFigure& s)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "volume %.9g, box (%.6g %.6g %.6g)-(%.6g %.6g %.6g), centre (%.6g %.6g %.6g), first vertex (%.6g "
                  "%.6g %.6g)",
                  s.m_volume, s.m_box[0], s.m_box[1], s.m_box[2], s.m_box[3], s.m_box[4], s.m_box[5], s.m_centre[0],
                  s.m_centre[1], s.m_centre[2], s.m_firstVertex[0], s.m_firstVertex[1], s.m_firstVertex[2]);
    return text;
}

// Twelve names give the first ten in quotes and then " and 2 more". An empty list gives an empty
// string, so CompareFigures asks for the text only when there are names.
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 10; ++i) {
        text += (i ? ", '" : "'") + names[i] + "'";
    }
    if (names.size() > 10) {
        text += " and " + std::to_string(names.size() - 10) + " more";
    }
    return text;
}

// The solids of `from` that no solid of `against` matches, one match per
// solid (a solid placed twice must be there twice).
std::vector<SolidFigure> Unmatched(const std::vector<SolidFigure>& from, const std::vector<SolidFigure>& against)
{
    // Flags run parallel to `against`. With two equal solids in `from` and one in `against`, the
    // first takes the match and the second is returned as left over.
    std::vector<bool> used(against.size(), false);
    std::vector<SolidFigure> left;
    for (const SolidFigure& solid : from) {
        bool found = false;
        // Stopping at the first match matters: going on would use up further equal solids for this
        // one.
        for (std::size_t i = 0; i < against.size() && !found; ++i) {
            if (!used[i] && SameSolid(solid, against[i])) {
                used[i] = true;
                found = true;
            }
        }
        if (!found) {
            left.push_back(solid);
        }
    }
    return left;
}

} // namespace

double SolidFigure::Diagonal() const
{
    double dx = m_box[3] - m_box[0];
    double dy = m_box[4] - m_box[1];
    double dz = m_box[5] - m_box[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool OcctStepModel::Read(const std::string& path, std::string& error)
{
    return ReadFile(path, false, error);
}

bool OcctStepModel::ReadWithMaterials(const std::string& path, std::string& error)
{
    return ReadFile(path, true, error);
}

bool OcctStepModel::ReadFile(const std::string& path, bool materials, std::string& error)
{
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed) {
        error = path + ": " + failed.message();
        return false;
    }
    Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
    application->NewDocument("MDTV-XCAF", m_document);
    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    reader.SetColorMode(false);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    reader.SetMatMode(materials);
    if (reader.ReadFile(absolute.string().c_str()) != IFSelect_RetDone) {
        error = absolute.string() + ": the outside reader cannot read it";
        return false;
    }
    if (!reader.Transfer(m_document)) {
        error = absolute.string() + ": the outside reader cannot transfer it";
        return false;
    }
    for (auto external = reader.ExternFiles().cbegin(); external != reader.ExternFiles().cend(); ++external) {
        const Handle(STEPCAFControl_ExternFile)& file = *external;
        if (!file.IsNull() && !file->GetName().IsNull()) {
            std::string name = std::filesystem::path(file->GetName()->ToCString()).filename().string();
            m_externals[name] = file->GetLabel();
        }
    }
    return true;
}

// Solids and names are counted differently. The explorer meets a solid once per placement, while
// the walk over the labels names a definition once: a bolt placed four times gives four solids and
// one name.
ShapeFigures OcctStepModel::Figures(const std::vector<TDF_Label>& roots) const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    ShapeFigures figures;
    for (const TDF_Label& root : roots) {
        TopoDS_Shape shape = shapes->GetShape(root);
        if (HoldsSomething(shape)) {
            ++figures.m_rootsHolding;
        }
        for (TopExp_Explorer solid(shape, TopAbs_SOLID); solid.More(); solid.Next()) {
            figures.m_solids.push_back(Measure(solid.Current()));
        }
    }
    // Definitions are shared between instances: each is named once.
    TDF_LabelMap seen;
    // (label, the name of the assembly it is a component of)
    std::vector<std::pair<TDF_Label, std::string>> stack;
    // The stack is emptied from its back, so pushing in reverse visits the roots in their given
    // order. The order decides which assembly lends its name to a body that several share, as the
    // first visit wins.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        stack.emplace_back(*root, std::string());
    }
    while (!stack.empty()) {
        TDF_Label label = stack.back().first;
        std::string assembly = stack.back().second;
        stack.pop_back();
        // A label that refers to nothing is its own definition, as a root usually is.
        TDF_Label definition = label;
        if (XCAFDoc_ShapeTool::IsReference(label)) {
            XCAFDoc_ShapeTool::GetReferredShape(label, definition);
        }
        if (!seen.Add(definition)) {
            continue;
        }
        // Roots come with an empty assembly name, so a root named "SOLID" is reported as it
        // stands.
        figures.m_productNames.push_back(!assembly.empty() && IsOwnShapeOfAssembly(definition) ? assembly
                                                                                               : LabelName(definition));
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(definition, components);
        // Label sequences count from 1. Components go on in reverse for the same reason as the
        // roots, each with the name of the definition above it.
        for (int i = components.Length(); i >= 1; --i) {
            stack.emplace_back(components(i), LabelName(definition));
        }
    }
    // CompareFigures runs set_difference over these lists, which needs them sorted. Equal names of
    // different definitions all stay.
    std::sort(figures.m_productNames.begin(), figures.m_productNames.end());
    return figures;
}

// Free shapes are those that no assembly refers to, so nothing is measured a second time as a
// component.
ShapeFigures OcctStepModel::Whole() const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    return Figures(std::vector<TDF_Label>(free.cbegin(), free.cend()));
}

// Names need not be unique, so there is one result per matching definition, and none when nothing
// bears the name.
std::vector<ShapeFigures> OcctStepModel::DefinitionsNamed(const std::string& name) const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence all;
    shapes->GetShapes(all);
    std::vector<ShapeFigures> found;
    for (const TDF_Label& label : all) {
        if (LabelName(label) == name) {
            found.push_back(Figures({label}));
        }
    }
    return found;
}

std::vector<MassFigures> OcctStepModel::MassOfDefinitionsNamed(const std::string& name) const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence all;
    shapes->GetShapes(all);
    std::vector<MassFigures> found;
    for (const TDF_Label& label : all) {
        if (LabelName(label) != name) {
            continue;
        }
        MassFigures figures;
        GProp_GProps volume;
        GProp_GProps area;
        for (TopExp_Explorer solid(shapes->GetShape(label), TopAbs_SOLID); solid.More(); solid.Next()) {
            GProp_GProps one;
            BRepGProp::VolumeProperties(solid.Current(), one);
            volume.Add(one);
            GProp_GProps surface;
            BRepGProp::SurfaceProperties(solid.Current(), surface);
            area.Add(surface);
            ++figures.m_solids;
        }
        figures.m_volume = volume.Mass();
        figures.m_area = area.Mass();
        if (figures.m_solids > 0) {
            const gp_Pnt centre = volume.CentreOfMass();
            figures.m_centre[0] = centre.X();
            figures.m_centre[1] = centre.Y();
            figures.m_centre[2] = centre.Z();
        }
        found.push_back(figures);
    }
    return found;
}

std::vector<MaterialFigures> OcctStepModel::MaterialsOfDefinitionsNamed(const std::string& name) const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    Handle(XCAFDoc_MaterialTool) materials = XCAFDoc_DocumentTool::MaterialTool(m_document->Main());
    TDF_LabelSequence all;
    shapes->GetShapes(all);
    std::vector<MaterialFigures> found;
    for (const TDF_Label& label : all) {
        Handle(TDataStd_TreeNode) node;
        if (LabelName(label) != name || !label.FindAttribute(XCAFDoc::MaterialRefGUID(), node) || !node->HasFather()) {
            continue;
        }
        Handle(TCollection_HAsciiString) materialName, description, densityName, densityType;
        double density = 0;
        if (!materials->GetMaterial(node->Father()->Label(), materialName, description, density, densityName,
                                    densityType)) {
            continue;
        }
        MaterialFigures figures;
        figures.m_name = materialName.IsNull() ? std::string() : materialName->ToCString();
        figures.m_density = density;
        figures.m_densityUnit = densityName.IsNull() ? std::string() : densityName->ToCString();
        found.push_back(figures);
    }
    return found;
}

// Gives one result per such component, so an assembly may add several or none. Components that are
// ordinary parts are passed over.
std::vector<ShapeFigures> OcctStepModel::OwnShapesOf(const std::string& name) const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence all;
    shapes->GetShapes(all);
    std::vector<ShapeFigures> found;
    for (const TDF_Label& label : all) {
        if (LabelName(label) != name || !XCAFDoc_ShapeTool::IsAssembly(label)) {
            continue;
        }
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        for (const TDF_Label& component : components) {
            TDF_Label body;
            if (XCAFDoc_ShapeTool::GetReferredShape(component, body) && IsOwnShapeOfAssembly(body)) {
                ShapeFigures figures = Figures({body});
                // The body went into Figures as a root, where no assembly lends its name, so the
                // list holds the type name until it is replaced here.
                figures.m_productNames = {name};
                found.push_back(figures);
            }
        }
    }
    return found;
}

// `figures` is left as it was when the answer is false. A file that was recorded without a label
// counts as not read.
bool OcctStepModel::External(const std::string& fileName, ShapeFigures& figures) const
{
    auto found = m_externals.find(fileName);
    if (found == m_externals.end() || found->second.IsNull()) {
        return false;
    }
    figures = Figures({found->second});
    return true;
}

std::vector<std::array<double, 12>> OcctStepModel::LeafPlacements() const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    std::vector<std::array<double, 12>> placements;
    // (definition, its placement in the whole)
    std::vector<std::pair<TDF_Label, gp_Trsf>> stack;
    for (int i = free.Length(); i >= 1; --i) {
        stack.emplace_back(free(i), XCAFDoc_ShapeTool::GetLocation(free(i)).Transformation());
    }
    while (!stack.empty()) {
        const TDF_Label definition = stack.back().first;
        const gp_Trsf whole = stack.back().second;
        stack.pop_back();
        if (!XCAFDoc_ShapeTool::IsAssembly(definition)) {
            std::array<double, 12> m{};
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 4; ++col) {
                    m[static_cast<std::size_t>(row * 4 + col)] = whole.Value(row + 1, col + 1);
                }
            }
            placements.push_back(m);
            continue;
        }
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(definition, components);
        for (int i = components.Length(); i >= 1; --i) {
            TDF_Label child;
            if (XCAFDoc_ShapeTool::GetReferredShape(components(i), child)) {
                stack.emplace_back(child, whole * XCAFDoc_ShapeTool::GetLocation(components(i)).Transformation());
            }
        }
    }
    return placements;
}

// Takes the same labels as Whole. A shape without a name gives an empty string, so the count still
// equals the number of top-level shapes.
std::vector<std::string> OcctStepModel::RootNames() const
{
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
    TDF_LabelSequence free;
    shapes->GetFreeShapes(free);
    std::vector<std::string> names;
    for (const TDF_Label& label : free) {
        names.push_back(LabelName(label));
    }
    return names;
}

// Both name lists must be sorted, as Figures leaves them.
std::vector<std::string> CompareFigures(const ShapeFigures& source, const ShapeFigures& output)
{
    std::vector<std::string> differences;
    if (source.m_rootsHolding != output.m_rootsHolding) {
        differences.push_back("top-level shapes holding something: " + std::to_string(source.m_rootsHolding) +
                              " in the source, " + std::to_string(output.m_rootsHolding) + " in the output");
    }
    if (source.m_solids.size() != output.m_solids.size()) {
        differences.push_back("solids: " + std::to_string(source.m_solids.size()) + " in the source, " +
                              std::to_string(output.m_solids.size()) + " in the output");
    }
    // Both directions are needed, since Unmatched reports leftovers of its first list only. The
    // references point into the arguments, which outlive the loop.
    const struct {
        const std::vector<SolidFigure>& m_from;
        const std::vector<SolidFigure>& m_against;
        const char* m_where;
    } sides[] = {{source.m_solids, output.m_solids, "only in the source"},
                 {output.m_solids, source.m_solids, "only in the output"}};
    for (const auto& side : sides) {
        std::vector<SolidFigure> left = Unmatched(side.m_from, side.m_against);
        // Eight unmatched solids give five described lines and "3 more solids only in the source".
        for (std::size_t i = 0; i < left.size() && i < 5; ++i) {
            differences.push_back(std::string("solid ") + side.m_where + ": " + Describe(left[i]));
        }
        if (left.size() > 5) {
            differences.push_back(std::to_string(left.size() - 5) + " more solids " + side.m_where);
        }
    }
    std::vector<std::string> onlySource;
    std::vector<std::string> onlyOutput;
    // Repeated names are counted: "bolt" twice in the source and once in the output leaves one
    // "bolt" here.
    std::set_difference(source.m_productNames.begin(), source.m_productNames.end(), output.m_productNames.begin(),
                        output.m_productNames.end(), std::back_inserter(onlySource));
    std::set_difference(output.m_productNames.begin(), output.m_productNames.end(), source.m_productNames.begin(),
                        source.m_productNames.end(), std::back_inserter(onlyOutput));
    if (!onlySource.empty()) {
        differences.push_back("product names only in the source: " + JoinNames(onlySource));
    }
    if (!onlyOutput.empty()) {
        differences.push_back("product names only in the output: " + JoinNames(onlyOutput));
    }
    return differences;
}
