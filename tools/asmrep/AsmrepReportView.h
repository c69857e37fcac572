// The 3D view of asmrep report --3d: the assembly's GLB, made by an asmrep
// mesh run of its own or given as a mesh run's output, together with the
// viewer's script (report/viewer.js bundled with three at build time), as
// the HTML the page holds after its own script. Called by AsmrepReport.cpp.
#pragma once

#include <string>
#include <vector>

// "" when this asmrep carries the viewer; else the one line that says why
// it does not.
std::string AsmrepReportViewMissing();

// The bytes of the GLB at `path`; false with a one-line `error` when it
// cannot be read or is not a GLB file.
bool AsmrepReadGlb(const std::string& path, std::string& glb, std::string& error);

// Runs `self` mesh FILE with `arguments` into a folder of its own that is
// removed again, and reads the GLB it wrote. The mesh run's warnings and
// errors go to standard error. False with `error` when no GLB was written; a run that
// wrote one but could not mesh every part has said so and counts as made.
bool AsmrepMeshForReport(const std::string& self, const std::string& file, const std::vector<std::string>& arguments,
                         std::string& glb, std::string& error);

// The page's HTML for the view of `glb`: the GLB as base64 in
// <script type="application/octet-stream" id="report-glb"> and the viewer.
std::string AsmrepReportViewHtml(const std::string& glb);
