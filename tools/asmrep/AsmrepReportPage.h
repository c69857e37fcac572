// The page of asmrep report: the HTML template (report/report.html.in,
// built into the tool) filled with the assembly's data as JSON. The data
// sits in a <script type="application/json"> element, escaped so that no
// name can end that element or be read as markup; the page's script puts
// every name in with textContent.
#pragma once

#include <string>

#include "AsmrepJson.h"

// `data` as JSON text that an HTML script element holds safely: "<", ">"
// and "&" as \u003c, \u003e, \u0026, and U+2028 and U+2029 as \u2028,
// \u2029, so that neither "</script>" nor "<!--" can appear in it.
std::string AsmrepScriptSafeJson(const AsmrepJson& data);

// `text` with the characters HTML gives a meaning (and "@") escaped.
std::string AsmrepHtmlEscaped(const std::string& text);

// The whole page: the template with `title` (plain text), `data`, and
// `view`, the HTML of the 3D view after the page's script ("" for none).
std::string AsmrepReportPage(const std::string& title, const AsmrepJson& data, const std::string& view = "");
