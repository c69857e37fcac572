// Entity text copied from one file into another keeps its bytes, but raw
// 8-bit bytes in a name mean what the source's code page says, which the
// new file's reader may not share. The part and merge writers pass what they
// copy through here.
#pragma once

#include "StepText.h"

#include <string>
#include <string_view>

// True when text holds a byte of 0x80 or above.
bool stepHasHighBytes(std::string_view text);
// True when escapeRawStepLiterals may change text: it holds a byte of 0x80
// or above, or \X\hh escapes that `encoding` reads as another code page.
bool stepLiteralsNeedEscaping(std::string_view text, const StepLegacyEncoding& encoding);

// text with every string literal that holds bytes of 0x80 and above (raw
// UTF-8 or a writer's own code page), or \X\hh escapes that `encoding`
// reads in a code page of its own, written again with \X2\ escapes of the
// characters `encoding` reads, so that a reader of any code page reads the
// same names. Literals end where the reader ends them, undoubled quotes
// included; comments and binaries are copied as they are.
std::string escapeRawStepLiterals(std::string_view text, const StepLegacyEncoding& encoding);
