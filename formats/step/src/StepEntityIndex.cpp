#include "StepEntityIndex.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

namespace
{

// Counts the shifts until nothing is left: 0 gives 0, 255 gives 8, 256 gives 9.
unsigned bitWidth(std::uint64_t v)
{
    unsigned bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// Frees a vector's memory now, not when it goes out of scope.
template <class T>
void release(std::vector<T>& v)
{
    // The temporary takes over the buffer and frees it at the end of the statement; clear() would
    // keep the capacity.
    std::vector<T>().swap(v);
}

} // namespace

StepEntityIndex::StepEntityIndex(std::uint64_t largestOffset)
{
    // At least one bit for the length, so that a length of 0 is still held
    // in the entry.
    m_lengthBits = 64 - std::min(63u, std::max(1u, bitWidth(largestOffset)));
    m_lengthMask = (std::uint64_t{1} << m_lengthBits) - 1;
}

void StepEntityIndex::reserve(std::size_t n)
{
    m_spans.reserve(n);
    m_types.reserve(n);
    // In the other forms there is no id column to make room in; listIds() reserves one when it is
    // needed.
    if (m_form == IdForm::Listed)
        m_ids.reserve(n);
}

std::uint32_t StepEntityIndex::firstId() const
{
    return empty() ? 0 : idAt(0);
}

std::uint32_t StepEntityIndex::lastId() const
{
    if (empty())
        return 0;
    if (m_form == IdForm::Bitmap) {
        const std::size_t w = m_bits.size() - 1;
        // The last word is not zero, since compactIds() ends the bitmap at the last id. With w = 1
        // and bit 2 the highest one set, this gives m_firstId + 66.
        return m_firstId + static_cast<std::uint32_t>(w * 64 + 63 - static_cast<unsigned>(__builtin_clzll(m_bits[w])));
    }
    return idAt(size() - 1);
}

void StepEntityIndex::push(std::uint64_t offset, std::uint64_t length, std::uint32_t type)
{
    // A length equal to the mask goes to the side table too, because all ones is the mark for
    // "look there". Offsets come in increasing order, which keeps the table sorted for
    // longLength().
    if (length >= m_lengthMask) {
        m_longLengths.emplace_back(offset, length);
        length = m_lengthMask;
    }
    m_spans.push_back(offset << m_lengthBits | length);
    if (type >= kWideType) {
        m_wideTypes.emplace_back(offset, type);
        type = kWideType;
    }
    m_types.push_back(static_cast<std::uint16_t>(type));
}

void StepEntityIndex::listIds()
{
    if (m_form == IdForm::Listed)
        return;
    // Takes over the room reserved for the entries, with at least one place for the id that broke
    // the run.
    m_ids.reserve(std::max(m_spans.capacity(), size() + 1));
    for (std::size_t k = 0; k < size(); ++k)
        m_ids.push_back(m_firstId + static_cast<std::uint32_t>(k));
    m_form = IdForm::Listed;
}

void StepEntityIndex::add(std::uint32_t id, std::uint64_t offset, std::uint64_t length, std::uint32_t type)
{
    if (m_form == IdForm::Implied) {
        // The first entry sets the start of the run. With first id 10 and three entries, 13
        // continues it, while 15 makes listIds() write out 10, 11 and 12. The sum is taken in 64
        // bits so that it cannot wrap to a small id.
        if (empty())
            m_firstId = id;
        else if (std::uint64_t{m_firstId} + size() != id)
            listIds();
    }
    if (m_form == IdForm::Listed)
        m_ids.push_back(id);
    push(offset, length, type);
}

void StepEntityIndex::append(StepEntityIndex& chunk, const std::vector<std::uint32_t>& typeMap)
{
    if (chunk.empty())
        return;
    if (m_form == IdForm::Implied && chunk.m_form == IdForm::Implied && !empty() &&
        std::uint64_t{m_firstId} + size() != chunk.m_firstId)
        listIds();
    if (m_form == IdForm::Implied && empty())
        m_firstId = chunk.firstId();
    if (chunk.m_form != IdForm::Implied)
        listIds();
    if (m_form == IdForm::Listed) {
        if (chunk.m_form == IdForm::Listed) {
            m_ids.insert(m_ids.end(), chunk.m_ids.begin(), chunk.m_ids.end());
        } else {
            for (std::size_t k = 0; k < chunk.size(); ++k)
                m_ids.push_back(chunk.idAt(k));
        }
    }
    release(chunk.m_ids);
    if (chunk.m_lengthBits != m_lengthBits) {
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            const std::uint64_t at = chunk.offset(k);
            push(at, chunk.length(k), typeMap[chunk.type(k)]);
        }
    } else {
        // Offsets are the file's, so entries and long lengths are taken
        // as they stand (the chunk lies after what is here); only the
        // type indices change. This runs while the other chunks wait, on
        // every entity of a large file: a copy, not an entry at a time.
        m_spans.insert(m_spans.end(), chunk.m_spans.begin(), chunk.m_spans.end());
        m_longLengths.insert(m_longLengths.end(), chunk.m_longLengths.begin(), chunk.m_longLengths.end());
        const std::size_t base = m_types.size();
        m_types.resize(base + chunk.size());
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            const std::uint16_t t = chunk.m_types[k];
            std::uint32_t mapped = t != kWideType ? typeMap[t] : typeMap[chunk.wideType(chunk.offset(k))];
            if (mapped >= kWideType) {
                m_wideTypes.emplace_back(chunk.offset(k), mapped);
                mapped = kWideType;
            }
            m_types[base + k] = static_cast<std::uint16_t>(mapped);
        }
    }
    release(chunk.m_spans);
    release(chunk.m_types);
    release(chunk.m_longLengths);
    release(chunk.m_wideTypes);
}

bool StepEntityIndex::sortById(Duplicate& duplicate)
{
    if (m_form != IdForm::Listed || empty())
        return true;
    std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const std::uint32_t id : m_ids) {
        lo = std::min(lo, id);
        hi = std::max(hi, id);
    }
    // Writers that emit entities out of order usually still number them
    // 1..n without gaps; such a permutation is put in place in linear time.
    if (std::uint64_t{hi} - lo + 1 == size()) {
        bool permutation = true;
        for (std::size_t i = 0; i < size() && permutation; ++i) {
            // A swap puts one id in its final place, so there are fewer swaps than entries. From
            // 3, 1, 2 it goes to 2, 1, 3 and then to 1, 2, 3.
            while (m_ids[i] - lo != i) {
                const std::size_t target = m_ids[i] - lo;
                if (m_ids[target] == m_ids[i]) {
                    permutation = false; // a duplicate; the general path reports it
                    break;
                }
                // The three columns move together, so the entries are still whole if a duplicate
                // sends a half-arranged index on to the general path.
                std::swap(m_ids[i], m_ids[target]);
                std::swap(m_spans[i], m_spans[target]);
                std::swap(m_types[i], m_types[target]);
            }
        }
        if (permutation)
            return true;
    }
    // Otherwise the order is sorted on its own and each column moved
    // through it in turn, so that one column at a time is copied.
    std::vector<std::uint32_t> order(size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Equal ids are ordered by offset, so the second of a pair is the later one in the file.
        return m_ids[a] != m_ids[b] ? m_ids[a] < m_ids[b] : offset(a) < offset(b);
    });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (m_ids[order[i]] == m_ids[order[i - 1]]) {
            duplicate.m_id = m_ids[order[i]];
            duplicate.m_laterOffset = offset(order[i]);
            return false;
        }
    }
    const auto gather = [&](auto& column) {
        std::remove_reference_t<decltype(column)> moved;
        moved.reserve(column.size());
        for (const std::uint32_t k : order)
            moved.push_back(column[k]);
        column.swap(moved);
    };
    gather(m_ids);
    gather(m_spans);
    gather(m_types);
    return true;
}

void StepEntityIndex::compactIds()
{
    if (m_form != IdForm::Listed)
        return;
    if (empty()) {
        release(m_ids);
        m_form = IdForm::Implied;
        return;
    }
    const std::uint32_t lo = m_ids.front();
    const std::uint64_t range = std::uint64_t{m_ids.back()} - lo + 1;
    m_firstId = lo;
    // Distinct sorted ids that fill their range are a run: 5 to 9 has range 5 and size 5.
    if (range == size()) {
        release(m_ids);
        m_form = IdForm::Implied;
        return;
    }
    // A bit per id of the range and a rank per 64 of them: 12 bytes per 64
    // ids, against 4 bytes per listed id.
    const std::uint64_t words = (range + 63) / 64;
    // 1000 ids over a range of 20,000 take 313 words, 3756 bytes against 4000, and become a
    // bitmap. Over 30,000 they take 5628 bytes and stay listed.
    if (words * 12 >= std::uint64_t{size()} * 4)
        return;
    m_bits.assign(static_cast<std::size_t>(words), 0);
    for (const std::uint32_t id : m_ids) {
        const std::uint64_t k = id - lo;
        m_bits[static_cast<std::size_t>(k / 64)] |= std::uint64_t{1} << (k % 64);
    }
    release(m_ids);
    m_ranks.resize(m_bits.size());
    std::uint32_t rank = 0;
    // Words with 3 and 5 bits set, then a third, get the ranks 0, 3 and 8.
    for (std::size_t w = 0; w < m_bits.size(); ++w) {
        m_ranks[w] = rank;
        rank += static_cast<std::uint32_t>(__builtin_popcountll(m_bits[w]));
    }
    m_form = IdForm::Bitmap;
}

std::size_t StepEntityIndex::find(std::uint64_t id) const
{
    // Keeps id - m_firstId from wrapping below. The Listed form searches m_ids and does not use
    // m_firstId.
    if (empty() || (m_form != IdForm::Listed && id < m_firstId))
        return npos;
    switch (m_form) {
    case IdForm::Implied: {
        const std::uint64_t at = id - m_firstId;
        return at < size() ? static_cast<std::size_t>(at) : npos;
    }
    case IdForm::Bitmap: {
        const std::uint64_t k = id - m_firstId;
        const std::uint64_t w = k / 64;
        if (w >= m_bits.size())
            return npos;
        const std::uint64_t word = m_bits[static_cast<std::size_t>(w)];
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        if ((word & bit) == 0)
            return npos;
        // The position is the number of ids before this one: those in earlier words plus the lower
        // bits of this word. In 10110 (binary), bit 4 has two set bits below it.
        return m_ranks[static_cast<std::size_t>(w)] + static_cast<std::size_t>(__builtin_popcountll(word & (bit - 1)));
    }
    case IdForm::Listed: {
        // Without this the cast below would make 2^32 + 5 match id 5.
        if (id > 0xFFFFFFFFu)
            return npos;
        const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), static_cast<std::uint32_t>(id));
        return it != m_ids.end() && *it == id ? static_cast<std::size_t>(it - m_ids.begin()) : npos;
    }
    }
    return npos;
}

std::uint64_t StepEntityIndex::longLength(std::uint64_t offset) const
{
    // Searched by offset, not by position, as sortById() moves the entries but leaves this table
    // alone.
    const auto it = std::lower_bound(m_longLengths.begin(), m_longLengths.end(), offset,
                                     [](const auto& e, std::uint64_t v) { return e.first < v; });
    return it != m_longLengths.end() && it->first == offset ? it->second : m_lengthMask;
}

std::uint32_t StepEntityIndex::wideType(std::uint64_t offset) const
{
    const auto it = std::lower_bound(m_wideTypes.begin(), m_wideTypes.end(), offset,
                                     [](const auto& e, std::uint64_t v) { return e.first < v; });
    return it != m_wideTypes.end() && it->first == offset ? it->second : kWideType;
}

void StepEntityIndex::trim()
{
    if (m_spans.capacity() - m_spans.size() > m_spans.size() / 4) {
        m_spans.shrink_to_fit();
        m_types.shrink_to_fit();
    }
    if (m_ids.capacity() - m_ids.size() > m_ids.size() / 4)
        m_ids.shrink_to_fit();
}

std::size_t StepEntityIndex::bytesHeld() const
{
    // Counts capacities, so reserved room that is still unused is included.
    return m_spans.capacity() * sizeof(std::uint64_t) + m_types.capacity() * sizeof(std::uint16_t) +
           m_ids.capacity() * sizeof(std::uint32_t) + m_bits.capacity() * sizeof(std::uint64_t) +
           m_ranks.capacity() * sizeof(std::uint32_t) + m_longLengths.capacity() * sizeof(m_longLengths[0]) +
           m_wideTypes.capacity() * sizeof(m_wideTypes[0]);
}
