// Decoding of STEP string literals to UTF-16 and small conversions.
// Used by StepValue when a caller asks for the text of a string
// parameter; the indexer never decodes strings itself.
#pragma once

#include <string>
#include <string_view>

// How raw 8-bit bytes in a string are read when they are not valid UTF-8.
enum class StepLegacyEncoding {
    Latin1,      // ISO 8859-1, the default of the exchange format
    Windows1251, // Cyrillic files from some exporters
};

// raw: the characters between the quotes, exactly as in the file
// (doubled quotes and backslash directives still in place).
std::u16string decodeStepString(std::string_view raw, StepLegacyEncoding fallback = StepLegacyEncoding::Latin1);

std::string utf16ToUtf8(std::u16string_view text);
std::u16string asciiToUtf16(std::string_view text);

// A STEP string literal, quotes included, for writers: quotes and
// backslashes doubled, characters outside printable ASCII as \X2\ (\X4\ for
// characters beyond the 16-bit range).
std::string encodeStepString(std::u16string_view text);
// A real that reads back to the same double, always with the '.' the
// format requires ("1.", "0.5", "1.5E-07"). Empty for NaN and infinities,
// which the format cannot hold.
std::string formatStepReal(double value);
