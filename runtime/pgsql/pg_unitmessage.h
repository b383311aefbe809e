// pg_unitmessage.h - what the clerk sees when a change of the last unit was
// refused because of another counter: a box with the message over the
// screen, the bell, and the screen as it was after any key.
#pragma once

namespace vnl::pgsql {

void showunitmessage(const char *text);

}  // namespace vnl::pgsql
