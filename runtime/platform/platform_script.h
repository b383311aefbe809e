// platform_script.h - the scripted display and keyboard used by tests
// (library vnlrt_scripted): keys come from a script the test sets, the
// screen is the cell grid itself, inspected cell by cell.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vnl::script {

// Thrown by getkey when the script has no key left, so a test that expects
// more input than it gave fails instead of hanging.
struct OutOfKeys : std::runtime_error {
    OutOfKeys() : std::runtime_error("the key script ran out") {}
};

// Sets the keys getkey returns, in order: key codes as getkey gives them
// (characters, or scan code * 256). Clears the counters.
void setkeys(std::vector<int> keys);
size_t keysleft();
// Called at every key wait, before the key is taken (the screen then shows
// what the user sees); cleared by setkeys.
void onwait(std::function<void()> observer);

// Bells rung and key waits since setkeys.
int bells();
int waits();

// The cell (character | attribute << 8) at column x, row y.
uint16_t cell(int x, int y);
// The characters of `len` cells from (x, y), continuing onto the next rows.
std::string text(int x, int y, int len);
// A whole row as 80 characters (character 0 shows as a space).
std::string row(int y);
// Cursor position.
int cursorx();
int cursory();

}  // namespace vnl::script
