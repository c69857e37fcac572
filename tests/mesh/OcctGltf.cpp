// Open CASCADE's own STEP to glTF path, single process: the whole file read
// into an XDE document (STEPCAFControl_Reader), every shape meshed at one
// absolute deflection (BRepMesh_IncrementalMesh, in parallel unless told
// otherwise), the GLB written by RWGltf_CafWriter. The outside reference
// the tests hold asmrep mesh against, and the baseline of bench/mesh.
//
//     zemb_occt_gltf FILE OUT.glb --deflection MM [--angular RAD] [--sequential]
#include <BRepMesh_IncrementalMesh.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message_ProgressRange.hxx>
#include <RWGltf_CafWriter.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TColStd_IndexedDataMapOfStringString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zemb_occt_gltf FILE OUT.glb --deflection MM [--angular RAD] [--sequential]\n");
        return 2;
    }
    double deflection = 0.1;
    double angular = 0.5;
    bool parallel = true;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--deflection" && i + 1 < argc) {
            deflection = std::atof(argv[++i]);
        } else if (arg == "--angular" && i + 1 < argc) {
            angular = std::atof(argv[++i]);
        } else if (arg == "--sequential") {
            parallel = false;
        } else {
            std::fprintf(stderr, "zemb_occt_gltf: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) document;
    application->NewDocument("BinXCAF", document);
    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    reader.SetColorMode(true);
    if (reader.ReadFile(argv[1]) != IFSelect_RetDone || !reader.Transfer(document)) {
        std::fprintf(stderr, "zemb_occt_gltf: %s: not read\n", argv[1]);
        return 1;
    }
    TDF_LabelSequence roots;
    XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(roots);
    for (Standard_Integer i = 1; i <= roots.Length(); ++i) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(roots.Value(i));
        BRepMesh_IncrementalMesh meshing(shape, deflection, Standard_False, angular, parallel);
    }
    RWGltf_CafWriter writer(argv[2], Standard_True);
    // The document is in millimetres, Z up; glTF is in metres, Y up.
    writer.ChangeCoordinateSystemConverter().SetInputLengthUnit(0.001);
    writer.ChangeCoordinateSystemConverter().SetInputCoordinateSystem(RWMesh_CoordinateSystem_Zup);
    TColStd_IndexedDataMapOfStringString info;
    if (!writer.Perform(document, info, Message_ProgressRange())) {
        std::fprintf(stderr, "zemb_occt_gltf: %s: not written\n", argv[2]);
        return 1;
    }
    return 0;
}
