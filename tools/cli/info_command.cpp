// kinobex info: every header value, the catalogue summary, the bitrate
// against one block a frame, the buffer sizes (the pace buffer found by
// simulating a host, see pace_sim.h) and what is wrong with the file, as
// text or JSON.
#include <cmath>
#include <cstdio>

#include "cli_common.h"
#include "commands.h"
#include "inspect.h"
#include "pace_sim.h"
#include "sound_pace.h"

namespace kbcli {
namespace {

// Quotes a string for the JSON printed below. The loop variable is unsigned so that, where char is
// signed, bytes from 0x80 up do not compare below 0x20 and get escaped as controls; they are
// copied as they are.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += format("\\u%04x", c);
                else out += char(c);
        }
    }
    return out + "\"";
}

// JSON has no spelling for infinity or NaN, so either becomes null. Six significant digits are
// kept: 29.97003 prints as 29.97.
std::string json_number(double v) { return std::isfinite(v) ? format("%.6g", v) : "null"; }

// The separator goes before each item but the first, so an empty list gives [] and callers need no
// case for it.
std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_string(items[i]);
    return out + "]";
}

std::string json_number_or_null(bool known, double v) { return known ? json_number(v) : "null"; }

// Prints the pace object with a comma after its closing brace, so another member has to follow the
// call. A figure that does not apply is printed as null instead of being left out, which keeps the
// set of keys the same for each movie: the three half figures are null without sound, and the
// buffer, tick and first search figures are null when pace was not kept.
void print_json_pace(const PaceResult& p) {
    const PaceHost& h = p.host;
    std::printf("  \"pace\": {\n    \"calls_per_frame\": 1,\n    \"frames_per_call\": 1,\n");
    std::printf("    \"whole_chunk_halves\": %s,\n", h.whole_chunks ? "true" : "false");
    // The temporary strings live until the whole printf call has ended, so their c_str() pointers
    // are valid while it runs. Moving such a pointer into a variable first would leave it
    // dangling.
    std::printf("    \"half_size\": %s,\n    \"half_frames\": %s,\n    \"decode_bytes_max\": %s,\n",
                h.sound ? std::to_string(h.half_size).c_str() : "null",
                json_number_or_null(h.sound, h.half_frames()).c_str(),
                h.sound ? std::to_string(h.decode_bytes_max).c_str() : "null");
    std::printf("    \"kept\": %s,\n    \"buffer\": %s,\n    \"first_frame_tick\": %s,\n    \"runs\": %d,\n",
                p.kept ? "true" : "false", p.kept ? std::to_string(p.buffer).c_str() : "null",
                p.kept ? std::to_string(p.first_frame_tick).c_str() : "null", p.runs);
    std::printf("    \"checked_above\": %lld,\n    \"first_search_buffer\": %s,\n", (long long)kPaceCheckedAbove,
                p.kept ? std::to_string(p.first_search_buffer).c_str() : "null");
    // The failure text is the reverse of the figures above: null when pace was kept, a string
    // otherwise. p.simulated has no member of its own, so only this text can tell a search that
    // found no buffer from one that was not run.
    std::printf("    \"failure\": %s\n  },\n", p.kept ? "null" : json_string(p.failure).c_str());
}

// The Streamer_InitSound arguments that keep pace, and the host loop they assume.
SoundPace sound_pace_of(const MovieInfo& m) { return recommend_sound_pace(sound_layout(m)); }

// Prints the report as one JSON object, piece by piece. Each piece but the last ends in a comma
// and counts on another one after it, so a new member goes before the closing printf and brings
// its own comma. The 64-bit figures are cast to long long because int64_t may be a different type
// on some platforms, while %lld takes exactly that one.
void print_json(const MovieInfo& m, const PaceResult& pace, bool chunks) {
    std::printf("{\n");
    std::printf("  \"file\": %s,\n  \"file_size\": %lld,\n", json_string(m.path).c_str(), (long long)m.file_size);
    std::printf("  \"header\": {\n");
    std::printf("    \"name\": %s,\n    \"copyright\": %s,\n    \"author\": %s,\n", json_string(m.name).c_str(),
                json_string(m.copyright).c_str(), json_string(m.author).c_str());
    std::printf("    \"video_format\": %d,\n    \"x_size\": %d,\n    \"y_size\": %d,\n    \"colour_depth\": %d,\n",
                m.video_format, m.x_size, m.y_size, m.colour_depth);
    std::printf("    \"frame_rate\": %s,\n    \"frame_rate_text\": %s,\n", json_number(m.frame_rate).c_str(),
                json_string(m.frame_rate_text).c_str());
    std::printf("    \"sound_format\": %s,\n    \"sound_rate\": %d,\n    \"sound_channels\": %d,\n"
                "    \"sound_precision\": %d,\n",
                json_string(m.sound_format).c_str(), m.sound_rate, m.sound_channels, m.sound_precision);
    std::printf("    \"frames_per_chunk\": %d,\n    \"last_chunk\": %d,\n    \"line_16\": %d,\n    \"line_17\": %d,\n"
                "    \"catalogue_offset\": %d,\n    \"line_19\": %d,\n    \"line_20\": %d,\n    \"line_21\": %d,\n"
                "    \"header_size\": %lld\n  },\n",
                m.frames_per_chunk, m.last_chunk, m.line_16, m.line_17, m.catalogue_offset, m.line_19, m.line_20,
                m.line_21, (long long)m.header_size);
    std::printf("  \"chunk_count\": %zu,\n  \"total_frames\": %lld,\n  \"frame_records\": %lld,\n", m.chunks.size(),
                (long long)m.total_frames(), (long long)m.frame_records);
    // sound_coding is printed through a plain %s without json_string, so the quotes are part of
    // the two literals.
    std::printf("  \"seconds\": %s,\n  \"sound_coding\": %s,\n  \"sound_sample_frames\": %lld,\n"
                "  \"sound_seconds\": %s,\n",
                json_number(m.seconds()).c_str(), m.adpcm ? "\"adpcm\"" : "\"raw\"",
                (long long)m.sound_sample_frames(), json_number(m.sound_seconds()).c_str());
    std::printf("  \"chunk_size_min\": %lld,\n  \"chunk_size_max\": %lld,\n  \"chunk_bytes\": %lld,\n"
                "  \"video_bytes\": %lld,\n  \"sound_bytes\": %lld,\n",
                (long long)m.min_chunk, (long long)m.max_chunk, (long long)m.chunk_bytes, (long long)m.video_bytes,
                (long long)m.sound_bytes);
    std::printf("  \"bitrate_kbps\": %s,\n  \"video_kbps\": %s,\n  \"sound_kbps\": %s,\n",
                json_number(m.kbps(m.chunk_bytes)).c_str(), json_number(m.kbps(m.video_bytes)).c_str(),
                json_number(m.kbps(m.sound_bytes)).c_str());
    // budget_share is a fraction where print_text gives a percentage: with a budget of 1000 bytes,
    // 850 bytes a frame would be 0.85 here and 85.0% there.
    std::printf("  \"budget_bytes_per_frame\": %lld,\n  \"budget_kbps\": %s,\n  \"bytes_per_frame\": %s,\n"
                "  \"budget_share\": %s,\n",
                (long long)kFrameBudgetBytes, json_number(m.budget_kbps()).c_str(),
                json_number(m.bytes_per_frame()).c_str(),
                json_number(m.bytes_per_frame() / double(kFrameBudgetBytes)).c_str());
    std::printf("  \"min_safe_buffer\": %lld,\n  \"whole_movie_buffer\": %lld,\n", (long long)m.safe_buffer,
                (long long)m.whole_buffer);
    print_json_pace(pace);
    // sound_pace_json has to deliver a whole member, key included and without a trailing comma,
    // since only the first indentation and the comma are added here.
    std::printf("  %s,\n", sound_pace_json(sound_pace_of(m)).c_str());
    if (chunks) {
        std::printf("  \"chunks\": [\n");
        for (size_t i = 0; i < m.chunks.size(); ++i) {
            const ChunkInfo& c = m.chunks[i];
            // JSON allows no comma after the last item: of three chunks, those at i 0 and 1 get
            // one and the chunk at i 2 does not.
            std::printf("    {\"offset\": %lld, \"video_size\": %lld, \"sound_size\": %lld, \"length\": %lld, "
                        "\"frame_records\": %d}%s\n",
                        (long long)c.offset, (long long)c.video_size, (long long)c.sound_size, (long long)c.length,
                        c.frame_records, i + 1 < m.chunks.size() ? "," : "");
        }
        // The comma belongs to the optional block, because "ok" follows whether or not the chunks
        // are listed.
        std::printf("  ],\n");
    }
    // One problem is enough to make ok false, the same condition on which run_info returns 1.
    // Notes have no effect on either.
    std::printf("  \"ok\": %s,\n  \"problems\": %s,\n  \"notes\": %s\n}\n", m.problems.empty() ? "true" : "false",
                json_list(m.problems).c_str(), json_list(m.notes).c_str());
}

// Pads the label to 18 columns; a longer one is not cut but pushes its value to the right. The
// value is an argument and not the format, so a percent sign in a movie's name prints as itself.
void row(const char* label, const std::string& value) { std::printf("%-18s %s\n", label, value.c_str()); }

// The fixed opening words state the same host as calls_per_frame and frames_per_call in
// print_json_pace, both 1, so the two have to change together.
std::string pace_host_text(const PaceHost& h) {
    std::string s = "one Streamer_Stream call (frames 1) a frame time";
    if (!h.sound) return s + ", no sound";
    return s + format("; halves of %d bytes (%.2f frame times), decode_bytes_max %d", h.half_size, h.half_frames(),
                      h.decode_bytes_max);
}

// The order of the tests matters: the result of a search that was not run must not be reported as
// a pace that no buffer keeps, so simulated is looked at before kept. Only past both tests do the
// buffer figures mean anything.
std::string pace_buffer_text(const PaceResult& p, int32_t frames_per_chunk) {
    if (!p.simulated) return "not simulated: " + p.failure;
    if (!p.kept) {
        std::string s = "not kept with any buffer: " + p.failure;
        // One step a call, none across a chunk's end: a half that cannot end
        // where a chunk ends needs one call more than its frame times give.
        if (p.host.sound && !p.host.whole_chunks && frames_per_chunk == 1)
            s += " (the chunks hold sound of unequal lengths, so halves cannot end where chunks end, and each chunk "
                 "end inside a half costs a call of its own)";
        return s;
    }
    std::string s = format("%lld bytes keep pace, as does every size up to %lld bytes above (%d runs)",
                           (long long)p.buffer, (long long)kPaceCheckedAbove, p.runs);
    // The search can meet a size that works below a size that does not. If 90000 bytes keep pace,
    // 95000 do not, and all checked sizes from 100000 do, the row recommends 100000 and mentions
    // 90000 as the exception. When both figures are equal there is nothing to add.
    if (p.first_search_buffer != p.buffer)
        s += format("; %lld bytes keep pace too, but not every size above them", (long long)p.first_search_buffer);
    // A first frame at tick 0 is left unsaid here, while the JSON prints the 0.
    if (p.first_frame_tick > 0) s += format(", the first frame after %lld frame times", (long long)p.first_frame_tick);
    return s;
}

void print_text(const MovieInfo& m, const PaceResult& pace, bool chunks) {
    row("file", format("%s (%lld bytes)", m.path.c_str(), (long long)m.file_size));
    row("name", m.name);
    row("copyright", m.copyright);
    row("author", m.author);
    row("video format", std::to_string(m.video_format));
    row("picture", format("%d x %d, colour depth %d", m.x_size, m.y_size, m.colour_depth));
    row("frame rate", format("%g (line \"%s\")", double(m.frame_rate), m.frame_rate_text.c_str()));
    row("sound format", format("\"%s\" (%s)", m.sound_format.c_str(), m.adpcm ? "ADPCM" : "raw"));
    row("sound", format("%d Hz, %d channels, precision %d", m.sound_rate, m.sound_channels, m.sound_precision));
    row("frames per chunk", std::to_string(m.frames_per_chunk));
    row("last chunk", format("%d (%zu chunks)", m.last_chunk, m.chunks.size()));
    row("catalogue offset", std::to_string(m.catalogue_offset));
    row("lines 16 17", format("%d %d", m.line_16, m.line_17));
    row("lines 19 20 21", format("%d %d %d", m.line_19, m.line_20, m.line_21));
    row("header size", format("%lld bytes", (long long)m.header_size));
    row("frames", format("%lld (%lld records), %.3f s", (long long)m.total_frames(), (long long)m.frame_records,
                         m.seconds()));
    row("sound stored", format("%lld bytes, %lld sample frames, %.3f s", (long long)m.sound_bytes,
                               (long long)m.sound_sample_frames(), m.sound_seconds()));
    row("chunk sizes", format("min %lld, max %lld, total %lld bytes", (long long)m.min_chunk, (long long)m.max_chunk,
                              (long long)m.chunk_bytes));
    row("video / sound", format("%lld / %lld bytes", (long long)m.video_bytes, (long long)m.sound_bytes));
    row("bitrate", format("%.1f kbit/s (video %.1f, sound %.1f)", m.kbps(m.chunk_bytes), m.kbps(m.video_bytes),
                          m.kbps(m.sound_bytes)));
    row("budget", format("%.1f kbit/s (%lld bytes a frame): the movie has %.0f bytes a frame, %.1f%%",
                         m.budget_kbps(), (long long)kFrameBudgetBytes, m.bytes_per_frame(),
                         100.0 * m.bytes_per_frame() / double(kFrameBudgetBytes)));
    row("buffer", format("smallest safe %lld, whole movie %lld bytes", (long long)m.safe_buffer,
                         (long long)m.whole_buffer));
    row("pace host", pace_host_text(pace.host));
    row("pace buffer", pace_buffer_text(pace, m.frames_per_chunk));
    // This text does not go through row(), and fputs adds no newline, so sound_pace_text has to
    // bring its own labels, alignment and line ends.
    std::fputs(sound_pace_text(sound_pace_of(m)).c_str(), stdout);
    if (chunks) {
        // The widths 6, 10, 8, 8, 8 and 7 are repeated in the row format below; a change to one
        // needs the same change in the other to keep the columns in line.
        std::printf("%-6s %10s %8s %8s %8s %7s\n", "chunk", "offset", "video", "sound", "length", "frames");
        for (size_t i = 0; i < m.chunks.size(); ++i) {
            const ChunkInfo& c = m.chunks[i];
            std::printf("%-6zu %10lld %8lld %8lld %8lld %7d\n", i, (long long)c.offset, (long long)c.video_size,
                        (long long)c.sound_size, (long long)c.length, c.frame_records);
        }
    }
    for (const std::string& n : m.notes) row("note", n);
    if (m.problems.empty()) {
        row("check", "ok");
    } else {
        row("check", format("%zu problems", m.problems.size()));
        for (const std::string& p : m.problems) row("problem", p);
    }
}

}  // namespace

// Inspects the movie, searches for its pace buffer and prints both in the chosen form. Problems in
// the file do not cut the report short: it is printed whole, and only then do they decide the
// return value. A pace that cannot be kept does not by itself make the result 1.
int run_info(const InfoOptions& o) {
    const MovieInfo m = inspect_movie(o.file);
    const PaceResult pace = find_pace_buffer(m);
    if (o.json) print_json(m, pace, o.chunks);
    else print_text(m, pace, o.chunks);
    if (!m.problems.empty()) {
        // Standard output is usually buffered when redirected and standard error is not. Without
        // the flush the message could land ahead of the report, or inside it, when both go to the
        // same place.
        std::fflush(stdout);
        // Only the first problem is spelled out: three problems give its text and "(and 2 more
        // problems)". front() needs the list to be non-empty, which the test above ensures.
        std::fprintf(stderr, "kinobex: %s: %s%s\n", o.file.c_str(), m.problems.front().c_str(),
                     m.problems.size() > 1 ? format(" (and %zu more problems)", m.problems.size() - 1).c_str() : "");
        return 1;
    }
    return 0;
}

}  // namespace kbcli
