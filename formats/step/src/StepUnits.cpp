// The length unit of each definition, from the contexts of its shape
// representations, and the one the whole structure is given.

#include "StepProductStructureBuilder.h"

#include <cctype>

namespace stepstructure
{

namespace
{

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

StepLengthUnit StepProductStructureBuilder::lengthUnitOf(std::uint64_t unit, int depth)
{
    StepLengthUnit result;
    if (depth > 8 || unit == 0)
        return result;
    withEntityIfReadable(unit, [&](const auto& inst) {
        if (const auto* si = inst.part("SI_UNIT"); si && si->size() >= 2) {
            const auto& prefix = (*si)[0];
            if ((*si)[1].text() != "METRE")
                return;
            static const std::pair<std::string_view, double> kPrefixes[] = {
                {"EXA", 1e21},  {"PETA", 1e18}, {"TERA", 1e15},   {"GIGA", 1e12}, {"MEGA", 1e9},  {"KILO", 1e6},
                {"HECTO", 1e5}, {"DECA", 1e4},  {"DECI", 1e2},    {"CENTI", 1e1}, {"MILLI", 1.0}, {"MICRO", 1e-3},
                {"NANO", 1e-6}, {"PICO", 1e-9}, {"FEMTO", 1e-12}, {"ATTO", 1e-15}};
            result.m_toMillimetre = 1e3;
            result.m_name = "metre";
            if (prefix.kind() == StepValueKind::Enumeration) {
                for (const auto& [name, factor] : kPrefixes) {
                    if (prefix.text() == name) {
                        result.m_toMillimetre = factor;
                        result.m_name = lower(name) + "metre";
                    }
                }
            }
            result.m_known = true;
            return;
        }
        if (const auto* cb = inst.part("CONVERSION_BASED_UNIT"); cb && cb->size() >= 2) {
            const auto measure = optionalReference(*cb, 1);
            if (!measure)
                return;
            bool read = false;
            double factor = 0.0;
            std::uint64_t baseUnit = 0;
            withEntityIfReadable(measure, [&](const auto& m) {
                read = true;
                const auto& mp = m.parameters();
                if (mp.size() < 2) {
                    read = false;
                    return;
                }
                factor = mp[0].number();
                baseUnit = optionalReference(mp, 1);
            });
            if (!read)
                return;
            const StepLengthUnit base = lengthUnitOf(baseUnit, depth + 1);
            if (!base.m_known)
                return;
            result.m_toMillimetre = factor * base.m_toMillimetre;
            result.m_name = lower(utf16ToUtf8((*cb)[0].decodedString()));
            result.m_known = result.m_toMillimetre > 0;
        }
    });
    return result;
}

StepLengthUnit StepProductStructureBuilder::contextUnit(std::uint64_t context)
{
    auto cached = m_unitOfContext.find(context);
    if (cached != m_unitOfContext.end())
        return cached->second;
    StepLengthUnit unit;
    withEntityIfReadable(context, [&](const auto& inst) {
        if (const auto* g = inst.part("GLOBAL_UNIT_ASSIGNED_CONTEXT"); g && !g->empty()) {
            forEachItem((*g)[0], [&](const auto& u) {
                if (u.isReference() && hasPart(u.reference(), "LENGTH_UNIT")) {
                    unit = lengthUnitOf(u.reference(), 0);
                    if (unit.m_known)
                        return false;
                }
                return true;
            });
        }
    });
    m_unitOfContext.emplace(context, unit);
    return unit;
}

bool StepProductStructureBuilder::readUnits(StepProductStructure& out)
{
    // The context of every shape representation is read ahead on worker
    // threads; a representation the scanner refuses is read in turn below.
    std::vector<std::uint64_t> reps;
    for (const auto& d : out.m_definitions)
        reps.insert(reps.end(), d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end());
    std::vector<std::uint64_t> contextOfRep(reps.size(), 0);
    std::vector<std::uint8_t> repScanned(reps.size(), 0);
    {
        std::vector<std::size_t> order(reps.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return reps[a] < reps[b]; });
        parallelSlices(m_file, order.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            StepEntityScan repScan;
            PageSweep sweep(m_file);
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t at = order[k];
                if (repScan.scan(sweep.body(reps[at]), m_file.options().m_maxNesting)) {
                    contextOfRep[at] = optionalReference(repScan.parameters(0), 2);
                    repScanned[at] = 1;
                }
            }
        });
    }
    // Units of contexts are worked out ahead too: reading one has no effect
    // but its result, so the loop below takes the same units in the same order.
    {
        std::vector<std::uint64_t> contexts;
        for (const auto c : contextOfRep) {
            if (c != 0)
                contexts.push_back(c);
        }
        std::sort(contexts.begin(), contexts.end());
        contexts.erase(std::unique(contexts.begin(), contexts.end()), contexts.end());
        std::vector<StepLengthUnit> units(contexts.size());
        parallelSlices(
            m_file, contexts.size(),
            [&](std::size_t begin, std::size_t end, std::size_t) {
                StepProductStructureBuilder worker(m_file);
                PageSweep sweep(m_file);
                worker.m_sweep = &sweep;
                for (std::size_t k = begin; k < end; ++k)
                    units[k] = worker.contextUnit(contexts[k]);
            },
            256);
        for (std::size_t k = 0; k < contexts.size(); ++k)
            m_unitOfContext.emplace(contexts[k], units[k]);
    }
    std::size_t repAt = 0;
    for (auto& d : out.m_definitions) {
        const std::size_t repBegin = repAt;
        repAt += d.m_shapeRepresentations.size();
        for (std::size_t k = repBegin; k < repAt; ++k) {
            std::uint64_t context = contextOfRep[k];
            if (!repScanned[k] && !withEntity(reps[k], [&](const auto& e) {
                    context = optionalReference(e.parameters(), 2);
                    return true;
                })) {
                return false;
            }
            if (context == 0)
                continue;
            d.m_lengthUnit = contextUnit(context);
            if (d.m_lengthUnit.m_known)
                break;
        }
    }
    return true;
}

void StepProductStructureBuilder::chooseLengthUnit(StepProductStructure& out)
{
    for (const auto* root : out.roots()) {
        if (root->m_lengthUnit.m_known) {
            out.m_lengthUnit = root->m_lengthUnit;
            break;
        }
    }
    if (!out.m_lengthUnit.m_known) {
        for (const auto& d : out.m_definitions) {
            if (d.m_lengthUnit.m_known) {
                out.m_lengthUnit = d.m_lengthUnit;
                break;
            }
        }
    }
}

} // namespace stepstructure
