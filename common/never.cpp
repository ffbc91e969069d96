/*
 * Ends a checking build's run at a broken belief; other builds compile nothing here.
 */
#include "common/never.h"

#ifdef KINOBEX_CHECK_INVARIANTS

#include <cstdio>
#include <cstdlib>

namespace kb {

void branch_taken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "kinobex: a branch called impossible was taken: %s (%s:%d)\n", what, file, line);
    // Declared [[noreturn]], so control must not come back from here.
    std::abort();
}

}  // namespace kb

#endif
