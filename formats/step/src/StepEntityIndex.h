// Where every entity instance of an indexed file lies: its id, the byte
// offset and length of its body, its type index. StepFile fills it while it
// scans the DATA section and answers every lookup by id from it.
//
// It is the largest thing a reader of a big file holds, so an entry is
// about ten bytes: offset and length share one 64-bit word, split after the
// bits the file's size needs (a length that does not fit goes to a side
// table, as does a type index from 0xFFFF on); the type index takes two
// bytes; ids take nothing while they run first, first + 1, ... (what most
// writers do), a bit per possible id when they are sorted with small gaps,
// and four bytes each otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class StepEntityIndex
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // largestOffset: the largest body offset add() will be given (the
    // file's size will do); it decides how many bits the offsets take.
    explicit StepEntityIndex(std::uint64_t largestOffset);

    std::size_t size() const { return m_spans.size(); }
    bool empty() const { return m_spans.empty(); }
    // Room for n entries; the pages are touched only as entries come.
    void reserve(std::size_t n);

    // Entries come in file order (increasing offsets); ids in any order
    // until sortById().
    void add(std::uint32_t id, std::uint64_t offset, std::uint64_t length, std::uint32_t type);
    std::uint32_t firstId() const;
    std::uint32_t lastId() const;
    // Moves the entries of a chunk that comes later in the file to the end,
    // its type indices renumbered through typeMap; the chunk's memory is
    // freed on the way.
    void append(StepEntityIndex& chunk, const std::vector<std::uint32_t>& typeMap);

    struct Duplicate {
        std::uint32_t m_id = 0;
        std::uint64_t m_laterOffset = 0; // body offset of its later instance
    };
    // Puts the entries in increasing id order. False, with the first
    // duplicate id, when an id appears twice.
    bool sortById(Duplicate& duplicate);
    // Once the ids are in increasing order: holds them in the smallest of
    // the three forms.
    void compactIds();

    // Gives back the room reserve() and growth left beyond the entries when
    // it is more than a quarter of them: the guess of reserve() is far off
    // for a file of short or long entities, and a program may hold the
    // index of thousands of files.
    void trim();

    // Position of the id, npos when absent; valid once sorted.
    std::size_t find(std::uint64_t id) const;
    std::uint64_t offset(std::size_t at) const { return m_spans[at] >> m_lengthBits; }
    std::uint64_t length(std::size_t at) const
    {
        const std::uint64_t field = m_spans[at] & m_lengthMask;
        return field != m_lengthMask ? field : longLength(offset(at));
    }
    std::uint32_t type(std::size_t at) const
    {
        const std::uint16_t t = m_types[at];
        return t != kWideType ? t : wideType(offset(at));
    }

    // Calls f(position, id) for the positions [begin, end) in order, until
    // it returns false.
    template <class F>
    void forEach(std::size_t begin, std::size_t end, F&& f) const;

    // Bytes held, for the benchmarks and tests.
    std::size_t bytesHeld() const;
    enum class IdForm { Implied, Bitmap, Listed };
    IdForm idForm() const { return m_form; }

private:
    static constexpr std::uint16_t kWideType = 0xFFFF;

    std::uint64_t longLength(std::uint64_t offset) const;
    std::uint32_t wideType(std::uint64_t offset) const;
    void listIds(); // Implied → Listed
    std::uint32_t idAt(std::size_t at) const
    {
        return m_form == IdForm::Implied ? m_firstId + static_cast<std::uint32_t>(at) : m_ids[at];
    }
    void push(std::uint64_t offset, std::uint64_t length, std::uint32_t type);

    unsigned m_lengthBits = 0;
    std::uint64_t m_lengthMask = 0;
    std::vector<std::uint64_t> m_spans; // offset << m_lengthBits | length (all ones: see m_longLengths)
    std::vector<std::uint16_t> m_types;
    // By body offset, in increasing order: the side tables of the entries
    // whose length or type index does not fit.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_longLengths;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_wideTypes;

    IdForm m_form = IdForm::Implied;
    std::uint32_t m_firstId = 0;      // Implied and Bitmap
    std::vector<std::uint32_t> m_ids; // Listed
    // Bitmap: bit k of m_bits is id m_firstId + k; m_ranks[w] counts the
    // bits set in the words before w.
    std::vector<std::uint64_t> m_bits;
    std::vector<std::uint32_t> m_ranks;
};

template <class F>
void StepEntityIndex::forEach(std::size_t begin, std::size_t end, F&& f) const
{
    if (end > size())
        end = size();
    if (begin >= end)
        return;
    if (m_form != IdForm::Bitmap) {
        for (std::size_t k = begin; k < end; ++k) {
            if (!f(k, idAt(k)))
                return;
        }
        return;
    }
    // The last word whose rank is at most begin holds position begin.
    std::size_t w = static_cast<std::size_t>(
        std::upper_bound(m_ranks.begin(), m_ranks.end(), static_cast<std::uint32_t>(begin)) - m_ranks.begin() - 1);
    std::size_t k = m_ranks[w];
    for (; w < m_bits.size(); ++w) {
        std::uint64_t bits = m_bits[w];
        while (bits != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
            bits &= bits - 1;
            if (k >= begin && !f(k, m_firstId + static_cast<std::uint32_t>(w * 64 + bit)))
                return;
            if (++k == end)
                return;
        }
    }
}
