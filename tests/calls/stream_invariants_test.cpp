// The stream invariants: a whole play keeps them after every call, and a
// record with any one cursor drifted out of place fails them, naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "calls/fake_decoder.h"
#include "kinobex.h"
#include "movie/chunk_layout.h"
#include "movie/movie_stream.h"
#include "stream/stream_invariants.h"
#include "video/video_channel.h"
#include "support/host_loop.h"
#include "support/host_sound.h"
#include "support/movie_fixture.h"

namespace {

void KINOBEX_CALL ignore_half(SoundHandle*) {}

// Records taken during one play of a movie through the smallest safe buffer,
// with video and sound: right after priming, after a compaction while reads
// and both consumers go on, and while a partial chunk's count is carried.
struct Snapshots {
    // Plain member copies, not deep ones: the ticket pointer in each copy still leads to the live
    // stream's object, and the channel's in_ptr still points into the live buffer. A snapshot is
    // therefore usable only until TearDown shuts the handles down, which is why the tests keep it
    // as a local.
    MovieStream primed{}, moved{}, counted{};
    // Each channel copy is taken together with the stream copy of the same name. The invariants
    // compare the two, for example in_ptr minus buffer against sound_chunk_ptr, so a pair from
    // different moments would fail without any drift.
    SoundChannel primed_sound{}, moved_sound{}, counted_sound{};
    // Set when the first fitting moment of the play has been copied; later ones are ignored. While
    // a flag is false its records are still zeroed and must not be drifted.
    bool have_moved = false, have_counted = false;
};

// The movie file is written once per suite and only read by the tests, while the handles are made
// afresh for each test. The order in a test is SetUp, then play, which starts the streaming
// itself, then checks on the copies it took.
class StreamInvariants : public ::testing::Test {
protected:
    // GoogleTest runs this for the suite of StreamInvariantDrift as well, since that class
    // inherits it. So path_ gets a new string for each suite, and the pointer left behind by
    // TearDownTestSuite is overwritten before it is used again.
    static void SetUpTestSuite() {
        // 12 chunks of 4 frames make 48 frames, with 12 * 1500 = 18000 sound bytes beside them.
        // The movie must be long enough for a compaction to happen while bytes are still to be
        // read, or play finds no moved record and the drift tests stop.
        kbtest::SimpleMovie m;
        m.chunks = 12;
        m.frames = 4;
        m.frame_bytes = 1800;
        m.frame_vary = 900;
        m.sound_bytes = 1500;
        kbw::MovieSpec spec;
        // The spec and the chunks are built separately, so the frame count per chunk has to be
        // carried over by hand to keep them in agreement.
        spec.frames_per_chunk = m.frames;
        kbw::MovieLayout lay;
        path_ = new std::string(kbtest::temp_path("invariants.kbx"));
        ASSERT_TRUE(kbw::write_movie(*path_, spec, kbtest::simple_chunks(m), &lay));
        // A tight buffer is what forces the stream to compact during the play. With a much larger
        // one the Moved cases could lose the state they start from.
        buffer_ = int32_t(kbw::min_safe_buffer_size(lay));
    }
    static void TearDownTestSuite() { delete path_; }

    void SetUp() override {
        fake::reset();
        ASSERT_EQ(Streamer_InitMovie(&s_, nullptr, 0, path_->c_str(), buffer_), 0);
        ASSERT_EQ(Streamer_InitVideo(&video_, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        Streamer_MapVideo(video_, 0, 0);
        ASSERT_EQ(Streamer_InitSound(ignore_half, &sound_, 1600, 4, 0, 50, 1), 0);
        // The halves can be attached only after Streamer_InitSound has made the handle, and must
        // be there before play starts the stream. The fixture owns their memory, so it outlives
        // the shutdown in TearDown.
        kbtest::attach_halves(sound_, halves_, 1600);
    }
    void TearDown() override {
        Streamer_ShutDownSound(sound_);
        Streamer_ShutDownVideo(video_);
        Streamer_ShutDownMovie(s_);
    }

    // Plays to the end, checking the invariants after every call; returns
    // the calls made (-1: the play did not end).
    int play(Snapshots* snaps) {
        Streamer_InitStreaming(s_, video_, sound_);
        // EXPECT is used here because ASSERT returns without a value and cannot stand in a
        // function that returns int. The message call after << runs only when the check fails.
        EXPECT_TRUE(stream_invariants_hold(*s_, sound_->channel)) << stream_invariant_broken(*s_, sound_->channel);
        // Copied before the first host call, so compactions is still 0. The drifts about a jump
        // before any compaction depend on that.
        snaps->primed = *s_;
        snaps->primed_sound = *sound_->channel;
        bool broken_seen = false;
        kbtest::HostTiming t;
        // An upper bound, so that a stream that never reaches its end gives -1 instead of hanging
        // the test.
        t.max_calls = 5000;
        // The host loop calls this with the number of the call just made, and a false result stops
        // the play. It captures locals by reference, which is sound because drive_host below
        // finishes before they go out of scope.
        t.go_on = [&](int call) {
            const char* broken = stream_invariant_broken(*s_, sound_->channel);
            EXPECT_EQ(broken, nullptr) << "after call " << call << ": " << broken;
            if (broken) {
                // Remembered apart from the run's result: if the last call of the play broke an
                // invariant, both end flags could already be set, and only this flag would turn
                // the result into -1.
                broken_seen = true;
                return false;
            }
            const MovieStream& s = *s_;
            // Both cursors must still be on real chunks, because drifts such as
            // VideoPastItsVideoPart ask for the length of the chunk the cursor is on. Sound must
            // be left, so that the drifts of sound_left and in_ptr start from a chunk that is
            // partly consumed.
            if (!snaps->have_moved && s.compactions > 0 && s.bytes_to_read > 0 && s.video_chunk <= s.header.last_chunk &&
                s.sound_chunk <= s.header.last_chunk && s.sound_left > 0) {
                snaps->moved = s;
                snaps->moved_sound = *sound_->channel;
                snaps->have_moved = true;
            }
            // The carried count must belong to the chunk the scan stands on, at the same place in
            // the buffer. It must also be above 0: CarriedCountOtherFrames takes one off, and from
            // 1 that gives 0, still in range, so the mismatch with frames_ready is reported. From
            // 0 it would give -1 and break the range rule instead.
            if (!snaps->have_counted && s.counted_chunk == s.scan_chunk && s.counted_chunk_ptr == s.scan_chunk_ptr &&
                s.counted_frames > 0) {
                snaps->counted = s;
                snaps->counted_sound = *sound_->channel;
                snaps->have_counted = true;
            }
            return true;
        };
        const kbtest::HostRun run = kbtest::drive_host(s_, video_, sound_, nullptr, t);
        // Both channels must have ended. The callers assert a result above 0, so -1 and a play of
        // no calls both stop the test.
        return !broken_seen && run.video_ended && run.sound_ended ? run.calls() : -1;
    }

    static std::string* path_;
    static int32_t buffer_;
    MovieStream* s_ = nullptr;
    VideoHandle* video_ = nullptr;
    SoundHandle* sound_ = nullptr;
    std::vector<uint8_t> halves_[2];
};

std::string* StreamInvariants::path_;
int32_t StreamInvariants::buffer_;

// Chooses the snapshot a drift starts from. The same change can be legal in one state and wrong in
// another: a wrap_shift of 5 contradicts a stream with no compaction behind it, so that case needs
// Primed.
enum class State { Primed, Moved, Counted };

// One row of the table. The name also becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores. apply works on copies of the stream and the channel,
// never on the live ones.
struct Drift {
    const char* name;
    State state;
    const char* names;  // a phrase of the invariant that must be reported
    std::function<void(MovieStream&, SoundChannel&)> apply;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Drift.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Drift& d, std::ostream* os) { *os << d.name; }

// The ticket is shared with the real stream: a drifted one is a copy.
ReadTicket g_ticket;
// The copy has static storage because s.ticket points to it after this function has returned,
// until the check is done. Each caller changes one thing: ReadDoneButNotTaken passes an id change
// of 0 so that only the state is wrong, and TicketOfAnotherStream pairs the idle state with an id
// one too high.
void drift_ticket(MovieStream& s, int32_t state, int32_t id_change) {
    g_ticket = *s.ticket;
    g_ticket.read_state = state;
    g_ticket.stream_id += id_change;
    s.ticket = &g_ticket;
}

// The check reports a single phrase, so a row must be reported under its own phrase even if its
// change disturbs other rules. That is why some rows keep a neighbouring rule intact:
// FillAheadOfTheFile adds a whole block_size to bytes_to_read, while ReadNotInWholeBlocks adds 1
// to break just the block rule. A new row needs the same care, and a state in which its field
// matters.
const Drift kDrifts[] = {
    // The buffer and the flags.
    {"FillPastTheBuffer", State::Moved, "fill_ptr <= buffer_size", [](MovieStream& s, SoundChannel&) { s.fill_ptr = s.buffer_size + 1; }},
    {"FillBeforeTheBuffer", State::Moved, "0 <= fill_ptr", [](MovieStream& s, SoundChannel&) { s.fill_ptr = -8; }},
    {"BufferEndMoved", State::Primed, "buffer_end", [](MovieStream& s, SoundChannel&) { s.buffer_end -= 1; }},
    {"ConsumerBeforeTheBuffer", State::Moved, "consume_ptr", [](MovieStream& s, SoundChannel&) { s.consume_ptr = -1; }},
    {"FlagNotAFlag", State::Moved, "flag", [](MovieStream& s, SoundChannel&) { s.read_blocked = 2; }},
    {"PumpStateUnknown", State::Moved, "pump_state", [](MovieStream& s, SoundChannel&) { s.pump_state = 7; }},
    {"ConsumerPastTheBuffer", State::Moved, "consume_ptr <= buffer_size", [](MovieStream& s, SoundChannel&) { s.consume_ptr = s.buffer_size + 1; }},
    {"ConsumeFreeNotAFlag", State::Moved, "flag", [](MovieStream& s, SoundChannel&) { s.consume_free = 2; }},
    {"VideoEndedNotAFlag", State::Moved, "flag", [](MovieStream& s, SoundChannel&) { s.video_ended = -1; }},
    {"PrimedNotAFlag", State::Moved, "flag", [](MovieStream& s, SoundChannel&) { s.primed = 2; }},
    // The scan.
    {"ScanFramePastFill", State::Moved, "scan_frame_ptr <= fill_ptr", [](MovieStream& s, SoundChannel&) { s.scan_frame_ptr = s.fill_ptr + 1; }},
    {"ScanChunkPastScanFrame", State::Counted, "scan_chunk_ptr <= scan_frame_ptr", [](MovieStream& s, SoundChannel&) { s.scan_chunk_ptr = s.scan_frame_ptr + 1; }},
    {"ScanChunkPastTheLast", State::Moved, "scan_chunk <= last_chunk + 1", [](MovieStream& s, SoundChannel&) { s.scan_chunk = s.header.last_chunk + 2; }},
    {"ScanChunkNegative", State::Moved, "0 <= scan_chunk", [](MovieStream& s, SoundChannel&) { s.scan_chunk = -1; }},
    {"AllInButChunkBeforeTheBuffer", State::Moved, "scan_chunk_ptr >= 0 once every chunk is in",
     [](MovieStream& s, SoundChannel&) { s.scan_chunk = s.header.last_chunk + 1; s.scan_chunk_ptr = -1; }},
    {"ScanFramePastItsVideoPart", State::Moved, "scan_frame_ptr inside its chunk's video part",
     [](MovieStream& s, SoundChannel&) {
         // One byte past the end of the video part. For a chunk at 1000 with a video part of 5000
         // bytes the part ends at 6000 and the pointer becomes 6001.
         s.scan_frame_ptr = s.scan_chunk_ptr + video_part_length(&s, s.scan_chunk) + 1;
         // Raises fill_ptr along with the pointer where needed. Otherwise scan_frame_ptr <=
         // fill_ptr would be broken too, which is the rule ScanFramePastFill stands for.
         s.fill_ptr = std::max(s.fill_ptr, s.scan_frame_ptr);
     }},
    {"ScanStoppedBeforeACompleteChunk", State::Moved, "not complete below fill_ptr",
     [](MovieStream& s, SoundChannel&) { s.scan_chunk_ptr = s.scan_frame_ptr = s.fill_ptr - chunk_length(&s, s.scan_chunk) - 1; }},
    {"ScanChunkFarBeforeTheBuffer", State::Moved, "before the buffer",
     [](MovieStream& s, SoundChannel&) { s.scan_chunk_ptr = -video_part_length(&s, s.scan_chunk) - 1; }},
    // The frame counts.
    {"ReadyBeyondThePartialChunk", State::Moved, "beyond the partial chunk", [](MovieStream& s, SoundChannel&) { s.frames_ready += s.header.frames_per_chunk; }},
    {"ReadyBelowTheCompleteChunks", State::Moved, "every chunk before scan_chunk", [](MovieStream& s, SoundChannel&) { s.frames_ready -= s.header.frames_per_chunk; }},
    {"CurrentAheadOfTheReady", State::Primed, "current_frame <= frames_ready", [](MovieStream& s, SoundChannel&) { s.current_frame = s.frames_ready + 1; }},
    {"CurrentPastTheLastFrame", State::Moved, "current_frame <= last_frame + 1", [](MovieStream& s, SoundChannel&) { s.current_frame = s.last_frame + 2; }},
    {"CurrentNegative", State::Moved, "0 <= current_frame", [](MovieStream& s, SoundChannel&) { s.current_frame = -1; }},
    {"CarriedCountElsewhere", State::Counted, "a carried count stops", [](MovieStream& s, SoundChannel&) { s.counted_frame_ptr += 8; }},
    {"CarriedCountOtherFrames", State::Counted, "what frames_ready adds", [](MovieStream& s, SoundChannel&) { s.counted_frames -= 1; }},
    {"CountedChunkPastTheLast", State::Counted, "counted_chunk is -1 or a chunk", [](MovieStream& s, SoundChannel&) { s.counted_chunk = s.header.last_chunk + 1; }},
    {"CountedChunkNegative", State::Counted, "counted_chunk is -1 or a chunk", [](MovieStream& s, SoundChannel&) { s.counted_chunk = -2; }},
    {"CountedFramesNegative", State::Counted, "counted_frames within", [](MovieStream& s, SoundChannel&) { s.counted_frames = -1; }},
    {"CountedFramesAWholeChunk", State::Counted, "counted_frames within", [](MovieStream& s, SoundChannel&) { s.counted_frames = s.header.frames_per_chunk; }},
    {"CountedChunkPastItsFrame", State::Counted, "counted_chunk_ptr <= counted_frame_ptr", [](MovieStream& s, SoundChannel&) { s.counted_chunk_ptr = s.counted_frame_ptr + 1; }},
    // The reads.
    {"BytesToReadNegative", State::Moved, "bytes_to_read", [](MovieStream& s, SoundChannel&) { s.bytes_to_read = -1; }},
    {"BytesToReadPastTheMovie", State::Moved, "bytes_to_read", [](MovieStream& s, SoundChannel&) { s.bytes_to_read = s.header.catalogue_offset; }},
    {"CompactionsNegative", State::Primed, "compactions >= 0", [](MovieStream& s, SoundChannel&) { s.compactions = -1; }},
    {"NoTicket", State::Moved, "has a ticket", [](MovieStream& s, SoundChannel&) { s.ticket = nullptr; }},
    {"ReadNotInWholeBlocks", State::Moved, "whole blocks", [](MovieStream& s, SoundChannel&) { s.bytes_to_read += 1; }},
    {"FillAheadOfTheFile", State::Primed, "no further than the bytes read", [](MovieStream& s, SoundChannel&) { s.bytes_to_read += s.block_size; }},
    {"ReadDoneButNotTaken", State::Moved, "taken over", [](MovieStream& s, SoundChannel&) { drift_ticket(s, kTicketDone, 0); }},
    {"TicketOfAnotherStream", State::Moved, "the stream's", [](MovieStream& s, SoundChannel&) { drift_ticket(s, kTicketIdle, 1); }},
    // The compaction's jump.
    {"JumpBeforeAnyCompaction", State::Primed, "no jump before", [](MovieStream& s, SoundChannel&) { s.video_wrap_at = 100; }},
    {"ShiftBeforeAnyCompaction", State::Primed, "no jump before", [](MovieStream& s, SoundChannel&) { s.wrap_shift = 5; }},
    {"SoundJumpBeforeAnyCompaction", State::Primed, "no jump before", [](MovieStream& s, SoundChannel&) { s.sound_wrap_at = 100; }},
    {"ShiftTheWholeBuffer", State::Moved, "wrap_shift", [](MovieStream& s, SoundChannel&) { s.wrap_shift = s.buffer_size; }},
    {"MovedChunkNegative", State::Moved, "0 <= wrap_chunk", [](MovieStream& s, SoundChannel&) { s.wrap_chunk = -1; }},
    {"MovedChunkStartElsewhere", State::Moved, "wrap_chunk_ptr is scan_chunk_ptr",
     [](MovieStream& s, SoundChannel&) { s.wrap_chunk = s.scan_chunk; s.wrap_chunk_ptr = s.scan_chunk_ptr + 1; }},
    {"VideoJumpElsewhere", State::Moved, "video_wrap_at", [](MovieStream& s, SoundChannel&) { s.video_wrap_at = s.wrap_shift + 1; }},
    {"SoundJumpElsewhere", State::Moved, "sound_wrap_at", [](MovieStream& s, SoundChannel&) { s.sound_wrap_at = s.wrap_shift - 1; }},
    {"ShiftLost", State::Moved, "wrap_shift", [](MovieStream& s, SoundChannel&) { s.wrap_shift = 0; }},
    {"MovedChunkAhead", State::Moved, "wrap_chunk <= scan_chunk", [](MovieStream& s, SoundChannel&) { s.wrap_chunk = s.scan_chunk + 1; }},
    {"MovedSoundElsewhere", State::Moved, "wrap_sound_ptr", [](MovieStream& s, SoundChannel&) { s.wrap_sound_ptr += 1; }},
    // The video cursor.
    {"VideoChunkPastTheLast", State::Moved, "video_chunk <= last_chunk", [](MovieStream& s, SoundChannel&) { s.video_chunk = s.header.last_chunk + 1; }},
    {"VideoChunkNegative", State::Moved, "0 <= video_chunk", [](MovieStream& s, SoundChannel&) { s.video_chunk = -1; }},
    {"FrameInChunkNegative", State::Moved, "frame_in_chunk", [](MovieStream& s, SoundChannel&) { s.frame_in_chunk = -1; }},
    {"VideoPastItsVideoPart", State::Moved, "video_pos inside",
     [](MovieStream& s, SoundChannel&) { s.video_pos = s.video_chunk_ptr + video_part_length(&s, s.video_chunk) + 1; }},
    {"FrameInChunkTooFar", State::Moved, "frame_in_chunk", [](MovieStream& s, SoundChannel&) { s.frame_in_chunk = s.header.frames_per_chunk + 1; }},
    {"VideoPastTheBuffer", State::Moved, "video_pos <= buffer_size", [](MovieStream& s, SoundChannel&) { s.video_pos = s.buffer_size + 1; }},
    {"VideoBeforeItsChunk", State::Moved, "video_pos inside", [](MovieStream& s, SoundChannel&) { s.video_chunk_ptr = s.video_pos + 1; }},
    {"CurrentAheadOfTheVideoCursor", State::Primed, "no further than the video cursor", [](MovieStream& s, SoundChannel&) { s.current_frame += 1; }},
    // The sound cursor and the channel.
    {"SoundChunkPastTheEnd", State::Moved, "sound_chunk <= last_chunk + 1", [](MovieStream& s, SoundChannel&) { s.sound_chunk = s.header.last_chunk + 2; }},
    {"SoundChunkNegative", State::Moved, "0 <= sound_chunk", [](MovieStream& s, SoundChannel&) { s.sound_chunk = -1; }},
    {"SoundCursorBeforeItsChunk", State::Moved, "the sound left lies",
     [](MovieStream& s, SoundChannel& c) { s.sound_chunk_ptr = (c.in_ptr - s.buffer) + 1; }},
    {"SoundLeftNegative", State::Moved, "sound_left >= 0", [](MovieStream& s, SoundChannel&) { s.sound_left = -1; }},
    {"SoundLeftPastItsChunk", State::Moved, "the sound left lies", [](MovieStream& s, SoundChannel&) { s.sound_left += 1; }},
    {"InPtrPastTheBuffer", State::Moved, "in_ptr inside", [](MovieStream& s, SoundChannel& c) { c.in_ptr = s.buffer + s.buffer_size + 1; }},
    {"InPtrAhead", State::Moved, "the sound left lies", [](MovieStream&, SoundChannel& c) { c.in_ptr += 1; }},
    {"OutPtrAhead", State::Moved, "out_ptr", [](MovieStream&, SoundChannel& c) { c.out_ptr += 1; }},
    {"HalfLeftPastTheHalf", State::Primed, "half_left <= half_size", [](MovieStream&, SoundChannel& c) { c.half_left = c.half_size + 1; }},
    {"HalfLeftNegative", State::Primed, "0 <= half_left", [](MovieStream&, SoundChannel& c) { c.half_left = -1; }},
};

// Takes over the fixture with its movie and play, and adds the table row as parameter. Every row
// thus gets fresh handles and a whole play of its own.
class StreamInvariantDrift : public StreamInvariants, public ::testing::WithParamInterface<Drift> {};

TEST_P(StreamInvariantDrift, IsCaughtAndNamed) {
    const Drift& d = GetParam();
    Snapshots snaps;
    ASSERT_GT(play(&snaps), 0);
    ASSERT_TRUE(snaps.have_moved) << "no compaction happened while both consumers played";
    ASSERT_TRUE(snaps.have_counted) << "no partial chunk count was carried";
    // Copied once more, with the channel of the same state, so the drift touches neither the
    // snapshot nor the stream that TearDown shuts down.
    MovieStream s = d.state == State::Primed ? snaps.primed : d.state == State::Moved ? snaps.moved : snaps.counted;
    SoundChannel c = d.state == State::Primed ? snaps.primed_sound
                     : d.state == State::Moved ? snaps.moved_sound
                                               : snaps.counted_sound;
    // The undrifted pair must hold first, or the phrase found below could come from something
    // other than the drift. The live ticket has moved on since the copy was made, so this also
    // shows that the old record still agrees with it.
    ASSERT_TRUE(stream_invariants_hold(s, &c)) << stream_invariant_broken(s, &c);
    d.apply(s, c);
    const char* broken = stream_invariant_broken(s, &c);
    // Has to be an ASSERT: building a std::string from a null pointer below would be undefined
    // behaviour.
    ASSERT_NE(broken, nullptr) << "the drift went unnoticed";
    EXPECT_FALSE(stream_invariants_hold(s, &c));
    // A part of the phrase is enough, so one invariant can serve several rows. With fill_ptr at
    // buffer_size + 1 the report is "0 <= fill_ptr <= buffer_size", which contains the "fill_ptr
    // <= buffer_size" of FillPastTheBuffer and also the "0 <= fill_ptr" of FillBeforeTheBuffer.
    EXPECT_NE(std::string(broken).find(d.names), std::string::npos) << "reported: " << broken;
}

// The lambda names each case after its row, such as IsCaughtAndNamed/FillPastTheBuffer. By default
// the cases would be numbered, and the numbers would shift whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Table, StreamInvariantDrift, ::testing::ValuesIn(kDrifts),
                         [](const ::testing::TestParamInfo<Drift>& i) { return std::string(i.param.name); });

TEST_F(StreamInvariants, AWholePlayKeepsThemAndABrokenOneAbortsNamingIt) {
    Snapshots snaps;
    ASSERT_GT(play(&snaps), 0);
    // Also after the end and a rewind, which reads the movie again.
    EXPECT_TRUE(stream_invariants_hold(*s_, sound_->channel)) << stream_invariant_broken(*s_, sound_->channel);
    Streamer_ResetMovie(s_, video_, sound_);
    EXPECT_TRUE(stream_invariants_hold(*s_, sound_->channel)) << stream_invariant_broken(*s_, sound_->channel);
    // A stream that was never primed has no cursors to check.
    MovieStream fresh{};
    // All fields are zero here, the ticket pointer included. In a primed stream a null ticket
    // breaks an invariant, as the NoTicket row shows, so this passes only because primed is 0.
    EXPECT_TRUE(stream_invariants_hold(fresh));
    MovieStream drifted = snaps.moved;
    drifted.fill_ptr = drifted.buffer_size + 1;
    // EXPECT_DEATH runs the call in a child process, so the abort does not end this test, and
    // matches the pattern against what the child wrote to stderr. No channel is passed, as the
    // broken rule concerns the stream alone.
    EXPECT_DEATH(stream_invariants_enforce(drifted, nullptr), "stream invariant broken: 0 <= fill_ptr <= buffer_size\n");
}

// In a build that checks them, the pump stops at the first pass that leaves
// an invariant broken, with one line naming it.
TEST_F(StreamInvariants, ThePumpAbortsAtTheFirstBrokenOneInCheckedBuilds) {
#ifndef KINOBEX_CHECK_INVARIANTS
    GTEST_SKIP() << "this build does not check the stream invariants";
#else
    Streamer_InitStreaming(s_, video_, sound_);
    ASSERT_EQ(s_->compactions, 0);
    // One undisturbed call has to succeed first, so that the abort below can be put down to the
    // shift and not to a state that was already broken.
    EXPECT_EQ(Streamer_Stream(s_, video_, sound_, nullptr, 1, 0, 0, 0), 0);
    // A shift with no compaction behind it: the pump only uses it once a
    // jump is pending, so nothing reads astray before the check sees it.
    s_->wrap_shift = 5;
    // The anchors at both ends demand that this one line is the whole error output of the child
    // process, with nothing printed before or after it.
    EXPECT_DEATH(Streamer_Stream(s_, video_, sound_, nullptr, 1, 0, 0, 0),
                 "^kinobex: stream invariant broken: no jump before the first compaction\n$");
#endif
}

// A branch the code calls impossible, taken after all, stops a checked build
// naming it; other builds keep the guard.
TEST(ImpossibleBranches, AbortNamingThemInCheckedBuilds) {
#ifndef KINOBEX_CHECK_INVARIANTS
    VideoChannel_Destroy(nullptr);  // the guard: nothing happens
    // The skip comes after the call on purpose: builds without the checks still run the guard, and
    // a crash on the null pointer would fail the test before it is marked as skipped.
    GTEST_SKIP() << "this build does not check the library's beliefs";
#else
    // The text after "never:" is the condition of the branch, so rewording that condition in the
    // library means changing this pattern too.
    EXPECT_DEATH(VideoChannel_Destroy(nullptr), "^kinobex: a branch called impossible was taken: never: !video");
#endif
}

}  // namespace
