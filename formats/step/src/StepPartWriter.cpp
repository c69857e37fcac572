#include "StepPartWriter.h"

#include "StepParameterText.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
    std::vector<std::uint32_t> m_ids;
    std::vector<std::uint32_t> m_typeOf;
    bool m_contiguous = true;
    std::vector<TypeRule> m_rules; // by type index
    // (referenced entity, referring entity) for the attributes the rules
    // read, sorted: the entities that may join when the first one does.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_joins;
    // Definition index of the definition an entity belongs to, or a label.
    std::vector<std::uint32_t> m_owner;
    std::unordered_map<std::uint32_t, std::uint32_t> m_anchorOwner;

    // Scratch space of write(): stamps avoid clearing per part.
    std::vector<std::uint32_t> m_keptStamp;
    std::vector<std::uint32_t> m_seenStamp;
    std::uint32_t m_stamp = 0;
    std::vector<std::uint32_t> m_kept;
    std::vector<std::uint32_t> m_work;
    std::vector<std::uint32_t> m_trial;
    std::vector<std::uint32_t> m_stack;
    std::vector<TextSpan> m_spans;
    std::vector<TextSpan> m_items;
    std::size_t m_lastCount = 0;

    Impl(const StepFile& file, const StepProductStructure& structure) : m_file(file), m_structure(structure) {}

    std::uint32_t dense(std::uint64_t id) const
    {
        if (m_ids.empty() || id < m_ids.front() || id > m_ids.back())
            return kNoEntity;
        if (m_contiguous)
            return static_cast<std::uint32_t>(id - m_ids.front());
        auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
        if (it == m_ids.end() || *it != id)
            return kNoEntity;
        return static_cast<std::uint32_t>(it - m_ids.begin());
    }

    const TypeRule& ruleOf(std::uint32_t x) const { return m_rules[m_typeOf[x]]; }
    std::string_view body(std::uint32_t x) const { return m_file.entityBody(m_ids[x]); }
    bool kept(std::uint32_t x) const { return m_keptStamp[x] == m_stamp; }

    // Span of attribute `attribute` of x's rule, false when absent.
    bool attributeSpan(std::uint32_t x, std::size_t attribute, TextSpan& span)
    {
        const TypeRule& rule = ruleOf(x);
        if (!parameterSpans(body(x), rule.m_part, m_spans) || attribute >= m_spans.size())
            return false;
        span = m_spans[attribute];
        return true;
    }

    // References of x that the rules read (the attributes that make x join).
    template <class F>
    void forEachJoinReference(std::uint32_t x, F&& f)
    {
        const TypeRule& rule = ruleOf(x);
        const std::string_view text = body(x);
        if (!parameterSpans(text, rule.m_part, m_spans))
            return;
        const std::size_t last = rule.m_rule == Rule::RepRelationship ? rule.m_attribute + 1u : rule.m_attribute;
        for (std::size_t a = rule.m_attribute; a <= last && a < m_spans.size(); ++a) {
            const TextSpan span = m_spans[a];
            forEachReference(text.substr(span.m_begin, span.m_end - span.m_begin), [&](std::size_t, std::uint64_t ref) {
                f(ref);
                return false;
            });
        }
    }

    // References x makes to entities that come with it; the members of a
    // list that is cut are not among them. f returns true to stop.
    template <class F>
    void forEachForward(std::uint32_t x, F&& f)
    {
        const std::string_view text = body(x);
        TextSpan cut{0, 0};
        if (ruleOf(x).m_rule == Rule::CutList)
            attributeSpan(x, ruleOf(x).m_attribute, cut);
        forEachReference(text, [&](std::size_t at, std::uint64_t ref) {
            if (at >= cut.m_begin && at < cut.m_end)
                return false;
            return f(ref);
        });
    }

    std::optional<StepError> build();
    void label(std::uint32_t definition, std::uint32_t start);
    bool relationshipCrossesDefinitions(std::uint32_t relationship, std::uint32_t definition);
    bool include(std::uint32_t start, bool guarded, std::uint32_t definition, std::string& error);
    bool isValidationPropertyOf(std::uint32_t property, std::uint32_t named);
    StepResult<std::string> write(std::uint64_t pd, const StepPartWriteOptions& options);
    bool renderEntity(std::uint32_t x, std::string& out, std::string& error);
    std::string header(const StepPartWriteOptions& options) const;
};

std::optional<StepError> StepPartWriter::Impl::build()
{
    m_rules.assign(m_file.typeCount(), TypeRule{});
    for (std::uint32_t t = 0; t < m_file.typeCount(); ++t) {
        const StepEntityType& type = m_file.type(t);
        TypeRule& rule = m_rules[t];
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

    m_ids.reserve(m_file.entityCount());
    m_typeOf.reserve(m_file.entityCount());
    m_file.forEachEntity([&](std::uint64_t id, std::uint32_t type) {
        m_ids.push_back(static_cast<std::uint32_t>(id));
        m_typeOf.push_back(type);
        return true;
    });
    m_contiguous = m_ids.empty() || m_ids.back() - m_ids.front() + 1 == m_ids.size();
    const auto n = m_ids.size();
    m_owner.assign(n, kNoOwner);
    m_keptStamp.assign(n, 0);
    m_seenStamp.assign(n, 0);

    // Placement relationships are recognised by the context-dependent shape
    // representation that uses them, whatever their own type.
    for (std::uint32_t x = 0; x < n; ++x) {
        if (ruleOf(x).m_rule != Rule::AssemblyLevel)
            continue;
        m_owner[x] = kAssembly;
        if (m_file.type(m_typeOf[x]).m_name != "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION")
            continue;
        TextSpan span;
        if (!attributeSpan(x, 0, span))
            continue;
        const std::string_view text = body(x);
        forEachReference(text.substr(span.m_begin, span.m_end - span.m_begin), [&](std::size_t, std::uint64_t ref) {
            const auto r = dense(ref);
            if (r != kNoEntity)
                m_owner[r] = kAssembly;
            return true;
        });
    }
    for (std::uint32_t x = 0; x < n; ++x) {
        const Rule rule = ruleOf(x).m_rule;
        if (rule == Rule::None || rule == Rule::AssemblyLevel || m_owner[x] == kAssembly)
            continue;
        forEachJoinReference(x, [&](std::uint64_t ref) {
            const auto r = dense(ref);
            if (r != kNoEntity)
                m_joins.emplace_back(r, x);
        });
    }
    std::sort(m_joins.begin(), m_joins.end());
    m_joins.erase(std::unique(m_joins.begin(), m_joins.end()), m_joins.end());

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

bool StepPartWriter::Impl::relationshipCrossesDefinitions(std::uint32_t relationship, std::uint32_t definition)
{
    bool crosses = false;
    forEachJoinReference(relationship, [&](std::uint64_t ref) {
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
        m_stack.push_back(x);
    };
    if (start == kNoEntity)
        return;
    m_stack.clear();
    visit(start);
    while (!m_stack.empty()) {
        const std::uint32_t x = m_stack.back();
        m_stack.pop_back();
        forEachForward(x, [&](std::uint64_t ref) {
            const auto r = dense(ref);
            if (r != kNoEntity)
                visit(r);
            return false;
        });
        auto range = std::equal_range(m_joins.begin(), m_joins.end(), std::make_pair(x, std::uint32_t{0}),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) {
            const std::uint32_t c = it->second;
            const Rule rule = ruleOf(c).m_rule;
            if (rule == Rule::DefinitionShape || rule == Rule::ShapeDefinition ||
                (rule == Rule::RepRelationship && !relationshipCrossesDefinitions(c, definition))) {
                visit(c);
            }
        }
    }
}

// Adds start and what it refers to. Guarded inclusion (anything joining
// through a rule) is refused as a whole when it would bring in what belongs
// to another definition, the assembly level, or a list-holding entity that
// is not itself in the part.
bool StepPartWriter::Impl::include(std::uint32_t start, bool guarded, std::uint32_t definition, std::string& error)
{
    if (kept(start))
        return true;
    auto foreign = [&](std::uint32_t x) {
        const std::uint32_t o = m_owner[x];
        return o == kAssembly || (o < kAssembly && o != definition);
    };
    if (guarded && foreign(start))
        return false;
    m_trial.clear();
    m_stack.clear();
    m_keptStamp[start] = m_stamp;
    m_trial.push_back(start);
    m_stack.push_back(start);
    bool refused = false;
    while (!m_stack.empty() && !refused) {
        const std::uint32_t y = m_stack.back();
        m_stack.pop_back();
        forEachForward(y, [&](std::uint64_t ref) {
            const auto r = dense(ref);
            if (r == kNoEntity) {
                if (!guarded)
                    error = "#" + std::to_string(m_ids[y]) + " refers to #" + std::to_string(ref) +
                            ", which does not exist";
                refused = true;
                return true;
            }
            if (kept(r))
                return false;
            if (guarded && (foreign(r) || ruleOf(r).m_rule == Rule::CutList)) {
                refused = true;
                return true;
            }
            m_keptStamp[r] = m_stamp;
            m_trial.push_back(r);
            m_stack.push_back(r);
            return false;
        });
    }
    if (refused) {
        for (const auto x : m_trial)
            m_keptStamp[x] = 0;
        return false;
    }
    m_kept.insert(m_kept.end(), m_trial.begin(), m_trial.end());
    m_work.insert(m_work.end(), m_trial.begin(), m_trial.end());
    return true;
}

// A geometric validation property that names the definition or its shape
// (not an aspect of it).
bool StepPartWriter::Impl::isValidationPropertyOf(std::uint32_t property, std::uint32_t named)
{
    const std::string_view type = m_file.type(m_typeOf[property]).m_name;
    const std::string_view namedType = m_file.type(m_typeOf[named]).m_name;
    TextSpan span;
    if (type != "PROPERTY_DEFINITION" || namedType == "SHAPE_ASPECT" || !attributeSpan(property, 0, span))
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

bool StepPartWriter::Impl::renderEntity(std::uint32_t x, std::string& out, std::string& error)
{
    std::string_view text = body(x);
    std::string cutText;
    if (ruleOf(x).m_rule == Rule::CutList) {
        TextSpan span;
        std::size_t close = 0;
        const std::size_t open =
            attributeSpan(x, ruleOf(x).m_attribute, span) ? skipSpaceAndComments(text, span.m_begin) : text.size();
        if (open < span.m_end && text[open] == '(' && splitList(text, open, m_items, close)) {
            cutText.assign(text.substr(0, open + 1));
            bool first = true;
            for (const TextSpan& item : m_items) {
                bool keep = true;
                const std::string_view itemText = text.substr(item.m_begin, item.m_end - item.m_begin);
                forEachReference(itemText, [&](std::size_t, std::uint64_t ref) {
                    const auto r = dense(ref);
                    keep = r != kNoEntity && kept(r);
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
    out += std::to_string(std::lower_bound(m_kept.begin(), m_kept.end(), x) - m_kept.begin() + 1);
    out += "=";
    std::size_t copied = 0;
    bool ok = true;
    forEachReference(text, [&](std::size_t at, std::uint64_t ref) {
        const auto r = dense(ref);
        if (r == kNoEntity || !kept(r)) {
            error =
                "#" + std::to_string(m_ids[x]) + " refers to #" + std::to_string(ref) + ", which is not in the part";
            ok = false;
            return true;
        }
        out.append(text.substr(copied, at - copied));
        out += "#";
        out += std::to_string(std::lower_bound(m_kept.begin(), m_kept.end(), r) - m_kept.begin() + 1);
        copied = at + 1;
        while (copied < text.size() && isDigit(text[copied]))
            ++copied;
        return false;
    });
    if (!ok)
        return false;
    out.append(text.substr(copied));
    out += ";\n";
    return true;
}

StepResult<std::string> StepPartWriter::Impl::write(std::uint64_t pd, const StepPartWriteOptions& options)
{
    auto failure = [&](std::string reason) {
        StepError e;
        e.m_file = m_file.fileName();
        e.m_reason = std::move(reason);
        return e;
    };
    const StepDefinition* definition = m_structure.definition(pd);
    if (definition == nullptr)
        return failure("#" + std::to_string(pd) + " is not a PRODUCT_DEFINITION of the file");
    const auto me = static_cast<std::uint32_t>(definition - m_structure.definitions().data());
    if (++m_stamp == 0) {
        std::fill(m_keptStamp.begin(), m_keptStamp.end(), 0);
        std::fill(m_seenStamp.begin(), m_seenStamp.end(), 0);
        m_stamp = 1;
    }
    m_kept.clear();
    m_work.clear();
    std::string error;
    // The definition with its product chain, and its shapes, whatever they
    // refer to: the part file must be complete.
    std::vector<std::uint64_t> seeds{pd};
    seeds.insert(seeds.end(), definition->m_shapeRepresentations.begin(), definition->m_shapeRepresentations.end());
    for (const auto id : seeds) {
        const auto x = dense(id);
        if (x == kNoEntity)
            return failure("#" + std::to_string(id) + " does not exist");
        if (!include(x, false, me, error))
            return failure(error);
    }
    while (!m_work.empty()) {
        const std::uint32_t x = m_work.back();
        m_work.pop_back();
        auto range = std::equal_range(m_joins.begin(), m_joins.end(), std::make_pair(x, std::uint32_t{0}),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        // include() appends to m_work, which the range does not point into.
        for (auto it = range.first; it != range.second; ++it) {
            const std::uint32_t c = it->second;
            if (m_seenStamp[c] == m_stamp || kept(c))
                continue;
            m_seenStamp[c] = m_stamp;
            if (ruleOf(c).m_rule == Rule::RepRelationship && relationshipCrossesDefinitions(c, me))
                continue;
            if (options.m_ownShapeOfAssembly && isValidationPropertyOf(c, x))
                continue;
            include(c, true, me, error);
        }
    }
    std::sort(m_kept.begin(), m_kept.end());

    std::string out = header(options);
    out.reserve(out.size() + m_kept.size() * 64);
    for (const auto x : m_kept) {
        if (!renderEntity(x, out, error))
            return failure(error);
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    m_lastCount = m_kept.size();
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
    return m_impl->write(productDefinition, options);
}

std::size_t StepPartWriter::lastEntityCount() const
{
    return m_impl->m_lastCount;
}
