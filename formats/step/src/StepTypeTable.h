// Entity types by name, with the caches that keep lookups out of the
// indexing profile. StepFile's indexers intern every type they meet in one;
// parallel indexing gives each chunk a table of its own and merges them in
// file order.
#pragma once

#include "StepFile.h"
#include "StepLexer.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct StepTypeTable {
    static constexpr std::uint32_t kMaxTypes = 0xFFFFFFu;

    std::deque<StepEntityType> m_types;
    std::unordered_map<std::string_view, std::uint32_t> m_typeLookup;
    // Most files use a few dozen types; a direct-mapped cache in front of
    // the hash map keeps type lookup out of the indexing profile.
    struct CachedType {
        const char* m_name = nullptr;
        std::uint32_t m_length = 0;
        std::uint32_t m_index = 0;
    };
    // Keyed by the first eight bytes of a name of eight or more characters,
    // so a hit needs no scan of the name at all.
    struct PrefixedType {
        std::uint64_t m_prefix = 0;
        const char* m_name = nullptr;
        std::uint32_t m_length = 0;
        std::uint32_t m_index = 0;
    };
    // 32 KB, made when the first type is met and let go of once the file is
    // indexed: a program that holds thousands of small files holds no
    // caches it no longer looks in.
    struct Caches {
        CachedType m_typeCache[512];
        PrefixedType m_prefixCache[1024];
    };
    std::unique_ptr<Caches> m_caches;

    Caches& caches()
    {
        if (!m_caches)
            m_caches.reset(new Caches());
        return *m_caches;
    }
    void dropCaches() { m_caches.reset(); }

    static std::size_t prefixSlot(std::uint64_t prefix)
    {
        return static_cast<std::size_t>((prefix * 0x9E3779B97F4A7C15ULL) >> 54);
    }

    // Type of the name starting at p when it is in the prefix cache; advances p.
    std::optional<std::uint32_t> cachedType(const char*& p, const char* end) const
    {
        if (end - p < 24 || !m_caches)
            return std::nullopt;
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const PrefixedType& slot = m_caches->m_prefixCache[prefixSlot(w)];
        if (slot.m_prefix != w || slot.m_length == 0)
            return std::nullopt;
        const std::size_t n = slot.m_length;
        if (end - p <= static_cast<std::ptrdiff_t>(n))
            return std::nullopt;
        for (std::size_t k = 8; k < n; k += 8) {
            const std::size_t at = k + 8 <= n ? k : n - 8;
            std::uint64_t a, b;
            std::memcpy(&a, p + at, 8);
            std::memcpy(&b, slot.m_name + at, 8);
            if (a != b)
                return std::nullopt;
        }
        if (steplex::isKeywordChar(p[n]))
            return std::nullopt;
        p += n;
        return slot.m_index;
    }

    void rememberPrefix(std::string_view name, std::uint32_t index)
    {
        if (name.size() < 8)
            return;
        std::uint64_t w;
        std::memcpy(&w, name.data(), 8);
        PrefixedType& slot = caches().m_prefixCache[prefixSlot(w)];
        slot.m_prefix = w;
        slot.m_name = m_types[index].m_name.data();
        slot.m_length = static_cast<std::uint32_t>(name.size());
        slot.m_index = index;
    }

    std::optional<std::uint32_t> simpleType(std::string_view name)
    {
        const std::size_t n = name.size();
        const auto h = (n * 31 + static_cast<unsigned char>(name[0]) * 7 +
                        static_cast<unsigned char>(name[n - 1]) * 131 + static_cast<unsigned char>(name[n / 2]) * 17) &
                       511;
        CachedType& slot = caches().m_typeCache[h];
        if (slot.m_length == n && std::memcmp(slot.m_name, name.data(), n) == 0)
            return slot.m_index;
        auto it = m_typeLookup.find(name);
        std::optional<std::uint32_t> index = it != m_typeLookup.end() ? std::optional<std::uint32_t>(it->second)
                                                                      : internType(name, {std::string(name)}, false);
        if (index && !m_types[*index].m_complex) {
            rememberPrefix(name, *index);
            slot.m_name = m_types[*index].m_name.data();
            slot.m_length = static_cast<std::uint32_t>(n);
            slot.m_index = *index;
        }
        return index;
    }

    std::optional<std::uint32_t> internType(std::string_view key, std::vector<std::string> parts, bool complex)
    {
        auto it = m_typeLookup.find(key);
        if (it != m_typeLookup.end())
            return it->second;
        if (m_types.size() >= kMaxTypes)
            return std::nullopt;
        StepEntityType t;
        t.m_name = std::string(key);
        t.m_parts = std::move(parts);
        t.m_complex = complex;
        m_types.push_back(std::move(t));
        const auto index = static_cast<std::uint32_t>(m_types.size() - 1);
        m_typeLookup.emplace(std::string_view(m_types.back().m_name), index);
        return index;
    }
};
