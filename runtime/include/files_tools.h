// files_tools.h - for tools that work on a data directory of the embedded
// files without running a program on it (vnldata check, copy and repair).
// C++ only.
#pragma once

#include <cstdint>

namespace vnl::files {

// Completes or drops the unit of change a crash interrupted in the directory
// (its journal misc.jnl), as a program does at its start; nothing when there
// is none. Stops with "Read Error" or "Can't create file ..." when the
// journal names a file that cannot be opened.
void recoverdirectory(const char *directory);

// Number of file-system calls the record operations have made (pread,
// pwrite, write, fstat); benchmarks read it.
extern uint64_t iocalls;
// When set, sees every transfer and length query of the record operations
// as it is made (benchmarks record them to replay the bare transfers, tests
// count them).
enum class IoKind { read, write, length };
extern void (*iotrace)(IoKind kind, int handle, int64_t pos, int size);

}  // namespace vnl::files
