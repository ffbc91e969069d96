// `kinobex info --plot`: the figures of a movie as a PNG of two panels.
//   top:    the bytes each frame takes in the file (its frame record, and its
//           share of its chunk's sound), over the movie's time, against one
//           block a frame; key frames marked.
//   bottom: the stream buffer's fill, frame time by frame time, of the host
//           that calls Streamer_Stream once a frame (pace_sim.h) with the
//           chosen buffer, and the frame times where it is late, coloured
//           by why (late_words.h), with the reasons and their counts in the
//           legend.
#ifndef KINOBEX_TOOLS_CLI_INFO_INFO_PLOT_H
#define KINOBEX_TOOLS_CLI_INFO_INFO_PLOT_H

#include <cstdint>
#include <string>
#include <vector>

namespace kbcli {

struct MovieInfo;
struct PaceTrace;

struct PlotSeries {
    std::string title;
    double fps = 0;
    int64_t budget = 0;  // bytes a frame: one block
    // One entry a frame record, in play order; time in seconds of the movie.
    std::vector<double> frame_time;
    std::vector<int64_t> video_bytes;  // the whole frame record
    std::vector<int64_t> sound_bytes;  // the rest of its chunk, shared out over the chunk's records
    std::vector<bool> key;
    // One entry a frame time of the host; time in seconds of its clock.
    int64_t buffer = 0;
    std::vector<double> fill_time;
    std::vector<int64_t> fill;
    std::vector<double> late_frame_times, late_half_times;
    // Why each came late, as Streamer_GetLateReasons names it (0 where it
    // named nothing: a half the device reached before its answer).
    std::vector<int32_t> late_frame_reasons, late_half_reasons;
    std::string trace_failure;  // why the host's play stopped early, if it did
};

PlotSeries plot_series(const MovieInfo& info, const PaceTrace& trace);

// False when the tool was built without a drawing library.
bool plot_available();

// Writes the PNG, `width` x `height` pixels; throws Failure naming `path`.
void draw_plot(const PlotSeries& series, const std::string& path, int width, int height);

}  // namespace kbcli

#endif
