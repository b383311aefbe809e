// files_tools.h - for tools that work on a data directory of the embedded
// files without running a program on it (vnldata check, copy and repair).
// C++ only.
#pragma once

#include <cstdint>

namespace vnl::files {

// Completes or drops the unit of change a crash interrupted in the directory
// (its journal misc.jnl), as a program does at its start; nothing when there
// is none. A journal that is not a regular file of the directory, or whose
// entry names anything but the directory's data files or writes past them,
// stops with "The journal ... is refused: ..." and nothing written; a write
// that fails stops with "Write Error".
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
