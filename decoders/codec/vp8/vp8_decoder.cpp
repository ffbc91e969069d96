// The decoder's memory layout, the macroblock loop over one frame and the
// bookkeeping of the five frame buffers (last, golden, altref, the frame
// being decoded and the shown one) between frames.
#include "codec/vp8/vp8_decoder.h"

#include <cstring>
#include <new>

#include "codec/vp8/vp8_internal.h"

namespace kbcodec {
namespace vp8 {
namespace {

constexpr uint32_t kMagic = 0x56503844;  // "VP8D"
constexpr size_t kAlign = 64;
constexpr size_t kEmulatedBytes = 32 * (16 + 5);
constexpr int kNzPerMb = 9;  // 4 Y, 2 U, 2 V, 1 Y2

size_t align_up(size_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

// Places every array of a decoder for mb_cols x mb_rows macroblocks from
// `base` on (nothing is written when d is none) and returns the bytes used.
size_t lay_out(uint8_t* base, Decoder* d, int mb_cols, int mb_rows) {
    size_t at = align_up(sizeof(Decoder));
    const ptrdiff_t y_stride = mb_cols * 16 + 2 * kBorder;
    const ptrdiff_t uv_stride = mb_cols * 8 + 2 * kUvBorder;
    const size_t y_bytes = align_up(static_cast<size_t>(y_stride) * static_cast<size_t>(mb_rows * 16 + 2 * kBorder));
    const size_t uv_bytes = align_up(static_cast<size_t>(uv_stride) * static_cast<size_t>(mb_rows * 8 + 2 * kUvBorder));
    if (d) {
        d->y_stride = y_stride;
        d->uv_stride = uv_stride;
    }
    for (int i = 0; i < kFrameBuffers; ++i) {
        if (d) {
            d->frames[i].y = base + at + kBorder * y_stride + kBorder;
            d->frames[i].u = base + at + y_bytes + kUvBorder * uv_stride + kUvBorder;
            d->frames[i].v = base + at + y_bytes + uv_bytes + kUvBorder * uv_stride + kUvBorder;
        }
        at += y_bytes + 2 * uv_bytes;
    }
    const size_t mbs = static_cast<size_t>(mb_cols) * static_cast<size_t>(mb_rows);
    for (int i = 0; i < 2; ++i) {
        if (d) d->segment_map[i] = base + at;
        at += align_up(mbs);
    }
    for (int i = 0; i < 2; ++i) {
        if (d) d->mb_info[i] = reinterpret_cast<MbInfo*>(base + at);
        at += align_up(sizeof(MbInfo) * static_cast<size_t>(mb_cols + 1));
    }
    if (d) d->above_nz = base + at;
    at += align_up(static_cast<size_t>(kNzPerMb * mb_cols));
    if (d) d->coeffs = reinterpret_cast<int16_t*>(base + at);
    at += align_up(25 * 16 * sizeof(int16_t));
    if (d) d->emulated = base + at;
    at += align_up(kEmulatedBytes);
    return at;
}

bool sides_ok(int32_t width, int32_t height) { return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide; }

uint8_t* aligned(void* memory) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(memory);
    return reinterpret_cast<uint8_t*>((p + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
}

int free_buffer(const Persistent& p) {
    for (int i = 0; i < kFrameBuffers; ++i) {
        if (i != p.last && i != p.golden && i != p.altref && i != p.shown) return i;
    }
    return -1;  // cannot happen: at most four are held
}

// The reference updates of a decoded frame. The altref copy is made first,
// so a golden copy from the altref sees its new contents.
void update_references(const FrameHeader& h, int cur, Persistent& w) {
    if (h.copy_buffer_to_alternate == 1) w.altref = w.last;
    if (h.copy_buffer_to_alternate == 2) w.altref = w.golden;
    if (h.copy_buffer_to_golden == 1) w.golden = w.last;
    if (h.copy_buffer_to_golden == 2) w.golden = w.altref;
    if (h.refresh_golden_frame) w.golden = static_cast<int8_t>(cur);
    if (h.refresh_alternate_frame) w.altref = static_cast<int8_t>(cur);
    if (h.refresh_last) w.last = static_cast<int8_t>(cur);
    if (h.show_frame) w.shown = static_cast<int8_t>(cur);
}

// A skipped macroblock leaves its blocks' contexts empty; one without a Y2
// block leaves the Y2 context as it was.
void clear_contexts(const MbInfo& mb, uint8_t* above_nz, uint8_t* left_nz) {
    const bool has_y2 = mb.y_mode != B_PRED && mb.y_mode != kMvSplit;
    std::memset(above_nz, 0, has_y2 ? 9 : 8);
    std::memset(left_nz, 0, has_y2 ? 9 : 8);
}

// The macroblock loop. A partition that runs out refuses the frame, but
// the first partition's modes are read to the end all the same, so that
// the segment map this frame leaves is whole (`modes_whole`: the first
// partition did not run out either).
Status decode_macroblocks(Decoder& d, bool* modes_whole) {
    const FrameHeader& h = d.hdr;
    const bool filter = h.loop_filter_level != 0;
    const uint8_t* old_map = d.segment_map[d.work.map];
    uint8_t* new_map = d.segment_map[d.work.map ^ 1];
    MbInfo* above = d.mb_info[0];
    MbInfo* row = d.mb_info[1];
    // Outside the picture: intra, no vectors, B_DC_PRED contexts.
    std::memset(above, 0, sizeof(MbInfo) * static_cast<size_t>(d.mb_cols + 1));
    std::memset(row, 0, sizeof(MbInfo));
    std::memset(d.above_nz, 0, static_cast<size_t>(kNzPerMb * d.mb_cols));
    // A failed frame may have stopped between reading and using coefficients.
    std::memset(d.coeffs, 0, 25 * 16 * sizeof(int16_t));
    bool refused = false;
    for (int r = 0; r < d.mb_rows; ++r) {
        BoolDecoder& bd = d.parts[r & (h.partitions - 1)];
        uint8_t left_nz[kNzPerMb] = {};
        for (int c = 0; c < d.mb_cols; ++c) {
            MbInfo* mb = row + c + 1;
            read_mb_modes(d, r, c, mb, above + c + 1, row + c, above + c, old_map, new_map);
            if (refused) continue;
            uint8_t* above_nz = d.above_nz + kNzPerMb * c;
            uint32_t coded = 0;
            if (!mb->skip) {
                coded = read_mb_tokens(d, bd, *mb, above_nz, left_nz);
            } else {
                std::memset(d.eobs, 0, sizeof(d.eobs));
                clear_contexts(*mb, above_nz, left_nz);
            }
            set_mb_filter(d, *mb, coded != 0);
            reconstruct_mb(d, r, c, *mb, coded);
        }
        if (d.first.overrun()) {
            *modes_whole = false;
            return Status::kCorrupt;
        }
        MbInfo* t = above;
        above = row;
        row = t;
        row[0] = above[0];  // the left border stays empty
        if (refused) continue;
        if (bd.overrun()) {
            refused = true;
            std::memset(d.coeffs, 0, 25 * 16 * sizeof(int16_t));
            continue;
        }
        finish_mb_row(d, r);
        // Filtering lags a row: the next row's intra prediction reads this
        // row's bottom pixels unfiltered, and filtering the row above only
        // touches that row and the bottom of the one above it.
        if (filter && r > 0) filter_mb_row(d, r - 1, row + 1);
    }
    *modes_whole = true;
    if (refused) return Status::kCorrupt;
    if (filter) filter_mb_row(d, d.mb_rows - 1, above + 1);
    return Status::kDecoded;
}

// A frame refused after its header was read keeps what libvpx keeps of
// such a frame, which decodes on through a partition that runs out: the
// header's probabilities (when it refreshes them), segment features and
// loop-filter deltas, and the segment map its modes give when the first
// partition held them all. Its picture and its reference updates are not
// kept. Later frames are coded against that state, so without it they
// would read their tokens with the wrong probabilities and be refused in
// turn until the next key frame.
void keep_lasting_state(Decoder& d, bool modes_whole) {
    Persistent kept = d.work;
    kept.last = d.committed.last;
    kept.golden = d.committed.golden;
    kept.altref = d.committed.altref;
    kept.shown = d.committed.shown;
    if (modes_whole) kept.map ^= 1;
    d.committed = kept;
}

}  // namespace

size_t decoder_bytes(int32_t width, int32_t height) {
    if (!sides_ok(width, height)) return 0;
    return lay_out(nullptr, nullptr, (width + 15) / 16, (height + 15) / 16) + kAlign;
}

Decoder* decoder_init(void* memory, int32_t width, int32_t height, const Dsp* dsp) {
    if (!memory || !sides_ok(width, height)) return nullptr;
    uint8_t* base = aligned(memory);
    Decoder* d = new (base) Decoder();
    d->mb_cols = (width + 15) / 16;
    d->mb_rows = (height + 15) / 16;
    lay_out(base, d, d->mb_cols, d->mb_rows);
    d->memory = memory;
    d->width = width;
    d->height = height;
    d->dsp = dsp ? dsp : &dsp_best();
    d->committed.last = d->committed.golden = d->committed.altref = d->committed.shown = -1;
    for (int t = 0; t < kBlockTypes; ++t)
        for (int i = 0; i <= 16; ++i) d->coeff_bands[t][i] = d->probs.coeff[t][kBandOf[i]][0];
    d->magic = kMagic;
    return d;
}

Decoder* decoder_at(void* memory) {
    if (!memory) return nullptr;
    Decoder* d = reinterpret_cast<Decoder*>(aligned(memory));
    if (d->magic != kMagic || d->memory != memory) return nullptr;
    return d;
}

Status decode(Decoder* decoder, const uint8_t* data, size_t size, FrameInfo* info) {
    if (!decoder || (!data && size)) return Status::kCorrupt;
    Decoder& d = *decoder;
    const Status header = read_frame_header(d, data, size);
    if (header != Status::kDecoded) {
        if (d.header_whole) keep_lasting_state(d, false);
        return header;
    }
    const int cur = free_buffer(d.committed);
    d.cur = d.frames[cur];
    if (!d.hdr.key_frame) {
        d.refs[kLastFrame] = d.frames[d.committed.last];
        d.refs[kGoldenFrame] = d.frames[d.committed.golden];
        d.refs[kAltRefFrame] = d.frames[d.committed.altref];
    }
    prepare_intra_edges(d);
    setup_loop_filter(d);
    bool modes_whole = false;
    const Status s = decode_macroblocks(d, &modes_whole);
    if (s != Status::kDecoded) {
        keep_lasting_state(d, modes_whole);
        return s;
    }
    extend_borders(d, d.cur);
    d.work.map ^= 1;
    update_references(d.hdr, cur, d.work);
    d.committed = d.work;
    if (info) {
        info->key_frame = d.hdr.key_frame;
        info->shown = d.hdr.show_frame;
    }
    return Status::kDecoded;
}

bool shown_picture(const Decoder* decoder, Planes* out) {
    if (!decoder || !out || decoder->committed.shown < 0) return false;
    const FrameBuffer& f = decoder->frames[decoder->committed.shown];
    out->y = f.y;
    out->u = f.u;
    out->v = f.v;
    out->y_stride = decoder->y_stride;
    out->uv_stride = decoder->uv_stride;
    out->width = decoder->width;
    out->height = decoder->height;
    return true;
}

}  // namespace vp8
}  // namespace kbcodec
