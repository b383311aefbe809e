/*
 * Turns vnl's tab-separated message lines into compiler-style messages. Parsing splits a text into
 * the lines that match the form and the others, which go back through a separate string;
 * formatting fetches the source line by its number and draws a caret under the column.
 */
#include "diagnostics.h"

#include <cstdlib>
#include <sstream>

namespace vnlc {

namespace {

// Fills d field by field and may leave it half set when it returns false, so the caller must drop
// it then.
bool parseline(const std::string &line, Diagnostic &d) {
    std::size_t a = line.find('\t');
    if (a == std::string::npos) return false;
    d.severity = line.substr(0, a);
    if (d.severity != "error" && d.severity != "warning" && d.severity != "note") return false;
    std::size_t b = line.find('\t', a + 1);
    // A missing second tab carries over into c, so the one test below covers both; tabs after the
    // third stay in the message.
    std::size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) return false;
    char *end = nullptr;
    std::string linetext = line.substr(a + 1, b - a - 1);
    d.line = std::strtol(linetext.c_str(), &end, 10);
    // *end rejects a field such as "12x", where strtol stops early; an empty field would pass that
    // test and needs its own.
    if (linetext.empty() || *end) return false;
    std::string columntext = line.substr(b + 1, c - b - 1);
    d.column = static_cast<int>(std::strtol(columntext.c_str(), &end, 10));
    if (columntext.empty() || *end) return false;
    d.message = line.substr(c + 1);
    return true;
}

// Line n (1 = first) of text, without its line feed; empty beyond the end.
std::string sourceline(const std::string &text, long n) {
    std::size_t start = 0;
    for (long i = 1; i < n; ++i) {
        start = text.find('\n', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::vector<Diagnostic> parsediagnostics(const std::string &text, std::string &rest) {
    std::vector<Diagnostic> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Diagnostic d;
        if (parseline(line, d))
            found.push_back(d);
        else
            rest += line + "\n";
    }
    return found;
}

std::string formatdiagnostic(const std::string &file, const std::string &source, const Diagnostic &d) {
    std::string text = file + ":" + std::to_string(d.line) + ": " + d.severity + ": " + d.message + "\n";
    // A note without a column is about the line just shown.
    if (d.severity == "note" && d.column < 1) return text;
    std::string line = sourceline(source, d.line);
    if (line.empty()) return text;
    text += line + "\n";
    if (d.column < 1) return text;
    std::string caret;
    // Column 4 of a line that starts with a tab gives a tab and two spaces, then the caret; a
    // column past the end puts the caret just after the last character.
    for (int i = 0; i + 1 < d.column && i < static_cast<int>(line.size()); ++i)
        caret += line[i] == '\t' ? '\t' : ' ';
    return text + caret + "^\n";
}

}  // namespace vnlc
