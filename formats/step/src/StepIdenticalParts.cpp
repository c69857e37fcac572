#include "StepIdenticalParts.h"

#include "StepLexer.h"
#include "StepThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

using namespace steplex;

namespace
{

std::uint64_t finish(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    return finish(h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)));
}

// Within an element: one multiply per token; finish() mixes each element
// whole when its list closes.
std::uint64_t step(std::uint64_t h, std::uint64_t v)
{
    return ((h << 23 | h >> 41) ^ v) * 0x9e3779b97f4a7c15ULL;
}

std::uint64_t textHash(std::string_view text)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Tokens that are not numbers, references or keywords.
enum Token : std::uint64_t {
    kString = 0x5101,
    kUnset,
    kDerived,
    kMissing,
    kCycle,
    kReal, // a real where numbers are left out
};

// Attributes whose list is a set: its order says nothing about the shape.
struct SetAttribute {
    std::string_view m_type;
    int m_attribute;
};
constexpr SetAttribute kSets[] = {
    {"CLOSED_SHELL", 1},
    {"OPEN_SHELL", 1},
    {"CONNECTED_FACE_SET", 1},
    {"ADVANCED_FACE", 1},
    {"FACE_SURFACE", 1},
    {"FACE", 1},
    {"SHELL_BASED_SURFACE_MODEL", 1},
    {"GEOMETRIC_SET", 1},
    {"GEOMETRIC_CURVE_SET", 1},
    {"BREP_WITH_VOIDS", 2},
    {"CONNECTED_EDGE_SET", 1},
    {"EDGE_BASED_WIREFRAME_MODEL", 1},
};

bool isSetAttribute(std::string_view type, int attribute)
{
    // The items of every kind of representation.
    constexpr std::string_view kRepresentation = "REPRESENTATION";
    if (attribute == 1 && type.size() >= kRepresentation.size() &&
        type.substr(type.size() - kRepresentation.size()) == kRepresentation)
        return true;
    for (const SetAttribute& set : kSets) {
        if (set.m_type == type && set.m_attribute == attribute)
            return true;
    }
    return false;
}

// How reals enter the form: on a grid, or snapped to the numbers of
// another part.
struct Numbers {
    double m_step = 1e-6; // the grid's cell: the tolerance in the part's unit
    // Snapping: the other part's distinct numbers in increasing order, each
    // with the first number of its cluster; a real takes the cluster of the
    // nearest one within m_step, and the walk fails when there is none.
    const std::vector<double>* m_values = nullptr;
    const std::vector<double>* m_clusters = nullptr;
    bool m_failed = false;

    std::uint64_t value(double x)
    {
        if (m_values == nullptr) {
            const double cell = std::nearbyint(x / m_step);
            if (std::fabs(cell) < 9e18)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(cell));
            return bitsOf(x);
        }
        const std::vector<double>& v = *m_values;
        const auto it = std::lower_bound(v.begin(), v.end(), x);
        std::size_t best = v.size();
        if (it != v.end())
            best = static_cast<std::size_t>(it - v.begin());
        if (it != v.begin()) {
            const std::size_t before = static_cast<std::size_t>(it - v.begin()) - 1;
            if (best == v.size() || x - v[before] < v[best] - x)
                best = before;
        }
        if (best == v.size() || std::fabs(v[best] - x) > m_step) {
            m_failed = true;
            return 0;
        }
        return bitsOf((*m_clusters)[best]);
    }
};

// The form of one part.
struct Form {
    bool m_ok = false;
    std::uint64_t m_fine = 0;   // numbers as Numbers gives them
    std::uint64_t m_coarse = 0; // numbers left out
    std::uint64_t m_reals = 0;  // over the distinct entities
    double m_sum = 0;
    double m_absSum = 0;
    std::uint64_t m_entities = 0;
};

// What a file contributes: which representations are the shapes of its
// definitions, and which representations relationships tie together.
struct FileShapes {
    std::unordered_set<std::uint64_t> m_definitionShapes;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_relationshipsOf; // rep -> relationships

    FileShapes(const StepFile& file, const StepProductStructure& structure)
    {
        for (const StepDefinition& d : structure.definitions())
            m_definitionShapes.insert(d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end());
        std::vector<std::uint8_t> wanted(file.typeCount(), 0);
        for (std::uint32_t t = 0; t < file.typeCount(); ++t) {
            const StepEntityType& type = file.type(t);
            bool relationship = false, placement = false;
            for (const std::string& part : type.m_parts) {
                relationship = relationship || part == "SHAPE_REPRESENTATION_RELATIONSHIP" ||
                               part == "REPRESENTATION_RELATIONSHIP";
                // A component's placement: the assembly's, not the part's.
                placement = placement || part == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION" ||
                            part == "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION";
            }
            wanted[t] = relationship && !placement ? 1 : 0;
        }
        for (const std::uint64_t id : file.entitiesOfTypes(wanted)) {
            for (const std::uint64_t ref : file.references(id))
                m_relationshipsOf[ref].push_back(id);
        }
    }
};

// The entities a part's form starts from: its shape representations, those
// relationships tie to them (unless they are another definition's shape)
// and the relationships themselves.
std::vector<std::uint64_t> rootsOf(const StepFile& file, const FileShapes& shapes, const StepDefinition& definition)
{
    std::vector<std::uint64_t> roots;
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> work;
    for (const std::uint64_t rep : definition.m_shapeRepresentations) {
        if (seen.insert(rep).second)
            work.push_back(rep);
    }
    const std::unordered_set<std::uint64_t> own(definition.m_shapeRepresentations.begin(),
                                                definition.m_shapeRepresentations.end());
    while (!work.empty()) {
        const std::uint64_t rep = work.back();
        work.pop_back();
        roots.push_back(rep);
        const auto it = shapes.m_relationshipsOf.find(rep);
        if (it == shapes.m_relationshipsOf.end())
            continue;
        for (const std::uint64_t relationship : it->second) {
            bool foreign = false;
            const std::vector<std::uint64_t> refs = file.references(relationship);
            for (const std::uint64_t other : refs)
                foreign = foreign || (shapes.m_definitionShapes.count(other) != 0 && own.count(other) == 0);
            if (foreign || !seen.insert(relationship).second)
                continue;
            roots.push_back(relationship);
            for (const std::uint64_t other : refs) {
                if (seen.insert(other).second)
                    work.push_back(other);
            }
        }
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

// The walk's table of entities by id: open addressing, cleared per part
// without giving back its memory (a node per entity of a large part costs
// more in the allocator than in the hashing).
template <class V>
class IdTable
{
public:
    void clear()
    {
        for (const std::size_t at : m_used)
            m_keys[at] = kEmpty;
        m_used.clear();
        m_size = 0;
    }
    std::size_t size() const { return m_size; }
    V* find(std::uint64_t id)
    {
        if (m_keys.empty())
            return nullptr;
        for (std::size_t at = slot(id);; at = (at + 1) & (m_keys.size() - 1)) {
            if (m_keys[at] == id)
                return &m_values[at];
            if (m_keys[at] == kEmpty)
                return nullptr;
        }
    }
    V& operator[](std::uint64_t id)
    {
        if ((m_size + 1) * 2 > m_keys.size())
            grow();
        for (std::size_t at = slot(id);; at = (at + 1) & (m_keys.size() - 1)) {
            if (m_keys[at] == id)
                return m_values[at];
            if (m_keys[at] == kEmpty) {
                m_keys[at] = id;
                m_values[at] = V();
                m_used.push_back(at);
                ++m_size;
                return m_values[at];
            }
        }
    }
    template <class F>
    void forEach(F&& f) const
    {
        for (const std::size_t at : m_used)
            f(m_keys[at], m_values[at]);
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::size_t slot(std::uint64_t id) const { return static_cast<std::size_t>(finish(id)) & (m_keys.size() - 1); }
    void grow()
    {
        std::vector<std::uint64_t> keys(std::max<std::size_t>(64, m_keys.size() * 2), kEmpty);
        std::vector<V> values(keys.size());
        keys.swap(m_keys);
        values.swap(m_values);
        const std::vector<std::size_t> used = std::move(m_used);
        m_used.clear();
        m_size = 0;
        for (const std::size_t at : used)
            (*this)[keys[at]] = values[at];
    }

    std::vector<std::uint64_t> m_keys;
    std::vector<V> m_values;
    std::vector<std::size_t> m_used; // the slots taken, in the order taken
    std::size_t m_size = 0;
};

// Hashes the entity graph below a part's roots, each entity once, with its
// own stack. One walker per thread.
class Walker
{
public:
    // Collects, when asked, every real of the distinct entities.
    std::vector<double>* m_reals = nullptr;
    // Filled with each entity's fine hash, when asked.
    std::vector<std::pair<std::uint64_t, std::uint64_t>>* m_entityHashes = nullptr;

    Form walk(const StepFile& file, const std::vector<std::uint64_t>& roots, Numbers& numbers)
    {
        Form form;
        m_nodes.clear();
        m_form = &form;
        bool ok = !roots.empty();
        std::vector<std::uint64_t> rootFine, rootCoarse;
        for (const std::uint64_t root : roots) {
            if (!visit(file, root, numbers)) {
                ok = false;
                break;
            }
            const Node& node = *m_nodes.find(root);
            rootFine.push_back(node.m_fine);
            rootCoarse.push_back(node.m_coarse);
        }
        m_form = nullptr;
        if (!ok || numbers.m_failed)
            return form;
        std::sort(rootFine.begin(), rootFine.end());
        std::sort(rootCoarse.begin(), rootCoarse.end());
        std::uint64_t fine = mix(0x3a7, rootFine.size()), coarse = fine;
        for (const std::uint64_t h : rootFine)
            fine = mix(fine, h);
        for (const std::uint64_t h : rootCoarse)
            coarse = mix(coarse, h);
        form.m_ok = true;
        form.m_entities = m_nodes.size();
        form.m_fine = mix(fine, form.m_entities);
        form.m_coarse = mix(coarse, form.m_entities);
        if (m_entityHashes != nullptr) {
            m_nodes.forEach([&](std::uint64_t id, const Node& node) { m_entityHashes->emplace_back(id, node.m_fine); });
        }
        return form;
    }

private:
    struct Node {
        std::uint64_t m_fine = 0;
        std::uint64_t m_coarse = 0;
        std::uint8_t m_state = 0; // 1: its references are being hashed, 2: done
    };
    struct Frame {
        std::uint64_t m_fine = 0, m_coarse = 0; // of the element being read
        bool m_empty = true;
        std::vector<std::uint64_t> m_fineItems, m_coarseItems;
        std::string_view m_keyword; // before its '(' (an entity's or a typed value's name)
        int m_element = 0;
        bool m_set = false;
    };

    IdTable<Node> m_nodes;
    std::size_t m_depth = 0; // frames in use; m_frames keeps the others' memory
    std::vector<std::uint64_t> m_stack;
    std::vector<Frame> m_frames;
    Form* m_form = nullptr;

    bool visit(const StepFile& file, std::uint64_t root, Numbers& numbers)
    {
        m_stack.clear();
        m_stack.push_back(root);
        while (!m_stack.empty()) {
            const std::uint64_t id = m_stack.back();
            std::uint8_t state = m_nodes[id].m_state;
            if (state == 2) {
                m_stack.pop_back();
                continue;
            }
            const std::string_view body = file.entityBody(id);
            if (body.empty())
                return false;
            if (state == 0) {
                m_nodes[id].m_state = 1;
                forEachReference(body, [&](std::size_t, std::uint64_t ref) {
                    const Node* known = m_nodes.find(ref);
                    if (known == nullptr || known->m_state == 0)
                        m_stack.push_back(ref);
                    return false;
                });
                continue;
            }
            m_stack.pop_back();
            std::uint64_t fine = 0, coarse = 0;
            if (!hashBody(body, numbers, fine, coarse))
                return false;
            Node& node = m_nodes[id];
            node.m_fine = fine;
            node.m_coarse = coarse;
            node.m_state = 2;
        }
        return true;
    }

    Frame& top() { return m_frames[m_depth - 1]; }

    void add(std::uint64_t fine, std::uint64_t coarse)
    {
        Frame& f = top();
        f.m_fine = step(f.m_fine, fine);
        f.m_coarse = step(f.m_coarse, coarse);
        f.m_empty = false;
    }

    void endElement()
    {
        Frame& f = top();
        if (!f.m_empty || !f.m_fineItems.empty()) {
            f.m_fineItems.push_back(finish(f.m_fine));
            f.m_coarseItems.push_back(finish(f.m_coarse));
        }
        f.m_fine = f.m_coarse = 0x51;
        f.m_empty = true;
        ++f.m_element;
    }

    void open(std::string_view keyword)
    {
        bool set = false;
        if (m_depth > 0) {
            const Frame& parent = top();
            set = isSetAttribute(parent.m_keyword, parent.m_element);
        }
        if (m_depth == m_frames.size())
            m_frames.emplace_back();
        Frame& f = m_frames[m_depth++];
        f.m_fine = f.m_coarse = 0x51;
        f.m_empty = true;
        f.m_fineItems.clear();
        f.m_coarseItems.clear();
        f.m_element = 0;
        f.m_keyword = keyword;
        f.m_set = set;
    }

    std::uint64_t closeFrame(std::vector<std::uint64_t>& items, bool set)
    {
        if (set)
            std::sort(items.begin(), items.end());
        std::uint64_t h = mix(set ? 0x5e7 : 0x115, items.size());
        for (const std::uint64_t item : items)
            h = mix(h, item);
        return h;
    }

    void close()
    {
        endElement();
        Frame& f = top();
        const std::uint64_t fine = closeFrame(f.m_fineItems, f.m_set);
        const std::uint64_t coarse = closeFrame(f.m_coarseItems, f.m_set);
        --m_depth;
        if (m_depth > 0)
            add(fine, coarse);
    }

    bool hashBody(std::string_view body, Numbers& numbers, std::uint64_t& fineOut, std::uint64_t& coarseOut)
    {
        m_depth = 0;
        open({}); // the instance itself
        const char* base = body.data();
        const char* end = base + body.size();
        const char* p = base;
        std::string_view keyword;
        while (p < end) {
            const char c = *p;
            if (isSpace(c)) {
                ++p;
                continue;
            }
            const std::string_view lastKeyword = keyword;
            keyword = {};
            if (c == '/' && p + 1 < end && p[1] == '*') {
                const char* close = findCommentEnd(p, end);
                if (close == nullptr)
                    return false;
                p = close + 2;
                keyword = lastKeyword;
            } else if (c == '\'') {
                const char* close = findStringEnd(p, end);
                if (close == nullptr)
                    return false;
                add(kString, kString);
                p = close + 1;
            } else if (c == '"') {
                const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
                if (close == nullptr)
                    return false;
                const char* q = static_cast<const char*>(close) + 1;
                const std::uint64_t h = textHash(std::string_view(p, static_cast<std::size_t>(q - p)));
                add(h, h);
                p = q;
            } else if (c == '#') {
                const char* start = ++p;
                std::uint64_t id = 0;
                auto [next, ec] = std::from_chars(p, end, id);
                if (ec != std::errc() || next == start)
                    return false;
                p = next;
                const Node* known = m_nodes.find(id);
                if (known == nullptr)
                    add(kMissing, kMissing);
                else if (known->m_state != 2)
                    add(kCycle, kCycle); // a reference back up the graph: its form is not known yet
                else
                    add(known->m_fine, known->m_coarse);
            } else if (c == '.' && p + 1 < end && isKeywordStart(p[1])) {
                const char* q =
                    static_cast<const char*>(std::memchr(p + 1, '.', static_cast<std::size_t>(end - p - 1)));
                if (q == nullptr)
                    return false;
                const std::uint64_t h = textHash(std::string_view(p, static_cast<std::size_t>(q + 1 - p)));
                add(h, h);
                p = q + 1;
            } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
                const char* next = p;
                bool isInteger = false;
                std::int64_t integer = 0;
                double real = 0;
                if (!lexNumber(p, end, next, isInteger, integer, real))
                    return false;
                if (isInteger) {
                    const std::uint64_t h = mix(0x1e7, static_cast<std::uint64_t>(integer));
                    add(h, h);
                } else {
                    add(step(kReal, numbers.value(real)), kReal);
                    ++m_form->m_reals;
                    m_form->m_sum += real;
                    m_form->m_absSum += std::fabs(real);
                    if (m_reals != nullptr)
                        m_reals->push_back(real);
                }
                p = next;
            } else if (isKeywordStart(c)) {
                const char* q = p + 1;
                while (q < end && isKeywordChar(*q))
                    ++q;
                keyword = std::string_view(p, static_cast<std::size_t>(q - p));
                const std::uint64_t h = textHash(keyword);
                add(h, h);
                p = q;
            } else if (c == '(') {
                open(lastKeyword);
                ++p;
            } else if (c == ')') {
                if (m_depth < 2)
                    return false;
                close();
                ++p;
            } else if (c == ',') {
                endElement();
                ++p;
            } else if (c == '$') {
                add(kUnset, kUnset);
                ++p;
            } else if (c == '*') {
                add(kDerived, kDerived);
                ++p;
            } else {
                return false;
            }
        }
        if (m_depth != 1)
            return false;
        endElement();
        fineOut = closeFrame(top().m_fineItems, false);
        coarseOut = closeFrame(top().m_coarseItems, false);
        return true;
    }
};

double stepOf(const StepShapePart& part, const StepShapeOptions& options)
{
    const StepDefinition* definition = part.m_structure->definition(part.m_definition);
    double toMillimetre = 1.0;
    if (definition != nullptr && definition->m_lengthUnit.m_known)
        toMillimetre = definition->m_lengthUnit.m_toMillimetre;
    else if (part.m_structure->lengthUnit().m_known)
        toMillimetre = part.m_structure->lengthUnit().m_toMillimetre;
    if (!(toMillimetre > 0) || !std::isfinite(toMillimetre))
        toMillimetre = 1.0;
    return options.m_tolerance / toMillimetre;
}

// The shapes of every file the parts come from, made once per file.
class Shapes
{
public:
    const FileShapes& of(const StepShapePart& part)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<FileShapes>& shapes = m_files[part.m_file];
        if (!shapes)
            shapes = std::make_unique<FileShapes>(*part.m_file, *part.m_structure);
        return *shapes;
    }

    std::vector<std::uint64_t> roots(const StepShapePart& part)
    {
        const StepDefinition* definition = part.m_structure->definition(part.m_definition);
        if (definition == nullptr)
            return {};
        return rootsOf(*part.m_file, of(part), *definition);
    }

private:
    std::mutex m_mutex;
    std::map<const StepFile*, std::unique_ptr<FileShapes>> m_files;
};

// A part's distinct numbers in increasing order and the first number of
// the cluster of each: numbers closer than twice the tolerance to the next
// one share a cluster, so that a number of another part within the
// tolerance of one of them finds one cluster only.
void clustersOf(std::vector<double>& values, std::vector<double>& clusters, double step)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    clusters.resize(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        clusters[k] = k > 0 && values[k] - values[k - 1] <= 2 * step ? clusters[k - 1] : values[k];
}

// A part hashed with its numbers snapped to its own clusters: what another
// part is compared with.
struct Reference {
    std::vector<double> m_values;
    std::vector<double> m_clusters;
    Form m_form;
};

void makeReference(Walker& walker, const StepFile& file, const std::vector<std::uint64_t>& roots, double step,
                   Reference& reference, std::vector<std::pair<std::uint64_t, std::uint64_t>>* entityHashes = nullptr)
{
    Numbers grid;
    grid.m_step = step;
    walker.m_reals = &reference.m_values;
    walker.walk(file, roots, grid);
    walker.m_reals = nullptr;
    clustersOf(reference.m_values, reference.m_clusters, step);
    Numbers own;
    own.m_step = step;
    own.m_values = &reference.m_values;
    own.m_clusters = &reference.m_clusters;
    walker.m_entityHashes = entityHashes;
    reference.m_form = walker.walk(file, roots, own);
    walker.m_entityHashes = nullptr;
}

} // namespace

std::vector<int> stepIdenticalParts(const std::vector<StepShapePart>& parts, const StepShapeOptions& options)
{
    const std::size_t n = parts.size();
    std::vector<Form> forms(n);
    std::vector<std::vector<std::uint64_t>> roots(n);
    std::vector<double> steps(n);
    Shapes shapes;
    for (std::size_t k = 0; k < n; ++k) {
        if (parts[k].m_file != nullptr && parts[k].m_structure != nullptr)
            shapes.of(parts[k]);
    }
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        Walker walker;
        for (std::size_t k = next++; k < n; k = next++) {
            if (parts[k].m_file == nullptr || parts[k].m_structure == nullptr)
                continue;
            roots[k] = shapes.roots(parts[k]);
            steps[k] = stepOf(parts[k], options);
            Numbers grid;
            grid.m_step = steps[k];
            forms[k] = walker.walk(*parts[k].m_file, roots[k], grid);
        }
    };
    stepRunOnThreads(stepThreadCount(options.m_threads, n), work);

    // Parts whose numbers share the grid's cells.
    std::vector<std::size_t> groupOf(n, n);
    std::unordered_map<std::uint64_t, std::size_t> byFine;
    std::vector<std::size_t> firsts;
    for (std::size_t k = 0; k < n; ++k) {
        if (!forms[k].m_ok)
            continue;
        const auto found = byFine.emplace(mix(forms[k].m_fine, forms[k].m_coarse), k);
        groupOf[k] = found.first->second;
        if (found.second)
            firsts.push_back(k);
    }
    // Among the first parts of those groups, the ones of the same form once
    // numbers are left out are compared within the tolerance: in order of
    // the sum of their numbers, each with those whose sum can be that close.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byCoarse;
    for (const std::size_t k : firsts)
        byCoarse[mix(forms[k].m_coarse, forms[k].m_reals)].push_back(k);
    std::vector<std::size_t> joined(n, n);
    Walker walker;
    for (auto& entry : byCoarse) {
        std::vector<std::size_t>& bucket = entry.second;
        if (bucket.size() < 2)
            continue;
        std::sort(bucket.begin(), bucket.end(), [&](std::size_t a, std::size_t b) {
            return forms[a].m_sum != forms[b].m_sum ? forms[a].m_sum < forms[b].m_sum : a < b;
        });
        for (std::size_t i = 0; i < bucket.size(); ++i) {
            const std::size_t a = bucket[i];
            if (joined[a] != n)
                continue;
            std::unique_ptr<Reference> reference;
            for (std::size_t j = i + 1; j < bucket.size(); ++j) {
                const std::size_t b = bucket[j];
                const double reach =
                    static_cast<double>(forms[a].m_reals) * steps[a] + 1e-12 * (forms[a].m_absSum + forms[b].m_absSum);
                if (forms[b].m_sum - forms[a].m_sum > reach)
                    break;
                if (joined[b] != n || steps[b] != steps[a])
                    continue;
                if (!reference) {
                    reference = std::make_unique<Reference>();
                    makeReference(walker, *parts[a].m_file, roots[a], steps[a], *reference);
                    if (!reference->m_form.m_ok)
                        break;
                }
                Numbers snapped;
                snapped.m_step = steps[a];
                snapped.m_values = &reference->m_values;
                snapped.m_clusters = &reference->m_clusters;
                const Form form = walker.walk(*parts[b].m_file, roots[b], snapped);
                if (form.m_ok && form.m_fine == reference->m_form.m_fine)
                    joined[b] = a;
            }
        }
    }
    std::vector<int> groups(n, -1);
    std::vector<int> number(n, -1);
    int count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (groupOf[k] == n)
            continue;
        std::size_t first = groupOf[k];
        if (joined[first] != n)
            first = joined[first];
        if (number[first] < 0)
            number[first] = count++;
        groups[k] = number[first];
    }
    return groups;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>>
stepShapeCounterparts(const StepShapePart& copy, const StepShapePart& original, const StepShapeOptions& options)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    if (copy.m_file == nullptr || original.m_file == nullptr || copy.m_structure == nullptr ||
        original.m_structure == nullptr)
        return out;
    Shapes shapes;
    const std::vector<std::uint64_t> copyRoots = shapes.roots(copy);
    const std::vector<std::uint64_t> originalRoots = shapes.roots(original);
    const double step = stepOf(original, options);
    Walker walker;
    Reference reference;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> originalHashes, copyHashes;
    makeReference(walker, *original.m_file, originalRoots, step, reference, &originalHashes);
    if (!reference.m_form.m_ok)
        return out;
    Numbers snapped;
    snapped.m_step = step;
    snapped.m_values = &reference.m_values;
    snapped.m_clusters = &reference.m_clusters;
    walker.m_entityHashes = &copyHashes;
    const Form form = walker.walk(*copy.m_file, copyRoots, snapped);
    if (!form.m_ok)
        return out;
    std::unordered_map<std::uint64_t, std::uint64_t> byHash;
    for (const auto& entry : originalHashes) {
        const auto it = byHash.find(entry.second);
        if (it == byHash.end() || entry.first < it->second)
            byHash[entry.second] = entry.first;
    }
    for (const auto& entry : copyHashes) {
        const auto it = byHash.find(entry.second);
        if (it != byHash.end())
            out.emplace_back(entry.first, it->second);
    }
    std::sort(out.begin(), out.end());
    return out;
}
