// The external file of each definition: the document a definition or its
// shape is tied to, and the file name the document or its identification
// gives.

#include "StepProductStructureBuilder.h"

#include <cctype>

namespace stepstructure
{

namespace
{

bool looksLikeFileName(std::string_view s)
{
    if (s.empty() || s.front() == '#' || s == "/NULL")
        return false;
    const auto dotPos = s.rfind('.');
    if (dotPos == std::string_view::npos || dotPos == 0 || dotPos + 1 >= s.size() || s.size() - dotPos > 6)
        return false;
    for (std::size_t k = dotPos + 1; k < s.size(); ++k) {
        if (!std::isalnum(static_cast<unsigned char>(s[k])))
            return false;
    }
    return true;
}

} // namespace

std::string StepProductStructureBuilder::documentFileName(std::uint64_t doc,
                                                          const std::vector<std::uint64_t>& assignments)
{
    auto r = m_file.decode(doc);
    if (!r)
        return {};
    const Params* p = attributes(r.value(), Role::DocumentFile);
    if (p == nullptr)
        return {};
    const auto& enc = m_file.options().m_legacyEncoding;
    const std::string id = p->empty() ? std::string() : utf16ToUtf8((*p)[0].decodedString(enc));
    if (looksLikeFileName(id))
        return id;
    for (const auto a : assignments) {
        auto ar = m_file.decode(a);
        if (!ar)
            continue;
        const Params* ap = attributes(ar.value(), Role::ExternalIdentification);
        if (ap == nullptr || ap->size() < 4)
            continue;
        const std::string assigned = utf16ToUtf8((*ap)[0].decodedString(enc));
        if (looksLikeFileName(assigned))
            return assigned;
        if (const auto src = optionalReference(*ap, 2)) {
            auto sr = m_file.decode(src);
            if (sr && !sr.value().parameters().empty()) {
                const std::string name = utf16ToUtf8(sr.value().parameters()[0].decodedString(enc));
                if (looksLikeFileName(name))
                    return name;
            }
        }
    }
    for (std::size_t k = 1; k < p->size(); ++k) {
        const std::string s = utf16ToUtf8((*p)[k].decodedString(enc));
        if (looksLikeFileName(s))
            return s;
    }
    return {};
}

std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> StepProductStructureBuilder::documentAssignments()
{
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> assignmentsOfDocument;
    for (const auto id : ofRole(Role::ExternalIdentification)) {
        auto r = m_file.decode(id);
        if (!r)
            continue;
        const Params* p = attributes(r.value(), Role::ExternalIdentification);
        if (p == nullptr || p->size() < 4)
            continue;
        for (const auto& v : (*p)[3].items()) {
            if (v.isReference())
                assignmentsOfDocument[v.reference()].push_back(id);
        }
    }
    return assignmentsOfDocument;
}

std::unordered_map<std::uint64_t, std::uint64_t> StepProductStructureBuilder::documentsOfDefinitions()
{
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfDefinition;
    for (const auto id : ofRole(Role::AppliedDocumentReference)) {
        auto r = m_file.decode(id);
        if (!r)
            continue;
        const Params* p = attributes(r.value(), Role::AppliedDocumentReference);
        if (p == nullptr || p->size() < 3)
            continue;
        const auto doc = optionalReference(*p, 0);
        if (doc == 0 || roleOf(doc) != Role::DocumentFile)
            continue;
        for (const auto& v : (*p)[2].items()) {
            if (v.isReference() && roleOf(v.reference()) == Role::Definition)
                documentOfDefinition.emplace(v.reference(), doc);
        }
    }
    for (const auto& [pd, docs] : m_associatedDocuments) {
        for (const auto doc : docs) {
            if (roleOf(doc) == Role::DocumentFile) {
                documentOfDefinition.emplace(pd, doc);
                break;
            }
        }
    }
    return documentOfDefinition;
}

std::unordered_map<std::uint64_t, std::uint64_t> StepProductStructureBuilder::documentsOfRepresentations()
{
    // Some writers only tie the document to the part's shape through an
    // "external definition" property.
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfProperty;
    const auto& propertyDigests = m_digests[static_cast<std::size_t>(Role::PropertyDefinition)];
    for (std::size_t k = 0; k < ofRole(Role::PropertyDefinition).size(); ++k) {
        const auto id = ofRole(Role::PropertyDefinition)[k];
        const auto take = [&](const auto& p) {
            const auto doc = optionalReference(p, 2);
            if (doc != 0 && roleOf(doc) == Role::DocumentFile)
                documentOfProperty.emplace(id, doc);
        };
        if (propertyDigests[k].m_fast) {
            take(propertyDigests[k]);
            continue;
        }
        withEntityIfReadable(id, [&](const auto& e) {
            const auto* p = attributes(e, Role::PropertyDefinition);
            if (p != nullptr && p->size() >= 3)
                take(*p);
        });
    }
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfRepresentation;
    if (!documentOfProperty.empty()) {
        for (const auto id : ofRole(Role::PropertyDefinitionRepresentation)) {
            auto r = m_file.decode(id);
            if (!r)
                continue;
            const Params* p = attributes(r.value(), Role::PropertyDefinitionRepresentation);
            if (p == nullptr || p->size() < 2)
                continue;
            auto it = documentOfProperty.find(optionalReference(*p, 0));
            if (it != documentOfProperty.end())
                documentOfRepresentation.emplace(optionalReference(*p, 1), it->second);
        }
    }
    return documentOfRepresentation;
}

void StepProductStructureBuilder::readDocuments(StepProductStructure& out)
{
    // External references: definition -> document, then document -> file name.
    const auto assignmentsOfDocument = documentAssignments();
    const auto documentOfDefinition = documentsOfDefinitions();
    const auto documentOfRepresentation = documentsOfRepresentations();
    for (auto& d : out.m_definitions) {
        auto it = documentOfDefinition.find(d.m_entityId);
        std::uint64_t doc = it != documentOfDefinition.end() ? it->second : 0;
        for (std::size_t k = 0; doc == 0 && k < d.m_shapeRepresentations.size(); ++k) {
            auto rit = documentOfRepresentation.find(d.m_shapeRepresentations[k]);
            if (rit != documentOfRepresentation.end())
                doc = rit->second;
        }
        if (doc == 0)
            continue;
        d.m_externalDocument = doc;
        static const std::vector<std::uint64_t> kNone;
        auto a = assignmentsOfDocument.find(doc);
        d.m_externalFile = documentFileName(doc, a != assignmentsOfDocument.end() ? a->second : kNone);
    }
}

} // namespace stepstructure
