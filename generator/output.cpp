// output.cpp - the output writer: every line of generated C goes through here.
#include "vnl.h"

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
