/*
 * Answers a converter's questions from its own settings first and then from its chain of assembly
 * contexts, so a converter for one component inherits what its parents were given. User options,
 * representation types, factory and scale factor come from the nearest converter that has them.
 * Links go the other way: the whole chain shares the linker of its topmost converter.
 */
#include "ZEMBConverter.h"

ZEMBConverter::ZEMBConverter()
    : m_hasRepresentations(false), m_factory(nullptr), m_scaleFactor(1.0), m_hasScaleFactor(false)
{
}

ZEMBConverter::~ZEMBConverter() = default;

ZEMBResult ZEMBConverter::SetAssemblyContext(ZEMBConverter& parent)
{
    // A converter cannot be its own ancestor: the fallbacks walk up the chain.
    for (ZEMBConverter* c = &parent; c != nullptr; c = c->GetAssemblyContext()) {
        // With B as the parent of A, making A the parent of B walks A, then B, and fails. The
        // previous parent is then kept.
        if (c == this) {
            return ZEMB_E_FAIL;
        }
    }
    m_parent = ZEMBConverterHandle(&parent);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBConverter::AddUserOption(const ZEMBString& name, const ZEMBValue& value)
{
    return m_userOptions.AddOption(name, value);
}

ZEMBResult ZEMBConverter::SetUserOptions(const ZEMBOptions* options)
{
    // Options obtained from GetUserOptions may be handed straight back; any other pointer replaces
    // the whole set, and null empties it.
    if (options == &m_userOptions) {
        return ZEMB_S_OK;
    }
    m_userOptions = options != nullptr ? *options : ZEMBOptions();
    return ZEMB_S_OK;
}

ZEMBResult ZEMBConverter::GetUserOptions(ZEMBOptions*& options)
{
    options = &m_userOptions;
    return ZEMB_S_OK;
}

ZEMBOption* ZEMBConverter::FindUserOption(const ZEMBString& name) const
{
    for (const ZEMBConverter* c = this; c != nullptr; c = c->GetAssemblyContext()) {
        if (ZEMBOption* option = c->m_userOptions.Find(name)) {
            return option;
        }
    }
    return nullptr;
}

ZEMBResult ZEMBConverter::ProcessUserOptions(int scope)
{
    // The scope is only recorded; it does not select which options are inherited.
    m_processedScopes.push_back(scope);
    if (!m_parent.IsValid()) {
        return ZEMB_S_OK;
    }
    ZEMBOptions* inherited = nullptr;
    // Only the direct parent's own set is copied, so a grandparent's options arrive here only if
    // the parent was processed first.
    m_parent->GetUserOptions(inherited);
    for (int i = 0; i < inherited->Size(); ++i) {
        ZEMBOption* option = inherited->Get(i);
        ZEMBString name;
        option->GetName(name);
        // A name already set here keeps its value, so a component's own option overrides the
        // assembly's.
        if (m_userOptions.Find(name) == nullptr) {
            ZEMBValue value;
            option->GetValue(value);
            m_userOptions.AddOption(name, value);
        }
    }
    return ZEMB_S_OK;
}

ZEMBResult ZEMBConverter::GetRepresentations(ZEMBRepTypes& types) const
{
    for (const ZEMBConverter* c = this; c != nullptr; c = c->GetAssemblyContext()) {
        // The flag, not the list's size, decides: an empty list that was set hides the lists of
        // the ancestors.
        if (c->m_hasRepresentations) {
            types = c->m_representations;
            return ZEMB_S_OK;
        }
    }
    types = ZEMBRepTypes();
    return ZEMB_S_OK;
}

ZEMBResult ZEMBConverter::SetRepresentations(const ZEMBRepTypes& types)
{
    m_representations = types;
    m_hasRepresentations = true;
    return ZEMB_S_OK;
}

ZEMBDocumentFactoryHandle ZEMBConverter::GetDocumentFactory() const
{
    for (const ZEMBConverter* c = this; c != nullptr; c = c->GetAssemblyContext()) {
        if (c->m_factory != nullptr) {
            return ZEMBDocumentFactoryHandle(c->m_factory);
        }
    }
    return ZEMBDocumentFactoryHandle(&ZEMBDocumentFactory::Global());
}

ZEMBResult ZEMBConverter::GetScaleFactor(double& factor) const
{
    for (const ZEMBConverter* c = this; c != nullptr; c = c->GetAssemblyContext()) {
        if (c->m_hasScaleFactor) {
            factor = c->m_scaleFactor;
            return ZEMB_S_OK;
        }
    }
    // The initial 1.0 is never reported as a factor: until one is set in the chain, the call fails
    // and leaves the output alone.
    return ZEMB_E_FAIL;
}

void ZEMBConverter::SetScaleFactor(double factor)
{
    m_scaleFactor = factor;
    m_hasScaleFactor = true;
}

ZEMBRepLinker& ZEMBConverter::GetRepLinker()
{
    ZEMBConverter* root = this;
    while (root->GetAssemblyContext() != nullptr) {
        root = root->GetAssemblyContext();
    }
    return root->m_linker;
}

const char* ZEMBConverter::GetName()
{
    return "ZEMBConverter";
}
