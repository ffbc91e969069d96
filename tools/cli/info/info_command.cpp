// kinobex info: every header value, the catalogue summary, the bitrate
// against one block a frame, the buffer sizes (the pace buffer found by
// simulating a host, see pace_sim.h) and what is wrong with the file, as
// text or JSON, for each file named; and the plot of one movie.
//
// Each block of the report is a function giving Rows for the text and one
// giving a Json member; report_text and report_json put them together.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "info_command.h"
#include "info_plot.h"
#include "info_report.h"
#include "movie/key_note.h"
#include "movie/movie_format.h"
#include "pace/late_words.h"
#include "pace/pace_sim.h"
#include "pace/sound_pace.h"
#include "shared/cli_common.h"
#include "shared/decode_check.h"
#include "shared/inspect.h"

namespace kbcli {
namespace {

// Caps the text report's list alone: with 11 key frames it names the first 8 and adds "and 3
// more". The JSON chunk list gives them all.
constexpr size_t kKeyFramesListed = 8;

// What the report of one file is made of.
struct Report {
    // run_info appends the decoding problems to m.problems, so this one list decides the "check"
    // row, the JSON "ok" and part of the exit status.
    MovieInfo m;
    DecodeCheck decoding;
    PaceResult pace;
    bool traced = false;  // a buffer to follow was chosen (--plot or --buffer)
    // Stays at its defaults unless `traced` is set; the reports look at `traced` before using it.
    PaceTrace trace;
};

// ---- Figures shared by text and JSON ----------------------------------------------

std::vector<int64_t> key_frame_numbers(const MovieInfo& m) {
    std::vector<int64_t> keys;
    int64_t frame = 0;
    for (const ChunkInfo& c : m.chunks) {
        for (size_t i = 0; i < c.frames.size(); ++i)
            if (c.frames[i].key) keys.push_back(frame + int64_t(i));
        // Chunks advance the count by the header's frames per chunk, not by the records found.
        // With 5 frames a chunk, the first frame of the third chunk is number 10 even if the
        // second chunk holds just 4 records.
        frame += m.frames_per_chunk;
    }
    return keys;
}

// One mark a frame record: K a key frame, . another picture, ? a record of another coding.
std::string key_marks(const ChunkInfo& c) {
    // The key test comes first, so a key frame shows as K whatever its coding. Four frames with
    // the first and last key give "K..K"; a chunk without frames gives "-" so that the table's
    // column is not blank.
    std::string marks;
    for (const FrameInfo& f : c.frames) marks += f.key ? 'K' : f.coding == FrameCoding::other ? '?' : '.';
    return marks.empty() ? "-" : marks;
}

// MovieInfo works in kbit/s with fractions; this rounds to the nearest whole bit a second for the
// JSON bit_rate members.
int64_t bits_per_second(const MovieInfo& m, int64_t bytes) { return int64_t(std::llround(m.kbps(bytes) * 1000.0)); }

// The buffer the plot and the trace follow: the pace buffer, or the whole movie.
int64_t default_trace_buffer(const MovieInfo& m, const PaceResult& pace) {
    // Where no buffer keeps pace, the whole movie's size is rounded up to a multiple of
    // kAlignment. If that were 8, 1001 would become 1008, and 1008 would stay as it is.
    return pace.kept ? pace.buffer : (m.whole_buffer + kAlignment - 1) / kAlignment * kAlignment;
}

// ---- Text ---------------------------------------------------------------------------

std::string reserved_text(const MovieInfo& m) {
    const int32_t v[] = {m.line_16, m.line_17, m.line_19, m.line_20, m.line_21};
    const bool marks = m.line_21 == kKeyMarksWord;
    bool all_zero = true;
    for (int i = 0; i < 5; ++i) all_zero = all_zero && (v[i] == 0 || (marks && i == 4));
    std::string values = all_zero ? "all 0" : format("%d, %d, %d, %d, %d", v[0], v[1], v[2], v[3], v[4]);
    if (marks) values += all_zero ? " but line 21, which says the key frames are marked" : " (line 21: the key frames are marked)";
    return values + " (the five header numbers around the catalogue offset; the library reads line 21 to seek and "
                    "ignores the others)";
}

Rows header_rows(const MovieInfo& m) {
    Rows r;
    r.add("file", format("%s (%s)", m.path.c_str(), count_of(m.file_size, "byte").c_str()));
    r.add("name", m.name).add("copyright", m.copyright).add("author", m.author);
    r.add("video format", std::to_string(m.video_format));
    r.add("picture", format("%d x %d, colour depth %d", m.x_size, m.y_size, m.colour_depth));
    // Shows the number read beside the header's own text, since %g keeps six digits: a rate of
    // 29.97003 prints as 29.97.
    r.add("frame rate", format("%g frames a second (stored as \"%s\")", double(m.frame_rate), m.frame_rate_text.c_str()));
    r.add("sound format", format("\"%s\" (%s)", m.sound_format.c_str(), m.adpcm ? "ADPCM" : "raw"));
    r.add("sound", format("%d Hz, %s, precision %d", m.sound_rate, count_of(m.sound_channels, "channel").c_str(),
                          m.sound_precision));
    r.add("frames per chunk", std::to_string(m.frames_per_chunk));
    // The first number is the header's claim, the count in brackets is of the chunks actually held
    // in m.chunks, so the two can be compared at a glance.
    r.add("last chunk", format("%d (%s)", m.last_chunk, count_of((long long)m.chunks.size(), "chunk").c_str()));
    r.add("catalogue offset", std::to_string(m.catalogue_offset));
    r.add("reserved", reserved_text(m));
    r.add("header size", count_of(m.header_size, "byte"));
    return r;
}

std::string key_frames_text(const MovieInfo& m) {
    const std::vector<int64_t> keys = key_frame_numbers(m);
    if (keys.empty()) return "none";
    // The count's noun and the word before the numbers take their plurals separately: "1 key
    // frame: frame 0" but "2 key frames: frames 0, 50".
    std::string s = count_of((long long)keys.size(), "key frame") + ": frame" + (keys.size() > 1 ? "s " : " ");
    for (size_t i = 0; i < keys.size() && i < kKeyFramesListed; ++i) s += (i ? ", " : "") + std::to_string(keys[i]);
    if (keys.size() > kKeyFramesListed) s += format(" and %zu more", keys.size() - kKeyFramesListed);
    return s;
}

Rows content_rows(const MovieInfo& m) {
    Rows r;
    r.add("video coding", video_codec(m));
    r.add("key frames", key_frames_text(m));
    // Frames and frame records are different counts, and each is shown as MovieInfo gives it, so a
    // movie whose records do not match its frames shows both.
    r.add("frames", format("%s (%s), %.3f s", std::to_string(m.total_frames()).c_str(),
                           count_of(m.frame_records, "record").c_str(), m.seconds()));
    r.add("sound stored", format("%s, %s, %.3f s", count_of(m.sound_bytes, "byte").c_str(),
                                 count_of(m.sound_sample_frames(), "sample frame").c_str(), m.sound_seconds()));
    r.add("chunk sizes", format("min %lld, max %lld, total %lld bytes", (long long)m.min_chunk, (long long)m.max_chunk,
                                (long long)m.chunk_bytes));
    r.add("video / sound", format("%lld / %lld bytes", (long long)m.video_bytes, (long long)m.sound_bytes));
    r.add("bitrate", format("%.1f kbit/s (video %.1f, sound %.1f)", m.kbps(m.chunk_bytes), m.kbps(m.video_bytes),
                            m.kbps(m.sound_bytes)));
    // Above 100% the average frame takes more than its budget, while at half the budget this
    // prints 50.0%. It is an average over the movie and says nothing of single large chunks; the
    // pace rows cover those by simulation.
    r.add("budget", format("%.1f kbit/s (%lld bytes a frame): the movie has %.0f bytes a frame, %.1f%%",
                           m.budget_kbps(), (long long)kFrameBudgetBytes, m.bytes_per_frame(),
                           100.0 * m.bytes_per_frame() / double(kFrameBudgetBytes)));
    r.add("buffer", format("smallest safe %lld, whole movie %lld bytes", (long long)m.safe_buffer,
                           (long long)m.whole_buffer));
    return r;
}

std::string pace_host_text(const PaceHost& h) {
    std::string s = "one Streamer_Stream call (frames 1) a frame time";
    // Without sound the half size and decode_bytes_max have no meaning, so they are left out here
    // and are null in pace_json.
    if (!h.sound) return s + ", no sound";
    return s + format("; halves of %d bytes (%.2f frame times), decode_bytes_max %d", h.half_size, h.half_frames(),
                      h.decode_bytes_max);
}

// Three outcomes, tested in this order: the simulation could not run, it ran and no buffer kept
// pace, or a buffer was found. The buffer fields are read only in the last case.
std::string pace_buffer_text(const PaceResult& p, int32_t frames_per_chunk) {
    if (!p.simulated) return "not simulated: " + p.failure;
    if (!p.kept) {
        std::string s = "not kept with any buffer: " + p.failure;
        // One step a call, none across a chunk's end: a half that cannot end
        // where a chunk ends needs one call more than its frame times give.
        if (p.host.sound && !p.host.whole_chunks && frames_per_chunk == 1)
            s += " (the chunks hold sound of unequal lengths, and the pace check's halves of about three frame times "
                 "do not end where chunks end: each chunk end inside a half costs a call of its own)";
        return s;
    }
    // The promise is bounded: it covers the sizes from this buffer up to kPaceCheckedAbove bytes
    // more, not every larger one.
    std::string s = format("%lld bytes keep pace, as does every size up to %lld bytes above (%s)",
                           (long long)p.buffer, (long long)kPaceCheckedAbove, count_of(p.runs, "run").c_str());
    // A different first_search_buffer means the search met a size that works, but with a failing
    // size somewhere above it. It is mentioned apart so that nobody takes it for a lower limit
    // that is good from there on.
    if (p.first_search_buffer != p.buffer)
        s += format("; %lld bytes keep pace too, but not every size above them", (long long)p.first_search_buffer);
    // A first frame at tick 0 comes without delay and is not mentioned.
    if (p.first_frame_tick > 0)
        s += format(", the first frame after %s", count_of(p.first_frame_tick, "frame time").c_str());
    return s;
}

Rows pace_rows(const MovieInfo& m, const PaceResult& pace) {
    Rows r;
    r.add("pace host", pace_host_text(pace.host));
    r.add("pace buffer", pace_buffer_text(pace, m.frames_per_chunk));
    return r;
}

// Gives a single row whatever happened. A trace that was not simulated or that stalled returns
// early with its reason, because its counts would describe no complete play.
Rows trace_rows(const PaceTrace& t) {
    Rows r;
    if (!t.simulated) return r.add("buffer trace", format("%lld bytes: not simulated: %s", (long long)t.buffer,
                                                          t.failure.c_str()));
    // A play that never reached its end stalled: that is said first.
    if (!t.failure.empty())
        return r.add("buffer trace", format("%lld bytes: stalled: %s", (long long)t.buffer, t.failure.c_str()));
    std::string s = format("%lld bytes: %s", (long long)t.buffer, count_of(t.late_frames, "late frame").c_str());
    if (t.late_frames > 0) s += " (" + reason_counts_text(t.late_frame_reasons) + ")";
    // The plural is passed where adding an "s" would be wrong: "half" becomes "halves".
    s += format(", %s late, %s answered with silence", count_of(t.late_halves, "sound half", "sound halves").c_str(),
                count_of(t.silent_halves, "half", "halves").c_str());
    if (t.silent_halves > 0) s += " (" + reason_counts_text(t.silent_half_reasons) + ")";
    // Halves that were not primed or hold misplaced sound appear only when there are some, so a
    // good trace stays short; trace_json gives both counts even when they are 0.
    if (t.unprimed_halves > 0)
        s += format(", %s not primed", count_of(t.unprimed_halves, "half", "halves").c_str());
    if (t.misplaced_halves > 0)
        s += format(", %s holding the sound of an earlier place",
                    count_of(t.misplaced_halves, "half", "halves").c_str());
    return r.add("buffer trace", s);
}

// The widths here and in the row format below must change together, or the columns part. The key
// marks come last and unpadded because their length grows with the frames in a chunk.
std::string chunk_table(const MovieInfo& m) {
    std::string s = format("%-6s %10s %8s %8s %8s %7s  %s\n", "chunk", "offset", "video", "sound", "length", "frames",
                           "key frames");
    for (size_t i = 0; i < m.chunks.size(); ++i) {
        const ChunkInfo& c = m.chunks[i];
        s += format("%-6zu %10lld %8lld %8lld %8lld %7d  %s\n", i, (long long)c.offset, (long long)c.video_size,
                    (long long)c.sound_size, (long long)c.length, c.frame_records, key_marks(c).c_str());
    }
    return s;
}

std::string decoding_text(const DecodeCheck& d) {
    if (!d.checked) return "not checked: " + d.not_checked;
    if (d.problems.empty()) return format("all %s decode", count_of(d.frames, "frame").c_str());
    // A dropped and a cut frame both count as not decoding whole: 2 dropped and 1 cut of 100 give
    // "3 of 100 frames". The details come later, among the problem rows.
    return format("%lld of %s do not decode whole (see the problems)", (long long)(d.dropped_frames + d.cut_frames),
                  count_of(d.frames, "frame").c_str());
}

Rows check_rows(const MovieInfo& m) {
    Rows r;
    for (const std::string& n : m.notes) r.add("note", n);
    // Notes do not spoil the result: a movie with notes but no problems still says "ok". The
    // decoding problems are in this list too, since run_info adds them before the report is made.
    if (m.problems.empty()) return r.add("check", "ok");
    r.add("check", count_of((long long)m.problems.size(), "problem"));
    for (const std::string& p : m.problems) r.add("problem", p);
    return r;
}

// The Streamer_InitSound arguments that keep pace, and the host loop they assume.
SoundPace sound_pace_of(const MovieInfo& m) { return recommend_sound_pace(sound_layout(m)); }

// Puts the blocks in reading order, with the check last so that problems stand at the end, even
// after a long chunk table. The sound pace and the chunk table arrive as finished text and go in
// verbatim, outside the rows' label and value form.
std::string report_text(const Report& rep, bool chunks) {
    Rows r;
    r.add(header_rows(rep.m));
    r.add(content_rows(rep.m));
    r.add(pace_rows(rep.m, rep.pace));
    r.add("decoding", decoding_text(rep.decoding));
    r.verbatim(sound_pace_text(sound_pace_of(rep.m)));
    if (rep.traced) r.add(trace_rows(rep.trace));
    if (chunks) r.verbatim(chunk_table(rep.m));
    r.add(check_rows(rep.m));
    return r.render();
}

// ---- JSON ---------------------------------------------------------------------------

// The Streamer_InitSound arguments that keep pace, as a value like the others.
Json sound_pace_value(const SoundPace& p) {
    // A silent movie gives null instead of an object, so the "sound_pace" member is there for each
    // movie that could be read.
    if (!p.sound) return Json::null();
    return Json::object()
        .add("init_sound", Json::object()
                               .add("half_size", Json::integer(p.half_size))
                               .add("out_per_in", Json::integer(p.out_per_in))
                               .add("raw", Json::integer(p.raw))
                               .add("decode_bytes_max", Json::integer(p.decode_bytes_max))
                               .add("channels", Json::integer(p.channels)))
        .add("half_seconds", Json::number(p.half_seconds))
        .add("half_frames", Json::number(p.half_frames))
        .add("chunks_per_half", Json::integer(p.chunks_per_half))
        .add("frame_calls_per_frame_time", Json::integer(1))
        .add("zero_calls_per_frame_time", Json::integer(p.zero_calls))
        .add("steps_per_frame_time", Json::integer(p.steps_per_frame_time()))
        .add("max_steps_per_half", Json::integer(p.max_steps))
        .add("min_frame_times_per_half", Json::integer(p.min_frame_times))
        .add("halves", Json::integer(p.halves))
        .add("margin", Json::integer(p.margin))
        .add("keeps_pace", Json::boolean(p.keeps_pace()));
}

// The frame rate as ffprobe writes it, "30000/1001": the fraction of the
// smallest denominator (up to 1001000) that reads back as the header's float.
std::string rate_fraction(float fps) {
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    if (!(fps > 0)) return "0/0";
    // Tries 1 to 1001 one by one, then just 10010, 100100 and 1001000. A rate of 25 matches at
    // once as 25/1. The test compares floats, not doubles, because the header's rate has only a
    // float's precision: 30000/1001 has to match after rounding.
    for (int64_t den = 1; den <= 1001000; den = den < 1001 ? den + 1 : den * 10) {
        const int64_t num = std::llround(double(fps) * double(den));
        if (num > 0 && float(double(num) / double(den)) == fps)
            return format("%lld/%lld", (long long)num, (long long)den);
    }
    // No denominator matched, so the rate is given in millionths, which may be slightly off the
    // float.
    return format("%lld/1000000", (long long)std::llround(double(fps) * 1e6));
}

// The shortest decimal that reads back as the float the library reads: 29.97003, not 29.97.
std::string float_text(float v) {
    // The result goes into the JSON unquoted, through Json::raw, so a value that is no finite
    // number must become the word null.
    if (!std::isfinite(v)) return "null";
    // Nine significant digits are enough to tell any two floats apart, so the loop need not go
    // further. Text with an exponent is passed over: 20 at one digit is "2e+01", which reads back
    // correctly, but the next turn gives the plain "20".
    for (int digits = 1; digits <= 9; ++digits) {
        const std::string t = format("%.*g", digits, double(v));
        if (std::strtof(t.c_str(), nullptr) == v && t.find('e') == std::string::npos) return t;
    }
    // Reached when the loop found no form without an exponent, as with very large or very small
    // values; JSON accepts the exponent too.
    return format("%.9g", double(v));
}

// "1001/30000" for "30000/1001".
std::string inverse_fraction(const std::string& fraction) {
    // Counts on a slash being there, which each return of rate_fraction provides. "25/1" turns
    // into "1/25", the length of a frame in seconds.
    const size_t slash = fraction.find('/');
    return fraction.substr(slash + 1) + "/" + fraction.substr(0, slash);
}

// Null for any other number of channels; streams_json then writes a JSON null in place of a name.
const char* channel_layout(int32_t channels) { return channels == 1 ? "mono" : channels == 2 ? "stereo" : nullptr; }

// ffprobe's "format": the file as a whole, its names where they exist.
Json format_json(const MovieInfo& m) {
    // Empty names are left out one by one, but the "tags" object itself stays, empty if need be.
    Json tags = Json::object();
    if (!m.name.empty()) tags.add("title", Json::string(m.name));
    if (!m.author.empty()) tags.add("artist", Json::string(m.author));
    if (!m.copyright.empty()) tags.add("copyright", Json::string(m.copyright));
    // The stream count uses the same test as streams_json, sound bytes above zero. Change one and
    // the other must follow, or nb_streams no longer matches the list.
    return Json::object()
        .add("filename", Json::string(m.path))
        .add("nb_streams", Json::integer(m.sound_bytes > 0 ? 2 : 1))
        .add("format_name", Json::string("kinobex"))
        .add("format_long_name", Json::string("Kinobex movie (video format 124)"))
        .add("start_time", Json::number(0))
        .add("duration", Json::number(m.seconds()))
        .add("size", Json::integer(m.file_size))
        .add("bit_rate", Json::integer(bits_per_second(m, m.chunk_bytes)))
        .add("tags", tags);
}

// The names compared are those video_codec returns. A name added there needs a line here, or its
// long name comes out as "none".
std::string video_long_name(const std::string& codec) {
    if (codec == "vp8") return "On2 VP8";
    if (codec == "kv") return "kinobex run-length pictures";
    if (codec == "kv+vp8") return "kinobex run-length pictures and On2 VP8";
    return "none";
}

Json streams_json(const MovieInfo& m) {
    const std::string rate = rate_fraction(m.frame_rate), codec = video_codec(m);
    Json streams = Json::array();
    // The video stream is listed whatever the movie holds, so index 0 is the picture and index 1,
    // where present, the sound.
    streams.push(Json::object()
                     .add("index", Json::integer(0))
                     .add("codec_name", Json::string(codec))
                     .add("codec_long_name", Json::string(video_long_name(codec)))
                     .add("codec_type", Json::string("video"))
                     .add("width", Json::integer(m.x_size))
                     .add("height", Json::integer(m.y_size))
                     // The stand-in decoders' pictures: VP8's 4:2:0, the run-length's 6-bit RGB.
                     .add("pix_fmt", Json::string(m.vp8_frames > 0 ? "yuv420p" : "rgb24"))
                     .add("r_frame_rate", Json::string(rate))
                     .add("avg_frame_rate", Json::string(rate))
                     .add("frame_rate", Json::raw(float_text(m.frame_rate)))
                     .add("time_base", Json::string(inverse_fraction(rate)))
                     .add("start_time", Json::number(0))
                     .add("duration", Json::number(m.seconds()))
                     .add("nb_frames", Json::integer(m.total_frames()))
                     .add("key_frames", Json::integer(m.key_frames))
                     .add("bit_rate", Json::integer(bits_per_second(m, m.video_bytes))));
    // Decided by the sound actually stored, not by the header: a movie that declares a rate and
    // channels but stores no sound bytes has no audio stream here, though header_json still shows
    // those values.
    if (m.sound_bytes > 0) {
        const char* layout = channel_layout(m.sound_channels);
        // For raw sound, bits_per_sample is never below 8, so a header precision of 0 is reported
        // as 8; ADPCM gives 4, the size of its stored codes, while sample_fmt describes the
        // decoded samples.
        streams.push(
            Json::object()
                .add("index", Json::integer(1))
                .add("codec_name", Json::string(m.adpcm ? "adpcm" : "raw"))
                .add("codec_long_name", Json::string(m.adpcm ? "kinobex 4-bit ADPCM" : "the bytes as stored"))
                .add("codec_type", Json::string("audio"))
                // What the halves hold: 16-bit samples from ADPCM, the stored bytes (8-bit as make writes them) raw.
                .add("sample_fmt", Json::string(m.adpcm                 ? "s16"
                                                : m.sound_precision > 8 ? "s16"
                                                                        : "u8"))
                .add("sample_rate", Json::integer(m.sound_rate))
                .add("channels", Json::integer(m.sound_channels))
                .add("channel_layout", layout ? Json::string(layout) : Json::null())
                .add("bits_per_sample", Json::integer(m.adpcm ? 4 : std::max(m.sound_precision, 8)))
                .add("time_base", Json::string(format("1/%d", m.sound_rate)))
                .add("start_time", Json::number(0))
                .add("duration", Json::number(m.sound_seconds()))
                .add("nb_samples", Json::integer(m.sound_sample_frames()))
                .add("bit_rate", Json::integer(bits_per_second(m, m.sound_bytes))));
    }
    return streams;
}

// The 21 header lines as the library reads them, each once.
Json header_json(const MovieInfo& m) {
    // The frame rate appears here as the header spells it; the number read from that text is in
    // the video stream's "frame_rate".
    return Json::object()
        .add("name", Json::string(m.name))
        .add("copyright", Json::string(m.copyright))
        .add("author", Json::string(m.author))
        .add("video_format", Json::integer(m.video_format))
        .add("x_size", Json::integer(m.x_size))
        .add("y_size", Json::integer(m.y_size))
        .add("colour_depth", Json::integer(m.colour_depth))
        .add("frame_rate_text", Json::string(m.frame_rate_text))
        .add("sound_format", Json::string(m.sound_format))
        .add("sound_rate", Json::integer(m.sound_rate))
        .add("sound_channels", Json::integer(m.sound_channels))
        .add("sound_precision", Json::integer(m.sound_precision))
        .add("frames_per_chunk", Json::integer(m.frames_per_chunk))
        .add("last_chunk", Json::integer(m.last_chunk))
        .add("line_16", Json::integer(m.line_16))
        .add("line_17", Json::integer(m.line_17))
        .add("catalogue_offset", Json::integer(m.catalogue_offset))
        .add("line_19", Json::integer(m.line_19))
        .add("line_20", Json::integer(m.line_20))
        .add("line_21", Json::integer(m.line_21))
        .add("header_size", Json::integer(m.header_size));
}

// The chunks as the catalogue and the records give them.
Json catalogue_json(const MovieInfo& m) {
    // The count is of the chunks held in m.chunks; the header's own last_chunk is in header_json,
    // so a reader of the JSON can compare the two.
    return Json::object()
        .add("chunk_count", Json::integer(int64_t(m.chunks.size())))
        .add("frame_records", Json::integer(m.frame_records))
        .add("chunk_size_min", Json::integer(m.min_chunk))
        .add("chunk_size_max", Json::integer(m.max_chunk))
        .add("chunk_bytes", Json::integer(m.chunk_bytes))
        .add("video_bytes", Json::integer(m.video_bytes))
        .add("sound_bytes", Json::integer(m.sound_bytes));
}

// One block a frame against what the movie takes; the buffer sizes of kinobex.h.
Json budget_json(const MovieInfo& m) {
    // "share" is a fraction where the text report prints a percentage: 0.5 here is 50.0% there.
    return Json::object()
        .add("block_bytes_per_frame", Json::integer(kFrameBudgetBytes))
        .add("block_kbps", Json::number(m.budget_kbps()))
        .add("bytes_per_frame", Json::number(m.bytes_per_frame()))
        .add("share", Json::number(m.bytes_per_frame() / double(kFrameBudgetBytes)))
        .add("min_safe_buffer", Json::integer(m.safe_buffer))
        .add("whole_movie_buffer", Json::integer(m.whole_buffer));
}

Json pace_json(const PaceResult& p) {
    // The members are the same for each result, with null where a value has no meaning: the host's
    // halves without sound, the buffer and first tick where pace was not kept, and the failure
    // where it was.
    const PaceHost& h = p.host;
    return Json::object()
        .add("calls_per_frame", Json::integer(1))
        .add("frames_per_call", Json::integer(1))
        .add("whole_chunk_halves", Json::boolean(h.whole_chunks))
        .add("host_half_size", Json::integer_or_null(h.sound, h.half_size))
        .add("host_half_frames", h.sound ? Json::number(h.half_frames()) : Json::null())
        .add("host_decode_bytes_max", Json::integer_or_null(h.sound, h.decode_bytes_max))
        .add("kept", Json::boolean(p.kept))
        .add("buffer", Json::integer_or_null(p.kept, p.buffer))
        .add("first_frame_tick", Json::integer_or_null(p.kept, p.first_frame_tick))
        .add("runs", Json::integer(p.runs))
        .add("checked_above", Json::integer(kPaceCheckedAbove))
        .add("first_search_buffer", Json::integer_or_null(p.kept, p.first_search_buffer))
        .add("failure", p.kept ? Json::null() : Json::string(p.failure));
}

// {"reading": 3, "held_by_sound": 1}
Json reasons_json(const ReasonCounts& counts) {
    // Holds the reasons present in `counts` and no others, so a trace without late frames gives an
    // empty object. A reader should take a missing key as zero.
    Json j = Json::object();
    for (const auto& c : counts) j.add(late_reason_key(c.first), Json::integer(c.second));
    return j;
}

Json trace_json(const PaceTrace& t) {
    // The frames handed out are read from the last sample, and an empty trace gives 0 rather than
    // touching back() of an empty list. A negative first_frame_tick means that no frame came, and
    // becomes null.
    return Json::object()
        .add("buffer", Json::integer(t.buffer))
        .add("simulated", Json::boolean(t.simulated))
        .add("frame_times", Json::integer(int64_t(t.samples.size())))
        .add("frames_handed_out", Json::integer(t.samples.empty() ? 0 : t.samples.back().frame))
        .add("first_frame_tick", Json::integer_or_null(t.first_frame_tick >= 0, t.first_frame_tick))
        .add("late_frames", Json::integer(t.late_frames))
        .add("late_frame_reasons", reasons_json(t.late_frame_reasons))
        .add("late_halves", Json::integer(t.late_halves))
        .add("silent_halves", Json::integer(t.silent_halves))
        .add("silent_half_reasons", reasons_json(t.silent_half_reasons))
        .add("stalled", Json::boolean(!t.failure.empty()))
        .add("misplaced_halves", Json::integer(t.misplaced_halves))
        .add("unprimed_halves", Json::integer(t.unprimed_halves))
        .add("failure", t.failure.empty() ? Json::null() : Json::string(t.failure));
}

Json chunks_json(const MovieInfo& m) {
    Json list = Json::array();
    for (const ChunkInfo& c : m.chunks) {
        // The key list holds places within the chunk, counted from 0, unlike the movie-wide
        // numbers of the text report: the first frame of any chunk is 0 here. Sizes are given for
        // all the frames, in the same order.
        Json sizes = Json::array(), keys = Json::array();
        for (size_t i = 0; i < c.frames.size(); ++i) {
            sizes.push(Json::integer(c.frames[i].size));
            if (c.frames[i].key) keys.push(Json::integer(int64_t(i)));
        }
        // Each chunk is kept on one line, so that a long movie's list stays readable and can be
        // searched line by line.
        list.push(Json::object()
                      .add("offset", Json::integer(c.offset))
                      .add("video_size", Json::integer(c.video_size))
                      .add("sound_size", Json::integer(c.sound_size))
                      .add("length", Json::integer(c.length))
                      .add("frame_records", Json::integer(c.frame_records))
                      .add("frame_sizes", sizes)
                      .add("key_frame", Json::boolean(c.starts_with_key()))
                      .add("key_frames_at", keys)
                      .one_line());
    }
    return list;
}

Json strings_json(const std::vector<std::string>& items) {
    Json list = Json::array();
    for (const std::string& s : items) list.push(Json::string(s));
    return list;
}

// Most members are there for each movie; "trace" and "chunks" appear only when asked for, so a
// reader must allow for their absence.
Json report_json(const Report& rep, bool chunks) {
    const MovieInfo& m = rep.m;
    Json j = Json::object();
    j.add("format", format_json(m));
    j.add("streams", streams_json(m));
    j.add("header", header_json(m));
    j.add("catalogue", catalogue_json(m));
    j.add("budget", budget_json(m));
    j.add("pace", pace_json(rep.pace));
    j.add("sound_pace", sound_pace_value(sound_pace_of(m)));
    // The problems found by decoding are not repeated in this object; they are in the common
    // "problems" list.
    j.add("decoding",
          Json::object()
              .add("checked", Json::boolean(rep.decoding.checked))
              .add("frames", Json::integer(rep.decoding.frames))
              .add("dropped_frames", Json::integer(rep.decoding.dropped_frames))
              .add("cut_frames", Json::integer(rep.decoding.cut_frames))
              .add("not_checked", rep.decoding.checked ? Json::null() : Json::string(rep.decoding.not_checked)));
    if (rep.traced) j.add("trace", trace_json(rep.trace));
    if (chunks) j.add("chunks", chunks_json(m));
    // Rests on the problem list alone. A stall with the traced buffer does not clear it, though
    // run_info then returns 1, so a caller interested in the stall should read the trace's
    // "failure" or the exit status.
    j.add("ok", Json::boolean(m.problems.empty()));
    j.add("problems", strings_json(m.problems));
    j.add("notes", strings_json(m.notes));
    return j;
}

// Keeps the file name at the same place as a full report, format.filename, so that a reader of the
// array can match each entry to its file and then look at "ok" before expecting anything else.
Json error_json(const std::string& file, const std::string& error) {
    return Json::object()
        .add("format", Json::object().add("filename", Json::string(file)))
        .add("ok", Json::boolean(false))
        .add("error", Json::string(error));
}

// ---- Running ------------------------------------------------------------------------

// Every frame decoded where it takes about two seconds at most, or asked.
DecodeCheck decode_check_of(const MovieInfo& m, bool asked) {
    // The first factor is widened so that the whole product is worked out in 64 bits: 2000 frames
    // of 1920x1080 are 4147200000 pixels, too many for an int. A negative side from a bad header
    // counts as 0 and cannot make the product negative.
    const int64_t pixels = int64_t(m.frame_records) * std::max(m.x_size, 0) * std::max(m.y_size, 0);
    if (asked || pixels <= kDecodeByDefaultPixels) return check_decoding(m);
    // Nothing is decoded on this path: just the reason is filled in, which the text and the JSON
    // show instead of a result.
    DecodeCheck d;
    d.not_checked = format("%s of %dx%d would take a while: give --decode", count_of(m.frame_records, "frame").c_str(),
                           m.x_size, m.y_size);
    return d;
}

void say_failure(const std::string& file, const std::string& what) {
    // Standard output is buffered and standard error usually is not; flushing first keeps the
    // message after the report it belongs to when both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "kinobex: %s: %s\n", printable(file).c_str(), printable(what).c_str());
}

void say_problems(const MovieInfo& m) {
    // Needs at least one problem: on an empty list the subtraction would wrap round and front()
    // would have nothing to return. run_info checks before calling. Three problems print the first
    // and "(and 2 more problems)".
    const size_t more = m.problems.size() - 1;
    say_failure(m.path, m.problems.front() +
                            (more ? format(" (and %s)", count_of((long long)more, "more problem").c_str()) : ""));
}

// ---- Options ------------------------------------------------------------------------

constexpr int kPlotSideMin = 200, kPlotSideMax = 8000;

[[noreturn]] void bad_option(const std::string& option, const std::string& what) { throw UsageError(option, what); }

struct Settings {
    int plot_width = 0, plot_height = 0;
    int64_t buffer = 0;  // 0: the pace buffer
};

Settings settings_of(const InfoOptions& o) {
    Settings s;
    if (!o.plot.empty() && o.files.size() > 1)
        bad_option("--plot", format("draws one movie, not %zu", o.files.size()));
    {
        // `rest` is there to catch trailing text: "1200x800" converts three items, "1200x800p"
        // four and "1200" one, and anything but three is refused. The check runs even without
        // --plot, as the default size passes it.
        char x = 0, rest = 0;
        if (std::sscanf(o.plot_size.c_str(), "%d%c%d%c", &s.plot_width, &x, &s.plot_height, &rest) != 3 ||
            (x != 'x' && x != 'X') || s.plot_width < kPlotSideMin || s.plot_width > kPlotSideMax ||
            s.plot_height < kPlotSideMin || s.plot_height > kPlotSideMax)
            bad_option("--plot-size", format("'%s' is not WxH with sides of %d..%d", o.plot_size.c_str(), kPlotSideMin,
                                             kPlotSideMax));
    }
    if (!o.buffer.empty()) {
        long long n = 0;
        char unit = 0, rest = 0;
        const int got = std::sscanf(o.buffer.c_str(), "%lld%c%c", &n, &unit, &rest);
        // A bare number counts bytes, k or K takes 1024 and a capital M 1048576, so "512k" is
        // 524288. Any other letter, a small m included, gives 0 and is refused below.
        const int64_t scale = got == 1 ? 1 : unit == 'k' || unit == 'K' ? 1024 : unit == 'M' ? 1024 * 1024 : 0;
        // The order matters: scale is tested against 0 before it divides. Comparing n with the
        // limit divided by scale, instead of multiplying first, avoids overflow: 2047M passes and
        // 2048M is refused.
        if (got < 1 || got > 2 || scale == 0 || n < 1 || n > int64_t(INT32_MAX) / scale)
            bad_option("--buffer", format("'%s' is not a size in bytes (N, Nk or NM, up to 2 GB)", o.buffer.c_str()));
        s.buffer = n * scale;
    }
    return s;
}

}  // namespace

int run_info(const InfoOptions& o) {
    // Options are settled before any file is opened, so a bad value ends the command with no
    // report half printed.
    const Settings set = settings_of(o);
    if (!o.plot.empty() && !plot_available())
        throw Failure(o.plot, "--plot is not available: kinobex was built without cairo (libcairo2-dev)");
    int status = 0;
    bool stalled = false;
    const bool several = o.files.size() > 1;
    // Collected here and printed after the loop, because the output is a single array; text
    // reports are printed file by file as they are ready.
    std::vector<Json> json;
    // Declared outside the loop so that the plot at the end can use it. settings_of refuses --plot
    // with more than one file, so what it holds then belongs to that movie.
    Report rep;
    for (size_t i = 0; i < o.files.size(); ++i) {
        const std::string& file = o.files[i];
        const char* gap = i ? "\n" : "";
        // Starts each file afresh. If inspect_movie throws, rep.m.path is still empty, and that is
        // how the code after the loop knows there is nothing to plot.
        rep = Report();
        try {
            rep.m = inspect_movie(file);
        } catch (const Failure& f) {
            // An unreadable file gets its own entry in the JSON array, and in a text report of
            // several files its own block. With a single file in text mode, the message on
            // standard error is enough. Either way the loop goes on to the next file.
            if (o.json) json.push_back(error_json(file, f.what()));
            else if (several) std::printf("%s%s", gap, Rows().add("file", file).add("error", f.what()).render().c_str());
            say_failure(f.file(), f.what());
            status = 1;
            continue;
        }
        rep.decoding = decode_check_of(rep.m, o.decode);
        // Must come before the report is made and the problems are tested below, since both look
        // at rep.m.problems and not at the decoding result.
        for (const std::string& p : rep.decoding.problems) rep.m.problems.push_back(p);
        rep.pace = find_pace_buffer(rep.m);
        rep.traced = !o.plot.empty() || set.buffer > 0;
        // A size given with --buffer wins; a plot without one follows the pace buffer, or the
        // whole movie where pace is not kept.
        if (rep.traced) rep.trace = trace_pace(rep.m, set.buffer > 0 ? set.buffer : default_trace_buffer(rep.m, rep.pace));
        // A play that stalls with the buffer asked for fails the command, saying so.
        if (rep.traced && rep.trace.simulated && !rep.trace.failure.empty()) stalled = true;
        if (o.json) json.push_back(report_json(rep, o.chunks));
        else std::printf("%s%s", gap, report_text(rep, o.chunks).c_str());
        if (!rep.m.problems.empty()) {
            say_problems(rep.m);
            status = 1;
        }
        if (stalled) {
            say_failure(file, format("with a stream buffer of %lld bytes the play does not reach its end: %s",
                                     (long long)rep.trace.buffer, rep.trace.failure.c_str()));
            status = 1;
            // Cleared for the next file, which would otherwise be reported as stalled on the
            // strength of this one; the exit status keeps the failure.
            stalled = false;
        }
    }
    // One shape however many files: an array of their objects, in the order named.
    if (o.json) {
        Json list = Json::array();
        for (Json& j : json) list.push(std::move(j));
        std::printf("%s\n", list.render().c_str());
    }
    // The plot is of the one movie named, when it could be read.
    if (!o.plot.empty() && !rep.m.path.empty()) {
        // Puts the report out before the drawing starts. The trace is filled by now, as asking for
        // a plot also sets `traced`.
        std::fflush(stdout);
        draw_plot(plot_series(rep.m, rep.trace), o.plot, set.plot_width, set.plot_height);
    }
    // 0 when each file could be read, has no problems and did not stall in its trace. One bad file
    // among several is enough for 1; notes and late frames do not count.
    return status;
}

}  // namespace kbcli
