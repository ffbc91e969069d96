/*
 * Sets up both sides of a sound decode by hand and steps it. A SoundStream supplies the chunks, a
 * SoundHost the channel and its halves, and request asks for a half and runs sound_step until the
 * host's callback has recorded a call. The callback is given only a handle, so it finds its host
 * through the list g_hosts.
 */
#include "support/sound_fixture.h"

#include <algorithm>
#include <cstring>

#include "sound/sound_feed.h"

namespace kbtest {

// The snapshot is taken in the initialiser, before the body zeroes the states. Nested guards
// therefore each put back what they found.
AdpcmStateGuard::AdpcmStateGuard() : saved_(AdpcmSnapshot::take()) { AdpcmSnapshot::zero().restore(); }

AdpcmStateGuard::~AdpcmStateGuard() { saved_.restore(); }

SoundStream::SoundStream(std::vector<ChunkSpec> chunks, int32_t buffer_size) {
    int32_t at = 0;
    for (const ChunkSpec& c : chunks) {
        catalogue_.push_back(CatalogueEntry{at, c.video, c.sound});
        // A length of 0 or more overrides the sum: video 100, sound 50, length 200 leaves 50 zero
        // bytes before the next chunk.
        at += c.length >= 0 ? c.length : c.video + c.sound;
    }
    const int32_t size = buffer_size > 0 ? buffer_size : at;
    buf_.reset(new uint8_t[size_t(std::max(size, 1))]);
    std::memset(buf_.get(), 0, size_t(std::max(size, 1)));
    s_.buffer = buf_.get();
    s_.buffer_size = size;
    s_.buffer_end = size;
    s_.sound_wrap_at = size;
    s_.wrap_sound_ptr = 0;
    s_.wrap_chunk_ptr = 0;
    s_.wrap_chunk = 0;
    s_.bytes_to_read = 1;  // the file is still being read: a missing chunk is on its way
    s_.header.catalogue = catalogue_.data();
    s_.header.last_chunk = int32_t(chunks.size()) - 1;
    s_.header.catalogue_offset = at;
    s_.scan_chunk = int32_t(chunks.size());
    s_.sound_chunk = 0;
    s_.fill_ptr = std::min(at, size);
    // The bytes written are cut to the chunk's length, while the catalogue keeps the sizes as
    // given: video 100, sound 50, length 120 gets 20 sound bytes. Whatever lies past a smaller
    // buffer is dropped.
    for (size_t k = 0; k < chunks.size(); ++k) {
        const int32_t start = catalogue_[k].offset;
        const int32_t length = (k + 1 < chunks.size() ? catalogue_[k + 1].offset : at) - start;
        const int32_t video = std::min(std::max(chunks[k].video, 0), length);
        for (int32_t i = 0; i < video && start + i < size; ++i) buf_[size_t(start + i)] = kVideoByte;
        put_sound(int32_t(k), start + video, std::min(chunks[k].sound, length - video));
    }
}

void SoundStream::put_sound(int32_t k, BufPos pos, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (pos + i >= 0 && pos + i < s_.buffer_size) buf_[size_t(pos + i)] = pattern(k, i);
}

namespace {
std::vector<SoundHost*> g_hosts;
}

SoundHost::SoundHost(int32_t half_size, int32_t out_per_in, int32_t raw, int32_t decode_bytes_max, int32_t channels,
                     uint8_t fill_value)
    : size_(std::max(half_size, 0)) {
    // A half of 64 bytes takes 128: guard, half, guard. The whole block gets the guard byte first,
    // then fill overwrites the middle alone.
    for (auto& h : halves_) {
        h.reset(new uint8_t[size_t(size_ + 2 * kGuard)]);
        std::memset(h.get(), kGuardByte, size_t(size_ + 2 * kGuard));
    }
    fill(fill_value);
    Streamer_InitSound(&SoundHost::callback, &handle_, half_size, out_per_in, raw, decode_bytes_max, channels);
    if (handle_) {
        channel()->half_buffer[0] = half(0);
        channel()->half_buffer[1] = half(1);
    }
    g_hosts.push_back(this);
}

SoundHost::~SoundHost() {
    // Off the list before the shutdown, so a callback made during it finds no host and records
    // nothing.
    g_hosts.erase(std::find(g_hosts.begin(), g_hosts.end(), this));
    if (handle_) Streamer_ShutDownSound(handle_);
}

std::vector<uint8_t> SoundHost::half_bytes(int h) const {
    const uint8_t* p = halves_[h].get() + kGuard;
    return std::vector<uint8_t>(p, p + size_);
}

void SoundHost::fill(uint8_t value) {
    for (auto& h : halves_) std::memset(h.get() + kGuard, value, size_t(size_));
}

bool SoundHost::guards_intact() const {
    for (const auto& h : halves_)
        for (int32_t i = 0; i < kGuard; ++i)
            if (h[size_t(i)] != kGuardByte || h[size_t(kGuard + size_ + i)] != kGuardByte) return false;
    return true;
}

void KINOBEX_CALL SoundHost::callback(SoundHandle* handle) {
    for (SoundHost* host : g_hosts) {
        if (host->handle_ != handle) continue;
        const int32_t mode = handle->channel->decode_mode;
        Call call{mode, {}};
        // The half is copied now because later steps may write over it. For a mode other than 0 or
        // 1 the call is recorded with an empty half.
        if (mode == 0 || mode == 1) call.half = host->half_bytes(mode);
        host->calls.push_back(call);
        if (host->on_call) host->on_call(*host);
        return;
    }
}

int request(MovieStream* stream, SoundHost& host, int32_t mode, int max_steps, int32_t* result) {
    Streamer_SetSoundDecodeMode(host.handle(), mode);
    // Only calls beyond this count end the loop, so earlier ones don't matter. A callback in the
    // third step returns 3; with max_steps 0 the return is 1 and *result stays untouched.
    const size_t before = host.calls.size();
    for (int step = 1; step <= max_steps; ++step) {
        const int32_t r = sound_step(stream, host.handle());
        if (result) *result = r;
        if (host.calls.size() > before) return step;
    }
    return max_steps + 1;
}

}  // namespace kbtest
