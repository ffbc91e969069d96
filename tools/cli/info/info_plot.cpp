/*
 * Turns a movie's chunk list and a simulated playback trace into plain series, then draws them as
 * a PNG of two panels sharing one time axis. plot_series does the arithmetic and needs no cairo;
 * draw_plot sets the scales and, for each panel, lays down the axes before the data, since the
 * axes paint the box white. Both panels map seconds and bytes to pixels through Panel, so a change
 * there moves bars, lines and marks together. Built without cairo, the series are still made, but
 * drawing throws Failure.
 */
#include "info_plot.h"

#include <algorithm>
#include <cmath>

#include "pace/late_words.h"
#include "pace/pace_sim.h"
#include "shared/cli_common.h"
#include "shared/inspect.h"

#ifdef KINOBEX_CLI_HAVE_CAIRO
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#endif

namespace kbcli {

// Flattens the chunks into one entry a frame, in file order, keeping frame_time, video_bytes,
// sound_bytes and key the same length, because the drawing indexes them together. A frame rate of
// zero or less puts everything at time 0 instead of dividing by it.
PlotSeries plot_series(const MovieInfo& info, const PaceTrace& trace) {
    PlotSeries s;
    s.title = format("%s: %d x %d, %g fps, %s video, %s", base_name(info.path).c_str(), info.x_size, info.y_size,
                     double(info.frame_rate), video_codec(info).c_str(),
                     info.sound_bytes > 0 ? (info.adpcm ? "ADPCM sound" : "raw sound") : "no sound");
    s.fps = info.frame_rate;
    s.budget = kFrameBudgetBytes;
    for (size_t c = 0; c < info.chunks.size(); ++c) {
        const ChunkInfo& chunk = info.chunks[c];
        const int64_t n = int64_t(chunk.frames.size());
        // Guards the divisions by n below. An empty chunk adds no bars, but c still counts it, so
        // later frames keep their times.
        if (n == 0) continue;
        int64_t video = 0;
        for (const FrameInfo& f : chunk.frames) video += f.size;
        // What else the chunk holds (its sound, and any bytes after it) is read
        // with its frames: shared out so that the frames add up to the chunk.
        const int64_t rest = std::max<int64_t>(chunk.length - video, 0);
        for (int64_t i = 0; i < n; ++i) {
            const FrameInfo& f = chunk.frames[size_t(i)];
            // With 15 frames a chunk at 10 fps, frame 3 of chunk 2 is frame 33 and falls at 3.3 s.
            s.frame_time.push_back(s.fps > 0 ? double(int64_t(c) * info.frames_per_chunk + i) / s.fps : 0.0);
            s.video_bytes.push_back(f.size);
            // The first rest % n frames take one byte more: 10 bytes over 4 frames go 3, 3, 2, 2.
            s.sound_bytes.push_back(rest / n + (i < rest % n ? 1 : 0));
            s.key.push_back(f.key);
        }
    }
    s.buffer = trace.buffer;
    // A trace that never ran always leaves text here, which fill_panel prints; one that ran
    // without failing leaves it empty.
    s.trace_failure = trace.simulated ? trace.failure : "not simulated: " + trace.failure;
    for (const PaceSample& p : trace.samples) {
        const double t = s.fps > 0 ? double(p.tick) / s.fps : 0.0;
        s.fill_time.push_back(t);
        s.fill.push_back(p.fill);
        // The comma keeps both pushes under the one condition, so times and reasons stay paired by
        // index.
        if (p.late_frame) s.late_frame_times.push_back(t), s.late_frame_reasons.push_back(p.frame_reason);
        // A half both late and silent gives one entry, not two. Reason 0 marks one that was late
        // but not silent.
        if (p.late_half || p.silent_half)
            s.late_half_times.push_back(t), s.late_half_reasons.push_back(p.silent_half ? p.sound_reason : 0);
    }
    return s;
}

#ifndef KINOBEX_CLI_HAVE_CAIRO

bool plot_available() { return false; }

void draw_plot(const PlotSeries&, const std::string& path, int, int) {
    throw Failure(path, "--plot is not available: kinobex was built without cairo (libcairo2-dev)");
}

#else

namespace {

struct Colour {
    double r, g, b;
};
constexpr Colour kInk{0.15, 0.15, 0.18}, kGrid{0.88, 0.88, 0.9}, kVideo{0.27, 0.47, 0.72},
    kSound{0.55, 0.75, 0.45}, kKey{0.93, 0.55, 0.12}, kBudget{0.82, 0.15, 0.15}, kFill{0.27, 0.47, 0.72},
    kLateFrame{0.82, 0.15, 0.15}, kLateHalf{0.55, 0.25, 0.7};

void set(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks up to `top`.
double tick_step(double top, int count) {
    // Written as a negation so that NaN is caught too; the logarithm below needs a value above
    // zero.
    if (!(top > 0)) return 1;
    // For a top of 40000 and 5 ticks, raw is 8000 and power 1000. 1000, 2000 and 5000 all fall
    // short, so the step is 10000.
    const double raw = top / count, power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// A tick's bytes in the unit the axis's top calls for, the same on every tick.
std::string bytes_label(double v, double top) {
    if (v == 0) return "0";
    // The unit changes only at ten of the larger one, so a 2.5 MB axis still reads in kB.
    if (top >= 1e7) return format("%g MB", v / 1e6);
    if (top >= 1e4) return format("%g kB", v / 1e3);
    return format("%g", v);
}

// `align` is the share of the text's width lying left of x: 0 starts it there, 0.5 centres it, 1
// ends it there. y is the baseline.
void text(cairo_t* cr, double x, double y, const std::string& s, double align = 0.0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// A panel's box on the picture and its value ranges.
struct Panel {
    double x, y, w, h;  // pixels
    double t_max, v_max;
    // t_max and v_max are divisors and must be above zero; draw_plot sees to both.
    double px(double t) const { return x + w * t / t_max; }
    // Cairo's y grows downwards, so 0 maps to the bottom edge. Values over v_max stop at the top
    // edge rather than leave the box.
    double py(double v) const { return y + h - h * std::min(v, v_max) / v_max; }
};

void axes(cairo_t* cr, const Panel& p, const std::string& title, const std::string& y_label, double font) {
    set(cr, {1, 1, 1});
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_font_size(cr, font);
    const double vs = tick_step(p.v_max, 5), ts = tick_step(p.t_max, 10);
    // The slack lets the last tick through when repeated adding of the step lands a hair over the
    // top.
    for (double v = 0; v <= p.v_max * 1.0001; v += vs) {
        set(cr, kGrid);
        // The half pixel centres a line one pixel wide on a pixel row, so it isn't smeared over
        // two.
        cairo_move_to(cr, p.x, std::round(p.py(v)) + 0.5);
        cairo_line_to(cr, p.x + p.w, std::round(p.py(v)) + 0.5);
        cairo_stroke(cr);
        set(cr, kInk);
        text(cr, p.x - 6, p.py(v) + font * 0.35, bytes_label(v, p.v_max), 1.0);
    }
    for (double t = 0; t <= p.t_max * 1.0001; t += ts) {
        set(cr, kGrid);
        cairo_move_to(cr, std::round(p.px(t)) + 0.5, p.y);
        cairo_line_to(cr, std::round(p.px(t)) + 0.5, p.y + p.h);
        cairo_stroke(cr);
        set(cr, kInk);
        text(cr, p.px(t), p.y + p.h + font * 1.3, format("%g s", t), 0.5);
    }
    set(cr, kInk);
    cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.w - 1, p.h - 1);
    cairo_stroke(cr);
    cairo_set_font_size(cr, font * 1.1);
    text(cr, p.x, p.y - font * 2.0, title);
    // Save and restore confine the move and the quarter turn to this label; without them
    // everything drawn afterwards would be turned as well.
    cairo_save(cr);
    cairo_set_font_size(cr, font);
    cairo_translate(cr, p.x - font * 4.2, p.y + p.h / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, y_label, 0.5);
    cairo_restore(cr);
}

// A small box of colour and its words, from the right end of a row.
double legend(cairo_t* cr, double right, double y, Colour c, const std::string& words, double font) {
    cairo_text_extents_t e;
    cairo_set_font_size(cr, font);
    cairo_text_extents(cr, words.c_str(), &e);
    const double x = right - e.x_advance;
    set(cr, kInk);
    text(cr, x, y, words);
    set(cr, c);
    cairo_rectangle(cr, x - font * 1.2, y - font * 0.8, font * 0.9, font * 0.9);
    cairo_fill(cr);
    // The right end for the next entry, one font size clear of this box, so calls chained on the
    // result fill a row from right to left.
    return x - font * 2.2;
}

void dashed_line(cairo_t* cr, const Panel& p, double v, Colour c) {
    const double dash[] = {6, 4};
    set(cr, c);
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, p.x, p.py(v));
    cairo_line_to(cr, p.x + p.w, p.py(v));
    cairo_stroke(cr);
    // The dash belongs to the context, and later strokes would inherit it.
    cairo_set_dash(cr, nullptr, 0, 0);
}

void frame_panel(cairo_t* cr, const PlotSeries& s, const Panel& p, double font) {
    const double step = s.fps > 0 ? 1.0 / s.fps : 1.0;
    // A frame's width, but at least half a pixel so long movies still show: 3000 frames over 900
    // pixels would get 0.3 each and are drawn at 0.5, overlapping.
    const double bar = std::max(p.w * step / p.t_max, 0.5);
    const double gap = bar >= 4 ? 1 : 0;
    for (size_t i = 0; i < s.frame_time.size(); ++i) {
        const double x = p.px(s.frame_time[i]);
        const double v = double(s.video_bytes[i]), a = double(s.sound_bytes[i]);
        set(cr, s.key[i] ? kKey : kVideo);
        cairo_rectangle(cr, x, p.py(v), bar - gap, p.py(0) - p.py(v));
        cairo_fill(cr);
        set(cr, kSound);
        // Sound is stacked on the video: its box runs from v up to v + a.
        cairo_rectangle(cr, x, p.py(v + a), bar - gap, p.py(v) - p.py(v + a));
        cairo_fill(cr);
    }
    // Key frames also get a mark at the top, where thin bars would hide them.
    set(cr, kKey);
    for (size_t i = 0; i < s.frame_time.size(); ++i) {
        if (!s.key[i]) continue;
        const double x = p.px(s.frame_time[i]) + bar / 2;
        cairo_move_to(cr, x - font * 0.45, p.y + 2);
        cairo_line_to(cr, x + font * 0.45, p.y + 2);
        cairo_line_to(cr, x, p.y + 2 + font * 0.7);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    dashed_line(cr, p, double(s.budget), kBudget);
    double right = p.x + p.w;
    const double row = p.y - font * 0.6;
    right = legend(cr, right, row, kBudget, format("one block a frame (%lld bytes)", (long long)s.budget), font);
    right = legend(cr, right, row, kSound, "sound", font);
    right = legend(cr, right, row, kKey, "key frame", font);
    legend(cr, right, row, kVideo, "frame", font);
}

void fill_panel(cairo_t* cr, const PlotSeries& s, const Panel& p, double font) {
    if (!s.fill_time.empty()) {
        cairo_move_to(cr, p.px(s.fill_time.front()), p.py(0));
        for (size_t i = 0; i < s.fill.size(); ++i) {
            cairo_line_to(cr, p.px(s.fill_time[i]), p.py(double(s.fill[i])));
            // The level is held until the next sample's time and then jumps, giving steps rather
            // than slopes between samples.
            if (i + 1 < s.fill.size()) cairo_line_to(cr, p.px(s.fill_time[i + 1]), p.py(double(s.fill[i])));
        }
        cairo_line_to(cr, p.px(s.fill_time.back()), p.py(0));
        cairo_close_path(cr);
        set(cr, kFill, 0.35);
        // Keeps the path, so the same outline is stroked below.
        cairo_fill_preserve(cr);
        set(cr, kFill);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
    dashed_line(cr, p, double(s.buffer), kInk);
    // Late frame times as ticks along the bottom, late halves above them,
    // each in the colour of its reason (a half the device reached before its
    // answer, which has none, in the halves' own colour).
    const double tick = std::max(font * 1.2, p.h * 0.08);
    cairo_set_line_width(cr, 1.5);
    // `from` and `to` are heights above the bottom edge in tick lengths. Frames take 0 to 1 and
    // halves 1.2 to 2.2, so marks at the same time don't cover each other.
    auto marks = [&](const std::vector<double>& times, const std::vector<int32_t>& reasons, double from, double to,
                     Colour none) {
        for (size_t i = 0; i < times.size(); ++i) {
            const int32_t why = i < reasons.size() ? reasons[i] : 0;
            const ReasonColour c = late_reason_colour(why);
            set(cr, why == 0 ? none : Colour{c.r, c.g, c.b});
            cairo_move_to(cr, p.px(times[i]), p.py(0) - tick * from);
            cairo_line_to(cr, p.px(times[i]), p.py(0) - tick * to);
            cairo_stroke(cr);
        }
    };
    marks(s.late_frame_times, s.late_frame_reasons, 0, 1, kLateFrame);
    marks(s.late_half_times, s.late_half_reasons, 1.2, 2.2, kLateHalf);
    double right = p.x + p.w;
    const double row = p.y - font * 0.6;
    right = legend(cr, right, row, kLateHalf, count_of((long long)s.late_half_times.size(), "sound half late or silent",
                                                       "sound halves late or silent"), font);
    right = legend(cr, right, row, kLateFrame, count_of((long long)s.late_frame_times.size(), "late frame"), font);
    right = legend(cr, right, row, kInk, format("buffer %lld bytes", (long long)s.buffer), font);
    legend(cr, right, row, kFill, "filled", font);
    // The reasons named, and how often, on a row of their own under the box.
    ReasonCounts why;
    for (int32_t r : s.late_frame_reasons) ++why[r];
    // Halves with reason 0 are left out because the legend above already shows their colour.
    for (int32_t r : s.late_half_reasons)
        if (r != 0) ++why[r];
    right = p.x + p.w;
    const double below = p.y + p.h + font * 2.6;
    // Walked backwards because legend fills from the right, so the first reason ends up leftmost.
    for (auto it = why.rbegin(); it != why.rend(); ++it) {
        const ReasonColour c = late_reason_colour(it->first);
        right = legend(cr, right, below, Colour{c.r, c.g, c.b},
                       format("%lld %s", (long long)it->second, late_reason_words(it->first).c_str()), font);
    }
    if (!s.trace_failure.empty()) {
        set(cr, kLateFrame);
        cairo_set_font_size(cr, font);
        text(cr, p.x + 8, p.y + font * 1.6, "stopped: " + s.trace_failure);
    }
}

}  // namespace

bool plot_available() { return true; }

void draw_plot(const PlotSeries& s, const std::string& path, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    // Text follows the picture's height within limits: 800 pixels give about 14.5, and anything
    // from 990 up gives 18. The margins below are multiples of it.
    const double font = std::clamp(height / 55.0, 9.0, 18.0);
    set(cr, {0.97, 0.97, 0.96});
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font * 1.3);
    set(cr, kInk);
    text(cr, width / 2.0, font * 2.0, s.title, 0.5);

    double t_max = 0;
    // One frame time past the last start, so that the last bar fits in the box.
    if (!s.frame_time.empty()) t_max = s.frame_time.back() + (s.fps > 0 ? 1.0 / s.fps : 1.0);
    if (!s.fill_time.empty()) t_max = std::max(t_max, s.fill_time.back() + (s.fps > 0 ? 1.0 / s.fps : 1.0));
    if (!(t_max > 0)) t_max = 1;
    // Starting from the budget keeps its dashed line in range even when every frame is smaller.
    double top = double(s.budget);
    for (size_t i = 0; i < s.video_bytes.size(); ++i) top = std::max(top, double(s.video_bytes[i] + s.sound_bytes[i]));
    double fill_top = double(s.buffer);
    for (int64_t f : s.fill) fill_top = std::max(fill_top, double(f));

    // Each panel has its title and, below it, its legend above the box.
    const double left = font * 6.5, right = font * 1.5, head = font * 6.6, gap = font * 6.3, foot = font * 4.4;
    // At a height of 800 the margins take about 252 pixels, leaving about 274 for each panel.
    const double panel_h = (height - head - gap - foot) / 2;
    const Panel frames{left, head, width - left - right, panel_h, t_max, top * 1.15};
    // The floor of 1 keeps v_max above zero when both the buffer and the fill are 0. The 1.15
    // leaves headroom over the highest value.
    const Panel fill{left, head + panel_h + gap, width - left - right, panel_h, t_max, std::max(fill_top, 1.0) * 1.15};
    axes(cr, frames, "bytes each frame takes in the file", "bytes", font);
    frame_panel(cr, s, frames, font);
    axes(cr, fill, "stream buffer fill, one Streamer_Stream call a frame time", "bytes", font);
    fill_panel(cr, s, fill, font);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Also returns an error the surface already holds, such as a failed creation, so that isn't
    // checked earlier.
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    // One picture a run: the font caches cairo and fontconfig keep for the
    // next one are let go, so that a leak check sees only the tool's own memory.
    cairo_debug_reset_static_data();
    // Comes after cairo's reset, which drops the fonts cairo still holds from fontconfig; both
    // need the context and surface already destroyed.
    FcFini();
    // Thrown last, so that a failed write releases everything too.
    if (status != CAIRO_STATUS_SUCCESS) throw Failure(path, format("cannot write (%s)", cairo_status_to_string(status)));
}

#endif

}  // namespace kbcli
