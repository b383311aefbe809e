// output.cpp - the output writer: every line of generated C goes through here.
//
// Statements write their C with emitline (a new line, then formatted text)
// and emitf (formatted text on the current line), so that one emitted C
// statement is one call whose format reads like the C it writes.
#include "vnl.h"

#include <cstdarg>
#include <string>
#include <vector>

FILE *outfile = nullptr;
int indent = 0;

namespace {

// Texts being held back by OutputCapture, innermost last.
std::vector<std::string *> captures;

void vemit(const char *format, va_list args) {
    if (captures.empty()) {
        vfprintf(outfile, format, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    *captures.back() += text;
}

}  // namespace

OutputCapture::OutputCapture() {
    captures.push_back(&text_);
}

OutputCapture::~OutputCapture() {
    if (!captures.empty() && captures.back() == &text_) captures.pop_back();
}

std::string OutputCapture::release() {
    if (!captures.empty() && captures.back() == &text_) captures.pop_back();
    return std::move(text_);
}

void emit(const char *text) {
    emitf("%s", text);
}

void emitlong(std::int32_t value) {
    emitf("%ld", static_cast<long>(value));
}

void emitdouble(double value) {
    emitf("%lf", value);
}

void newline(void) {
    putc('\n', outfile);
    for (int i = 0; i < indent; i++) putc('\t', outfile);
}

void emitf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vemit(format, args);
    va_end(args);
}

void emitline(const char *format, ...) {
    newline();
    va_list args;
    va_start(args, format);
    vemit(format, args);
    va_end(args);
}
