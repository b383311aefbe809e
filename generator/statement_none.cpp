// statement_none.cpp - stands in for the statement compiler when it is not
// part of the build: a procedure body can only be empty.
#include "vnl.h"

void statement(void)
{
    error("Statement expected");
}

void beginprocedure(const ProcDecl *) {}
void endprocedure(const ProcDecl *) {}
