// Branches the code can never take (KB_NEVER) or always takes (KB_ALWAYS),
// kept as the guards they are in every build: a build with
// KINOBEX_CHECK_INVARIANTS (the sanitizer and fuzz builds) aborts with a line
// naming the place where one is taken after all, so that a belief the
// comment beside it states is tested, not only stated.
#ifndef KINOBEX_COMMON_NEVER_H
#define KINOBEX_COMMON_NEVER_H

#ifdef KINOBEX_CHECK_INVARIANTS
namespace kb {
[[noreturn]] void branch_taken(const char* what, const char* file, int line);
}
#define KB_NEVER(x) ((x) ? (kb::branch_taken("never: " #x, __FILE__, __LINE__), true) : false)
#define KB_ALWAYS(x) ((x) ? true : (kb::branch_taken("always: " #x, __FILE__, __LINE__), false))
#else
#define KB_NEVER(x) (x)
#define KB_ALWAYS(x) (x)
#endif

#endif
