// The channels and overlays the library has handed out and not yet taken
// back. The interface forbids shutting one down twice or passing one the
// library never gave out; a build with KINOBEX_CHECK_INVARIANTS (the
// sanitizer and fuzz builds) keeps the live ones in a fixed table and aborts
// with a line naming the call that breaks the rule, before anything reads
// the record. Other builds keep nothing and check nothing. (A stream needs no
// table: its ticket in the ticket list says it is open, in every build.)
#ifndef KINOBEX_COMMON_LIVE_RECORDS_H
#define KINOBEX_COMMON_LIVE_RECORDS_H

namespace kb {

enum class RecordKind { kSound, kVideo, kOverlay };

#ifdef KINOBEX_CHECK_INVARIANTS
void live_record_add(const void* record, RecordKind kind);
// Takes the record out; aborts naming `call` when it is not live (of that kind).
void live_record_remove(const void* record, RecordKind kind, const char* call);
#else
inline void live_record_add(const void*, RecordKind) {}
inline void live_record_remove(const void*, RecordKind, const char*) {}
#endif

}  // namespace kb

#endif
