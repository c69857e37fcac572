#include "StepPartWriter.h"

#include "StepByteSource.h"
#include "StepParameterText.h"
#include "StepRawLiterals.h"
#include "StepThreads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(STEP_HAVE_MMAP)
#include <sys/mman.h>
#endif

using namespace steplex;

namespace
{

// How an entity joins a part when something it refers to is in the part.
enum class Rule : std::uint8_t {
    None,            // only reached through references from the part
    DefinitionShape, // PRODUCT_DEFINITION_SHAPE of a kept definition
    ShapeDefinition, // SHAPE_DEFINITION_REPRESENTATION of a kept shape
    Attached,        // joins with the entity its attribute names
    RepRelationship, // links a kept representation to a further one
    Styled,          // styled item whose item is kept
    CutList,         // set-valued list, cut down to the kept members
    AssemblyLevel,   // usages and placements: never part of a part
};

struct NamedRule {
    std::string_view m_name;
    Rule m_rule;
    std::uint8_t m_attribute;
};

// Attribute positions are those of the simple entity's full attribute list.
constexpr NamedRule kRules[] = {
    {"PRODUCT_DEFINITION_SHAPE", Rule::DefinitionShape, 2},
    {"SHAPE_DEFINITION_REPRESENTATION", Rule::ShapeDefinition, 0},
    {"APPLICATION_PROTOCOL_DEFINITION", Rule::Attached, 3},
    {"PRODUCT_DEFINITION_CONTEXT_ASSOCIATION", Rule::Attached, 0},
    {"PRODUCT_CATEGORY_RELATIONSHIP", Rule::Attached, 3},
    {"APPROVAL_DATE_TIME", Rule::Attached, 1},
    {"APPROVAL_PERSON_ORGANIZATION", Rule::Attached, 1},
    // Properties of the definition or of its shape (validation properties,
    // material, mass) and the aspects of the shape they may name.
    {"PROPERTY_DEFINITION", Rule::Attached, 2},
    {"PROPERTY_DEFINITION_REPRESENTATION", Rule::Attached, 0},
    {"SHAPE_ASPECT", Rule::Attached, 2},
    {"GENERAL_PROPERTY_ASSOCIATION", Rule::Attached, 3},
    {"MATERIAL_DESIGNATION", Rule::CutList, 1},
    {"STYLED_ITEM", Rule::Styled, 2},
    {"OVER_RIDING_STYLED_ITEM", Rule::Styled, 2},
    {"SHAPE_REPRESENTATION_RELATIONSHIP", Rule::RepRelationship, 2},
    {"REPRESENTATION_RELATIONSHIP", Rule::RepRelationship, 2},
    {"PRESENTATION_LAYER_ASSIGNMENT", Rule::CutList, 2},
    {"MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION", Rule::CutList, 1},
    {"MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_AREA", Rule::CutList, 1},
    {"DRAUGHTING_MODEL", Rule::CutList, 1},
    {"INVISIBILITY", Rule::CutList, 0},
    {"PRODUCT_RELATED_PRODUCT_CATEGORY", Rule::CutList, 2},
    {"CC_DESIGN_PERSON_AND_ORGANIZATION_ASSIGNMENT", Rule::CutList, 2},
    {"CC_DESIGN_DATE_AND_TIME_ASSIGNMENT", Rule::CutList, 2},
    {"CC_DESIGN_APPROVAL", Rule::CutList, 1},
    {"CC_DESIGN_SECURITY_CLASSIFICATION", Rule::CutList, 1},
    {"APPLIED_PERSON_AND_ORGANIZATION_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_ORGANIZATION_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_DATE_AND_TIME_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_DATE_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_APPROVAL_ASSIGNMENT", Rule::CutList, 1},
    {"APPLIED_SECURITY_CLASSIFICATION_ASSIGNMENT", Rule::CutList, 1},
    {"APPLIED_DOCUMENT_REFERENCE", Rule::CutList, 2},
    {"APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT", Rule::CutList, 3},
    {"APPLIED_IDENTIFICATION_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_CLASSIFICATION_ASSIGNMENT", Rule::CutList, 2},
    {"APPLIED_GROUP_ASSIGNMENT", Rule::CutList, 1},
};

// Partial entities that make an instance belong to the assembly level.
constexpr std::string_view kAssemblyLevel[] = {
    "NEXT_ASSEMBLY_USAGE_OCCURRENCE",
    "ASSEMBLY_COMPONENT_USAGE",
    "PROMISSORY_USAGE_OCCURRENCE",
    "QUANTIFIED_ASSEMBLY_COMPONENT_USAGE",
    "SPECIFIED_HIGHER_USAGE_OCCURRENCE",
    "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION",
    "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION",
    "CONTEXT_DEPENDENT_OVER_RIDING_STYLED_ITEM",
};

struct TypeRule {
    Rule m_rule = Rule::None;
    std::uint8_t m_attribute = 0;
    std::string_view m_part; // partial entity of a complex instance; empty for simple ones
};

constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;
// Owner labels besides definition indices.
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;
constexpr std::uint32_t kShared = 0xFFFFFFFEu;
constexpr std::uint32_t kAssembly = 0xFFFFFFFDu;

std::string stringList(const std::vector<std::u16string>& items)
{
    std::string out = "(";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0)
            out.push_back(',');
        out += encodeStepString(items[k]);
    }
    if (items.empty())
        out += "''";
    out.push_back(')');
    return out;
}

// The FILE_SCHEMA instance of a header, exactly as written, or empty.
std::string_view rawFileSchema(std::string_view header)
{
    const char* base = header.data();
    const char* end = base + header.size();
    std::size_t at = 0;
    while (at < header.size()) {
        at = skipSpaceAndComments(header, at);
        if (at >= header.size())
            break;
        const char c = header[at];
        if (c == '\'') {
            const char* q = findStringEnd(base + at, end);
            if (q == nullptr)
                break;
            at = static_cast<std::size_t>(q - base) + 1;
            continue;
        }
        if (!isKeywordStart(c)) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < header.size() && isKeywordChar(header[at]))
            ++at;
        if (header.substr(start, at - start) != "FILE_SCHEMA")
            continue;
        std::vector<TextSpan> params;
        std::size_t close = 0;
        const std::size_t open = skipSpaceAndComments(header, at);
        if (!splitList(header, open, params, close))
            break;
        const std::size_t semicolon = skipSpaceAndComments(header, close + 1);
        if (semicolon >= header.size() || header[semicolon] != ';')
            break;
        return header.substr(start, semicolon + 1 - start);
    }
    return {};
}

} // namespace

struct StepPartWriter::Impl {
    const StepFile& m_file;
    const StepProductStructure& m_structure;

    // Entities by dense index, in increasing id order.
    // Entities by dense index: their ids, held only where the ids are not
    // m_firstId, m_firstId + 1 ... (a contiguous file holds none).
    std::vector<std::uint32_t> m_ids;
    std::uint64_t m_firstId = 0;
    std::uint64_t m_lastId = 0;
    std::size_t m_count = 0;
    std::vector<std::uint32_t> m_typeOf;
    bool m_contiguous = true;
    std::vector<TypeRule> m_rules; // by type index
    // By type index: a representation context, and a presentation
    // representation (the holder of styled items) whose context may belong
    // to another definition.
    std::vector<std::uint8_t> m_isContext;
    std::vector<std::uint8_t> m_isPresentation;
    // The entities that may join a part when x does (through the
    // attributes the rules read): m_joins[m_joinStart[x] .. m_joinStart[x + 1]).
    std::vector<std::uint32_t> m_joinStart;
    std::vector<std::uint32_t> m_joins;
    // Definition index of the definition an entity belongs to, or a label.
    std::vector<std::uint32_t> m_owner;
    // Dense index -> whether it is a PRODUCT_DEFINITION of the structure.
    std::vector<char> m_isDefinition;
    std::unordered_map<std::uint32_t, std::uint32_t> m_anchorOwner;

    // Scratch space of one walk over a part: stamps avoid clearing per
    // part. Each thread that collects parts has its own.
    // A stamp for every entity of the file, in fresh zero pages, so that a
    // walk over a small part touches only the pages of the entities it
    // visits instead of writing 4 bytes for every entity of the file on
    // every thread. calloc gives such pages only while it maps the block
    // afresh; once large blocks have been freed the allocator serves them
    // from its heap and zeroes every byte, so a large table is mapped here.
    class Stamps
    {
    public:
        Stamps() = default;
        Stamps(const Stamps&) = delete;
        Stamps& operator=(const Stamps&) = delete;
        ~Stamps() { release(); }
        void assign(std::size_t n)
        {
            release();
            if (n > 0) {
                const std::size_t bytes = n * sizeof(std::uint32_t);
#if defined(STEP_HAVE_MMAP)
                if (bytes >= kMapped) {
                    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    if (map == MAP_FAILED)
                        throw std::bad_alloc();
                    m_data = static_cast<std::uint32_t*>(map);
                    m_mapped = true;
                }
#endif
                if (m_data == nullptr)
                    m_data = static_cast<std::uint32_t*>(std::calloc(n, sizeof(std::uint32_t)));
                if (m_data == nullptr)
                    throw std::bad_alloc();
            }
            m_size = n;
        }
        void clear()
        {
            std::fill(m_data, m_data + m_size, 0u);
        }
        std::size_t size() const
        {
            return m_size;
        }
        std::uint32_t& operator[](std::size_t x)
        {
            return m_data[x];
        }
        std::uint32_t operator[](std::size_t x) const
        {
            return m_data[x];
        }

    private:
        static constexpr std::size_t kMapped = std::size_t{1} << 20;
        void release()
        {
#if defined(STEP_HAVE_MMAP)
            if (m_mapped)
                munmap(m_data, m_size * sizeof(std::uint32_t));
            else
#endif
                std::free(m_data);
            m_data = nullptr;
            m_size = 0;
            m_mapped = false;
        }
        std::uint32_t* m_data = nullptr;
        std::size_t m_size = 0;
        bool m_mapped = false;
    };

    struct Scratch {
        // Per entity, the walk it was last marked in (shifted left by two)
        // and two marks of that walk: kept in the part (bit 0) and looked
        // at as a candidate to join (bit 1). One word for both halves the
        // pages a walk touches.
        Stamps m_marks;
        // Each kept entity's number in the part file, set by render().
        Stamps m_number;
        std::uint32_t m_stamp = 0;
        std::vector<std::uint32_t> m_kept;
        std::vector<std::uint32_t> m_work;
        std::vector<std::uint32_t> m_trial;
        std::vector<std::uint32_t> m_stack;
        std::vector<std::uint8_t> m_inContext; // beside m_stack
        std::vector<TextSpan> m_spans;
        std::vector<TextSpan> m_items;

        static constexpr std::uint32_t kKept = 1;
        static constexpr std::uint32_t kSeen = 2;
        static constexpr std::uint32_t kLastStamp = (1u << 30) - 1;

        void reset(std::size_t n)
        {
            if (m_marks.size() != n) {
                m_marks.assign(n);
                m_stamp = 0;
            }
            if (++m_stamp > kLastStamp) {
                m_marks.clear();
                m_stamp = 1;
            }
            m_kept.clear();
            m_work.clear();
        }
        bool marked(std::uint32_t x, std::uint32_t mark) const
        {
            return (m_marks[x] >> 2) == m_stamp && (m_marks[x] & mark) != 0;
        }
        void mark(std::uint32_t x, std::uint32_t mark)
        {
            const std::uint32_t current = (m_marks[x] >> 2) == m_stamp ? (m_marks[x] & 3) : 0;
            m_marks[x] = (m_stamp << 2) | current | mark;
        }
        void unmark(std::uint32_t x, std::uint32_t mark)
        {
            if ((m_marks[x] >> 2) == m_stamp)
                m_marks[x] &= ~mark;
        }
        bool kept(std::uint32_t x) const { return marked(x, kKept); }
    };
    Scratch m_scratch; // of write(), closure() and the labelling
    // Dense index + 1 by id - m_firstId, 0 where no entity has that
    // id; empty when the ids are contiguous (or too far apart).
    Stamps m_denseOf;
    std::size_t m_lastCount = 0;

    Impl(const StepFile& file, const StepProductStructure& structure) : m_file(file), m_structure(structure)
    {
    }

    std::uint32_t dense(std::uint64_t id) const
    {
        if (m_count == 0 || id < m_firstId || id > m_lastId)
            return kNoEntity;
        if (m_contiguous)
            return static_cast<std::uint32_t>(id - m_firstId);
        if (m_denseOf.size() != 0) {
            const std::uint32_t x = m_denseOf[static_cast<std::size_t>(id - m_firstId)];
            return x == 0 ? kNoEntity : x - 1;
        }
        auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
        if (it == m_ids.end() || *it != id)
            return kNoEntity;
        return static_cast<std::uint32_t>(it - m_ids.begin());
    }
    std::uint64_t idOf(std::uint32_t x) const
    {
        return m_contiguous ? m_firstId + x : m_ids[x];
    }
    // The threads of a pass over every entity's text: as many as the
    // file's reading options allow, fewer for a small file.
    std::size_t passThreads() const
    {
        constexpr std::size_t kPerThread = 50000;
        const int allowed = m_file.options().m_indexThreads;
        const std::size_t threads = allowed == 1
                                        ? 1
                                        : std::min<std::size_t>({allowed > 1 ? static_cast<std::size_t>(allowed) : 8,
                                                                 stepProcessors(), m_count / kPerThread + 1});
        return std::max<std::size_t>(threads, 1);
    }

    const TypeRule& ruleOf(std::uint32_t x) const
    {
        return m_rules[m_typeOf[x]];
    }
    std::string_view body(std::uint32_t x) const
    {
        return m_file.entityBody(idOf(x));
    }

    // Span of attribute `attribute` of x's rule, false when absent.
    bool attributeSpan(std::uint32_t x, std::size_t attribute, TextSpan& span, std::vector<TextSpan>& spans) const
    {
        const TypeRule& rule = ruleOf(x);
        if (!parameterSpans(body(x), rule.m_part, spans) || attribute >= spans.size())
            return false;
        span = spans[attribute];
        return true;
    }

    // References of x that the rules read (the attributes that make x join).
    template <class F>
    void forEachJoinReference(std::uint32_t x, std::vector<TextSpan>& spans, F&& f) const
    {
        const TypeRule& rule = ruleOf(x);
        const std::string_view text = body(x);
        if (!parameterSpans(text, rule.m_part, spans))
            return;
        const std::size_t last = rule.m_rule == Rule::RepRelationship ? rule.m_attribute + 1u : rule.m_attribute;
        for (std::size_t a = rule.m_attribute; a <= last && a < spans.size(); ++a) {
            const TextSpan span = spans[a];
            forEachReference(text.substr(span.m_begin, span.m_end - span.m_begin), [&](std::size_t, std::uint64_t ref) {
                f(ref);
                return false;
            });
        }
    }

    // References x makes to entities that come with it, as dense indices
    // (kNoEntity for an id the file lacks); the members of a list that is
    // cut are not among them. Read once from the text by buildForward().
    std::vector<std::uint32_t> m_forwardStart; // n + 1
    std::vector<std::uint32_t> m_forward;

    template <class F>
    void forEachForward(std::uint32_t x, F&& f) const
    {
        for (std::uint32_t k = m_forwardStart[x]; k < m_forwardStart[x + 1]; ++k) {
            if (f(m_forward[k]))
                return;
        }
    }

    // The forward references of entities [from, to) in text order.
    void readForward(std::uint32_t from, std::uint32_t to, std::vector<std::uint32_t>& out,
                     std::vector<TextSpan>& spans)
    {
        for (std::uint32_t x = from; x < to; ++x) {
            const std::string_view text = body(x);
            TextSpan cut{0, 0};
            const TypeRule& rule = ruleOf(x);
            if (rule.m_rule == Rule::CutList && parameterSpans(text, rule.m_part, spans) &&
                rule.m_attribute < spans.size())
                cut = spans[rule.m_attribute];
            const std::size_t before = out.size();
            forEachReference(text, [&](std::size_t at, std::uint64_t ref) {
                if (at < cut.m_begin || at >= cut.m_end)
                    out.push_back(dense(ref));
                return false;
            });
            m_forwardCount[x] = static_cast<std::uint32_t>(out.size() - before);
        }
    }
    std::vector<std::uint32_t> m_forwardCount; // per entity, while building
    void buildForward();

    // The first id x refers to (outside a cut list) that the file lacks.
    std::uint64_t missingReference(std::uint32_t x) const
    {
        std::uint64_t missing = 0;
        const std::string_view text = body(x);
        TextSpan cut{0, 0};
        std::vector<TextSpan> spans;
        if (ruleOf(x).m_rule == Rule::CutList)
            attributeSpan(x, ruleOf(x).m_attribute, cut, spans);
        forEachReference(text, [&](std::size_t at, std::uint64_t ref) {
            if ((at < cut.m_begin || at >= cut.m_end) && dense(ref) == kNoEntity) {
                missing = ref;
                return true;
            }
            return false;
        });
        return missing;
    }

    std::optional<StepError> build();
    void label(std::uint32_t definition, std::uint32_t start);
    bool relationshipCrossesDefinitions(std::uint32_t relationship, std::uint32_t definition,
                                        std::vector<TextSpan>& spans) const;
    bool include(Scratch& s, std::uint32_t start, bool guarded, std::uint32_t definition, std::string& error) const;
    std::optional<StepError> collect(Scratch& s, std::uint64_t pd, bool ownShapeOfAssembly) const;
    bool isValidationPropertyOf(std::uint32_t property, std::uint32_t named, std::vector<TextSpan>& spans) const;
    StepResult<std::string> render(Scratch& s, const StepPartWriteOptions& options);
    StepError failure(std::string reason) const
    {
        StepError e;
        e.m_file = m_file.fileName();
        e.m_reason = std::move(reason);
        return e;
    }
    bool renderEntity(Scratch& s, std::uint32_t x, std::string& out, std::string& error) const;
    std::string header(const StepPartWriteOptions& options) const;
};

std::optional<StepError> StepPartWriter::Impl::build()
{
    m_rules.assign(m_file.typeCount(), TypeRule{});
    m_isContext.assign(m_file.typeCount(), 0);
    m_isPresentation.assign(m_file.typeCount(), 0);
    for (std::uint32_t t = 0; t < m_file.typeCount(); ++t) {
        const StepEntityType& type = m_file.type(t);
        TypeRule& rule = m_rules[t];
        m_isContext[t] =
            std::find(type.m_parts.begin(), type.m_parts.end(), "REPRESENTATION_CONTEXT") != type.m_parts.end() ||
            type.m_name == "REPRESENTATION_CONTEXT" || type.m_name == "GEOMETRIC_REPRESENTATION_CONTEXT";
        m_isPresentation[t] = type.m_name == "MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION" ||
                              type.m_name == "MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_AREA" ||
                              type.m_name == "DRAUGHTING_MODEL";
        for (const auto& part : type.m_parts) {
            if (std::find(std::begin(kAssemblyLevel), std::end(kAssemblyLevel), part) != std::end(kAssemblyLevel)) {
                rule.m_rule = Rule::AssemblyLevel;
            }
        }
        if (rule.m_rule == Rule::AssemblyLevel)
            continue;
        if (type.m_complex) {
            // "(REPRESENTATION_RELATIONSHIP(...) SHAPE_REPRESENTATION_RELATIONSHIP())"
            // without a transformation links two representations of one shape.
            if (std::find(type.m_parts.begin(), type.m_parts.end(), "REPRESENTATION_RELATIONSHIP") !=
                type.m_parts.end()) {
                rule = TypeRule{Rule::RepRelationship, 2, "REPRESENTATION_RELATIONSHIP"};
            }
            continue;
        }
        for (const auto& named : kRules) {
            if (named.m_name == type.m_name)
                rule = TypeRule{named.m_rule, named.m_attribute, {}};
        }
    }

    m_file.entityIdsAndTypes(m_ids, m_typeOf);
    m_count = m_ids.size();
    m_firstId = m_ids.empty() ? 0 : m_ids.front();
    m_lastId = m_ids.empty() ? 0 : m_ids.back();
    m_contiguous = m_ids.empty() || m_lastId - m_firstId + 1 == m_count;
    if (m_contiguous)
        m_ids = std::vector<std::uint32_t>();
    // A part's slice holds a few of the source's numbers spread over all of
    // them: every reference would be a binary search. A table over the
    // range, allocated zeroed, costs only the pages the numbers fall on.
    if (!m_contiguous && m_lastId - m_firstId < (std::uint64_t{1} << 28)) {
        m_denseOf.assign(static_cast<std::size_t>(m_lastId - m_firstId + 1));
        for (std::size_t x = 0; x < m_count; ++x)
            m_denseOf[static_cast<std::size_t>(idOf(x) - m_firstId)] = static_cast<std::uint32_t>(x + 1);
    }
    const auto n = m_count;
    m_owner.assign(n, kNoOwner);
    buildForward();
    m_isDefinition.assign(n, 0);
    for (const StepDefinition& d : m_structure.definitions()) {
        const auto x = dense(d.m_entityId);
        if (x != kNoEntity)
            m_isDefinition[x] = 1;
    }

    // Placement relationships are recognised by the context-dependent shape
    // representation that uses them, whatever their own type.
    for (std::uint32_t x = 0; x < n; ++x) {
        if (ruleOf(x).m_rule != Rule::AssemblyLevel)
            continue;
        m_owner[x] = kAssembly;
        if (m_file.type(m_typeOf[x]).m_name != "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")
            continue;
        TextSpan span;
        if (!attributeSpan(x, 0, span, m_scratch.m_spans))
            continue;
        const std::string_view text = body(x);
        forEachReference(text.substr(span.m_begin, span.m_end - span.m_begin), [&](std::size_t, std::uint64_t ref) {
            const auto r = dense(ref);
            if (r != kNoEntity)
                m_owner[r] = kAssembly;
            return true;
        });
    }
    // (referenced entity, referring entity) for the attributes the rules
    // read: the entities that may join when the first one does.
    // The entities each one refers to, one referring entity after the
    // other: (referring entity, end of its run in `refs`), read in stretches
    // of entities on a few threads and taken in order.
    const std::size_t threads = passThreads();
    std::vector<std::vector<std::uint32_t>> refs(threads);
    std::vector<std::vector<std::pair<std::uint32_t, std::size_t>>> runs(threads);
    stepRunJobs(threads, [&](std::size_t t) {
        std::vector<TextSpan> spans;
        const auto from = static_cast<std::uint32_t>(std::uint64_t{n} * t / threads);
        const auto to = static_cast<std::uint32_t>(std::uint64_t{n} * (t + 1) / threads);
        for (std::uint32_t x = from; x < to; ++x) {
            const Rule rule = ruleOf(x).m_rule;
            if (rule == Rule::None || rule == Rule::AssemblyLevel || m_owner[x] == kAssembly)
                continue;
            forEachJoinReference(x, spans, [&](std::uint64_t ref) {
                const auto r = dense(ref);
                if (r != kNoEntity)
                    refs[t].push_back(r);
            });
            if (refs[t].size() != (runs[t].empty() ? 0 : runs[t].back().second))
                runs[t].emplace_back(x, refs[t].size());
        }
    });
    // Placed by referenced entity in the order of the referring ones, each
    // list is sorted already, and an entity that names another twice lies
    // next to its copy. m_joinStart[r] serves as the cursor of r's list
    // and ends at the start of the next one; it is shifted back after.
    m_joinStart.assign(static_cast<std::size_t>(n) + 1, 0);
    std::size_t total = 0;
    for (const auto& part : refs) {
        for (const std::uint32_t r : part)
            ++m_joinStart[r + 1];
        total += part.size();
    }
    for (std::uint32_t x = 0; x < n; ++x)
        m_joinStart[x + 1] += m_joinStart[x];
    m_joins.resize(total);
    for (std::size_t t = 0; t < threads; ++t) {
        std::size_t at = 0;
        for (const auto& run : runs[t]) {
            for (; at < run.second; ++at)
                m_joins[m_joinStart[refs[t][at]]++] = run.first;
        }
        refs[t] = std::vector<std::uint32_t>();
        runs[t] = std::vector<std::pair<std::uint32_t, std::size_t>>();
    }
    for (std::uint32_t x = n; x > 0; --x)
        m_joinStart[x] = m_joinStart[x - 1];
    m_joinStart[0] = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint32_t from = m_joinStart[x];
        const std::uint32_t to = m_joinStart[x + 1];
        m_joinStart[x] = kept;
        for (std::uint32_t k = from; k < to; ++k) {
            const std::uint32_t c = m_joins[k];
            if (k == from || c != m_joins[k - 1])
                m_joins[kept++] = c;
        }
    }
    m_joinStart[n] = kept;
    m_joins.resize(kept);

    // Anchors first, so that labelling can tell when a relationship would
    // lead from one definition's shape into another's.
    const auto& definitions = m_structure.definitions();
    for (std::uint32_t i = 0; i < definitions.size(); ++i) {
        const StepDefinition& d = definitions[i];
        std::vector<std::uint64_t> anchors{d.m_entityId, d.m_formation, d.m_product};
        anchors.insert(anchors.end(), d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end());
        for (const auto id : anchors) {
            const auto x = dense(id);
            if (x == kNoEntity)
                continue;
            auto [it, fresh] = m_anchorOwner.emplace(x, i);
            if (!fresh && it->second != i)
                it->second = kShared;
        }
    }
    for (std::uint32_t i = 0; i < definitions.size(); ++i) {
        const StepDefinition& d = definitions[i];
        label(i, dense(d.m_entityId));
        for (const auto rep : d.m_shapeRepresentations)
            label(i, dense(rep));
    }
    return std::nullopt;
}

// Reading the references is most of the writer's cost on a large file, so
// the text is read once, in chunks on a few threads (as many as the file's
// reading options allow), and the walks then follow numbers.
void StepPartWriter::Impl::buildForward()
{
    const auto n = static_cast<std::uint32_t>(m_count);
    m_forwardCount.assign(n, 0);
    const std::size_t threads = passThreads();
    std::vector<std::vector<std::uint32_t>> parts(threads);
    std::vector<std::uint32_t> bounds(threads + 1);
    for (std::size_t t = 0; t <= threads; ++t)
        bounds[t] = static_cast<std::uint32_t>(std::uint64_t{n} * t / threads);
    auto work = [&](std::size_t t) {
        std::vector<TextSpan> spans;
        parts[t].reserve(static_cast<std::size_t>(bounds[t + 1] - bounds[t]) * 3);
        // The pages of a stretch of entities are mapped together before
        // they are read; ids in file order (or its reverse) keep a stretch
        // of ids a stretch of the file.
        constexpr std::uint32_t kStretch = 16384;
        for (std::uint32_t from = bounds[t]; from < bounds[t + 1]; from += kStretch) {
            const std::uint32_t to = std::min(bounds[t + 1], from + kStretch);
            const std::uint64_t a = m_file.entityOffset(idOf(from));
            const std::uint64_t b = m_file.entityOffset(idOf(to - 1));
            if (std::max(a, b) - std::min(a, b) < (std::uint64_t{8} << 20))
                m_file.preparePages(std::min(a, b), std::max(a, b) + body(to - 1).size());
            readForward(from, to, parts[t], spans);
        }
    };
    stepRunJobs(threads, work);
    m_forwardStart.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::uint32_t x = 0; x < n; ++x)
        m_forwardStart[x + 1] = m_forwardStart[x] + m_forwardCount[x];
    m_forward.resize(m_forwardStart[n]);
    for (std::size_t t = 0; t < threads; ++t)
        std::copy(parts[t].begin(), parts[t].end(), m_forward.begin() + m_forwardStart[bounds[t]]);
    m_forwardCount = std::vector<std::uint32_t>();
}

bool StepPartWriter::Impl::relationshipCrossesDefinitions(std::uint32_t relationship, std::uint32_t definition,
                                                          std::vector<TextSpan>& spans) const
{
    bool crosses = false;
    forEachJoinReference(relationship, spans, [&](std::uint64_t ref) {
        auto it = m_anchorOwner.find(dense(ref));
        if (it != m_anchorOwner.end() && it->second != definition && it->second != kShared)
            crosses = true;
    });
    return crosses;
}

// Marks what belongs to a definition: what its definition and shapes refer
// to, and the shapes linked to them. What two definitions reach is shared.
// Each entity changes label at most twice, so labelling every definition
// costs about the size of the file.
void StepPartWriter::Impl::label(std::uint32_t definition, std::uint32_t start)
{
    auto visit = [&](std::uint32_t x) {
        const std::uint32_t o = m_owner[x];
        if (o == definition || o == kShared || o == kAssembly)
            return;
        m_owner[x] = o == kNoOwner ? definition : kShared;
        m_scratch.m_stack.push_back(x);
    };
    if (start == kNoEntity)
        return;
    m_scratch.m_stack.clear();
    visit(start);
    while (!m_scratch.m_stack.empty()) {
        const std::uint32_t x = m_scratch.m_stack.back();
        m_scratch.m_stack.pop_back();
        forEachForward(x, [&](std::uint32_t r) {
            if (r != kNoEntity)
                visit(r);
            return false;
        });
        for (std::uint32_t k = m_joinStart[x]; k < m_joinStart[x + 1]; ++k) {
            const std::uint32_t c = m_joins[k];
            const Rule rule = ruleOf(c).m_rule;
            if (rule == Rule::DefinitionShape || rule == Rule::ShapeDefinition ||
                (rule == Rule::RepRelationship && !relationshipCrossesDefinitions(c, definition, m_scratch.m_spans))) {
                visit(c);
            }
        }
    }
}

// Adds start and what it refers to. Guarded inclusion (anything joining
// through a rule) is refused as a whole when it would bring in what belongs
// to another definition, the assembly level, or a list-holding entity that
// is not itself in the part.
bool StepPartWriter::Impl::include(Scratch& s, std::uint32_t start, bool guarded, std::uint32_t definition,
                                   std::string& error) const
{
    if (s.kept(start))
        return true;
    auto foreign = [&](std::uint32_t x) {
        const std::uint32_t o = m_owner[x];
        return o == kAssembly || (o < kAssembly && o != definition);
    };
    if (guarded && foreign(start))
        return false;
    // The part's own PRODUCT_DEFINITION is the only one its file may hold,
    // even where a malformed link makes another one a shape of the part.
    const std::uint32_t own = dense(m_structure.definitions()[definition].m_entityId);
    if (m_isDefinition[start] != 0 && start != own) {
        if (!guarded)
            error = "#" + std::to_string(idOf(start)) +
                    ", named as a shape of the part, is the PRODUCT_DEFINITION of another product";
        return false;
    }
    // A presentation representation that holds the part's styled items
    // comes with its context even where the context is another
    // definition's (one presentation for the whole file, in the top
    // assembly's context): a context and its units carry nothing of
    // another product, and readers find the styles through the
    // presentation.
    const bool presentation = guarded && m_isPresentation[m_typeOf[start]] != 0;
    s.m_trial.clear();
    s.m_stack.clear();
    s.m_inContext.clear();
    s.mark(start, Scratch::kKept);
    s.m_trial.push_back(start);
    s.m_stack.push_back(start);
    s.m_inContext.push_back(0);
    bool refused = false;
    while (!s.m_stack.empty() && !refused) {
        const std::uint32_t y = s.m_stack.back();
        const bool inContext = s.m_inContext.back() != 0;
        s.m_stack.pop_back();
        s.m_inContext.pop_back();
        forEachForward(y, [&](std::uint32_t r) {
            if (r == kNoEntity) {
                if (!guarded)
                    error = "#" + std::to_string(idOf(y)) + " refers to #" + std::to_string(missingReference(y)) +
                            ", which does not exist";
                refused = true;
                return true;
            }
            if (s.kept(r))
                return false;
            // Another product's definition would make the file hold two
            // products: a part whose own entities lead there (which no
            // well-formed file has) cannot be written alone.
            if (m_isDefinition[r] != 0 && r != own) {
                if (!guarded)
                    error = "#" + std::to_string(idOf(y)) + " of the part refers to #" + std::to_string(idOf(r)) +
                            ", the PRODUCT_DEFINITION of another product";
                refused = true;
                return true;
            }
            const bool context = presentation && (inContext || m_isContext[m_typeOf[r]] != 0);
            if (guarded && ((foreign(r) && !context) || ruleOf(r).m_rule == Rule::CutList)) {
                refused = true;
                return true;
            }
            s.mark(r, Scratch::kKept);
            s.m_trial.push_back(r);
            s.m_stack.push_back(r);
            s.m_inContext.push_back(context ? 1 : 0);
            return false;
        });
    }
    if (refused) {
        for (const auto x : s.m_trial)
            s.unmark(x, Scratch::kKept);
        return false;
    }
    s.m_kept.insert(s.m_kept.end(), s.m_trial.begin(), s.m_trial.end());
    s.m_work.insert(s.m_work.end(), s.m_trial.begin(), s.m_trial.end());
    return true;
}

// A geometric validation property that names the definition or its shape
// (not an aspect of it).
bool StepPartWriter::Impl::isValidationPropertyOf(std::uint32_t property, std::uint32_t named,
                                                  std::vector<TextSpan>& spans) const
{
    const std::string_view type = m_file.type(m_typeOf[property]).m_name;
    const std::string_view namedType = m_file.type(m_typeOf[named]).m_name;
    TextSpan span;
    if (type != "PROPERTY_DEFINITION" || namedType == "SHAPE_ASPECT" || !attributeSpan(property, 0, span, spans))
        return false;
    std::string name(body(property).substr(span.m_begin, span.m_end - span.m_begin));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("validation") != std::string::npos;
}

std::string StepPartWriter::Impl::header(const StepPartWriteOptions& options) const
{
    const StepHeader& h = m_file.header();
    std::string out = "ISO-10303-21;\nHEADER;\n";
    const std::vector<std::u16string> descriptions =
        options.m_description.empty() ? h.m_descriptions : std::vector<std::u16string>{options.m_description};
    const std::u16string level = h.m_implementationLevel.empty() ? u"2;1" : h.m_implementationLevel;
    out += "FILE_DESCRIPTION(" + stringList(descriptions) + "," + encodeStepString(level) + ");\n";
    out += "FILE_NAME(" + encodeStepString(options.m_fileName) + "," +
           encodeStepString(options.m_timeStamp.empty() ? h.m_timeStamp : options.m_timeStamp) + "," +
           stringList(h.m_authors) + "," + stringList(h.m_organizations) + "," +
           encodeStepString(options.m_preprocessorVersion.empty() ? h.m_preprocessorVersion
                                                                  : options.m_preprocessorVersion) +
           "," + encodeStepString(h.m_originatingSystem) + "," + encodeStepString(h.m_authorization) + ");\n";
    const std::string_view schema = rawFileSchema(h.m_rawText);
    if (!schema.empty()) {
        out.append(schema);
        out += "\n";
    } else {
        std::string list = "(";
        for (std::size_t k = 0; k < h.m_schemas.size(); ++k) {
            if (k > 0)
                list.push_back(',');
            list += "'" + h.m_schemas[k] + "'";
        }
        out += "FILE_SCHEMA(" + list + "));\n";
    }
    out += "ENDSEC;\nDATA;\n";
    return out;
}

bool StepPartWriter::Impl::renderEntity(Scratch& s, std::uint32_t x, std::string& out, std::string& error) const
{
    const std::size_t start = out.size();
    std::string_view text = body(x);
    std::string cutText;
    if (ruleOf(x).m_rule == Rule::CutList) {
        TextSpan span;
        std::size_t close = 0;
        const std::size_t open = attributeSpan(x, ruleOf(x).m_attribute, span, s.m_spans)
                                     ? skipSpaceAndComments(text, span.m_begin)
                                     : text.size();
        if (open < span.m_end && text[open] == '(' && splitList(text, open, s.m_items, close)) {
            cutText.assign(text.substr(0, open + 1));
            bool first = true;
            for (const TextSpan& item : s.m_items) {
                bool keep = true;
                const std::string_view itemText = text.substr(item.m_begin, item.m_end - item.m_begin);
                forEachReference(itemText, [&](std::size_t, std::uint64_t ref) {
                    const auto r = dense(ref);
                    keep = r != kNoEntity && s.kept(r);
                    return !keep;
                });
                if (!keep)
                    continue;
                if (!first)
                    cutText.push_back(',');
                cutText.append(itemText);
                first = false;
            }
            cutText.append(text.substr(close));
            text = cutText;
        }
    }
    out += "#";
    out += std::to_string(s.m_number[x]);
    out += "=";
    std::size_t copied = 0;
    bool ok = true;
    forEachReference(text, [&](std::size_t at, std::uint64_t ref) {
        const auto r = dense(ref);
        if (r == kNoEntity || !s.kept(r)) {
            error = "#" + std::to_string(idOf(x)) + " refers to #" + std::to_string(ref) + ", which is not in the part";
            ok = false;
            return true;
        }
        out.append(text.substr(copied, at - copied));
        out += "#";
        out += std::to_string(s.m_number[r]);
        copied = at + 1;
        while (copied < text.size() && isDigit(text[copied]))
            ++copied;
        return false;
    });
    if (!ok)
        return false;
    out.append(text.substr(copied));
    out += ";\n";
    if (stepLiteralsNeedEscaping(std::string_view(out).substr(start), m_file.options().m_legacyEncoding)) {
        const std::string escaped =
            escapeRawStepLiterals(std::string_view(out).substr(start), m_file.options().m_legacyEncoding);
        out.replace(start, std::string::npos, escaped);
    }
    return true;
}

// Fills m_kept, sorted, with what the part file of pd holds.
std::optional<StepError> StepPartWriter::Impl::collect(Scratch& s, std::uint64_t pd, bool ownShapeOfAssembly) const
{
    const StepDefinition* definition = m_structure.definition(pd);
    if (definition == nullptr)
        return failure("#" + std::to_string(pd) + " is not a PRODUCT_DEFINITION of the file");
    const auto me = static_cast<std::uint32_t>(definition - m_structure.definitions().data());
    s.reset(m_count);
    std::string error;
    // The definition with its product chain, and its shapes, whatever they
    // refer to: the part file must be complete.
    std::vector<std::uint64_t> seeds{pd};
    seeds.insert(seeds.end(), definition->m_shapeRepresentations.begin(), definition->m_shapeRepresentations.end());
    for (const auto id : seeds) {
        const auto x = dense(id);
        if (x == kNoEntity)
            return failure("#" + std::to_string(id) + " does not exist");
        if (!include(s, x, false, me, error))
            return failure(error);
    }
    while (!s.m_work.empty()) {
        const std::uint32_t x = s.m_work.back();
        s.m_work.pop_back();
        // include() appends to s.m_work, which the joins do not point into.
        for (std::uint32_t k = m_joinStart[x]; k < m_joinStart[x + 1]; ++k) {
            const std::uint32_t c = m_joins[k];
            if (s.marked(c, Scratch::kSeen) || s.kept(c))
                continue;
            s.mark(c, Scratch::kSeen);
            if (ruleOf(c).m_rule == Rule::RepRelationship && relationshipCrossesDefinitions(c, me, s.m_spans))
                continue;
            if (ownShapeOfAssembly && isValidationPropertyOf(c, x, s.m_spans))
                continue;
            include(s, c, true, me, error);
        }
    }
    std::sort(s.m_kept.begin(), s.m_kept.end());
    return std::nullopt;
}

StepResult<std::string> StepPartWriter::Impl::render(Scratch& s, const StepPartWriteOptions& options)
{
    std::string error;
    std::string out = header(options);
    out.reserve(out.size() + s.m_kept.size() * 64);
    if (s.m_number.size() != m_count)
        s.m_number.assign(m_count);
    for (std::size_t k = 0; k < s.m_kept.size(); ++k)
        s.m_number[s.m_kept[k]] = static_cast<std::uint32_t>(k + 1);
    for (const auto x : s.m_kept) {
        if (!renderEntity(s, x, out, error))
            return failure(error);
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    m_lastCount = s.m_kept.size();
    return out;
}

StepResult<StepPartWriter> StepPartWriter::create(const StepFile& file, const StepProductStructure& structure)
{
    auto impl = std::make_unique<Impl>(file, structure);
    if (auto e = impl->build())
        return *e;
    return StepPartWriter(std::move(impl));
}

StepPartWriter::StepPartWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}
StepPartWriter::StepPartWriter(StepPartWriter&&) noexcept = default;
StepPartWriter& StepPartWriter::operator=(StepPartWriter&&) noexcept = default;
StepPartWriter::~StepPartWriter() = default;

StepResult<std::string> StepPartWriter::write(std::uint64_t productDefinition, const StepPartWriteOptions& options)
{
    if (auto e = m_impl->collect(m_impl->m_scratch, productDefinition, options.m_ownShapeOfAssembly))
        return *e;
    return m_impl->render(m_impl->m_scratch, options);
}

StepResult<std::vector<std::uint64_t>> StepPartWriter::closure(std::uint64_t productDefinition,
                                                               const StepPartWriteOptions& options)
{
    Impl::Scratch& s = m_impl->m_scratch;
    if (auto e = m_impl->collect(s, productDefinition, options.m_ownShapeOfAssembly))
        return *e;
    std::vector<std::uint64_t> ids;
    ids.reserve(s.m_kept.size());
    for (const auto x : s.m_kept)
        ids.push_back(m_impl->idOf(x));
    return ids;
}

std::vector<StepResult<std::vector<std::uint64_t>>>
StepPartWriter::closures(const std::vector<std::pair<std::uint64_t, bool>>& productDefinitions, int threads) const
{
    std::vector<StepResult<std::vector<std::uint64_t>>> out(productDefinitions.size(), StepError{});
    closures(productDefinitions, threads,
             [&out](std::size_t k, const StepResult<std::vector<std::uint64_t>>& closure) { out[k] = closure; });
    return out;
}

void StepPartWriter::closures(const std::vector<std::pair<std::uint64_t, bool>>& productDefinitions, int threads,
                              const ClosureFound& found) const
{
    const Impl& w = *m_impl;
    // The definitions in file order, handed out in runs of neighbours: a
    // thread's stamps are then written only where its runs' entities lie,
    // and the pages of the stamps each thread touches add up to about one
    // set for the file instead of one per thread.
    std::vector<std::size_t> order(productDefinitions.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return productDefinitions[a].first < productDefinitions[b].first;
    });
    const std::size_t count = stepThreadCount(threads, productDefinitions.size());
    const std::size_t run = std::max<std::size_t>(1, order.size() / (count * 16));
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        Impl::Scratch s;
        for (std::size_t from = next.fetch_add(run); from < order.size(); from = next.fetch_add(run)) {
            for (std::size_t at = from; at < std::min(order.size(), from + run); ++at) {
                const std::size_t k = order[at];
                if (auto e = w.collect(s, productDefinitions[k].first, productDefinitions[k].second)) {
                    found(k, *e);
                    continue;
                }
                std::vector<std::uint64_t> ids;
                ids.reserve(s.m_kept.size());
                for (const auto x : s.m_kept)
                    ids.push_back(w.idOf(x));
                found(k, std::move(ids));
            }
        }
    };
    stepRunOnThreads(count, work);
}

StepResult<std::string> StepPartWriter::writeAll(const StepPartWriteOptions& options)
{
    Impl& w = *m_impl;
    Impl::Scratch& s = w.m_scratch;
    s.reset(w.m_count);
    s.m_kept.resize(w.m_count);
    for (std::uint32_t x = 0; x < w.m_count; ++x) {
        s.m_kept[x] = x;
        s.mark(x, Impl::Scratch::kKept);
    }
    return w.render(s, options);
}

std::size_t StepPartWriter::lastEntityCount() const
{
    return m_impl->m_lastCount;
}
