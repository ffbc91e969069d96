// Allocation failure, walked over every allocation of every creating call:
// each failure gives the call's code, stores no handle (except the video
// channel's 14, which keeps it for Streamer_ShutDownVideo) and leaves nothing
// allocated, no descriptor open and no read ticket behind. And playing, in
// every way a host can, allocates nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "common/alloc.h"
#include "kinobex.h"
#include "kinobex_ext.h"
#include "movie/movie_stream.h"
#include "reliability_player.h"
#include "support/movie_fixture.h"

namespace {

void KINOBEX_CALL ignore_half(SoundHandle*) {}
void KINOBEX_CALL ignore_progress() {}

std::string small_movie() {
    static const std::string path = [] {
        std::string p = kbtest::temp_path("ra.kbx");
        kbw::write_movie(p, kbtest::tagged_spec(2), kbtest::tagged_chunks(2, 2, 40));
        return p;
    }();
    return path;
}

// What a creating call left: its status and the handle it stored.
struct Outcome {
    int32_t status;
    void* handle;
};

struct Creation {
    const char* name;
    uint64_t allocations;                            // taken by a successful call
    std::function<Outcome(void* sentinel)> call;     // stores through an out word preset to sentinel
    std::function<int32_t(uint64_t n)> failure;      // the status when allocation n fails
    std::function<void(void* handle)> shut_down;
    int32_t keeps_handle = INT32_MIN;                // the one failure status that stores the handle
};

void PrintTo(const Creation& c, std::ostream* os) { *os << c.name; }

Outcome init_video(void* sentinel, int32_t flags) {
    VideoHandle* v = static_cast<VideoHandle*>(sentinel);
    int32_t r = Streamer_InitVideo(&v, kbtest::kPictureWidth, kbtest::kPictureHeight, 0, 0, 0, 0, 0, 0, flags, 0, 0);
    return {r, v};
}

void shut_down_video(void* h) { Streamer_ShutDownVideo(static_cast<VideoHandle*>(h)); }

// The small movie's bytes, for the opens from memory and through a reader.
const std::vector<uint8_t>& small_movie_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(small_movie(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// A reader over those bytes; its close is counted, and a failed open must not call it.
int g_reader_closes = 0;
int32_t KINOBEX_CALL bytes_read_at(void*, int64_t offset, void* dst, int32_t count) {
    const std::vector<uint8_t>& b = small_movie_bytes();
    if (offset >= int64_t(b.size())) return 0;
    const int64_t n = std::min<int64_t>(count, int64_t(b.size()) - offset);
    std::memcpy(dst, b.data() + offset, size_t(n));
    return int32_t(n);
}
int64_t KINOBEX_CALL bytes_size(void*) { return int64_t(small_movie_bytes().size()); }
void KINOBEX_CALL count_close(void*) { ++g_reader_closes; }

const Creation kCreations[] = {
    {"InitMovie", 9,  // record, descriptor word, buffer, four texts, catalogue, ticket
     [](void* sentinel) {
         MovieStream* s = static_cast<MovieStream*>(sentinel);
         int32_t r = Streamer_InitMovie(&s, ignore_progress, 4096, small_movie().c_str(), 64 * 1024);
         return Outcome{r, s};
     },
     [](uint64_t n) { return n <= 3 ? STREAMER_NO_STREAM_MEMORY : STREAMER_CANNOT_OPEN; },
     [](void* h) { Streamer_ShutDownMovie(static_cast<MovieStream*>(h)); }},
    {"InitMovieFromMemory", 9,  // the same: the bytes are read where they lie
     [](void* sentinel) {
         MovieStream* s = static_cast<MovieStream*>(sentinel);
         const std::vector<uint8_t>& b = small_movie_bytes();
         int32_t r = Streamer_InitMovieFromMemory(&s, ignore_progress, 4096, b.data(), b.size(), 64 * 1024);
         return Outcome{r, s};
     },
     [](uint64_t n) { return n <= 3 ? STREAMER_NO_STREAM_MEMORY : STREAMER_CANNOT_OPEN; },
     [](void* h) { Streamer_ShutDownMovie(static_cast<MovieStream*>(h)); }},
    {"InitMovieWithReader", 9,  // the reader lives in the stream record
     [](void* sentinel) {
         MovieStream* s = static_cast<MovieStream*>(sentinel);
         const StreamerReader reader = {bytes_read_at, bytes_size, count_close};
         g_reader_closes = 0;
         int32_t r = Streamer_InitMovieWithReader(&s, ignore_progress, 4096, &reader, nullptr, 64 * 1024);
         EXPECT_EQ(g_reader_closes, 0) << "the open closed the reader";
         return Outcome{r, s};
     },
     [](uint64_t n) { return n <= 3 ? STREAMER_NO_STREAM_MEMORY : STREAMER_CANNOT_OPEN; },
     [](void* h) {
         Streamer_ShutDownMovie(static_cast<MovieStream*>(h));
         EXPECT_EQ(g_reader_closes, 1) << "the shut-down closes the reader once";
     }},
    {"InitSound", 2,  // handle, channel
     [](void* sentinel) {
         SoundHandle* s = static_cast<SoundHandle*>(sentinel);
         int32_t r = Streamer_InitSound(ignore_half, &s, 512, 4, 0, 64, 2);
         return Outcome{r, s};
     },
     [](uint64_t) { return STREAMER_NO_SOUND_MEMORY; },
     [](void* h) { Streamer_ShutDownSound(static_cast<SoundHandle*>(h)); }},
    {"InitVideoStandard", 6,  // handle, channel, three tables, work buffer
     [](void* sentinel) { return init_video(sentinel, 0); },
     [](uint64_t n) { return n <= 5 ? STREAMER_NO_VIDEO_MEMORY : STREAMER_NO_WORK_BUFFER; }, shut_down_video,
     STREAMER_NO_WORK_BUFFER},
    {"InitVideoExtendedDoubleTables", 6,
     [](void* sentinel) { return init_video(sentinel, 0x30); },
     [](uint64_t n) { return n <= 5 ? STREAMER_NO_VIDEO_MEMORY : STREAMER_NO_WORK_BUFFER; }, shut_down_video,
     STREAMER_NO_WORK_BUFFER},
    {"AlphaCreateEffects", 2,  // overlay, map
     [](void*) {
         AlphaOverlay* o = Alpha_CreateEffects(16, 8);
         return Outcome{o ? 0 : -1, o};
     },
     [](uint64_t) { return -1; },  // NULL
     [](void* h) { Alpha_FreeEffects(static_cast<AlphaOverlay*>(h)); }},
};

enum class Failing { Once, FromThenOn };

// The call made while allocation n fails: past the last allocation it
// succeeds; else it gives the code for n, and keeps its handle (a video
// channel without a work buffer) only where the creation says so. What it
// made is shut down again.
void expect_outcome_of_failure(const Creation& c, uint64_t n, const Outcome& out, const void* sentinel,
                               const std::string& at) {
    if (n > c.allocations) {
        EXPECT_EQ(out.status, 0) << at;
        c.shut_down(out.handle);
    } else if (out.status == c.keeps_handle) {
        EXPECT_EQ(out.status, c.failure(n)) << at;
        ASSERT_NE(out.handle, nullptr) << at;
        ASSERT_NE(out.handle, sentinel) << at;
        const VideoHandle* v = static_cast<const VideoHandle*>(out.handle);
        ASSERT_NE(v->channel, nullptr) << at;
        EXPECT_EQ(v->channel->work_buffer, nullptr) << at;
        c.shut_down(out.handle);
    } else {
        EXPECT_EQ(out.status, c.failure(n)) << at;
        EXPECT_EQ(out.handle, nullptr) << at << ": a handle was stored";
    }
}

class AllocationWalk : public ::testing::TestWithParam<std::tuple<Creation, Failing>> {
protected:
    void TearDown() override { kb::alloc_fail_at(0); }
};

TEST_P(AllocationWalk, EveryFailureGivesItsCodeAndLeavesNothing) {
    const Creation& c = std::get<0>(GetParam());
    const Failing mode = std::get<1>(GetParam());
    void* const sentinel = reinterpret_cast<void*>(uintptr_t(0x5EB7));
    const int fd_before = kbtest::lowest_free_descriptor();

    // The call as it should go, counting what it takes.
    kb::alloc_reset_stats();
    Outcome ok = c.call(sentinel);
    ASSERT_EQ(ok.status, 0);
    ASSERT_NE(ok.handle, nullptr);
    ASSERT_NE(ok.handle, sentinel);
    EXPECT_EQ(kb::alloc_stats().allocations, c.allocations);
    c.shut_down(ok.handle);
    ASSERT_EQ(kb::alloc_stats().live, 0);

    // n runs one past the last allocation, where the call succeeds again.
    for (uint64_t n = 1; n <= c.allocations + 1; ++n) {
        kb::alloc_reset_stats();
        if (mode == Failing::Once)
            kb::alloc_fail_at(n);
        else
            kb::alloc_fail_from(n);
        Outcome out = c.call(sentinel);
        kb::alloc_fail_at(0);
        const std::string at = std::string(c.name) + " failing at allocation " + std::to_string(n);
        expect_outcome_of_failure(c, n, out, sentinel, at);
        if (HasFatalFailure()) return;
        EXPECT_EQ(kb::alloc_stats().live, 0) << at;
        EXPECT_EQ(ticket_list, nullptr) << at;
        EXPECT_EQ(kbtest::lowest_free_descriptor(), fd_before) << at << ": a descriptor was left open";
    }
}

INSTANTIATE_TEST_SUITE_P(Creations, AllocationWalk,
                         ::testing::Combine(::testing::ValuesIn(kCreations),
                                            ::testing::Values(Failing::Once, Failing::FromThenOn)),
                         [](const ::testing::TestParamInfo<AllocationWalk::ParamType>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Failing::Once ? "Once" : "FromThenOn");
                         });

// ---- Playing allocates nothing ----------------------------------------------

struct PlayCase {
    const char* name;
    bool whole_buffer;  // else the smallest safe buffer: compactions on the way
    kbtest::PlayOptions options;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

kbtest::PlayOptions with(bool overlay, int32_t raw, int32_t channels) {
    kbtest::PlayOptions o;
    o.overlay = overlay;
    o.raw = raw;
    o.channels = channels;
    o.half_size = 1024;
    o.step_bytes = 64;
    return o;
}

class PlayingAllocates : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayingAllocates, Nothing) {
    const PlayCase& c = GetParam();
    const std::vector<kbw::Chunk> chunks = kbtest::tagged_chunks(6, 3, 3000);
    kbw::MovieLayout layout;
    static int files = 0;  // short names: the path the library opens has at most 79 characters
    const std::string path = kbtest::temp_path("rp" + std::to_string(files++) + ".kbx");
    ASSERT_TRUE(kbw::write_movie(path, kbtest::tagged_spec(3), chunks, &layout));
    kbtest::PlayOptions o = c.options;
    o.buffer_size = int32_t(c.whole_buffer ? kbw::whole_movie_buffer_size(layout) : kbw::min_safe_buffer_size(layout));

    std::vector<uint32_t> expected_tags;
    for (uint32_t t = 0; t < 18; ++t) expected_tags.push_back(t);

    kbtest::Player p(path, o);
    ASSERT_EQ(p.open_status, 0);
    kb::alloc_reset_stats();

    p.start();
    p.play();
    EXPECT_TRUE(p.ended(STREAMER_LAST_FRAME));
    EXPECT_TRUE(p.ended(STREAMER_SOUND_ENDED));
    EXPECT_EQ(p.frames, expected_tags);
    if (!c.whole_buffer) {
        EXPECT_GT(p.movie->compactions, 0) << "the small buffer was meant to be reused";
    }
    // A rewind, then streaming primed again from the file, and the channel calls in between.
    p.start(/*rewind=*/true);
    p.play();
    EXPECT_EQ(p.frames, expected_tags);
    Streamer_SetPixelFormat(p.video, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    Streamer_SetVideoMappings(p.video, 1, 2, 3, 4, 5, 6, 0);
    Streamer_MapVideo(p.video, 0, 0);
    if (p.overlay) {
        Streamer_AlphaRemove(p.video, p.overlay, 0);
        Streamer_AlphaApply(p.video, p.overlay, 0);
    }
    p.start();
    p.play();
    EXPECT_EQ(p.frames, expected_tags);

    EXPECT_EQ(kb::alloc_stats().allocations, 0u);
    EXPECT_EQ(kb::alloc_stats().releases, 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PlayingAllocates,
                         ::testing::Values(PlayCase{"WholeRaw", true, with(false, 1, 1)},
                                           PlayCase{"SmallStereoOverlay", false, with(true, 0, 2)},
                                           PlayCase{"SmallMono", false, with(false, 0, 1)}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) { return std::string(i.param.name); });

}  // namespace

// ---- The same walk through the host's heap ----------------------------------

namespace {
namespace host_heap {

// A host heap that knows every block it gave and can refuse the nth request.
struct Heap {
    std::set<void*> live;
    uint64_t requests = 0;
    uint64_t fail_at = 0;  // 0: never
    bool sticky = false;
    int foreign_releases = 0;  // blocks released that this heap never gave

    void* take(size_t size, bool zero) {
        ++requests;
        if (fail_at != 0 && (requests == fail_at || (sticky && requests > fail_at))) return nullptr;
        void* p = zero ? std::calloc(size, 1) : std::malloc(size);
        // Uncleared blocks are filled with a pattern so that a library that
        // relies on zeroed memory from alloc_fn shows it.
        if (p && !zero) std::memset(p, 0xA5, size);
        if (p) live.insert(p);
        return p;
    }
};

void* KINOBEX_CALL host_alloc(void* user, size_t size) { return static_cast<Heap*>(user)->take(size, false); }
void* KINOBEX_CALL host_zalloc(void* user, size_t size) { return static_cast<Heap*>(user)->take(size, true); }
void KINOBEX_CALL host_free(void* user, void* p) {
    Heap* h = static_cast<Heap*>(user);
    if (h->live.erase(p) == 0)
        ++h->foreign_releases;
    else
        std::free(p);
}

}  // namespace host_heap
}  // namespace

// With the zeroing function given and without it (the library then clears
// alloc_fn's blocks itself).
class HostHeapWalk : public ::testing::TestWithParam<std::tuple<Creation, Failing, bool>> {
protected:
    void TearDown() override { EXPECT_EQ(Streamer_SetAllocator(nullptr, nullptr, nullptr, nullptr), STREAMER_OK); }
};

TEST_P(HostHeapWalk, EveryFailureGivesItsCodeAndReturnsEveryBlock) {
    const Creation& c = std::get<0>(GetParam());
    const Failing mode = std::get<1>(GetParam());
    const bool with_zalloc = std::get<2>(GetParam());
    void* const sentinel = reinterpret_cast<void*>(uintptr_t(0x5EB7));
    const int fd_before = kbtest::lowest_free_descriptor();
    host_heap::Heap heap;
    ASSERT_EQ(Streamer_SetAllocator(host_heap::host_alloc, with_zalloc ? host_heap::host_zalloc : nullptr,
                                    host_heap::host_free, &heap),
              STREAMER_OK);

    Outcome ok = c.call(sentinel);
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(heap.requests, c.allocations) << "every block comes from the host";
    EXPECT_EQ(heap.live.size(), c.allocations);
    c.shut_down(ok.handle);
    EXPECT_TRUE(heap.live.empty());

    for (uint64_t n = 1; n <= c.allocations + 1; ++n) {
        heap.requests = 0;
        heap.fail_at = n;
        heap.sticky = mode == Failing::FromThenOn;
        Outcome out = c.call(sentinel);
        heap.fail_at = 0;
        const std::string at = std::string(c.name) + " with host request " + std::to_string(n) + " failing";
        expect_outcome_of_failure(c, n, out, sentinel, at);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(heap.live.empty()) << at << ": " << heap.live.size() << " host blocks leaked";
        EXPECT_EQ(ticket_list, nullptr) << at;
        EXPECT_EQ(kbtest::lowest_free_descriptor(), fd_before) << at << ": a descriptor was left open";
    }
    EXPECT_EQ(heap.foreign_releases, 0);
}

INSTANTIATE_TEST_SUITE_P(Creations, HostHeapWalk,
                         ::testing::Combine(::testing::ValuesIn(kCreations),
                                            ::testing::Values(Failing::Once, Failing::FromThenOn),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<HostHeapWalk::ParamType>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Failing::Once ? "Once" : "FromThenOn") +
                                    (std::get<2>(i.param) ? "WithZalloc" : "WithoutZalloc");
                         });

// The heap cannot change under live records: each kind of record holds it.
TEST(HostHeap, RefusedWhileAnyRecordIsLiveAndTheHeapStays) {
    struct Holder {
        const char* name;
        std::function<void*()> create;
        std::function<void(void*)> destroy;
    };
    const Holder holders[] = {
        {"stream",
         [] {
             MovieStream* s = nullptr;
             Streamer_InitMovie(&s, nullptr, 0, small_movie().c_str(), 64 * 1024);
             return static_cast<void*>(s);
         },
         [](void* h) { Streamer_ShutDownMovie(static_cast<MovieStream*>(h)); }},
        {"sound channel",
         [] {
             SoundHandle* s = nullptr;
             Streamer_InitSound(ignore_half, &s, 512, 4, 0, 64, 1);
             return static_cast<void*>(s);
         },
         [](void* h) { Streamer_ShutDownSound(static_cast<SoundHandle*>(h)); }},
        {"video channel", [] { return init_video(nullptr, 0).handle; }, shut_down_video},
        {"overlay", [] { return static_cast<void*>(Alpha_CreateEffects(16, 8)); },
         [](void* h) { Alpha_FreeEffects(static_cast<AlphaOverlay*>(h)); }},
    };
    for (const Holder& holder : holders) {
        host_heap::Heap first, second;
        ASSERT_EQ(Streamer_SetAllocator(host_heap::host_alloc, nullptr, host_heap::host_free, &first), STREAMER_OK);
        void* record = holder.create();
        ASSERT_NE(record, nullptr) << holder.name;
        const size_t blocks = first.live.size();
        EXPECT_GT(blocks, 0u) << holder.name;
        EXPECT_EQ(Streamer_SetAllocator(host_heap::host_alloc, nullptr, host_heap::host_free, &second),
                  STREAMER_HEAP_IN_USE)
            << holder.name;
        EXPECT_EQ(Streamer_SetAllocator(nullptr, nullptr, nullptr, nullptr), STREAMER_HEAP_IN_USE) << holder.name;
        // Still the first heap: the record goes back to it, and the second saw nothing.
        holder.destroy(record);
        EXPECT_TRUE(first.live.empty()) << holder.name;
        EXPECT_EQ(first.foreign_releases, 0) << holder.name;
        EXPECT_EQ(second.requests, 0u) << holder.name;
        EXPECT_EQ(Streamer_SetAllocator(nullptr, nullptr, nullptr, nullptr), STREAMER_OK) << holder.name;
    }
}

TEST(HostHeap, IncompleteSetsAreRefused) {
    host_heap::Heap heap;
    struct Set {
        StreamerAllocFn alloc_fn, zalloc_fn;
        StreamerFreeFn free_fn;
    };
    const Set refused[] = {
        {host_heap::host_alloc, host_heap::host_zalloc, nullptr},
        {nullptr, nullptr, host_heap::host_free},
        {nullptr, host_heap::host_zalloc, nullptr},
        {nullptr, host_heap::host_zalloc, host_heap::host_free},
    };
    for (const Set& s : refused) {
        EXPECT_EQ(Streamer_SetAllocator(s.alloc_fn, s.zalloc_fn, s.free_fn, &heap), STREAMER_BAD_ARGUMENT);
    }
    // None of them took effect: a record still comes from the C library's heap.
    SoundHandle* sound = nullptr;
    ASSERT_EQ(Streamer_InitSound(ignore_half, &sound, 512, 4, 0, 64, 1), STREAMER_OK);
    EXPECT_EQ(heap.requests, 0u);
    Streamer_ShutDownSound(sound);
}
