/*
 * Each SC_ and EC_ entry point appends its name and arguments to one shared list and returns zero
 * or a configured size, so nothing is decoded. Tests set the shared configuration before the
 * library call that depends on it, then read the list back in call order. Pointers are kept as
 * plain words and compare by address; the data behind them is not saved. This state is global and
 * outlives a test, so reset has to run before the next one.
 */
#include "calls/fake_decoder.h"

#include "kinobex_decoder.h"

namespace fake {

std::vector<Call> calls;
Config config;
void (*on_frame)(const uint8_t* data) = nullptr;

void reset() {
    calls.clear();
    config = Config{};
    on_frame = nullptr;
}

namespace {
// The argument order in the list is the order tests compare against, so a changed decoder
// signature needs the same change in its list here.
void record(const char* name, std::vector<intptr_t> args) { calls.push_back(Call{name, std::move(args)}); }
}  // namespace

}  // namespace fake

using fake::word;

extern "C" {

StreamerWord KINOBEX_CALL SC_BufferRequired(StreamerWord a, StreamerWord b, StreamerWord c, StreamerWord d) {
    fake::record("SC_BufferRequired", {a, b, c, d});
    return fake::config.buffer_required;
}

StreamerWord KINOBEX_CALL EC_BufferRequired(StreamerWord a, StreamerWord b, StreamerWord c, StreamerWord d) {
    fake::record("EC_BufferRequired", {a, b, c, d});
    return fake::config.buffer_required;
}

// One macro gives both start functions the same 17 arguments, and #NAME records which was called.
// The pointers a10 and a14 go through word because the list holds integers.
#define FAKE_START(NAME)                                                                                            \
    StreamerWord KINOBEX_CALL NAME(StreamerWord a1, StreamerWord a2, StreamerWord a3, StreamerWord a4,              \
                                   StreamerWord a5, StreamerWord a6, StreamerWord a7, StreamerWord a8,              \
                                   StreamerWord a9, void* a10, StreamerWord a11, StreamerWord a12,                  \
                                   StreamerWord a13, VideoChannel* a14, StreamerWord a15, StreamerWord a16,         \
                                   StreamerWord a17) {                                                              \
        fake::record(#NAME, {a1, a2, a3, a4, a5, a6, a7, a8, a9, word(a10), a11, a12, a13, word(a14), a15, a16,   \
                             a17});                                                                                 \
        return 0;                                                                                                   \
    }
FAKE_START(SC_Start)
FAKE_START(EC_Start)

#define FAKE_FRAME(NAME)                                                                                            \
    StreamerWord KINOBEX_CALL NAME(const uint8_t* data, StreamerWord f1, void* const* tables, void* work,          \
                                   void* map, StreamerWord f2, StreamerWord f3, StreamerWord zero) {               \
        fake::record(#NAME, {word(data), f1, word(tables), word(work), word(map), f2, f3, zero});                 \
        if (fake::on_frame) fake::on_frame(data);                                                                   \
        return 0;                                                                                                   \
    }
FAKE_FRAME(SC_Frame)
FAKE_FRAME(EC_Frame)

StreamerWord KINOBEX_CALL EC_AlphaMapRequired(StreamerWord e1, StreamerWord e2, int32_t* width, int32_t* height) {
    // The two addresses are recorded even when nothing is stored through them, so a test can check
    // where the caller wanted the size written.
    fake::record("EC_AlphaMapRequired", {e1, e2, word(width), word(height)});
    // When this is on, both pointers must be valid. When it is off, the caller's fields keep the
    // values they had before the call.
    if (fake::config.store_map_size) {
        *width = fake::config.map_width;
        *height = fake::config.map_height;
    }
    return fake::config.map_required;
}

StreamerWord KINOBEX_CALL EC_AlphaMapApply(void* work, void* map, StreamerWord apply_param, StreamerWord x,
                                           StreamerWord y, StreamerWord w, StreamerWord h, StreamerWord map_param) {
    fake::record("EC_AlphaMapApply", {word(work), word(map), apply_param, x, y, w, h, map_param});
    return 0;
}

StreamerWord KINOBEX_CALL EC_AlphaMapRemove(void* work, void* map, StreamerWord apply_param) {
    // Position and size are not part of a removal, so three words are the whole record.
    fake::record("EC_AlphaMapRemove", {word(work), word(map), apply_param});
    return 0;
}

}  // extern "C"
