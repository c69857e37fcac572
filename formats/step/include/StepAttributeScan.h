// Reading the attributes of one entity straight from its text, without
// building StepValue trees and without allocating. The product structure
// reads the few attributes it needs this way (views into the file, strings
// decoded only when their text is wanted); whatever this scanner does not
// accept, StepFile::decode() reads instead and reports.
#pragma once

#include "StepText.h"
#include "StepValue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One parameter as written. Views point into the scanned text.
struct StepAttribute {
    StepValueKind m_kind = StepValueKind::Unset;
    // String: the characters between the quotes, still escaped; Enumeration:
    // the name without dots; Binary: the digits; Integer and Real: the
    // number as written; Typed: the type name.
    std::string_view m_text;
    // List and Typed: the parenthesised list, from '(' to ')'.
    std::string_view m_list;
    std::uint64_t m_reference = 0;
    std::int64_t m_integer = 0;
    double m_real = 0.0;

    StepValueKind kind() const { return m_kind; }
    bool isReference() const { return m_kind == StepValueKind::Reference; }
    bool isNumber() const { return m_kind == StepValueKind::Integer || m_kind == StepValueKind::Real; }
    std::uint64_t reference() const { return isReference() ? m_reference : 0; }
    // As StepValue::text(): empty for numbers and the kinds without text.
    std::string_view text() const { return isNumber() ? std::string_view() : m_text; }
    // As StepValue::number() and StepValue::decodedString() of the same text.
    double number() const;
    std::u16string decodedString(const StepLegacyEncoding& fallback = StepLegacyEncoding::Latin1) const;
};

// The parameters of one partial entity, stored inside a StepEntityScan.
class StepAttributeList
{
public:
    StepAttributeList() = default;
    StepAttributeList(const StepAttribute* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const StepAttribute& operator[](std::size_t i) const { return m_data[i]; }
    const StepAttribute* begin() const { return m_data; }
    const StepAttribute* end() const { return m_data + m_size; }

private:
    const StepAttribute* m_data = nullptr;
    std::size_t m_size = 0;
};

// The top-level parameters of every part of an instance body
// ("TYPE(...)" or "(A(...) B(...))"). scan() checks the whole body with
// the rules of StepFile::decode(), so a body it accepts decodes to the same
// values; it refuses (false) anything malformed and anything larger than
// its fixed room, and then decode() is the one to ask.
class StepEntityScan
{
public:
    static constexpr std::size_t kMaxAttributes = 64;
    static constexpr std::size_t kMaxParts = 8;

    bool scan(std::string_view body, int maxNesting = 256);

    bool complex() const { return m_complex; }
    std::size_t partCount() const { return m_partCount; }
    std::string_view partName(std::size_t k) const { return m_partNames[k]; }
    const StepAttributeList& parameters(std::size_t k) const { return m_parts[k]; }
    // Parameters of the part of that name, or nullptr.
    const StepAttributeList* part(std::string_view name) const;

private:
    StepAttribute m_attributes[kMaxAttributes];
    StepAttributeList m_parts[kMaxParts];
    std::string_view m_partNames[kMaxParts];
    std::size_t m_attributeCount = 0;
    std::size_t m_partCount = 0;
    bool m_complex = false;
};

// The items of a list attribute (its m_list text), one at a time:
//   StepListCursor c(a.m_list); StepAttribute item; while (c.next(item)) ...
// Meant for lists of a body StepEntityScan accepted; on anything malformed
// next() returns false and failed() tells it from the end of the list.
class StepListCursor
{
public:
    explicit StepListCursor(std::string_view list, int maxNesting = 256);
    bool next(StepAttribute& item);
    bool failed() const { return m_failed; }

private:
    const char* m_p;
    const char* m_end;
    int m_maxNesting;
    bool m_first = true;
    bool m_done = false;
    bool m_failed = false;
};
