// Recursive-descent reader of STEP parameter lists into values. StepFile
// decodes entity instances with it and reads the header's entities and the
// DATA section's parameters through it; depth is bounded so that deep
// nesting in a hostile file ends in an error, not a stack overflow.
#pragma once

#include "StepValue.h"

#include <optional>
#include <string>
#include <vector>

// Where reading stopped and why; the first failure is the one kept.
struct StepParseFailure {
    const char* m_at;
    std::string m_reason;
};

class StepParameterParser
{
public:
    // Reads [p, end); the bytes are not owned.
    StepParameterParser(const char* p, const char* end, int maxDepth) : m_p(p), m_end(end), m_maxDepth(maxDepth) {}

    const char* position() const { return m_p; }
    const std::optional<StepParseFailure>& failure() const { return m_failure; }

    // Each is false after a failure, which failure() then holds.
    bool skipSpace();
    bool atEnd();
    bool keyword(std::string& out);
    bool expect(char c, const char* reason);
    bool peek(char c);
    // At '(': reads the list up to its ')'.
    bool list(std::vector<StepValue>& out, int depth);
    bool value(StepValue& out, int depth);
    // A whole entity body, simple "A(...)" or complex "(A(...) B(...))",
    // and nothing after it; the parts go to inst.
    bool instance(StepEntityInstance& inst);
    bool fail(const char* at, std::string reason);

    // What the byte at p is, for messages ("unexpected character 'x'",
    // "unexpected byte 0x..", "unexpected end of file" at end).
    static std::string describe(const char* p, const char* end);
    static std::string unexpected(char c);

private:
    bool number(StepValue& out);

    const char* m_p;
    const char* m_end;
    int m_maxDepth;
    std::optional<StepParseFailure> m_failure;
};
