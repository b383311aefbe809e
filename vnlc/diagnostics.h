// vnl's diagnostics in the compiler's format: vnl, run by vnlc with
// VNL_DIAGNOSTICS set, writes one line per message on standard error
// ("error|warning|note <TAB> line <TAB> column <TAB> message"); vnlc shows
// them as "app.vnl:47: error: message", the source line and a caret.
#pragma once

#include <string>
#include <vector>

namespace vnlc {

struct Diagnostic {
    std::string severity;  // error, warning, note
    long line = 0;         // 1 = first line
    int column = 0;        // 1 = first character; 0: unknown
    std::string message;
};

// The diagnostic lines of text; other lines go to rest, unchanged.
std::vector<Diagnostic> parsediagnostics(const std::string &text, std::string &rest);

// "file:line: severity: message", then (except for a note without a
// column, which is about the line the error showed) the source line and a
// caret under the column; tabs before the column are kept, so the
// caret stands under the character however wide a terminal shows tabs.
std::string formatdiagnostic(const std::string &file, const std::string &source, const Diagnostic &d);

}  // namespace vnlc
