#include "AsmrepStructureDiff.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>

namespace
{

// Rotation matrices that differ by no more than this in any element are
// the same rotation: about 0.2 seconds of arc, well above the rounding of
// a direction written with 15 digits.
constexpr double kRotationTolerance = 1e-6;
// Turns the angle from std::acos, which is in radians, into degrees for m_rotationDegrees.
constexpr double kPi = 3.14159265358979323846;

using Definition = AsmrepStructure::Definition;
using Instance = AsmrepStructure::Instance;
using Pair = AsmrepStructureDiff::Pair;

// The parts "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; plain joining would
// make both "abc". Empty parts are kept as "0:", so a missing id still holds its place in the key.
std::string Key(std::initializer_list<const std::string*> parts)
{
    // Lengths first, so that no two lists of parts make the same key.
    std::string key;
    for (const std::string* part : parts) {
        key += std::to_string(part->size()) + ':' + *part;
    }
    return key;
}

// A qualifier that is the product's own id stays the same when a file is
// written again; one that had to be told apart by an entity number does
// not.
bool StableQualifier(const Definition& definition)
{
    return definition.m_ownBodyOf.empty() && !definition.m_productId.empty() &&
           definition.m_qualifier == definition.m_productId;
}

// The own-body test comes first, so a definition with m_ownBodyOf set is 'b' whatever
// m_subAssembly says.
char Kind(const Definition& definition)
{
    return !definition.m_ownBodyOf.empty() ? 'b' : definition.m_subAssembly ? 's' : 'p';
}

// With the kind in the key, a part and a sub-assembly of the same product id and name do not
// agree. Two definitions with neither id nor name still agree if their kind does.
std::string DefinitionKey(const Definition& definition)
{
    const std::string kind(1, Kind(definition));
    return Key({&kind, &definition.m_productId, &definition.m_name});
}

// Pairs the unmatched definitions of both sides whose keys agree, in the
// order of each side, or with `uniqueOnly` only where the key belongs to
// one definition of each; `keyOf` returns false for a definition it gives
// no key.
template <typename KeyOf>
void MatchDefinitions(const AsmrepStructure& a, const AsmrepStructure& b, std::vector<int>& aToB,
                      std::vector<int>& bToA, bool uniqueOnly, KeyOf keyOf)
{
    // Per key, the unmatched definitions of B in index order. Taking from the front pairs repeated
    // keys in order: with A's 2, 5 and 6 and B's 3 and 7 under one key, 2 gets 3, 5 gets 7 and 6
    // stays unmatched.
    std::unordered_map<std::string, std::deque<int>> open;
    std::unordered_map<std::string, int> inA;
    std::string key;
    for (std::size_t j = 0; j < b.m_definitions.size(); ++j) {
        if (bToA[j] < 0 && keyOf(b.m_definitions[j], key)) {
            open[key].push_back(static_cast<int>(j));
        }
    }
    // Uniqueness on A's side has to be known before the first pair is made, hence a separate
    // counting pass. Definitions matched by an earlier call are not counted, so a key can become
    // unique from one call to the next.
    if (uniqueOnly) {
        for (std::size_t i = 0; i < a.m_definitions.size(); ++i) {
            if (aToB[i] < 0 && keyOf(a.m_definitions[i], key)) {
                ++inA[key];
            }
        }
    }
    for (std::size_t i = 0; i < a.m_definitions.size(); ++i) {
        if (aToB[i] >= 0 || !keyOf(a.m_definitions[i], key)) {
            continue;
        }
        auto found = open.find(key);
        // With two holders of the key on either side, `uniqueOnly` leaves them all unmatched for a
        // later, better informed pass rather than guessing by order.
        if (found == open.end() || found->second.empty() ||
            (uniqueOnly && (found->second.size() != 1 || inA[key] != 1))) {
            continue;
        }
        const int j = found->second.front();
        found->second.pop_front();
        // Both arrays are set together; they must stay inverse to each other, since each side's
        // "still unmatched" test reads only its own array.
        aToB[i] = j;
        bToA[static_cast<std::size_t>(j)] = static_cast<int>(i);
    }
}

// A negative parent stands for the top level, as in the pair {-1, -1}. The result refers into
// `structure`, so nothing is copied.
const std::vector<Instance>& ComponentsOf(const AsmrepStructure& structure, int parent)
{
    return parent >= 0 ? structure.m_definitions[static_cast<std::size_t>(parent)].m_components : structure.m_roots;
}

// Keys of a component, surest first: its id with its name, its name, its
// id. False where the component has no such key.
bool ComponentKey(int which, const Instance& instance, std::string& key)
{
    switch (which) {
    // One of the two is enough here: a component with only an id or only a name still gets a key,
    // with the other part empty. The other side must then lack the same part to agree.
    case 0: key = Key({&instance.m_id, &instance.m_name}); return !instance.m_id.empty() || !instance.m_name.empty();
    case 1: key = instance.m_name; return !key.empty();
    default: key = instance.m_id; return !key.empty();
    }
}

class Comparison
{
public:
    Comparison(const AsmrepStructure& a, const AsmrepStructure& b, const AsmrepDiffSettings& settings,
               AsmrepStructureDiff& diff)
        : m_a(a), m_b(b), m_settings(settings), m_diff(diff), m_aToB(a.m_definitions.size(), -1),
          m_bToA(b.m_definitions.size(), -1)
    {
    }

    void Run()
    {
        MatchAllDefinitions();
        const bool onlyBom = m_settings.m_onlyBom;
        for (std::size_t j = 0; j < m_b.m_definitions.size(); ++j) {
            if (m_bToA[j] < 0 && (!onlyBom || !m_b.m_definitions[j].m_subAssembly)) {
                m_diff.m_added.push_back(static_cast<int>(j));
            }
        }
        for (std::size_t i = 0; i < m_a.m_definitions.size(); ++i) {
            if (m_aToB[i] < 0 && (!onlyBom || !m_a.m_definitions[i].m_subAssembly)) {
                m_diff.m_removed.push_back(static_cast<int>(i));
            }
        }
        for (std::size_t i = 0; i < m_a.m_definitions.size(); ++i) {
            if (m_aToB[i] < 0) {
                continue;
            }
            const Definition& da = m_a.m_definitions[i];
            const Definition& db = m_b.m_definitions[static_cast<std::size_t>(m_aToB[i])];
            const Pair pair{static_cast<int>(i), m_aToB[i]};
            const bool parts = !da.m_subAssembly && !db.m_subAssembly;
            if (onlyBom && !parts) {
                continue;
            }
            if (!AsmrepProductChanges(da, db).empty()) {
                m_diff.m_renamed.push_back(pair);
            }
            if (parts && da.m_quantity != db.m_quantity) {
                m_diff.m_quantities.push_back(pair);
            }
            if (!onlyBom && da.m_storedReference != db.m_storedReference) {
                m_diff.m_files.push_back(pair);
            }
        }
        if (onlyBom) {
            return;
        }
        m_diff.m_renamedRoot = m_a.m_hasRoot && m_b.m_hasRoot && !AsmrepProductChanges(m_a.m_root, m_b.m_root).empty();
        CompareParent({-1, -1}, m_a.m_roots, m_a.m_rootUses, m_b.m_roots, m_b.m_rootUses);
        for (std::size_t i = 0; i < m_a.m_definitions.size(); ++i) {
            if (m_aToB[i] < 0) {
                continue;
            }
            const Definition& da = m_a.m_definitions[i];
            const Definition& db = m_b.m_definitions[static_cast<std::size_t>(m_aToB[i])];
            if (da.m_subAssembly || db.m_subAssembly) {
                CompareParent({static_cast<int>(i), m_aToB[i]}, da.m_components, da.m_uses, db.m_components, db.m_uses);
            }
        }
    }

private:
    // Runs the passes from the surest evidence to the weakest. A pair is never undone and each
    // pass sees only what is still unmatched, so moving a weaker pass forward could take away a
    // definition that a surer one would have paired correctly.
    void MatchAllDefinitions()
    {
        MatchDefinitions(m_a, m_b, m_aToB, m_bToA, true, [](const Definition& d, std::string& key) {
            key = d.m_qualifier;
            return StableQualifier(d);
        });
        MatchDefinitions(m_a, m_b, m_aToB, m_bToA, true, [](const Definition& d, std::string& key) {
            key = DefinitionKey(d);
            return true;
        });
        // Goes between the unique and the ordered pass: it needs matched parents to start from,
        // and it has to settle copies with equal keys by their place before the next pass pairs
        // the rest merely by order.
        MatchThroughComponents();
        MatchDefinitions(m_a, m_b, m_aToB, m_bToA, false, [](const Definition& d, std::string& key) {
            key = DefinitionKey(d);
            return true;
        });
        // The last resort, for definitions whose product id or kind changed but whose name did
        // not. Only own bodies are kept apart, so a part that became a sub-assembly can still pair
        // up. Unnamed definitions get no key and remain added or removed.
        MatchDefinitions(m_a, m_b, m_aToB, m_bToA, false, [](const Definition& d, std::string& key) {
            const std::string body = d.m_ownBodyOf.empty() ? "" : "b";
            key = Key({&body, &d.m_name});
            return !d.m_name.empty();
        });
    }

    // Definitions that share their product id and name with others (copies
    // a writer made of one sub-assembly) are told apart by where they are
    // used: from the top level down, a component of a matched parent whose
    // keys agree on both sides matches their definitions. Each matched
    // parent is looked at once.
    void MatchThroughComponents()
    {
        // Worked as a stack: pairs are taken from the end, so a pair matched just now is looked at
        // next and the top level, put in first, comes last. It ends because each new entry uses up
        // one unmatched definition of A.
        std::vector<Pair> queue{{-1, -1}};
        for (std::size_t i = 0; i < m_aToB.size(); ++i) {
            if (m_aToB[i] >= 0) {
                queue.push_back({static_cast<int>(i), m_aToB[i]});
            }
        }
        std::string key;
        while (!queue.empty()) {
            const Pair parent = queue.back();
            queue.pop_back();
            const std::vector<Instance>& as = ComponentsOf(m_a, parent.m_a);
            const std::vector<Instance>& bs = ComponentsOf(m_b, parent.m_b);
            for (int which = 0; which < 3; ++which) {
                std::unordered_map<std::string, std::deque<int>> open;
                for (std::size_t j = 0; j < bs.size(); ++j) {
                    // m_definition must be a valid index for every component here. The same
                    // definition is queued once for each component that uses it.
                    if (m_bToA[static_cast<std::size_t>(bs[j].m_definition)] < 0 && ComponentKey(which, bs[j], key)) {
                        open[key].push_back(bs[j].m_definition);
                    }
                }
                if (open.empty()) {
                    break;
                }
                for (const Instance& component : as) {
                    const int a = component.m_definition;
                    if (m_aToB[static_cast<std::size_t>(a)] >= 0 || !ComponentKey(which, component, key)) {
                        continue;
                    }
                    auto found = open.find(key);
                    if (found == open.end()) {
                        continue;
                    }
                    std::deque<int>& candidates = found->second;
                    // Drops definitions that were matched after they were queued, for example
                    // through another component of the same definition. Without this, one
                    // definition of B could be given to two of A.
                    while (!candidates.empty() && m_bToA[static_cast<std::size_t>(candidates.front())] >= 0) {
                        candidates.pop_front();
                    }
                    if (candidates.empty()) {
                        continue;
                    }
                    const int b = candidates.front();
                    // An equal component key only says that the place is the same; another product
                    // may have been put there. The candidate then stays in the queue for the next
                    // component with that key.
                    if (DefinitionKey(m_a.m_definitions[static_cast<std::size_t>(a)]) !=
                        DefinitionKey(m_b.m_definitions[static_cast<std::size_t>(b)])) {
                        continue;
                    }
                    candidates.pop_front();
                    m_aToB[static_cast<std::size_t>(a)] = b;
                    m_bToA[static_cast<std::size_t>(b)] = a;
                    // The new pair is a matched parent itself, so its own components can now tell
                    // apart copies one level further down.
                    queue.push_back({a, b});
                }
            }
        }
    }

    void CompareParent(Pair parent, const std::vector<Instance>& as, const std::vector<AsmrepStructure::Use>& usesA,
                       const std::vector<Instance>& bs, const std::vector<AsmrepStructure::Use>& usesB)
    {
        CompareContents(parent, usesA, usesB);
        // Components that stay unpaired are passed over below; the differing counts from
        // CompareContents account for them.
        const std::vector<int> bOfA = MatchComponents(as, bs);
        for (std::size_t i = 0; i < as.size(); ++i) {
            if (bOfA[i] < 0) {
                continue;
            }
            const Instance& ia = as[i];
            const Instance& ib = bs[static_cast<std::size_t>(bOfA[i])];
            const AsmrepStructureDiff::Component component{parent, static_cast<int>(i), bOfA[i]};
            // Names can differ because placement, id and order also pair components. One component
            // can be listed both as renamed and as moved.
            if (ia.m_name != ib.m_name) {
                m_diff.m_renamedComponents.push_back(component);
            }
            double distance = 0;
            double rotation = 0;
            if (!SamePlacement(ia, ib, distance, rotation)) {
                m_diff.m_moved.push_back({component, distance, rotation});
            }
        }
    }

    void CompareContents(Pair parent, const std::vector<AsmrepStructure::Use>& usesA,
                         const std::vector<AsmrepStructure::Use>& usesB)
    {
        std::unordered_map<int, std::uint64_t> countB;
        for (const AsmrepStructure::Use& use : usesB) {
            countB[use.m_definition] += use.m_count;
        }
        AsmrepStructureDiff::Contents contents;
        contents.m_parent = parent;
        for (const AsmrepStructure::Use& use : usesA) {
            // B's counts are kept under B's indices, so A's child is translated first. A child
            // without a match, or whose match this parent no longer uses, keeps a count of 0 for
            // B.
            const int b = m_aToB[static_cast<std::size_t>(use.m_definition)];
            std::uint64_t inB = 0;
            if (b >= 0) {
                auto found = countB.find(b);
                if (found != countB.end()) {
                    inB = found->second;
                    // What is left in the map after this loop is used by B alone. With 4 bolts in
                    // A against 6 bolts and 2 new washers in B, the bolts give 4 and 6 and are
                    // erased, and the washers follow below as 0 and 2.
                    countB.erase(found);
                }
            }
            if (inB != use.m_count) {
                contents.m_children.push_back({use.m_definition, b, use.m_count, inB});
            }
        }
        // Walks the list rather than the leftover map, whose order is not defined, so the children
        // come out in B's order. The index for A is -1 only if the definition is new to the whole
        // file, not just to this parent.
        for (const AsmrepStructure::Use& use : usesB) {
            if (countB.count(use.m_definition) != 0) {
                contents.m_children.push_back(
                    {m_bToA[static_cast<std::size_t>(use.m_definition)], use.m_definition, 0, use.m_count});
            }
        }
        if (!contents.m_children.empty()) {
            m_diff.m_contents.push_back(std::move(contents));
        }
    }

    // The components of B that components of A stand for, by index (-1:
    // none). Only components of matched definitions pair up; within each
    // definition the surest key goes first.
    std::vector<int> MatchComponents(const std::vector<Instance>& as, const std::vector<Instance>& bs)
    {
        struct Group {
            std::vector<int> m_a;
            std::vector<int> m_b;
        };
        // Keyed by B's definition index, so components from both sides meet under one number.
        // Groups share no components, and those without a component of A never enter `order`.
        std::unordered_map<int, Group> groups;
        std::vector<int> order; // B definitions in the order A first uses them
        for (std::size_t j = 0; j < bs.size(); ++j) {
            groups[bs[j].m_definition].m_b.push_back(static_cast<int>(j));
        }
        for (std::size_t i = 0; i < as.size(); ++i) {
            const int b = m_aToB[static_cast<std::size_t>(as[i].m_definition)];
            auto found = groups.find(b);
            if (b < 0 || found == groups.end()) {
                continue;
            }
            if (found->second.m_a.empty()) {
                order.push_back(b);
            }
            found->second.m_a.push_back(static_cast<int>(i));
        }
        std::vector<int> bOfA(as.size(), -1);
        std::vector<bool> taken(bs.size(), false);
        for (int definition : order) {
            const Group& group = groups[definition];
            // Runs one pass over the group with the given key. The map is built anew each time
            // from what is not yet taken, so a component paired by a surer key cannot be paired
            // again; equal keys pair in component order.
            auto byKey = [&](auto keyOf) {
                std::unordered_map<std::string, std::deque<int>> open;
                std::string key;
                for (int j : group.m_b) {
                    if (!taken[static_cast<std::size_t>(j)] && keyOf(bs[static_cast<std::size_t>(j)], key)) {
                        open[key].push_back(j);
                    }
                }
                for (int i : group.m_a) {
                    if (bOfA[static_cast<std::size_t>(i)] >= 0 || !keyOf(as[static_cast<std::size_t>(i)], key)) {
                        continue;
                    }
                    auto found = open.find(key);
                    if (found != open.end() && !found->second.empty()) {
                        bOfA[static_cast<std::size_t>(i)] = found->second.front();
                        taken[static_cast<std::size_t>(found->second.front())] = true;
                        found->second.pop_front();
                    }
                }
            };
            auto keyed = [](int which) {
                return
                    [which](const Instance& instance, std::string& key) { return ComponentKey(which, instance, key); };
            };
            byKey(keyed(0));
            byKey(keyed(1));
            // Placement goes before the bare id, so a component that was renamed but stayed where
            // it was keeps its partner even if its id has since gone to another component.
            MatchByPlacement(as, bs, group.m_a, group.m_b, bOfA, taken);
            byKey(keyed(2));
            // Pairs the rest in order. `next` never has to go back, because a taken component is
            // never released. With 3 left in A and 2 in B, the third keeps -1.
            std::size_t next = 0;
            for (int i : group.m_a) {
                while (next < group.m_b.size() && taken[static_cast<std::size_t>(group.m_b[next])]) {
                    ++next;
                }
                if (next == group.m_b.size()) {
                    break;
                }
                if (bOfA[static_cast<std::size_t>(i)] < 0) {
                    bOfA[static_cast<std::size_t>(i)] = group.m_b[next];
                    taken[static_cast<std::size_t>(group.m_b[next])] = true;
                }
            }
        }
        return bOfA;
    }

    // Pairs components that sit in the same place: cells of the
    // tolerance's size, a component looked for in its own and the 26
    // neighbouring cells, so that many unnamed copies of a part do not
    // cost the square of their number.
    void MatchByPlacement(const std::vector<Instance>& as, const std::vector<Instance>& bs, const std::vector<int>& ga,
                          const std::vector<int>& gb, std::vector<int>& bOfA, std::vector<bool>& taken)
    {
        // A cell is at least as wide as the tolerance, so two matching positions lie at most one
        // cell apart on each axis: with 0.001, 0.0019 is in cell 1 and 0.0021 in cell 2. The lower
        // limit avoids dividing by zero when the tolerance is 0.
        const double cell = std::max(m_settings.m_toleranceMm, 1e-9);
        auto coordinate = [cell](double value) -> long long {
            const double scaled = std::floor(value / cell);
            constexpr double kLimit = 1e15; // far beyond any model; keeps the neighbours' sums in range
            // Coordinates that are not finite all go to cell 0, where two identical ones can still
            // meet. Sharing a cell decides nothing by itself; SamePlacement has the last word.
            return std::isfinite(scaled) ? static_cast<long long>(std::clamp(scaled, -kLimit, kLimit)) : 0;
        };
        struct CellKey {
            long long m_x, m_y, m_z;
            bool operator==(const CellKey& other) const
            {
                return m_x == other.m_x && m_y == other.m_y && m_z == other.m_z;
            }
        };
        struct CellHash {
            std::size_t operator()(const CellKey& key) const
            {
                return std::hash<long long>()(key.m_x * 73856093LL ^ key.m_y * 19349663LL ^ key.m_z * 83492791LL);
            }
        };
        std::unordered_map<CellKey, std::vector<int>, CellHash> cells;
        for (int j : gb) {
            if (taken[static_cast<std::size_t>(j)]) {
                continue;
            }
            double t[3];
            AsmrepTranslationMm(m_b, bs[static_cast<std::size_t>(j)], t);
            cells[{coordinate(t[0]), coordinate(t[1]), coordinate(t[2])}].push_back(j);
        }
        if (cells.empty()) {
            return;
        }
        for (int i : ga) {
            if (bOfA[static_cast<std::size_t>(i)] >= 0) {
                continue;
            }
            double t[3];
            AsmrepTranslationMm(m_a, as[static_cast<std::size_t>(i)], t);
            const CellKey home{coordinate(t[0]), coordinate(t[1]), coordinate(t[2])};
            int best = -1;
            for (long long dx = -1; dx <= 1; ++dx) {
                for (long long dy = -1; dy <= 1; ++dy) {
                    for (long long dz = -1; dz <= 1; ++dz) {
                        auto found = cells.find({home.m_x + dx, home.m_y + dy, home.m_z + dz});
                        if (found == cells.end()) {
                            continue;
                        }
                        for (int j : found->second) {
                            double distance = 0;
                            double rotation = 0;
                            // Takes the lowest index among the fitting components, not the nearest
                            // one, so the result does not depend on the order in which the cells
                            // are visited. The cheap tests come before the matrix comparison.
                            if (!taken[static_cast<std::size_t>(j)] && (best < 0 || j < best) &&
                                SamePlacement(as[static_cast<std::size_t>(i)], bs[static_cast<std::size_t>(j)],
                                              distance, rotation)) {
                                best = j;
                            }
                        }
                    }
                }
            }
            if (best >= 0) {
                bOfA[static_cast<std::size_t>(i)] = best;
                taken[static_cast<std::size_t>(best)] = true;
            }
        }
    }

    // Whether `ia` of A and `ib` of B are placed alike: translations within
    // the tolerance (in millimetres, whatever each file's unit) and the
    // same rotation. `distance` and `rotation` (degrees) say by how much
    // they differ.
    bool SamePlacement(const Instance& ia, const Instance& ib, double& distance, double& rotation) const
    {
        // Equal matrices mean equal placements only if both files use the same unit. NaN is
        // accepted against NaN here, as it would otherwise compare unequal and report an unchanged
        // component as moved.
        if (m_a.m_toMillimetre == m_b.m_toMillimetre &&
            std::equal(std::begin(ia.m_matrix), std::end(ia.m_matrix), std::begin(ib.m_matrix),
                       [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); })) {
            distance = 0;
            rotation = 0;
            return true;
        }
        double ta[3];
        double tb[3];
        AsmrepTranslationMm(m_a, ia, ta);
        AsmrepTranslationMm(m_b, ib, tb);
        distance = std::sqrt((ta[0] - tb[0]) * (ta[0] - tb[0]) + (ta[1] - tb[1]) * (ta[1] - tb[1]) +
                             (ta[2] - tb[2]) * (ta[2] - tb[2]));
        double largest = 0;
        double trace = 0; // of Ra^T Rb: 1 + 2 cos(angle)
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                largest = std::max(largest, std::fabs(ia.m_matrix[4 * r + c] - ib.m_matrix[4 * r + c]));
                trace += ia.m_matrix[4 * r + c] * ib.m_matrix[4 * r + c];
            }
        }
        // For matrices that are pure rotations, a quarter turn gives a trace of 1, so acos(0),
        // which is 90 degrees. Rounding can push the cosine just past 1, where acos would return
        // NaN; hence the clamp.
        rotation = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / kPi;
        const bool same = distance <= m_settings.m_toleranceMm && largest <= kRotationTolerance;
        // Near zero the angle magnifies rounding: a trace short by 1e-12 already gives about
        // 0.00006 degrees. The elements decide instead, so a component that was only shifted
        // reports no turn.
        if (largest <= kRotationTolerance) {
            rotation = 0;
        }
        // A placement that is not a number is moved unless it is the same.
        return same && std::isfinite(distance);
    }

    const AsmrepStructure& m_a;
    const AsmrepStructure& m_b;
    const AsmrepDiffSettings& m_settings;
    AsmrepStructureDiff& m_diff;
    // For each definition of A its partner in B, or -1; m_bToA holds the same pairs the other way
    // round.
    std::vector<int> m_aToB;
    std::vector<int> m_bToA;
};

} // namespace

// The matrix is stored row by row, so the translation is the last element of each of the first
// three rows. A value of 2 in a file with a factor of 25.4 gives 50.8.
void AsmrepTranslationMm(const AsmrepStructure& structure, const Instance& instance, double out[3])
{
    out[0] = instance.m_matrix[3] * structure.m_toMillimetre;
    out[1] = instance.m_matrix[7] * structure.m_toMillimetre;
    out[2] = instance.m_matrix[11] * structure.m_toMillimetre;
}

std::vector<AsmrepProductChange> AsmrepProductChanges(const Definition& a, const Definition& b)
{
    std::vector<AsmrepProductChange> changes;
    const std::pair<const char*, std::string Definition::*> attributes[] = {
        {"id", &Definition::m_productId},
        {"name", &Definition::m_productName},
        {"description", &Definition::m_description},
    };
    for (const auto& [attribute, member] : attributes) {
        if (a.*member != b.*member) {
            changes.push_back({attribute, a.*member, b.*member});
        }
    }
    return changes;
}

void AsmrepMarkWrittenBodies(AsmrepStructure& structure)
{
    auto mark = [&structure](const Definition& owner, const std::vector<Instance>& components) {
        if (owner.m_productId.empty() && owner.m_productName.empty()) {
            return;
        }
        for (const Instance& component : components) {
            Definition& child = structure.m_definitions[static_cast<std::size_t>(component.m_definition)];
            if (!child.m_subAssembly && child.m_ownBodyOf.empty() && child.m_productId == owner.m_productId &&
                child.m_productName == owner.m_productName) {
                child.m_ownBodyOf = owner.m_qualifier;
            }
        }
    };
    if (structure.m_hasRoot) {
        mark(structure.m_root, structure.m_roots);
    }
    for (const Definition& definition : structure.m_definitions) {
        if (definition.m_subAssembly) {
            mark(definition, definition.m_components);
        }
    }
}

void AsmrepCompareStructures(const AsmrepStructure& a, const AsmrepStructure& b, const AsmrepDiffSettings& settings,
                             AsmrepStructureDiff& diff)
{
    // Clears what an earlier comparison left, since Comparison only appends to the lists.
    diff = AsmrepStructureDiff();
    Comparison(a, b, settings, diff).Run();
}
