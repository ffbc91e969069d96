// The pace check of `kinobex info`: the library's own stream engine plays the
// movie for a host that calls Streamer_Stream once per frame time, with a
// video channel that decodes nothing, and a binary search finds the smallest
// stream buffer with which that host keeps pace.
//
// Such a play reads of the chunks only the frame records' heads and the
// sound, so the plays read the movie through a reader that makes the chunks
// up from the heads the inspection found (MovieInfo::record_heads), and copy
// the sound raw into halves of its input bytes: the same reads, compactions,
// steps and moments as the movie's own bytes and sound decoding give, at no
// cost of file reads or decoding. Whether a half holds the movie's sound of
// its place is told from how many sound bytes the library put into it.
//
// The search's first probes halve the whole movie. Above 1 MiB they are taken
// to keep pace unplayed once a size of at most half theirs has kept it
// (keeping pace falls and rises again only within a few steps of the least
// size that keeps it), and played upwards where that size fell behind; so
// for a movie a buffer of a few chunks keeps pace with, neither the number of
// plays nor their buffers grow with its length.
//
// The plays are the paced host's (paced_host.h) with exactly one call with
// frames 1 a frame time (never frames 0, never a second call) and its device
// on the clock, following the sound rule of include/kinobex.h ("Keeping the
// sound fed"). The movie keeps pace when, once the first frame is out
// (result 29 before it is only a late start), every frame time hands out the
// next frame (no result 29), every requested half is answered with the
// movie's sound before the device starts playing it, and no half is answered
// with silence (nor result 33).
//
// trace_pace plays the same host with one buffer to the end and records, frame
// time by frame time, the buffer's fill and what came late: the plot's data.
// A silence answer leaves the library's sound cursor where it was, so the
// halves after it hold the sound of earlier places; the trace's host then
// requests on until the library's sound has ended, as a host that cannot tell
// silence from sound would, and counts those halves apart from silence.
#ifndef KINOBEX_TOOLS_CLI_PACE_PACE_SIM_H
#define KINOBEX_TOOLS_CLI_PACE_PACE_SIM_H

#include <cstdint>
#include <string>
#include <vector>

#include "paced_host.h"

namespace kbcli {

struct MovieInfo;
struct RecordHead;

// The sound side of the paced host, as it passes it to Streamer_InitSound.
struct PaceHost {
    bool sound = false;            // the movie has sound to play
    int32_t half_size = 0;         // output bytes of each half-buffer
    int32_t decode_bytes_max = 0;  // input bytes per sound step: a whole half
    int32_t out_per_in = 1;        // 4 for ADPCM, 1 for raw bytes
    bool raw = false;
    int32_t channels = 0;          // the stored channels, as given to Streamer_InitSound
    double out_rate = 0;           // output bytes the device plays a second
    double fps = 0;
    int64_t sound_out_bytes = 0;   // output bytes of all the stored sound
    bool whole_chunks = false;     // a half is the sound of whole chunks
    // Frame times one half lasts.
    double half_frames() const { return out_rate > 0 ? double(half_size) * fps / out_rate : 0.0; }
};

// The host for this movie. One sound step per call never crosses a chunk's
// end, so a half must need no more steps than the calls it has: when every
// chunk (but the last) holds the same sound, a half is the sound of whole
// chunks lasting at least two frame times, so that halves end where chunks
// end and each chunk takes one step; otherwise a half lasts about three frame
// times (four with two frames a chunk), enough calls for the chunk ends that
// fall inside it.
PaceHost pace_host(const MovieInfo& info);

// The movie as the pace check's plays read it: the header and the catalogue
// from the file as the open reads them, and from chunk 0 on the file made up
// where the library reads it: the record heads the inspection found, and
// kSoundByte for the sound. A play then reads nothing of the chunks from the
// file; its memory is its buffer.
class MovieSkeleton {
public:
    explicit MovieSkeleton(const MovieInfo& info);  // info must outlive it
    ~MovieSkeleton();
    MovieSkeleton(const MovieSkeleton&) = delete;
    MovieSkeleton& operator=(const MovieSkeleton&) = delete;

    // Streamer_InitMovieWithReader over the made-up movie: its status, the stream in *out.
    int32_t open(int32_t buffer_size, MovieStream** out);
    // How far the library has read the movie since the last open: the end of
    // the furthest byte it asked for, at most the catalogue's offset.
    int64_t read_end() const { return read_end_; }
    // The file offset of sound byte `n` (counted over the chunks' sound from
    // the first) where the library reads it; -1 past the last.
    int64_t sound_byte_offset(int64_t n) const;

private:
    static int32_t KINOBEX_CALL read_at(void* user, int64_t offset, void* dst, int32_t count);
    static int64_t KINOBEX_CALL size(void* user);
    void make_up(int64_t pos, int64_t stop, uint8_t* out);
    bool read_file(int64_t pos, int64_t stop, uint8_t* out) const;

    struct Span {
        int64_t offset, size;
    };
    std::string path_;
    const std::vector<RecordHead>& heads_;
    std::vector<Span> sound_;  // each chunk's sound, in file order
    size_t next_head_ = 0, next_sound_ = 0;  // where the last read found them
    int fd_ = -1;
    int64_t size_ = -1;
    int64_t begin_ = 0;     // chunk 0: from here on the file is made up
    int64_t catalogue_ = 0;  // the catalogue's offset: where the chunks end
    int64_t read_end_ = 0;
    std::vector<int64_t> sound_before_;  // sound bytes of the spans before each
    bool opening_ = false;  // the open reads the file itself
};

// The made-up sound the plays copy: never 0, so that a half shows how much of
// it the library put there before any silence.
constexpr uint8_t kSoundByte = 0xA5;

// The paced host of a pace check play with this buffer, reading the skeleton.
// Its sound channel copies the stored bytes raw, into halves of as many bytes
// as the host's halves take input bytes (a quarter for ADPCM, which gives four
// output bytes an input byte), and the device's rate is divided alike: the
// play makes the same steps over the same bytes at the same frame times, and
// compares the device's moments exactly as the host's own would (a division
// by a power of two), without the decoding.
PacedHostOptions pace_play_options(const MovieInfo& info, const PaceHost& host, MovieSkeleton& skeleton,
                                   int64_t buffer);

// One play of the movie by the paced host with a given buffer.
struct PaceRun {
    bool kept = false;
    std::string failure;        // the first thing that went wrong
    int64_t first_frame_tick = -1;  // frame time that handed out the first frame
};

// Sizes above the named buffer that are checked to keep pace as well.
constexpr int64_t kPaceCheckedAbove = 32768;

struct PaceResult {
    PaceHost host;
    bool simulated = false;     // false: `failure` says why nothing ran
    bool kept = false;          // a buffer was found
    int64_t buffer = 0;         // the smallest multiple of 2048 found to keep pace, with every
                                // size up to kPaceCheckedAbove above it (or the whole movie)
    int64_t first_search_buffer = 0;  // what the binary search alone found
    int64_t first_frame_tick = -1;  // with that buffer
    int runs = 0;                   // plays made: sizes taken to keep pace unplayed are not counted
    int64_t largest_played = 0;     // the largest buffer a play had
    std::string failure;        // why even a buffer holding the whole movie does not keep pace
};

// Binary search over multiples of 2048, from 2048 up to the whole movie,
// then upwards until kPaceCheckedAbove bytes of sizes above keep pace too;
// its first probes are played from 1 MiB down (see above).
PaceResult find_pace_buffer(const MovieInfo& info);

// The play the search makes of one size.
PaceRun pace_run(const MovieInfo& info, int64_t buffer);

// One frame time of the paced host, as a trace records it.
struct PaceSample {
    int64_t tick = 0;
    int64_t fill = 0;      // bytes the buffer holds that the video or the sound still needs: from
                           // the consumer furthest behind up to what has been read
    int32_t frame = 0;     // frames handed out after this frame time's call
    bool late_frame = false;  // the frame due in this frame time was not handed out
    bool late_half = false;   // the device reached a sound half not yet answered
    bool silent_half = false; // a half was answered with silence: not the movie's sound
    bool misplaced_half = false;  // a half was answered with the movie's sound of another place
    // Why, as Streamer_GetLateReasons names it: of the late frame, and of the silent half.
    int32_t frame_reason = 0, sound_reason = 0;
};

// The paced host played with one buffer to the end, going on past every
// late frame and half, as a host showing frames on its own clock would.
struct PaceTrace {
    bool simulated = false;  // false: `failure` says why nothing ran
    std::string failure;     // why the play could not be carried to its end
    int64_t buffer = 0;
    int64_t first_frame_tick = -1;
    int64_t late_frames = 0, late_halves = 0, silent_halves = 0;
    ReasonCounts late_frame_reasons, silent_half_reasons;  // why, as the library named it
    int32_t stall_reason = 0;                              // of the last frame call that handed out none
    // Halves answered with the sound of an earlier place: after a silence
    // answer the library's sound cursor stays where it was, so every later
    // half holds the sound of the one before.
    int64_t misplaced_halves = 0;
    // Of halves 0 and 1: priming found their sound not yet read and left them
    // without it, which puts the library's sound a half behind as well.
    int64_t unprimed_halves = 0;
    std::vector<PaceSample> samples;  // one a frame time, from frame time 0
};

PaceTrace trace_pace(const MovieInfo& info, int64_t buffer);

}  // namespace kbcli

#endif
