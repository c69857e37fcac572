#include "AsmrepQualifierHint.h"

#include <algorithm>
#include <set>
#include <utility>

#include "AsmrepCommon.h"

namespace
{

std::u16string Folded(const std::u16string& text)
{
    std::u16string folded = text;
    for (char16_t& unit : folded) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return folded;
}

// Letters to change, add or remove to make `a` into `b`.
std::size_t Distance(const std::u16string& a, const std::u16string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::vector<std::string> AsmrepClosestQualifiers(const ZEMBStepAssemblyModel& model, const std::string& asked,
                                                 std::size_t most)
{
    const std::u16string wanted = AsmrepText(asked).toUtf16();
    const std::u16string wantedFolded = Folded(wanted);
    // (case-blind miss, distance, order) for each part qualifier.
    std::vector<std::pair<std::pair<bool, std::size_t>, std::size_t>> ranked;
    std::vector<std::u16string> qualifiers;
    std::set<std::u16string> seen;
    for (const ZEMBStepAssemblyModel::Definition& definition : model.Definitions()) {
        if (definition.IsAssembly() || definition.m_qualifier.empty() || !seen.insert(definition.m_qualifier).second) {
            continue;
        }
        const std::u16string folded = Folded(definition.m_qualifier);
        ranked.push_back({{folded != wantedFolded, Distance(folded, wantedFolded)}, qualifiers.size()});
        qualifiers.push_back(definition.m_qualifier);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < ranked.size() && closest.size() < most; ++i) {
        closest.push_back(AsmrepUtf8(ZEMBString(qualifiers[ranked[i].second])));
    }
    return closest;
}
