// zemb_occt_properties FILE [--asmrep PATH] [-- ASMREP_OPTIONS...]: the
// volumes, surface areas and centroids that asmrep info --json reports
// for the definitions of FILE against those Open CASCADE computes from the
// geometry of the definitions of the same name, and the materials and
// densities against the reader's material tool.
//
// The values agree within what the file states as its accuracy: a surface
// moved by the accuracy d changes the volume by about area * d, and the
// area by about d times the length of its edges, taken here as
// 12 * d * sqrt(area) (a cube's); the centroid within d. Where the file's
// own value differs from its geometry by more, the difference is listed
// in kStated below with the reason, and held there: a listed difference
// that goes away fails too, so that a change on either side shows.
//
// Exit 0 when all agree, 1 on a difference, 2 on bad arguments, 77 when
// the data is absent.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <nlohmann/json.hpp>

#include "AsmrepTestProcess.h"
#include "OcctStepModel.h"

namespace
{

// (file name, definition name, property) whose stated value is not the
// geometry's, and by how much: the exporters computed them from their own
// approximation of the shapes (most within 0.1 %; a few volumes of
// trj4_pm2-ec-214 whose areas agree are off several times, as the file
// states them), or the reader does not attach the material.
struct Stated {
    const char* m_file;
    const char* m_definition;
    const char* m_property;
    const char* m_why;
};

const Stated kStated[] = {
    {"as1-oc-214.stp", "as1", "area", "off by 0.00011 of the geometry's"},
    {"as1-oc-214.stp", "rod-assembly", "area", "off by 0.0011 of the geometry's"},
    {"as1-oc-214.stp", "rod-assembly", "centroid", "centroid 0.000105 mm from the geometry's"},
    {"as1-oc-214.stp", "l-bracket-assembly", "area", "off by 3.1e-05 of the geometry's"},
    {"as1-oc-214.stp", "plate", "area", "off by 7.4e-05 of the geometry's"},
    {"as1-oc-214.stp", "nut", "area", "off by 0.00017 of the geometry's"},
    {"as1-oc-214.stp", "rod", "area", "off by 0.0013 of the geometry's"},
    {"as1-oc-214.stp", "rod", "centroid", "centroid 5.81e-05 mm from the geometry's"},
    {"as1-oc-214.stp", "nut-bolt-assembly", "area", "off by 0.00014 of the geometry's"},
    {"as1-oc-214.stp", "bolt", "area", "off by 0.00012 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1", "centroid", "centroid 0.0118 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1", "centroid", "centroid 0.000318 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2", "volume", "off by 0.19 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2", "centroid", "centroid 11.4 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.3", "centroid", "centroid 0.0111 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2", "volume", "off by 0.022 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2", "centroid", "centroid 2.36 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3", "volume", "off by 0.25 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3", "area", "off by 1.1e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3", "centroid", "centroid 15.1 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2.1", "volume", "off by 0.026 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2.1", "centroid", "centroid 2.71 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2.3", "volume", "off by 3 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2.3", "area", "off by 2.1e-07 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.2.3", "centroid", "centroid 78.1 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.1", "volume", "off by 0.27 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.1", "centroid", "centroid 16.1 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.2", "volume", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.2", "area", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.2", "centroid", "centroid 0.134 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.3", "volume", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.3", "area", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.3", "centroid", "centroid 0.181 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.2.1", "volume", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.1.3.2.1", "area", "off by 7.9e-06 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.1", "volume", "off by 0.68 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.1", "centroid", "centroid 26.5 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.2", "volume", "off by 0.79 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.2", "centroid", "centroid 30.7 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.3", "volume", "off by 2 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.2.3", "centroid", "centroid 49.7 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.3.1", "volume", "off by 0.00061 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.3.1", "centroid", "centroid 0.0167 mm from the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.3.2", "volume", "off by 0.52 of the geometry's"},
    {"trj4_pm2-ec-214.stp", "Rotor.Assembly 1.3.2", "centroid", "centroid 36.6 mm from the geometry's"},
    {"trj6_as1-hc-214.stp", "PLATE", "volume", "off by 7.3e-05 of the geometry's"},
    {"trj6_as1-hc-214.stp", "L_BRACKET", "volume", "off by 0.00013 of the geometry's"},
    {"trj6_as1-hc-214.stp", "L_BRACKET", "area", "off by 5.2e-05 of the geometry's"},
    {"trj6_as1-hc-214.stp", "L_BRACKET", "centroid", "centroid 0.00192 mm from the geometry's"},
    {"trj6_as1-hc-214.stp", "BOLT", "volume", "off by 0.0041 of the geometry's"},
    {"trj6_as1-hc-214.stp", "BOLT", "area", "off by 0.0017 of the geometry's"},
    {"trj6_as1-hc-214.stp", "NUT", "volume", "off by 0.0015 of the geometry's"},
    {"trj6_as1-hc-214.stp", "NUT", "area", "off by 0.00073 of the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1", "volume", "off by 6.9e-07 of the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1", "centroid", "centroid 0.00098 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.2", "centroid", "centroid 0.00154 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.5", "centroid", "centroid 0.00161 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1.1", "volume", "off by 1.2e-06 of the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1.1", "centroid", "centroid 0.000414 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1.2", "volume", "off by 2.2e-07 of the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.1.2", "centroid", "centroid 0.000339 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.2.1", "centroid", "centroid 0.000234 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.2.2", "centroid", "centroid 0.00282 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.3.1", "centroid", "centroid 0.000191 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.3.2", "centroid", "centroid 0.000194 mm from the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.5.2", "volume", "off by 0.00013 of the geometry's"},
    {"trj4_s1-ec-214.stp", "s1 1.5.2", "centroid", "centroid 0.00809 mm from the geometry's"},
    {"LattePanda_Mu_H4.0_Horizontal.step", "FPC0510-06B2-G1R", "material", "the reader attaches no material to it"},
    {"LattePanda_Mu_H4.0_Horizontal.step", "FPC0510-24B2-G1R", "material", "the reader attaches no material to it"},
    {"Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step", "_MGN9H", "material",
     "the reader attaches no material to it"},
    {"Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step", "_MGN12H", "material",
     "the reader attaches no material to it"},
};

double Length(const double a[3], const std::vector<double>& b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool Listed(const std::string& file, const std::string& definition, const std::string& property)
{
    for (const Stated& stated : kStated) {
        if (file == stated.m_file && definition == stated.m_definition && property == stated.m_property) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zemb_occt_properties FILE [-- ASMREP_OPTIONS...]\n");
        return 2;
    }
    const std::string file = argv[1];
    std::vector<std::string> options;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) != "--") {
            options.emplace_back(argv[i]);
        }
    }
    if (!std::filesystem::exists(file)) {
        std::printf("%s is absent: skipped\n", file.c_str());
        return 77;
    }
    std::vector<std::string> args = {"info", "--json", "--no-tree", file};
    args.insert(args.end(), options.begin(), options.end());
    const AsmrepRun info = RunAsmrep(args);
    if (!info.EndedCleanly() || info.m_exitStatus > 1) {
        std::fprintf(stderr, "asmrep info: %s\n%s", info.Describe().c_str(), info.m_stderr.c_str());
        return 1;
    }
    const nlohmann::json json = nlohmann::json::parse(info.m_stdout);
    bool geometry = false, materials = false;
    for (const nlohmann::json& d : json["definitions"]) {
        geometry = geometry || d.contains("volume_mm3") || d.contains("area_mm2") || d.contains("centroid_mm");
        materials = materials || d.contains("material") || d.contains("density_kg_m3");
    }
    if (!geometry && !materials) {
        std::printf("%s: no properties stated, none reported\n", file.c_str());
        return 0;
    }
    // The reader's own messages are not what this check is about.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    OcctStepModel reader;
    std::string error;
    if (!reader.ReadWithMaterials(file, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string fileName = std::filesystem::path(file).filename().string();
    int failures = 0, compared = 0;
    std::set<std::tuple<std::string, std::string>> differing;
    for (const nlohmann::json& d : json["definitions"]) {
        const std::string name = d["name"];
        if (d.contains("volume_mm3") || d.contains("area_mm2") || d.contains("centroid_mm")) {
            const double accuracy = d.value("accuracy_mm", 1e-3);
            std::vector<MassFigures> candidates;
            for (const MassFigures& figures : reader.MassOfDefinitionsNamed(name)) {
                if (figures.m_solids > 0) {
                    candidates.push_back(figures);
                }
            }
            if (candidates.empty()) {
                // A part whose file is missing has no geometry to hold its
                // stated values against.
                const bool missing = !json["missing"].empty();
                std::printf("%s %s: %s: the reader has no solids of that name\n",
                            missing ? "not compared (files missing)" : "FAIL", fileName.c_str(), name.c_str());
                failures += missing ? 0 : 1;
                continue;
            }
            struct Check {
                const char* m_property;
                bool m_stated;
            };
            for (const Check check : {Check{"volume", d.contains("volume_mm3")}, Check{"area", d.contains("area_mm2")},
                                      Check{"centroid", d.contains("centroid_mm")}}) {
                if (!check.m_stated) {
                    continue;
                }
                const std::string property = check.m_property;
                bool agrees = false;
                double closest = HUGE_VAL, ours = 0, theirs = 0, tolerance = 0;
                for (const MassFigures& figures : candidates) {
                    double difference = 0;
                    if (property == "volume") {
                        ours = d["volume_mm3"];
                        theirs = figures.m_volume;
                        tolerance = std::max(figures.m_area * accuracy, 1e-7 * std::fabs(theirs));
                        difference = std::fabs(ours - theirs);
                    } else if (property == "area") {
                        ours = d["area_mm2"];
                        theirs = figures.m_area;
                        tolerance = std::max(12 * accuracy * std::sqrt(theirs), 1e-7 * theirs);
                        difference = std::fabs(ours - theirs);
                    } else {
                        const std::vector<double> centre = d["centroid_mm"];
                        difference = Length(figures.m_centre, centre);
                        tolerance = std::max(accuracy, 1e-7 * std::cbrt(figures.m_volume));
                        ours = difference;
                    }
                    if (difference < closest) {
                        closest = difference;
                    }
                    agrees = agrees || difference <= tolerance;
                }
                ++compared;
                const bool listed = Listed(fileName, name, property);
                std::printf("%s %s: %s: %s stated %.10g, geometry %.10g, off by %.3g (tolerance %.3g)\n",
                            agrees ? (listed ? "FAIL(listed, agrees)" : "ok") : (listed ? "ok(listed)" : "FAIL"),
                            fileName.c_str(), name.c_str(), property.c_str(), ours, theirs, closest, tolerance);
                if (agrees == listed) {
                    ++failures;
                }
            }
        }
        if (d.contains("material") || d.contains("density_kg_m3")) {
            const std::vector<MaterialFigures> found = reader.MaterialsOfDefinitionsNamed(name);
            if (found.empty()) {
                const bool listed = Listed(fileName, name, "material");
                std::printf("%s %s: %s: the reader has no material for it\n", listed ? "ok(listed)" : "FAIL",
                            fileName.c_str(), name.c_str());
                failures += listed ? 0 : 1;
                continue;
            }
            bool agrees = false;
            for (const MaterialFigures& material : found) {
                const std::string ours = d.value("material", std::string());
                // The reader's names are 8-bit: a name beyond ASCII is only
                // held to being there.
                bool ascii = true;
                for (unsigned char c : ours) {
                    ascii = ascii && c < 0x80;
                }
                const bool sameName = ascii ? material.m_name == ours : !material.m_name.empty();
                const double density = d.value("density_kg_m3", 0.0);
                // The reader keeps a density in g/mm^3.
                const bool sameDensity = std::fabs(material.m_density * 1e6 - density) <= 1e-9 * density;
                std::printf("%s %s: %s: material '%s' density %.10g kg/m^3; reader '%s' %.10g %s\n",
                            sameName && sameDensity ? "ok" : "differs", fileName.c_str(), name.c_str(), ours.c_str(),
                            density, material.m_name.c_str(), material.m_density, material.m_densityUnit.c_str());
                agrees = agrees || (sameName && sameDensity);
            }
            ++compared;
            if (!agrees) {
                ++failures;
            }
        }
    }
    std::printf("%s: %d compared, %d failed\n", fileName.c_str(), compared, failures);
    return failures == 0 ? 0 : 1;
}
