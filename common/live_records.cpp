#include "common/live_records.h"

#ifdef KINOBEX_CHECK_INVARIANTS

#include <cstdio>
#include <cstdlib>

namespace kb {
namespace {

// Enough for any test or fuzz run; past it records go untracked and are not
// checked (a full table must never turn a valid call into an abort).
constexpr int kCapacity = 4096;

struct Live {
    const void* record;
    RecordKind kind;
};

Live g_live[kCapacity];
int g_count = 0;
bool g_overflowed = false;

}  // namespace

void live_record_add(const void* record, RecordKind kind) {
    if (!record) return;
    if (g_count == kCapacity) {
        g_overflowed = true;
        return;
    }
    g_live[g_count++] = Live{record, kind};
}

void live_record_remove(const void* record, RecordKind kind, const char* call) {
    if (!record) return;
    for (int i = 0; i < g_count; ++i) {
        if (g_live[i].record == record && g_live[i].kind == kind) {
            g_live[i] = g_live[--g_count];
            return;
        }
    }
    if (g_overflowed) return;
    std::fprintf(stderr, "kinobex: %s was given a handle that is not live (shut down already, or never created)\n",
                 call);
    std::abort();
}

}  // namespace kb

#endif
