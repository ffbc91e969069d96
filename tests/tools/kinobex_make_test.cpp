// kinobex make from the outside, for the inputs FFmpeg reads and the VP8
// coding: movies are made from generated video files, JPEG and PNG frames,
// then read back record by record and decoded with libvpx, and compared with
// the pictures and sound that went in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "movie/key_note.h"
#include "support/adpcm_reference.h"
#include "tools/authoring/frame_encoder.h"
#include "tools/authoring/movie_writer.h"
#include "tool_support.h"

namespace {

using namespace kbtest;

constexpr double kPi = 3.14159265358979323846;

// ---- The pictures that go in ---------------------------------------------------

// Frame k of a moving picture, defined everywhere so that scaled and cropped
// versions have an exact expectation: waves that travel 3 pixels a frame.
void scene(double x, double y, int k, double rgb[3]) {
    const double u = x + 3.0 * k, v = y + 2.0 * k;
    rgb[0] = 128 + 70 * std::sin(u / 6.0) + 30 * std::cos(v / 9.0);
    rgb[1] = 128 + 60 * std::cos(v / 7.0) - 30 * std::sin((u + v) / 11.0);
    rgb[2] = 110 + 50 * std::sin((u - v) / 8.0);
}

Rgb scene_picture(int k, int w, int h) {
    Rgb img{w, h, std::vector<uint8_t>(size_t(w * h * 3))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double c[3];
            scene(x, y, k, c);
            for (int i = 0; i < 3; ++i) img.px[size_t((y * w + x) * 3 + i)] = uint8_t(std::lround(std::clamp(c[i], 0.0, 255.0)));
        }
    return img;
}

// Studio-range luma of BT.601, which the VP8 pictures carry.
double luma(const double rgb[3]) {
    const double c[3] = {std::clamp(rgb[0], 0.0, 255.0), std::clamp(rgb[1], 0.0, 255.0), std::clamp(rgb[2], 0.0, 255.0)};
    return 16 + 219 * (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255;
}

// ---- Writing inputs with FFmpeg's libraries -----------------------------------------

struct Tone {
    int rate = 0, channels = 0;
    double freq = 440;
    int16_t sample(int64_t i, int c) const {
        return int16_t(std::lround(12000 * std::sin(2 * kPi * freq * double(i) / rate + c * 0.7)));
    }
};

// How a player is told to show the pictures: a display rotation (degrees
// clockwise, which a MOV file stores) and the pixels' aspect.
struct Look {
    int rotation = 0;
    AVRational pixel_aspect{0, 1};
};

// A Matroska file of lossless FFV1 video (RGB) and 16-bit PCM sound (a MOV
// file with a rotation). The sound starts `sound_delay` sample frames after
// the first picture.
void write_video_file(const std::string& path, int w, int h, int fps, int frames, const Tone& tone,
                      const std::function<Rgb(int)>& picture, int64_t sound_delay = 0, const Look& look = {}) {
    AVFormatContext* fmt = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&fmt, nullptr, look.rotation ? "mov" : "matroska", path.c_str()), 0);
    const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(vc, nullptr);
    AVStream* vs = avformat_new_stream(fmt, nullptr);
    AVCodecContext* v = avcodec_alloc_context3(vc);
    v->width = w;
    v->height = h;
    v->pix_fmt = AV_PIX_FMT_0RGB32;
    v->time_base = AVRational{1, fps};
    v->framerate = AVRational{fps, 1};
    v->sample_aspect_ratio = look.pixel_aspect;
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(avcodec_open2(v, vc, nullptr), 0);
    avcodec_parameters_from_context(vs->codecpar, v);
    vs->time_base = v->time_base;
    vs->avg_frame_rate = v->framerate;
    vs->sample_aspect_ratio = look.pixel_aspect;
    if (look.rotation != 0) {
        uint8_t* matrix = av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        ASSERT_NE(matrix, nullptr);
        av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), look.rotation);
    }

    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    if (tone.rate > 0) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        as = avformat_new_stream(fmt, nullptr);
        a = avcodec_alloc_context3(ac);
        a->sample_rate = tone.rate;
        a->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&a->ch_layout, tone.channels);
        a->time_base = AVRational{1, tone.rate};
        ASSERT_GE(avcodec_open2(a, ac, nullptr), 0);
        avcodec_parameters_from_context(as->codecpar, a);
        as->time_base = a->time_base;
    }
    ASSERT_GE(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(fmt, nullptr), 0);

    AVPacket* pkt = av_packet_alloc();
    auto drain = [&](AVCodecContext* c, AVStream* st) {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    AVFrame* f = av_frame_alloc();
    int64_t sound_at = 0;
    for (int k = 0; k <= frames; ++k) {
        if (k < frames) {
            const Rgb pic = picture(k);
            f->format = AV_PIX_FMT_0RGB32;
            f->width = w;
            f->height = h;
            av_frame_get_buffer(f, 0);
            // One host-order word a pixel: 0x00RRGGBB.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = pic.at(x, y);
                    const uint32_t word = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    std::memcpy(f->data[0] + y * f->linesize[0] + 4 * x, &word, 4);
                }
            f->pts = k;
            avcodec_send_frame(v, f);
            av_frame_unref(f);
        } else {
            avcodec_send_frame(v, nullptr);
        }
        drain(v, vs);
        if (a) {
            // The sound up to the end of this frame's time.
            const int64_t until = int64_t(k + 1) * tone.rate / fps;
            while (k < frames && sound_at < until) {
                const int n = int(std::min<int64_t>(until - sound_at, 1024));
                f->format = AV_SAMPLE_FMT_S16;
                f->nb_samples = n;
                f->sample_rate = tone.rate;
                av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
                av_frame_get_buffer(f, 0);
                int16_t* s = reinterpret_cast<int16_t*>(f->data[0]);
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < tone.channels; ++c) s[i * tone.channels + c] = tone.sample(sound_at + i, c);
                f->pts = sound_at + sound_delay;
                sound_at += n;
                avcodec_send_frame(a, f);
                av_frame_unref(f);
                drain(a, as);
            }
            if (k == frames) {
                avcodec_send_frame(a, nullptr);
                drain(a, as);
            }
        }
    }
    av_write_trailer(fmt);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&v);
    if (a) avcodec_free_context(&a);
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
}

// A JPEG file: one MJPEG picture.
void write_jpeg(const std::string& path, const Rgb& pic) {
    const AVCodec* jc = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    ASSERT_NE(jc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(jc);
    c->width = pic.w;
    c->height = pic.h;
    c->pix_fmt = AV_PIX_FMT_YUVJ444P;
    c->time_base = AVRational{1, 25};
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    ASSERT_GE(avcodec_open2(c, jc, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = pic.w;
    f->height = pic.h;
    av_frame_get_buffer(f, 0);
    f->quality = c->global_quality;
    // Full-range BT.601, as JPEG stores it.
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            const uint8_t* p = pic.at(x, y);
            const double r = p[0], g = p[1], b = p[2];
            f->data[0][y * f->linesize[0] + x] = uint8_t(std::lround(std::clamp(0.299 * r + 0.587 * g + 0.114 * b, 0.0, 255.0)));
            f->data[1][y * f->linesize[1] + x] = uint8_t(std::lround(std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0)));
            f->data[2][y * f->linesize[2] + x] = uint8_t(std::lround(std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0)));
        }
    ASSERT_EQ(avcodec_send_frame(c, f), 0);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(avcodec_receive_packet(c, pkt), 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pkt->data), pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
}

// ---- Reading movies back ----------------------------------------------------------------

struct Movie {
    std::vector<std::string> header;  // the 21 lines
    struct Chunk {
        long offset = 0, video = 0, sound = 0;
        std::vector<std::string> records;  // each record's data
    };
    std::vector<Chunk> chunks;
    std::vector<uint8_t> sound;
    long first_chunk = 0, catalogue = 0;
    int frames_per_chunk() const { return std::stoi(header[13]); }
};

uint32_t u32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

Movie read_movie(const std::string& path) {
    const MovieFile f = read_movie_file(path);
    Movie m;
    m.header = f.header;
    m.sound = f.sound;
    if (m.header.size() < 21) return m;
    m.catalogue = std::stol(m.header[17]);
    for (const MovieFile::Chunk& fc : f.chunks) {
        Movie::Chunk c;
        c.offset = fc.offset, c.video = fc.video, c.sound = fc.sound;
        for (size_t r = size_t(c.offset); r + 8 <= size_t(c.offset + c.video);) {
            const uint32_t size = u32(f.bytes, r + 4);
            if (size < 8) break;
            c.records.push_back(f.bytes.substr(r + 8, size - 8));
            r += size;
        }
        m.chunks.push_back(c);
    }
    if (!m.chunks.empty()) m.first_chunk = m.chunks[0].offset;
    return m;
}

struct Yuv {
    int w = 0, h = 0;
    std::vector<uint8_t> y;
    double at(int x, int yy) const { return y[size_t(yy * w + x)]; }
};

struct Decoded {
    std::vector<Yuv> pictures;        // one per record
    std::vector<bool> key;            // whether the record's first frame is a key frame
    std::vector<int> hidden;          // frames the record holds before the one it shows
    std::string fault;                // what was wrong, if anything

    // The records whose frame is a key frame, in order.
    std::vector<int> key_frames() const {
        std::vector<int> out;
        for (size_t i = 0; i < key.size(); ++i)
            if (key[i]) out.push_back(int(i));
        return out;
    }
};

// Each 'P' record's VP8 frames through libvpx: the picture is the last one shown.
Decoded decode_vp8(const Movie& m) {
    Decoded d;
    vpx_codec_ctx_t codec;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        d.fault = "no libvpx decoder";
        return d;
    }
    Yuv last;
    for (size_t c = 0; c < m.chunks.size() && d.fault.empty(); ++c) {
        for (const std::string& r : m.chunks[c].records) {
            if (r.size() < 12 || r[0] != 'K' || r[1] != 'V' || r[2] != 'P') {
                d.fault = "chunk " + std::to_string(c) + ": not a 'P' record";
                break;
            }
            const int w = int(uint8_t(r[4]) | uint8_t(r[5]) << 8), h = int(uint8_t(r[6]) | uint8_t(r[7]) << 8);
            if (u32(r, 8) != r.size() - 12) {
                d.fault = "chunk " + std::to_string(c) + ": payload_bytes does not match the record";
                break;
            }
            bool key = false;
            int frames = 0, shown = 0;
            for (size_t at = 12; at < r.size(); ++frames) {
                const uint32_t n = u32(r, at);
                at += 4;
                if (n == 0 || at + n > r.size()) {
                    d.fault = "chunk " + std::to_string(c) + ": a VP8 frame runs past its record";
                    break;
                }
                const uint8_t* frame = reinterpret_cast<const uint8_t*>(r.data() + at);
                if (frames == 0) key = (frame[0] & 1) == 0;
                if (vpx_codec_decode(&codec, frame, n, nullptr, 0) != VPX_CODEC_OK) {
                    d.fault = "chunk " + std::to_string(c) + ": libvpx cannot decode it";
                    break;
                }
                vpx_codec_iter_t it = nullptr;
                while (vpx_image_t* img = vpx_codec_get_frame(&codec, &it)) {
                    ++shown;
                    if (int(img->d_w) != w || int(img->d_h) != h) d.fault = "picture size differs from the record's";
                    last.w = int(img->d_w);
                    last.h = int(img->d_h);
                    last.y.resize(size_t(last.w * last.h));
                    for (int y = 0; y < last.h; ++y)
                        std::memcpy(&last.y[size_t(y * last.w)], img->planes[0] + y * img->stride[0], size_t(last.w));
                }
                at += n;
            }
            // A hidden frame travels with the frame it precedes: every record shows one picture, its last frame.
            if (shown != 1 && d.fault.empty())
                d.fault = "chunk " + std::to_string(c) + ": a record that shows " + std::to_string(shown) + " pictures";
            d.pictures.push_back(last);
            d.key.push_back(key);
            d.hidden.push_back(frames - 1);
        }
    }
    vpx_codec_destroy(&codec);
    return d;
}

// Luma PSNR of a decoded picture against the expected luma over a rectangle.
double psnr_y(const Yuv& got, int x0, int y0, int w, int h, const std::function<double(int, int)>& want) {
    double se = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const double e = got.at(x, y) - want(x, y);
            se += e * e;
        }
    const double mse = se / (double(w) * h);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// ---- Making movies from video files -------------------------------------------------------

// The input: 64x48 at 10 fps, 20 frames, 8000 Hz stereo sound.
constexpr int kInW = 64, kInH = 48, kInFps = 10, kInFrames = 20;

// The input as stored, with how a player shows it.
std::string input_video(const Look& look = {}) {
    const std::string p = tmp_dir("inputs") + "/in_" + std::to_string(look.rotation) + "_" +
                          std::to_string(look.pixel_aspect.num) + (look.rotation ? ".mov" : ".mkv");
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        write_video_file(
            p, kInW, kInH, kInFps, kInFrames, Tone{8000, 2, 440}, [](int k) { return scene_picture(k, kInW, kInH); }, 0,
            look);
    return p;
}

struct VideoCase {
    const char* name;
    const char* args;
    int width, height;     // of the movie
    int frames;            // records in the movie
    const char* rate_line; // the header's frame rate line
    double out_fps;
    // Where the input's picture lands: the movie's pixel (x, y) shows input
    // pixel (sx * x + ox, sy * y + oy) inside [x0, x0 + w) x [y0, y0 + h); black elsewhere.
    int x0, y0, w, h;
    double sx, ox, sy, oy;
    Look look = {};  // of the input; a quarter turn clockwise: the movie's (u, v) shows the stored (v, 47 - u)
    double start = 0;  // --start in seconds: the movie's frame i shows the input from there on
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class MakeFromVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(MakeFromVideo, PicturesLandWhereAndWhenTheyShould) {
    const VideoCase& c = GetParam();
    const std::string dir = tmp_dir(c.name);
    const std::string movie = dir + "/m.kbx";
    const Result r = run("make " + input_video(c.look) + " " + movie + " " + c.args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.look.rotation != 0) {
        EXPECT_NE(r.err.find("display rotation"), std::string::npos) << r.err;
    }
    // Widened by make, a note says so; a size given is kept, the picture fitted into it.
    if (c.look.pixel_aspect.num > 0) {
        EXPECT_EQ(r.err.find("square pixels") != std::string::npos,
                  std::string(c.args).find("--size") == std::string::npos)
            << r.err;
    }
    const Movie m = read_movie(movie);
    ASSERT_EQ(m.header.size(), 21u);
    EXPECT_EQ(m.header[5], std::to_string(c.width));
    EXPECT_EQ(m.header[6], std::to_string(c.height));
    EXPECT_EQ(m.header[8], c.rate_line);
    const Decoded d = decode_vp8(m);
    ASSERT_EQ(d.fault, "");
    ASSERT_EQ(int(d.pictures.size()), c.frames);
    for (int i = 0; i < c.frames; ++i) {
        // The input picture on screen at the middle of the movie's frame.
        const int k = std::min(kInFrames - 1, int(std::floor((c.start + (i + 0.5) / c.out_fps) * kInFps)));
        const Yuv& got = d.pictures[size_t(i)];
        ASSERT_EQ(got.w, c.width);
        const double inside = psnr_y(got, c.x0, c.y0, c.w, c.h, [&](int x, int y) {
            double rgb[3];
            const double u = c.sx * (x - c.x0) + c.ox, v = c.sy * (y - c.y0) + c.oy;
            if (c.look.rotation == 90)
                scene(v, kInH - 1 - u, k, rgb);
            else
                scene(u, v, k, rgb);
            return luma(rgb);
        });
        EXPECT_GT(inside, 30.0) << "frame " << i << " (input frame " << k << ")";
        if (c.x0 > 0) {
            // Black bars on both sides (the column next to the picture may blur into it).
            const auto black = [](int, int) { return 16.0; };
            EXPECT_GT(psnr_y(got, 0, 0, c.x0 - 1, c.height, black), 35.0) << "frame " << i;
            EXPECT_GT(psnr_y(got, c.x0 + c.w + 1, 0, c.width - c.x0 - c.w - 1, c.height, black), 35.0) << "frame " << i;
        }
    }
}

// A 2:1 movie shows the 4:3 input whole between black bars; with --crop it
// fills the frame from the input's middle.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MakeFromVideo,
    ::testing::Values(
        VideoCase{"as_is", "", 64, 48, 20, "10", 10, 0, 0, 64, 48, 1, 0, 1, 0},
        VideoCase{"half_size", "--size 32x24 --quality 4", 32, 24, 20, "10", 10, 0, 0, 32, 24, 2, 0.5, 2, 0.5},
        VideoCase{"odd_size", "--size 33x25 --quality 4", 33, 25, 20, "10", 10, 0, 0, 33, 25, 64.0 / 33,
                  32.0 / 33 - 0.5, 48.0 / 25, 24.0 / 25 - 0.5},
        VideoCase{"borders", "--size 128x48 --quality 4", 128, 48, 20, "10", 10, 32, 0, 64, 48, 1, 0, 1, 0},
        VideoCase{"crop", "--size 32x48 --crop --quality 4", 32, 48, 20, "10", 10, 0, 0, 32, 48, 1, 16, 1, 0},
        VideoCase{"ntsc_rate", "--fps 30000/1001 --quality 4", 64, 48, 60, "29.97003", 30000.0 / 1001, 0, 0, 64, 48, 1,
                  0, 1, 0},
        VideoCase{"lower_rate", "--fps 4 --quality 4", 64, 48, 8, "4", 4, 0, 0, 64, 48, 1, 0, 1, 0},
        // Shown as a player shows them: a phone's quarter turn stands the
        // picture up; pixels twice as wide as high are widened to square ones.
        VideoCase{"rotated", "--quality 4", 48, 64, 20, "10", 10, 0, 0, 48, 64, 1, 0, 1, 0, Look{90, {0, 1}}},
        VideoCase{"rotated_one_pass", "--quality 4 --passes 1", 48, 64, 20, "10", 10, 0, 0, 48, 64, 1, 0, 1, 0,
                  Look{90, {0, 1}}},
        VideoCase{"anamorphic", "--quality 4", 128, 48, 20, "10", 10, 0, 0, 128, 48, 0.5, -0.25, 1, 0, Look{0, {2, 1}}},
        VideoCase{"anamorphic_sized", "--size 64x48 --quality 4", 64, 48, 20, "10", 10, 0, 12, 64, 24, 1, 0, 2, 0.5,
                  Look{0, {2, 1}}},
        // Trimmed as -ss and -t trim: from the key frame before the start, decoded up to it.
        VideoCase{"start_and_duration", "--start 0.7 -t 0.8 --quality 4 --frames-per-chunk 1", 64, 48, 8, "10", 10, 0,
                  0, 64, 48, 1, 0, 1, 0, Look{}, 0.7},
        VideoCase{"start_as_a_clock", "-ss 00:00:01.2 --quality 4 --no-sound", 64, 48, 8, "10", 10, 0, 0, 64, 48, 1, 0,
                  1, 0, Look{}, 1.2},
        VideoCase{"start_at_another_rate", "--start 0.5 --fps 4 --quality 4", 64, 48, 6, "4", 4, 0, 0, 64, 48, 1, 0, 1,
                  0, Look{}, 0.5}),
    [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

// The library plays the VP8 movie through its decoder: the pictures it
// shows are the input's, to VP8's accuracy.
TEST(MakeFromVideoPlayed, TheLibraryShowsTheInputsPictures) {
    const std::string dir = tmp_dir("played");
    const std::string movie = dir + "/m.kbx";
    Result r = run("make " + input_video() + " " + movie + " --quality 4 --frames-per-chunk 4", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("play " + movie + " --every 1 --thumbs 0 --out " + dir + "/out", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int k = 0; k < kInFrames; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/out/frame%05d.png", k);
        const Rgb got = read_png(dir + name);
        ASSERT_EQ(got.w, kInW) << name;
        ASSERT_EQ(got.h, kInH) << name;
        const Rgb want = scene_picture(k, kInW, kInH);
        double se = 0;
        for (size_t i = 0; i < want.px.size(); ++i) se += (double(got.px[i]) - want.px[i]) * (double(got.px[i]) - want.px[i]);
        const double psnr = 10 * std::log10(255.0 * 255.0 * double(want.px.size()) / std::max(se, 1.0));
        EXPECT_GT(psnr, 28.0) << "frame " << k;
    }
}

TEST(MakeFromVideoSound, TakesTheFileSoundAndResamplesIt) {
    const std::string dir = tmp_dir("sound");
    struct Case {
        const char* args;
        int rate, channels;
    };
    for (const Case& c : {Case{"", 8000, 2}, Case{"--rate 16000 --sound-mode mono", 16000, 1}}) {
        SCOPED_TRACE(c.args);
        const std::string movie = dir + "/m.kbx";
        const Result r = run("make -y " + input_video() + " " + movie + " " + c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Movie m = read_movie(movie);
        ASSERT_EQ(m.header.size(), 21u);
        EXPECT_EQ(m.header[9], "ADPCM");
        EXPECT_EQ(m.header[10], std::to_string(c.rate));
        EXPECT_EQ(m.header[11], std::to_string(c.channels));
        const std::vector<int16_t> s = decode_adpcm(m.sound, c.channels == 2);
        // Two seconds of sound, as long as the 20 frames.
        EXPECT_NEAR(double(s.size()) / c.channels, 2.0 * c.rate, 2);
        // A 440 Hz tone crosses zero 880 times a second at whatever rate it is stored.
        int crossings = 0;
        for (int i = c.rate / 4 + 1; i < c.rate / 4 + c.rate; ++i)
            crossings += (s[size_t(i * c.channels)] >= 0) != (s[size_t((i - 1) * c.channels)] >= 0);
        EXPECT_NEAR(crossings, 880, 6);
        if (c.channels == 2) {
            const Tone t{8000, 2, 440};
            double sig = 0, noise = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                const double want = t.sample(int64_t(i / 2), int(i % 2));
                sig += want * want;
                noise += (want - s[i]) * (want - s[i]);
            }
            EXPECT_GT(10 * std::log10(sig / std::max(noise, 1.0)), 20.0);
        }
    }
}

// --start takes the sound from the same place as the pictures; --duration
// ends it with the movie; --no-sound (-an) leaves it out.
TEST(MakeFromVideoSound, StartsWhereThePicturesStart) {
    const std::string dir = tmp_dir("sound_start");
    const Tone t{8000, 2, 440};
    struct Case {
        const char* args;
        double start, seconds;
    };
    for (const Case& c : {Case{"--start 0.5 -t 1", 0.5, 1.0}, Case{"--start 1.25", 1.25, 0.8}}) {
        SCOPED_TRACE(c.args);
        const std::string movie = dir + "/m.kbx";
        const Result r = run("make -y " + input_video() + " " + movie + " --frames-per-chunk 1 " + c.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int16_t> s = decode_adpcm(read_movie(movie).sound, true);
        EXPECT_NEAR(double(s.size()) / 2, c.seconds * t.rate, 2);
        double sig = 0, noise = 0;
        const int64_t from = std::llround(c.start * t.rate);
        // The input's sound ends at 2 s: silence fills the rest of the last frame.
        const size_t compared = std::min(s.size(), size_t(2 * (2 * t.rate - from)));
        for (size_t i = 0; i < compared; ++i) {
            const double want = t.sample(from + int64_t(i / 2), int(i % 2));
            sig += want * want;
            noise += (want - s[i]) * (want - s[i]);
        }
        EXPECT_GT(10 * std::log10(sig / std::max(noise, 1.0)), 20.0);
    }
    for (const char* leave_out : {"--no-sound", "-an"}) {
        const Result r = run("make -y " + input_video() + " " + dir + "/quiet.kbx " + leave_out, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Movie m = read_movie(dir + "/quiet.kbx");
        EXPECT_EQ(m.header[9], "NONE");
        EXPECT_EQ(m.sound.size(), 0u);
    }
}

// A pipe cannot be moved to the start: its pictures and sound before it are
// decoded and left out, which makes the same movie (a pipe is read in one pass).
TEST(MakeFromAPipe, StartsWhereTheFileStarts) {
    Launch how;
    how.in = input_video();
    const std::string file_dir = tmp_dir("pipe_start_file"), pipe_dir = tmp_dir("pipe_start_pipe");
    const Ran from_file =
        run_args({"make", input_video(), file_dir + "/m.kbx", "--start", "0.9", "-t", "0.6", "--passes", "1"}, file_dir);
    const Ran from_pipe = run_args({"make", "-", pipe_dir + "/m.kbx", "--start", "0.9", "-t", "0.6", "--passes", "1"}, pipe_dir, how);
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_TRUE(slurp(file_dir + "/m.kbx") == slurp(pipe_dir + "/m.kbx"));
}

// A WAV file of `tone`, `seconds` long.
void write_tone_wav(const std::string& path, const Tone& tone, double seconds) {
    const int64_t frames = std::llround(seconds * tone.rate);
    std::string b = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xff);
    };
    auto u16 = [&](uint16_t v) { b += char(v & 0xff), b += char(v >> 8); };
    const uint32_t data = uint32_t(frames * tone.channels * 2);
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16), u16(1), u16(uint16_t(tone.channels)), u32(uint32_t(tone.rate));
    u32(uint32_t(tone.rate * tone.channels * 2)), u16(uint16_t(tone.channels * 2)), u16(16);
    b += "data";
    u32(data);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < tone.channels; ++c) u16(uint16_t(tone.sample(i, c)));
    std::ofstream(path, std::ios::binary) << b;
}

// A sound file alone makes a movie of its sound, with a small picture, its
// key frames marked as in every movie make writes; from a pipe as well.
TEST(MakeFromSound, AMovieOfTheSoundWithASmallPicture) {
    const std::string dir = tmp_dir("sound_only");
    const Tone t{11025, 1, 440};
    write_tone_wav(dir + "/music.wav", t, 2.5);
    const Result r = run("make " + dir + "/music.wav " + dir + "/m.kbx --keyframe-interval 20", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = read_movie(dir + "/m.kbx");
    ASSERT_EQ(m.header.size(), 21u);
    EXPECT_EQ(m.header[5] + "x" + m.header[6], "64x48");
    EXPECT_EQ(m.header[8], "25");
    EXPECT_EQ(m.header[20], std::to_string(kKeyMarksWord));
    // 2.5 s at 25 fps: 63 frames (the last one's time holds the sound's end), in whole chunks.
    const long frames = long(m.chunks.size()) * std::stol(m.header[13]);
    EXPECT_GE(frames, 63);
    EXPECT_LT(frames, 63 + std::stol(m.header[13]));
    const std::vector<int16_t> s = decode_adpcm(m.sound, false);
    ASSERT_GE(s.size(), size_t(2.5 * t.rate));
    double sig = 0, noise = 0;
    for (size_t i = 0; i < size_t(2.5 * t.rate); ++i) {
        sig += double(t.sample(int64_t(i), 0)) * t.sample(int64_t(i), 0);
        noise += (double(t.sample(int64_t(i), 0)) - s[i]) * (double(t.sample(int64_t(i), 0)) - s[i]);
    }
    EXPECT_GT(10 * std::log10(sig / std::max(noise, 1.0)), 20.0);
    const Decoded d = decode_vp8(m);
    ASSERT_EQ(d.fault, "");
    EXPECT_EQ(long(d.pictures.size()), frames);
    // info finds every key frame marked and each noted.
    const Result info = run("info " + dir + "/m.kbx", dir);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("key frames         4 key frames: frames 0, 20, 40, 60"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("check              ok"), std::string::npos) << info.out;

    Launch how;
    how.in = dir + "/music.wav";
    const std::string pipe_dir = tmp_dir("sound_only_pipe");
    const Ran piped = run_args({"make", "-", pipe_dir + "/m.kbx", "--keyframe-interval", "20"}, pipe_dir, how);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(slurp(pipe_dir + "/m.kbx") == slurp(dir + "/m.kbx"));
    // --duration ends it earlier; --no-sound would leave nothing.
    const Result cut = run("make " + dir + "/music.wav " + dir + "/cut.kbx -t 1 --frames-per-chunk 1", dir);
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(read_movie(dir + "/cut.kbx").chunks.size(), 25u);
    const Result none = run("make " + dir + "/music.wav " + dir + "/none.kbx --no-sound", dir);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--no-sound: leaves nothing of"), std::string::npos) << none.err;
}

// Sound that starts after the pictures keeps its place: silence comes first.
TEST(MakeFromVideoSound, SoundThatStartsLateKeepsItsPlace) {
    const std::string dir = tmp_dir("late_sound");
    const std::string input = dir + "/late.mkv";
    write_video_file(input, 32, 24, 10, 20, Tone{8000, 1, 440}, [](int k) { return scene_picture(k, 32, 24); }, 4000);
    const std::string movie = dir + "/m.kbx";
    const Result r = run("make " + input + " " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = read_movie(movie);
    const std::vector<int16_t> s = decode_adpcm(m.sound, false);
    ASSERT_GE(s.size(), 16000u);
    int loud_before = 0, loud_after = 0;
    for (size_t i = 0; i < 16000; ++i) {
        if (i < 3900) loud_before += std::abs(s[i]) > 1000;
        if (i > 4100) loud_after += std::abs(s[i]) > 1000;
    }
    EXPECT_EQ(loud_before, 0);
    EXPECT_GT(loud_after, 8000);
}

// ---- Making movies from pictures ------------------------------------------------------------

TEST(MakeFromPictures, JpegFramesByPatternAndByGlobInOrder) {
    const std::string dir = tmp_dir("jpeg");
    const int w = 48, h = 32, n = 6;
    for (int k = 0; k < n; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/shot%02d.jpg", k + 1);
        write_jpeg(dir + name, scene_picture(k, w, h));
    }
    for (const std::string& frames : {dir + "/shot%02d.jpg", "'" + dir + "/*.jpg'"}) {
        SCOPED_TRACE(frames);
        const std::string movie = dir + "/m.kbx";
        const Result r = run("make -y --frames " + frames + " --quality 4 " + movie, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Movie m = read_movie(movie);
        ASSERT_EQ(m.header.size(), 21u);
        EXPECT_EQ(m.header[5], std::to_string(w));
        const Decoded d = decode_vp8(m);
        ASSERT_EQ(d.fault, "");
        ASSERT_EQ(int(d.pictures.size()), n);
        for (int k = 0; k < n; ++k)
            EXPECT_GT(psnr_y(d.pictures[size_t(k)], 0, 0, w, h, [&](int x, int y) {
                double rgb[3];
                scene(x, y, k, rgb);
                return luma(rgb);
            }), 30.0) << "frame " << k;
    }
}

// A PNG of w x h pixels of one colour, written by hand: small however
// large it claims to be (zlib packs the rows of one colour), or with no
// picture data at all (`empty`).
void write_flat_png(const std::string& path, uint32_t w, uint32_t h, bool empty = false) {
    auto be32 = [](std::string& b, uint32_t v) {
        for (int i = 3; i >= 0; --i) b += char(v >> (8 * i) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, uint32_t(data.size()));
        const std::string td = std::string(type, 4) + data;
        out += td;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size()))));
    };
    std::string ihdr;
    be32(ihdr, w), be32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlacing
    std::string rows;
    if (!empty) {
        std::string row(size_t(1 + 3 * w), char(90));
        row[0] = 0;  // filter: none
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<unsigned char> out(1 << 16);
        for (uint32_t y = 0; y <= h; ++y) {
            z.next_in = reinterpret_cast<Bytef*>(y < h ? &row[0] : nullptr);
            z.avail_in = y < h ? uInt(row.size()) : 0;
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
                rows.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", rows);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

struct Large {
    const char* name;
    uint32_t w, h;
    bool empty;
    const char* size;  // --size; "" none
    int status;
    const char* says;  // the line on stderr; "" where the movie is made
};

void PrintTo(const Large& c, std::ostream* os) { *os << c.name; }

class MakeFromLargePictures : public ::testing::TestWithParam<Large> {};

// A picture's declared size is checked before anything is made for it: a
// 69-byte PNG that claims 65535 x 65535 pixels takes no 12 GB. One larger
// than the movie may be is read with --size only, made smaller as its rows
// are decoded, so that its memory is about that of a small one.
TEST_P(MakeFromLargePictures, SizeCheckedBeforeAnyBuffer) {
    const Large& c = GetParam();
    const std::string dir = tmp_dir(std::string("large_") + c.name);
    write_flat_png(dir + "/p.png", c.w, c.h, c.empty);
    write_flat_png(dir + "/small.png", 64, 48);
    std::vector<std::string> args = {"make", "--frames", dir + "/p.png", dir + "/m.kbx"};
    if (*c.size) args.push_back("--size"), args.push_back(c.size);
    const Ran r = run_args(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.says) {
        EXPECT_EQ(r.err, "kinobex: " + dir + "/p.png: " + c.says + "\n");
    }
    // Against the same make of a small picture.
    const Ran small = run_args({"make", "--frames", dir + "/small.png", dir + "/s.kbx", "--size", "64x48"}, dir);
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_LT(r.max_rss_kb, small.max_rss_kb + 96 * 1024) << "the picture was held whole";
    if (c.status != 0) return;
    const Movie m = read_movie(dir + "/m.kbx");
    const Decoded d = decode_vp8(m);
    ASSERT_EQ(d.pictures.size(), 1u);
    // The picture's one colour (90, 90, 90) arrives, to VP8's accuracy.
    const double rgb[3] = {90, 90, 90};
    EXPECT_GT(psnr_y(d.pictures[0], 0, 0, 64, 48, [&](int, int) { return luma(rgb); }), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MakeFromLargePictures,
    ::testing::Values(
        Large{"claims_65535", 65535, 65535, true, "", 1,
              "picture is 65535x65535, larger than 4096 on a side; give --size (4096x4096 keeps its shape)"},
        Large{"claims_65535_scaled", 65535, 65535, true, "64x48", 1,
              "picture is 65535x65535, larger than the 16384 a side make reads"},
        Large{"wide_unscaled", 5000, 3000, false, "", 1,
              "picture is 5000x3000, larger than 4096 on a side; give --size (4096x2456 keeps its shape)"},
        Large{"large_scaled", 10000, 7500, false, "64x48", 0, ""}),
    [](const ::testing::TestParamInfo<Large>& i) { return std::string(i.param.name); });

// Inputs that are not what the option takes, named with what to do.
TEST(MakeFromPictures, AVideoFileGivenAsFramesOrAPictureWithoutASize) {
    const std::string dir = tmp_dir("wrong_kind");
    const Ran video = run_args({"make", "--frames", input_video(), dir + "/m.kbx"}, dir);
    EXPECT_EQ(video.status, 1);
    EXPECT_EQ(video.err, "kinobex: " + input_video() +
                             ": a video file, not a picture: give it before the output as "
                             "the input (kinobex make " +
                             input_video() + " OUT)\n");
    // A picture whose size cannot be read is not "larger than 4096".
    std::ofstream(dir + "/cut.jpg", std::ios::binary) << std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
    const Ran cut = run_args({"make", dir + "/cut.jpg", dir + "/c.kbx"}, dir);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "kinobex: " + dir +
                           "/cut.jpg: its pictures have no size that FFmpeg can tell (a damaged or unknown video "
                           "stream)\n");
}

// Sound above the rates a movie takes is the input's fault, named so, with what to give.
TEST(MakeFromVideoSound, ARateAboveWhatAMovieTakesNamesTheInput) {
    const std::string dir = tmp_dir("rate_384k");
    const std::string input = dir + "/hi.mkv";
    write_video_file(input, 32, 24, 10, 5, Tone{384000, 2, 440}, [](int k) { return scene_picture(k, 32, 24); });
    const Ran r = run_args({"make", input, dir + "/m.kbx"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kinobex: " + input +
                         ": its sound is at 384000 Hz, above the 192000 Hz a movie takes; give --rate "
                         "(48000, say)\n");
    const Ran fixed = run_args({"make", input, dir + "/m.kbx", "--rate", "48000"}, dir);
    EXPECT_EQ(fixed.status, 0) << fixed.err;
}

// The KV coding is today's: the records are the frame encoder's, byte for byte.
TEST(MakeFromPictures, KvCodingKeepsTheFrameEncodersRecords) {
    const std::string dir = tmp_dir("kv");
    const int w = 40, h = 24, n = 5;
    std::vector<Rgb> pics;
    for (int k = 0; k < n; ++k) {
        pics.push_back(scene_picture(k, w, h));
        write_png(dir + "/f" + std::to_string(k) + ".png", pics.back());
    }
    const std::string movie = dir + "/m.kbx";
    const Result r = run("make --frames " + dir + "/f%d.png --codec kv --keyframe-interval 2 " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = read_movie(movie);
    ASSERT_EQ(m.chunks.size(), size_t(n));
    kbw::FrameEncoder enc(w, h);
    for (int k = 0; k < n; ++k) {
        ASSERT_EQ(m.chunks[size_t(k)].records.size(), 1u);
        const std::vector<uint8_t> want =
            enc.encode_rgb(pics[size_t(k)].px.data(), k % 2 == 0 ? kbw::FrameKind::kIntra : kbw::FrameKind::kDelta);
        EXPECT_EQ(m.chunks[size_t(k)].records[0], std::string(want.begin(), want.end())) << "frame " << k;
    }
}

// ---- Rate and key frames ---------------------------------------------------------------------

// What `kinobex info` finds for a host that calls Streamer_Stream once a frame.
struct PaceVerdict {
    std::string kept;
    long buffer = 0;
};

PaceVerdict paced_host(const std::string& movie, const std::string& dir) {
    const Result r = run("info --json " + movie, dir);
    const size_t at = r.out.find("\"pace\": {");
    if (at == std::string::npos) return {"<no pace report>", 0};
    const std::string pace = r.out.substr(at);
    const std::string buffer = json_value(pace, "buffer");
    return {json_value(pace, "kept"), std::isdigit(static_cast<unsigned char>(buffer[0])) ? std::stol(buffer) : -1};
}

struct Pace {
    double bytes_per_frame;  // of everything the chunks hold
    double peak_ahead;       // the most the chunks run ahead of one block a frame
};

Pace pace_of(const Movie& m) {
    Pace p{0, 0};
    const double frames = double(m.chunks.size()) * m.frames_per_chunk();
    p.bytes_per_frame = double(m.catalogue - m.first_chunk) / frames;
    double sum = 0;
    for (size_t c = 0; c < m.chunks.size(); ++c) {
        const long end = c + 1 < m.chunks.size() ? m.chunks[c + 1].offset : m.catalogue;
        sum += double(end - m.chunks[c].offset);
        p.peak_ahead = std::max(p.peak_ahead, sum - 8192.0 * double(c + 1) * m.frames_per_chunk());
    }
    return p;
}

TEST(MakeVp8Rate, DefaultKeepsOneBlockAFrame) {
    const std::string dir = tmp_dir("pace");
    const std::string noisy = dir + "/noise.mkv";
    // 320x240 at 15 fps: the scene with fresh noise on every frame, more than
    // the pace allows if the rate control let it through.
    write_video_file(noisy, 320, 240, 15, 30, Tone{22050, 1, 300}, [](int k) {
        Rgb img = scene_picture(k, 320, 240);
        uint32_t seed = 2654435761u * uint32_t(k + 1);
        for (uint8_t& c : img.px) {
            seed = seed * 1664525u + 1013904223u;
            c = uint8_t(std::clamp(int(c) + int(seed >> 26) - 32, 0, 255));
        }
        return img;
    });
    const std::string movie = dir + "/m.kbx";
    Result r = run("make " + noisy + " " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Pace paced = pace_of(read_movie(movie));
    EXPECT_LE(paced.bytes_per_frame, 8192.0);
    EXPECT_LT(paced.peak_ahead, 1024.0 * 1024 - 8192);
    const PaceVerdict host = paced_host(movie, dir);
    EXPECT_EQ(host.kept, "true");
    EXPECT_LE(host.buffer, 1024 * 1024);
    // The same input at a far higher rate does not keep the pace: the budget binds.
    r = run("make -y " + noisy + " " + movie + " --bitrate 4000", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(pace_of(read_movie(movie)).bytes_per_frame, 8192.0);
}

// The summary gives the rates the movie has, and a movie over its budget is
// warned about with its figures and what a host calling once a frame needs.
TEST(MakeBudget, TheSummaryGivesTheRatesReachedAndAMovieOverItsBudgetIsSaid) {
    const std::string dir = tmp_dir("budget");
    const struct {
        const char* args;
        bool over;
    } cases[] = {
        {"", false},
        {"--codec kv", true},  // runs of literal colours: many blocks a frame
        {"--passes 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string movie = dir + "/m.kbx";
        const Result r = run(std::string("make -y --pattern --duration 2 --fps 10 ") + c.args + " " + movie, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Movie m = read_movie(movie);
        ASSERT_FALSE(m.chunks.empty());
        const double frames = double(m.chunks.size()) * m.frames_per_chunk(), seconds = frames / 10;
        const double per_frame = double(m.catalogue - m.first_chunk) / frames;
        EXPECT_EQ(per_frame > 8192, c.over) << per_frame;
        const size_t warned = r.err.find("over its budget");
        EXPECT_EQ(warned != std::string::npos, c.over) << r.err;
        if (c.over) {
            char figure[64];
            std::snprintf(figure, sizeof figure, "%.0f bytes a frame, %.0f%%", per_frame, 100 * per_frame / 8192);
            EXPECT_NE(r.err.find(figure), std::string::npos) << figure << " in " << r.err;
            EXPECT_NE(r.err.find("calls a frame"), std::string::npos) << r.err;
        }
        char all[64];
        std::snprintf(all, sizeof all, "; %.0f kbit/s in all)",
                      double(m.catalogue - m.first_chunk) * 8 / seconds / 1000);
        EXPECT_NE(r.out.find(all), std::string::npos) << all << " in " << r.out;
        if (std::string(c.args).find("kv") == std::string::npos) {
            double video = 0;
            for (const Movie::Chunk& ch : m.chunks)
                for (const std::string& rec : ch.records) video += double(rec.size());
            char vp8[64];
            std::snprintf(vp8, sizeof vp8, "VP8 %.0f kbit/s (", video * 8 / seconds / 1000);
            EXPECT_NE(r.out.find(vp8), std::string::npos) << vp8 << " in " << r.out;
        }
    }
}

// Chunks of 0.1-0.2 s, at least two frames, holding whole sample frames
// where a count of frames in that range gives them (an even number for mono
// ADPCM), the nearest to 0.15 s: a host calling once a frame keeps pace.
struct ChunkingCase {
    const char* args;
    int frames_per_chunk;
};

void PrintTo(const ChunkingCase& c, std::ostream* os) { *os << c.args; }

class MakeDefaultChunks : public ::testing::TestWithParam<ChunkingCase> {};

TEST_P(MakeDefaultChunks, KeepPaceWithOneCallAFrame) {
    const ChunkingCase& c = GetParam();
    const std::string dir = tmp_dir("chunks");
    const std::string movie = dir + "/m.kbx";
    const Result r = run(std::string("make --pattern --duration 4 --size 64x48 ") + c.args + " " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = read_movie(movie);
    ASSERT_EQ(m.header.size(), 21u);
    EXPECT_EQ(m.frames_per_chunk(), c.frames_per_chunk);
    const PaceVerdict host = paced_host(movie, dir);
    EXPECT_EQ(host.kept, "true");
    EXPECT_LE(host.buffer, 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Rates, MakeDefaultChunks,
                         ::testing::Values(ChunkingCase{"--fps 25", 4}, ChunkingCase{"--fps 30", 4},
                                           ChunkingCase{"--fps 30000/1001", 4}, ChunkingCase{"--fps 25 --rate 11025", 4},
                                           ChunkingCase{"--fps 15 --rate 44100 --sound-mode stereo", 2},
                                           ChunkingCase{"--fps 24 --rate 44100 --sound-mode stereo", 4},
                                           ChunkingCase{"--fps 12.5", 2}, ChunkingCase{"--fps 8", 2},
                                           ChunkingCase{"--fps 50 --rate 11025", 8}));

uint32_t u32_at(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The marks make writes for a seek: the header's word, the key mark on the
// records of exactly the frames `keys`, and in each chunk holding one a key
// note naming its first key frame, with the ADPCM states an independent
// decoder has at the start of the chunk's sound when it starts from zero.
void expect_key_marks(const std::string& movie, const std::vector<int>& keys) {
    const MovieFile m = read_movie_file(movie);
    ASSERT_EQ(m.header.size(), 21u);
    EXPECT_EQ(std::stol(m.header[20]), kKeyMarksWord);
    const int fpc = std::stoi(m.header[13]);
    const bool adpcm = m.header[9].rfind("ADPCM", 0) == 0, stereo = std::stoi(m.header[11]) > 1;
    kbtest::AdpcmReference first, second;
    std::vector<int> marked;
    int frame = 0;
    for (size_t k = 0; k < m.chunks.size(); ++k) {
        const MovieFile::Chunk& c = m.chunks[k];
        const long end = k + 1 < m.chunks.size() ? m.chunks[k + 1].offset : std::stol(m.header[17]);
        int first_key = -1;
        for (long at = c.offset; at < c.offset + c.video; at += long(u32_at(m.bytes, size_t(at) + 4)), ++frame)
            if (u32_at(m.bytes, size_t(at)) & kKeyFrameFlag) {
                marked.push_back(frame);
                if (first_key < 0) first_key = frame % fpc;
            }
        KeyNote note{};
        const long after = end - c.offset - c.video - c.sound;
        const bool noted = after == kKeyNoteBytes &&
                           key_note_read(reinterpret_cast<const uint8_t*>(m.bytes.data()) + c.offset + c.video + c.sound, &note);
        EXPECT_EQ(noted, first_key >= 0) << "chunk " << k;
        if (noted && first_key >= 0) {
            EXPECT_EQ(note.first_key, first_key) << "chunk " << k;
            EXPECT_EQ(note.sound, !adpcm ? kNoteNoStates : stereo ? kNoteStereo : kNoteMono) << "chunk " << k;
            if (adpcm) {
                EXPECT_EQ(note.states[0].predictor, first.predictor) << "chunk " << k;
                EXPECT_EQ(note.states[0].index, first.index) << "chunk " << k;
                EXPECT_EQ(note.states[1].predictor, stereo ? second.predictor : 0) << "chunk " << k;
                EXPECT_EQ(note.states[1].index, stereo ? second.index : 0) << "chunk " << k;
            }
        }
        for (long i = 0; adpcm && i < c.sound; ++i) {
            const uint8_t b = uint8_t(m.bytes[size_t(c.offset + c.video + i)]);
            first.code(b >> 4);
            (stereo ? second : first).code(b & 15);
        }
    }
    EXPECT_EQ(marked, keys);
}

// Makes `movie` with `make_args` and checks, through libvpx, that exactly the
// frames `keys` are key frames, and that their marks say so.
void expect_key_frames(const std::string& make_args, const std::string& movie, const std::string& dir,
                       const std::vector<int>& keys) {
    const Result r = run("make " + make_args + " " + movie, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded d = decode_vp8(read_movie(movie));
    ASSERT_EQ(d.fault, "");
    EXPECT_EQ(d.key_frames(), keys);
    expect_key_marks(movie, keys);
}

// The marks of other sound and of KV intra frames, which fall inside chunks.
TEST(MakeKeyMarks, NameTheKeyFramesAndTheSoundStatesTheirChunksStartFrom) {
    const std::string dir = tmp_dir("marks");
    const struct {
        const char* args;
        std::vector<int> keys;
    } cases[] = {
        {"--sound-mode stereo --fps 10 --duration 2 --frames-per-chunk 4 --keyframe-interval 6 --passes 1", {0, 8, 12}},
        {"--sound-mode raw --fps 10 --duration 1.2 --frames-per-chunk 2 --keyframe-interval 4 --passes 1", {0, 4, 8}},
        {"--codec kv --fps 10 --duration 2 --frames-per-chunk 3 --keyframe-interval 7", {0, 7, 14}},
    };
    for (const auto& c : cases) {
        const std::string movie = dir + "/m.kbx";
        const Result r = run(std::string("make -y --pattern --size 32x24 ") + c.args + " " + movie, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        SCOPED_TRACE(c.args);
        expect_key_marks(movie, c.keys);
    }
}

struct KeyCase {
    int frames_per_chunk, interval, frames;
    std::vector<int> keys;  // frames that must be key frames; all others are not
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.frames_per_chunk << " per chunk, every " << c.interval; }

class MakeVp8Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MakeVp8Keys, FallOnTheFirstChunkStartAtOrAfterEachInterval) {
    const KeyCase& c = GetParam();
    const std::string dir = tmp_dir("keys" + std::to_string(c.frames_per_chunk) + "_" + std::to_string(c.interval));
    const std::string movie = dir + "/m.kbx";
    const double seconds = c.frames / 10.0;
    expect_key_frames("--pattern --size 32x24 --fps 10 --passes 1 --duration " + std::to_string(seconds) +
                          " --frames-per-chunk " + std::to_string(c.frames_per_chunk) + " --keyframe-interval " +
                          std::to_string(c.interval),
                      movie, dir, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Intervals, MakeVp8Keys,
                         ::testing::Values(KeyCase{1, 4, 10, {0, 4, 8}}, KeyCase{3, 5, 18, {0, 6, 12, 15}},
                                           KeyCase{4, 0, 12, {0}}, KeyCase{2, 1, 6, {0, 2, 4}}));

// A cut to another picture starts with a key frame at any chunking (inside a
// chunk too), with one pass or two; there are no others where the interval
// asks for none.
struct CutCase {
    int frames_per_chunk, passes;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.frames_per_chunk << " per chunk, " << c.passes << " passes";
}

class MakeVp8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(MakeVp8Cut, KeyFrameAtTheCutAtAnyChunking) {
    const CutCase& c = GetParam();
    const std::string dir = tmp_dir("cut" + std::to_string(c.frames_per_chunk) + "_" + std::to_string(c.passes));
    const int w = 160, h = 120, n = 24, cut = 10;  // inside a chunk of 3 or 4 frames
    for (int k = 0; k < n; ++k) {
        Rgb pic = scene_picture(k, w, h);
        if (k >= cut)  // a different scene: blocks of colour drifting right, on the inverted first one
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t cell = uint32_t((x + k) / 16 * 7919 + y / 16 * 104729) * 2654435761u;
                    for (int i = 0; i < 3; ++i) {
                        uint8_t& v = pic.px[size_t((y * w + x) * 3 + i)];
                        v = uint8_t(((cell >> (8 * i)) & 0xFF) / 2 + (255 - v) / 2);
                    }
                }
        write_png(dir + "/f" + std::to_string(k) + ".png", pic);
    }
    const std::string movie = dir + "/m.kbx";
    expect_key_frames("--frames " + dir + "/f%d.png --fps 10 --keyframe-interval 0 --frames-per-chunk " +
                          std::to_string(c.frames_per_chunk) + " --passes " + std::to_string(c.passes),
                      movie, dir, {0, cut});
}

INSTANTIATE_TEST_SUITE_P(Chunks, MakeVp8Cut,
                         ::testing::Values(CutCase{1, 1}, CutCase{4, 1}, CutCase{1, 2}, CutCase{4, 2}, CutCase{3, 2}));

// Two passes code hidden alt-ref frames, each in the record of the frame
// that shows next; such a record is no key record, and libvpx's own key
// frames (where it plans them, inside chunks too) keep the interval and carry
// their marks. One pass codes none.
TEST(MakeVp8AltRef, HiddenFramesTravelWithTheFrameTheyPrecede) {
    const std::string dir = tmp_dir("altref");
    const std::string video = dir + "/in.mkv";
    write_video_file(video, 160, 120, 15, 60, Tone{22050, 2, 300}, [](int k) { return scene_picture(k, 160, 120); });
    for (int passes : {1, 2}) {
        SCOPED_TRACE(passes);
        const std::string movie = dir + "/m" + std::to_string(passes) + ".kbx";
        const Result r =
            run("make " + video + " " + movie + " --keyframe-interval 20 --passes " + std::to_string(passes), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Decoded d = decode_vp8(read_movie(movie));
        ASSERT_EQ(d.fault, "");
        ASSERT_EQ(d.pictures.size(), 60u);
        const int hidden = int(std::count_if(d.hidden.begin(), d.hidden.end(), [](int n) { return n > 0; }));
        if (passes == 1)
            EXPECT_EQ(hidden, 0);
        else
            EXPECT_GT(hidden, 0);
        for (size_t i = 0; i < d.hidden.size(); ++i) EXPECT_LE(d.hidden[i], 1) << "record " << i;
        const std::vector<int> keys = d.key_frames();
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.front(), 0);
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 20) << "key frame " << keys[i];
        EXPECT_LE(60 - keys.back(), 20);
        expect_key_marks(movie, keys);
        EXPECT_NE(r.out.find(passes == 2 ? "two passes" : "one pass"), std::string::npos) << r.out;
    }
}

// A slideshow (pictures slower than 5 a second) is held at 15 fps: each
// picture starts with a key frame, at any chunking, and the frames after it
// sharpen it; no frame shows parts of two pictures.
TEST(MakeSlideshow, EachPictureStartsWithAKeyFrameAndSharpens) {
    const std::string dir = tmp_dir("slides");
    const int w = 160, h = 120, pictures = 3;
    const auto picture = [&](int p) { return scene_picture(40 * p + 7, w, h); };
    for (int p = 0; p < pictures; ++p) write_png(dir + "/s" + std::to_string(p) + ".png", picture(p));
    for (const char* chunking : {"", " --frames-per-chunk 4"}) {
        SCOPED_TRACE(chunking);
        const std::string movie = dir + "/m.kbx";
        const Result r =
            run(std::string("make -y --frames ") + dir + "/s%d.png --fps 1/2" + chunking + " " + movie, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Movie m = read_movie(movie);
        ASSERT_EQ(m.header.size(), 21u);
        EXPECT_EQ(m.header[8], "15");
        const Decoded d = decode_vp8(m);
        ASSERT_EQ(d.fault, "");
        // The last chunk is filled up with the last picture.
        ASSERT_GE(d.pictures.size(), size_t(30 * pictures));
        ASSERT_LT(d.pictures.size(), size_t(30 * pictures + 4));
        EXPECT_EQ(d.key_frames(), (std::vector<int>{0, 30, 60}));
        expect_key_marks(movie, {0, 30, 60});
        for (int i = 0; i < 30 * pictures; ++i) {
            const int p = i / 30;
            const double own = psnr_y(d.pictures[size_t(i)], 0, 0, w, h, [&](int x, int y) {
                double rgb[3];
                scene(x, y, 40 * p + 7, rgb);
                return luma(rgb);
            });
            EXPECT_GT(own, i % 30 >= 15 ? 38.0 : 30.0) << "frame " << i << " of picture " << p;
        }
    }
}

// ---- Limits and failures -----------------------------------------------------------------------

std::vector<kbw::Chunk> small_chunks() {
    std::vector<kbw::Chunk> chunks(5);
    for (size_t i = 0; i < chunks.size(); ++i) {
        for (int f = 0; f < 2; ++f) chunks[i].frames.push_back(kbw::FrameRecord{0x4, std::vector<uint8_t>(10 + 7 * i + f, uint8_t(i))});
        chunks[i].sound.assign(20 + i, uint8_t(0x80 + i));
    }
    return chunks;
}

// Chunk by chunk, the writer lays out what the whole-file writer does; the
// header's figures are rewritten in place at the end.
TEST(MovieFileWriter, WritesWhatTheWholeFileWriterDoes) {
    const std::string dir = tmp_dir("writer");
    kbw::MovieSpec spec;
    spec.x_size = 8;
    spec.y_size = 8;
    spec.frames_per_chunk = 2;
    const std::vector<kbw::Chunk> chunks = small_chunks();
    kbw::MovieFileWriter w;
    ASSERT_EQ(w.open(dir + "/s.kbx", spec), kbw::MovieFileWriter::Status::kOk);
    for (const kbw::Chunk& c : chunks) ASSERT_EQ(w.add_chunk(c), kbw::MovieFileWriter::Status::kOk);
    kbw::MovieLayout streamed;
    ASSERT_EQ(w.finish(&streamed), kbw::MovieFileWriter::Status::kOk);
    ASSERT_TRUE(kbw::write_movie(dir + "/w.kbx", spec, chunks));
    const Movie a = read_movie(dir + "/s.kbx"), b = read_movie(dir + "/w.kbx");
    ASSERT_EQ(a.header.size(), 21u);
    // Only the padded figures make the header longer; the rest of the file moves with it.
    EXPECT_EQ(std::stol(a.header[14]), 4);
    EXPECT_EQ(std::stol(b.header[14]), 4);
    EXPECT_EQ(a.catalogue - a.first_chunk, b.catalogue - b.first_chunk);
    for (int line = 0; line < 21; ++line)
        if (line != 14 && line != 17) {
            EXPECT_EQ(a.header[size_t(line)], b.header[size_t(line)]) << "line " << line + 1;
        }
    EXPECT_EQ(streamed.catalogue_offset, a.catalogue);
    EXPECT_EQ(streamed.file_size, long(slurp(dir + "/s.kbx").size()));
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (size_t i = 0; i < a.chunks.size(); ++i) {
        EXPECT_EQ(a.chunks[i].records, b.chunks[i].records) << "chunk " << i;
        EXPECT_EQ(a.chunks[i].offset - a.first_chunk, b.chunks[i].offset - b.first_chunk) << "chunk " << i;
        EXPECT_EQ(a.chunks[i].sound, b.chunks[i].sound) << "chunk " << i;
    }
    EXPECT_EQ(a.sound, b.sound);
}

// At its size limit the writer refuses the chunk that would pass it, and what
// was written before still finishes as a whole movie within the limit.
TEST(MovieFileWriter, StopsBeforeTheSizeLimit) {
    const std::string dir = tmp_dir("writer_limit");
    kbw::MovieSpec spec;
    spec.frames_per_chunk = 2;
    const int64_t limit = 400;
    kbw::MovieFileWriter w(limit);
    ASSERT_EQ(w.open(dir + "/l.kbx", spec), kbw::MovieFileWriter::Status::kOk);
    size_t written = 0;
    for (const kbw::Chunk& c : small_chunks()) {
        if (w.add_chunk(c) != kbw::MovieFileWriter::Status::kOk) break;
        ++written;
    }
    ASSERT_GT(written, 0u);
    ASSERT_LT(written, small_chunks().size());
    ASSERT_EQ(w.finish(), kbw::MovieFileWriter::Status::kOk);
    EXPECT_LE(int64_t(slurp(dir + "/l.kbx").size()), limit);
    EXPECT_EQ(read_movie(dir + "/l.kbx").chunks.size(), written);
}

TEST(MakeLimits, RefusesAMovieBeyondTwoGibBeforeWriting) {
    const std::string dir = tmp_dir("big");
    const std::string movie = dir + "/big.kbx";
    const Result r = run("make --pattern --size 64x48 --duration 30000 --bitrate 5000 " + movie, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2 GiB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(movie), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{});
}

// A make that fails halfway leaves the previous output and no temporary behind.
TEST(MakeLimits, FailureHalfwayLeavesNoPartialOutput) {
    const std::string dir = tmp_dir("halfway");
    for (int k = 0; k < 4; ++k) write_jpeg(dir + "/f" + std::to_string(k) + ".jpg", scene_picture(k, 32, 24));
    std::ofstream(dir + "/f2.jpg", std::ios::binary | std::ios::trunc) << "not a picture at all";
    const std::string movie = dir + "/out.kbx";
    std::ofstream(movie) << "the previous movie";
    const Result r = run("make -y --frames '" + dir + "/f*.jpg' " + movie, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("f2.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(movie), "the previous movie");
    std::vector<std::string> want = {"f0.jpg", "f1.jpg", "f2.jpg", "f3.jpg", "out.kbx"};
    EXPECT_EQ(files_in(dir), want);
}

// ---- Inputs read once: pipes and FIFOs ------------------------------------------------

// The movie made from `input` (a path, or "-" with stdin from `stdin_file`)
// into `dir`/m.kbx in one pass, as a pipe is read; its bytes.
std::string made_from(const std::string& input, const std::string& dir, const std::string& stdin_file = "/dev/null") {
    Launch how;
    how.in = stdin_file;
    const Ran r = run_args({"make", input, dir + "/m.kbx", "--quality", "8", "--passes", "1"}, dir, how);
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(dir + "/m.kbx");
}

// Read through FFmpeg as a pipe (no seeking, the sound and the pictures
// from one pass), the input makes the movie its file makes.
TEST(MakeFromAPipe, StdinMakesTheMovieTheFileMakes) {
    const std::string want = made_from(input_video(), tmp_dir("pipe_file"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(read_movie(tmp_dir("pipe_file") + "/m.kbx").sound.size(), size_t(kInFrames / kInFps * 8000 * 2 / 2));
    for (const char* name : {"-", "pipe:0"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(made_from(name, tmp_dir(std::string("pipe_") + (name[0] == '-' ? "dash" : "url")), input_video()) ==
                    want);
    }
}

// A FIFO is read once its writer has begun, as a pipe.
TEST(MakeFromAFifo, ReadsWhatItsWriterSends) {
    const std::string dir = tmp_dir("fifo_writer");
    const std::string fifo = dir + "/in.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::usleep(300000);  // the tool waits for it
        std::ofstream(fifo, std::ios::binary) << slurp(input_video());
        ::_exit(0);
    }
    const std::string got = made_from(fifo, dir);
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(got == made_from(input_video(), tmp_dir("fifo_file")));
}

struct Writerless {
    const char* name;
    const char* args;  // {f} the FIFO, {o} the output
};

void PrintTo(const Writerless& c, std::ostream* os) { *os << c.name; }

class MakeFromAFifoWithoutWriter : public ::testing::TestWithParam<Writerless> {};

// Nothing ever written: make gives up after its wait instead of blocking for ever.
TEST_P(MakeFromAFifoWithoutWriter, GivesUpSayingSo) {
    const Writerless& c = GetParam();
    const std::string dir = tmp_dir(std::string("fifo_") + c.name);
    const std::string fifo = dir + "/in";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> args;
    std::istringstream words(c.args);
    for (std::string w; words >> w;) args.push_back(w == "{f}" ? fifo : w == "{o}" ? dir + "/m.kbx" : w);
    Launch how;
    how.seconds = 60;
    const Ran r = run_args(args, dir, how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kinobex: " + fifo + ": a FIFO nothing was written to in 5 s; start its writer first\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, MakeFromAFifoWithoutWriter,
                         ::testing::Values(Writerless{"video", "make {f} {o}"},
                                           Writerless{"sound", "make --pattern --duration 0.2 --sound {f} {o}"},
                                           Writerless{"frames", "make --frames {f} {o}"}),
                         [](const ::testing::TestParamInfo<Writerless>& i) { return std::string(i.param.name); });

// Peak memory does not grow with the movie: a movie ten times as long
// (sound of 192 kHz raw bytes, 2 MB a second) needs about as much.
TEST(MakeLimits, MemoryStaysBoundedByChunks) {
    const std::string dir = tmp_dir("memory");
    long peak_kb[2] = {0, 0};
    const char* seconds[2] = {"4", "40"};
    for (int i = 0; i < 2; ++i) {
        const std::string movie = dir + "/m" + std::to_string(i) + ".kbx";
        // Freed memory is handed back at once under AddressSanitizer too.
        ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0", 1);
        const Ran r = run_args({"make", "--pattern", "--size", "32x24", "--fps", "10", "--duration", seconds[i],
                                "--sound-mode", "raw", "--rate", "192000", "--codec", "kv", movie},
                               dir);
        ::unsetenv("ASAN_OPTIONS");
        ASSERT_EQ(r.status, 0) << r.err;
        peak_kb[i] = r.max_rss_kb;
    }
    EXPECT_GT(read_movie(dir + "/m1.kbx").sound.size(), 7000000u);
    EXPECT_LT(peak_kb[1], peak_kb[0] + 4 * 1024) << "peak " << peak_kb[0] << " KiB for 4 s, " << peak_kb[1] << " KiB for 40 s";
}

}  // namespace
