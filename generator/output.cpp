// output.cpp - the output writer: every line of generated C goes through here.
//
// Statements write their C with emitline (a new line, then formatted text)
// and emitf (formatted text on the current line), so that one emitted C
// statement is one call whose format reads like the C it writes.
#include "vnl.h"

#include <cstdarg>

FILE *outfile = nullptr;
int indent = 0;

void emit(const char *text) {
    fputs(text, outfile);
}

void emitlong(std::int32_t value) {
    fprintf(outfile, "%ld", static_cast<long>(value));
}

void emitdouble(double value) {
    fprintf(outfile, "%lf", value);
}

void newline(void) {
    putc('\n', outfile);
    for (int i = 0; i < indent; i++) putc('\t', outfile);
}

void emitf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(outfile, format, args);
    va_end(args);
}

void emitline(const char *format, ...) {
    newline();
    va_list args;
    va_start(args, format);
    vfprintf(outfile, format, args);
    va_end(args);
}
