// A format reader over an assembly described by a few tables, for the tests
// of ZEMBDefaultAssemblyExporter. It answers the structural questions from
// the tables and records every question it is asked, so tests can check
// which calls were made and in which order. Entities are named; each name
// gets its own entity handle on first use.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"

class ZEMBSampleAssemblyExporter : public ZEMBDefaultAssemblyExporter
{
public:
    explicit ZEMBSampleAssemblyExporter(ZEMBDocument& document) : ZEMBDefaultAssemblyExporter(document) {}

    // The identifier of `name` (data word 0), the same handle for every call.
    ZEMBIdentifier Id(const std::string& name)
    {
        auto found = m_handles.find(name);
        if (found == m_handles.end()) {
            std::uint64_t handle = m_handles.size() + 1;
            found = m_handles.emplace(name, handle).first;
            m_names[handle] = name;
        }
        return ZEMBIdentifier(found->second);
    }

    // A root component that refers to `definition` (possibly invalid).
    void AddRoot(const std::string& component, const ZEMBIdentifier& definition)
    {
        m_root.push_back(Id(component));
        m_definitionOf[Id(component).GetEntityHandle()] = definition;
    }
    void AddRoot(const std::string& component, const std::string& definition) { AddRoot(component, Id(definition)); }

    // A component of the sub-assembly `subAssembly`.
    void AddChild(const std::string& subAssembly, const std::string& component, const ZEMBIdentifier& definition)
    {
        MarkSubAssembly(subAssembly);
        m_children[Id(subAssembly).GetEntityHandle()].push_back(Id(component));
        m_definitionOf[Id(component).GetEntityHandle()] = definition;
    }
    void AddChild(const std::string& subAssembly, const std::string& component, const std::string& definition)
    {
        AddChild(subAssembly, component, Id(definition));
    }

    void MarkSubAssembly(const std::string& name) { m_subAssemblies.insert(Id(name).GetEntityHandle()); }

    // Makes the call whose record reads `call` answer `code`, outputs untouched.
    void Fail(const std::string& call, long code) { m_failures[call] = code; }

    ZEMBHashMap<ZEMBIdentifier, ZEMBString>& Names() { return m_definitionNames; }
    void SetCounter(int counter) { m_definitionCounter = counter; }

    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override
    {
        std::string call = Record("GetComponentsCount(" + NameOf(definition) + ")");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        auto found = m_children.find(definition.GetEntityHandle());
        count = found == m_children.end() ? 0 : static_cast<int>(found->second.size());
        return ZEMB_S_OK;
    }

    ZEMBResult GetComponentsCount(int& count) override
    {
        std::string call = Record("GetComponentsCount()");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        count = static_cast<int>(m_root.size());
        return ZEMB_S_OK;
    }

    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override
    {
        std::string call = Record("GetComponent(" + NameOf(definition) + "," + std::to_string(index) + ")");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        auto found = m_children.find(definition.GetEntityHandle());
        if (found == m_children.end() || index < 0 || index >= static_cast<int>(found->second.size())) {
            return ZEMB_E_FAIL;
        }
        component = found->second[static_cast<std::size_t>(index)];
        return ZEMB_S_OK;
    }

    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override
    {
        std::string call = Record("GetComponent(" + std::to_string(index) + ")");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        if (index < 0 || index >= static_cast<int>(m_root.size())) {
            return ZEMB_E_FAIL;
        }
        component = m_root[static_cast<std::size_t>(index)];
        return ZEMB_S_OK;
    }

    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override
    {
        std::string call = Record("GetDefinition(" + NameOf(component) + ")");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        auto found = m_definitionOf.find(component.GetEntityHandle());
        if (found == m_definitionOf.end()) {
            return ZEMB_E_FAIL;
        }
        definition = found->second;
        return ZEMB_S_OK;
    }

    // Valid identifiers are answered from the tables; an invalid one fails.
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        std::string call = Record("IsSubAssembly(" + NameOf(definition) + ")");
        if (m_failures.count(call) != 0) {
            return m_failures[call];
        }
        if (!definition.IsValid()) {
            return ZEMB_E_FAIL;
        }
        isSubAssembly = m_subAssemblies.count(definition.GetEntityHandle()) != 0;
        return ZEMB_S_OK;
    }

    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }

    std::string NameOf(const ZEMBIdentifier& identifier) const
    {
        if (!identifier.IsValid()) {
            return "<invalid>";
        }
        auto found = m_names.find(identifier.GetEntityHandle());
        return found != m_names.end() ? found->second : "#" + std::to_string(identifier.GetEntityHandle());
    }

    // Every question received, in order, as "Operation(arguments)".
    std::vector<std::string> calls;

    // How often `call` was asked.
    int CountOf(const std::string& call) const
    {
        int n = 0;
        for (const std::string& each : calls) {
            n += each == call ? 1 : 0;
        }
        return n;
    }

protected:
    std::string Record(const std::string& call)
    {
        calls.push_back(call);
        return call;
    }

private:
    std::map<std::string, std::uint64_t> m_handles;
    std::map<std::uint64_t, std::string> m_names;
    std::vector<ZEMBIdentifier> m_root;
    std::map<std::uint64_t, std::vector<ZEMBIdentifier>> m_children;
    std::map<std::uint64_t, ZEMBIdentifier> m_definitionOf;
    std::set<std::uint64_t> m_subAssemblies;
    std::map<std::string, long> m_failures;
};
