// Writing the picture to the host's surface in the layout the channel's
// PixelFormat asks for, with an applied alpha map blended on top. The kept
// picture itself is never blended, so delta frames build on what was coded.
#include <algorithm>

#include "codec/codec.h"
#include "codec/yuv_output.h"

namespace kbcodec {
namespace {

Rgb8 expand(uint32_t colour) {
    return {expand_component(static_cast<uint8_t>(colour_r(colour))),
            expand_component(static_cast<uint8_t>(colour_g(colour))),
            expand_component(static_cast<uint8_t>(colour_b(colour)))};
}

// Table 3 has an entry for every 18-bit colour: it becomes the colour lookup,
// rebuilt whenever the layout or the table changes.
const uint32_t* colour_lookup(DecoderState* state, void* const* tables, OutputFormat format) {
    uint32_t* table = tables ? static_cast<uint32_t*>(tables[2]) : nullptr;
    if (!table) return nullptr;
    if (state->lookup_table != table || state->lookup_format != format) {
        for (uint32_t c = 0; c < kLookupEntries; ++c) table[c] = pack_output(expand(c), format);
        state->lookup_table = table;
        state->lookup_format = format;
    }
    return table;
}

uint32_t blend_component(uint32_t over, uint32_t under, uint32_t alpha) {
    return (over * alpha + under * (255 - alpha) + 127) / 255;
}

// Blends the applied map over the part of one surface row it covers;
// `picture(x)` gives the row's pixel x as 8-bit components.
template <typename PictureRow>
void blend_row(const DecoderState* state, PictureRow picture, uint8_t* out, int32_t y, int32_t columns,
               OutputFormat format) {
    const AppliedMap& a = state->applied;
    const int64_t map_y = int64_t{y} - a.y;
    if (map_y < 0 || map_y >= a.height) return;
    const int64_t x0 = std::max<int64_t>(0, a.x);
    const int64_t x1 = std::min<int64_t>(columns, int64_t{a.x} + a.width);
    const uint32_t* map_row = static_cast<const uint32_t*>(a.map) + map_y * a.width;
    const size_t bpp = output_bytes(format);
    for (int64_t x = x0; x < x1; ++x) {
        const uint32_t m = map_row[x - a.x];
        const uint32_t alpha = m >> 24;
        const Rgb8 under = picture(static_cast<int32_t>(x));
        const Rgb8 mixed = {blend_component((m >> 16) & 0xFF, under.r, alpha),
                            blend_component((m >> 8) & 0xFF, under.g, alpha),
                            blend_component(m & 0xFF, under.b, alpha)};
        store_output(out + x * bpp, pack_output(mixed, format), bpp);
    }
}

// What one frame writes: the part of the picture the surface holds, in the
// channel's layout. False when nothing is to be written.
struct OutputArea {
    OutputFormat format;
    size_t bpp;
    int32_t columns, rows;
    bool blend;  // the frame came with the applied map
};

bool output_area(const DecoderState* state, const Surface& surface, const void* map, OutputArea* area) {
    // Without a channel, the default layout (a zeroed format_word's).
    const OutputFormatInfo* layout =
        output_format(state->channel ? state->channel->format_word : uint16_t{kFormatXrgb8888});
    if (!surface.pixels || !layout || surface.pitch <= 0 || surface.rows < 0) return false;
    area->format = layout->id;
    area->bpp = layout->bytes;
    area->columns =
        static_cast<int32_t>(std::min<intptr_t>(state->width, surface.pitch / static_cast<intptr_t>(area->bpp)));
    area->rows =
        static_cast<int32_t>(surface.rows == 0 ? state->height : std::min<intptr_t>(state->height, surface.rows));
    area->blend = state->applied.active && map && map == state->applied.map;
    return true;
}

uint8_t* surface_row(const Surface& surface, int32_t y) {
    return surface.pixels + static_cast<size_t>(y) * static_cast<size_t>(surface.pitch);
}

}  // namespace

void write_surface(DecoderState* state, void* const* tables, const Surface& surface, const void* map) {
    OutputArea area;
    if (!output_area(state, surface, map, &area)) return;
    const uint32_t* lookup = colour_lookup(state, tables, area.format);
    const uint32_t* picture = picture_of(state);

    for (int32_t y = 0; y < area.rows; ++y) {
        const uint32_t* in = picture + static_cast<size_t>(y) * state->width;
        uint8_t* out = surface_row(surface, y);
        for (int32_t x = 0; x < area.columns; ++x) {
            const uint32_t c = in[x] & (kLookupEntries - 1);
            store_output(out + x * area.bpp, lookup ? lookup[c] : pack_output(expand(c), area.format), area.bpp);
        }
        if (area.blend)
            blend_row(state, [in](int32_t x) { return expand(in[x]); }, out, y, area.columns, area.format);
    }
}

void write_surface_yuv(DecoderState* state, const YuvPicture& picture, const Surface& surface, const void* map) {
    OutputArea area;
    if (!output_area(state, surface, map, &area)) return;
    const YuvRow convert = state->rows->row[area.format];
    const int32_t last_chroma_row = (state->height - 1) >> 1;
    for (int32_t y = 0; y < area.rows; ++y) {
        const int32_t chroma_row = y >> 1;
        // The other chroma row nearest this one: above for even rows, below
        // for odd ones, the same at the picture's edges.
        const int32_t near_row = (y & 1) ? (chroma_row < last_chroma_row ? chroma_row + 1 : chroma_row)
                                         : (chroma_row > 0 ? chroma_row - 1 : chroma_row);
        const ptrdiff_t own = chroma_row * picture.uv_stride, near = near_row * picture.uv_stride;
        const YuvRowIn in = {picture.y + y * picture.y_stride,
                             picture.u + own,
                             picture.v + own,
                             picture.u + near,
                             picture.v + near,
                             state->width};
        uint8_t* out = surface_row(surface, y);
        convert(in, out, area.columns);
        const auto pixel = [&in](int32_t x) { return yuv_row_pixel(in, x); };
        if (area.blend) blend_row(state, pixel, out, y, area.columns, area.format);
    }
}

}  // namespace kbcodec
