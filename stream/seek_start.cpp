#include "stream/seek_start.h"

#include <algorithm>

#include "movie/chunk_layout.h"
#include "movie/movie_file.h"
#include "sound/adpcm.h"

static_assert(kNoteMono == kSoundStateMono && kNoteStereo == kSoundStateStereo,
              "a key note names the decoders as the kept states do");

namespace {

bool has_chunk(const MovieStream* s, int32_t k) { return k >= 0 && k <= s->header.last_chunk; }

ChunkSoundState state_of(uint8_t decoder, const AdpcmState& first, const AdpcmState& second) {
    return ChunkSoundState{{first.predictor, second.predictor}, {first.index, second.index}, decoder, 0};
}

// What the decoders named hold now.
ChunkSoundState current_states(uint8_t decoder) {
    if (decoder == kSoundStateMono) return state_of(decoder, *adpcm_mono_state(), AdpcmState{0, 0});
    return state_of(decoder, *adpcm_stereo_state(0), *adpcm_stereo_state(1));
}

ChunkSoundState start_states(const MovieStream* s, uint8_t decoder) {
    if (decoder == kSoundStateMono) return state_of(decoder, s->start_sound_state[0], AdpcmState{0, 0});
    return state_of(decoder, s->start_sound_state[1], s->start_sound_state[2]);
}

// A key note's states are those of a play whose decoders started at zero.
bool starts_from_zero(const MovieStream* s, uint8_t decoder) {
    const ChunkSoundState st = start_states(s, decoder);
    return st.predictor[0] == 0 && st.predictor[1] == 0 && st.index[0] == 0 && st.index[1] == 0;
}

bool note_states(const MovieStream* s, int32_t k, uint8_t decoder, ChunkSoundState* out) {
    KeyNote note;
    if (!chunk_key_note(s, k, &note) || note.sound != decoder) return false;
    const KeyNoteState& a = note.states[0];
    const KeyNoteState& b = decoder == kSoundStateStereo ? note.states[1] : KeyNoteState{0, 0};
    *out = state_of(decoder, AdpcmState{a.predictor, a.index}, AdpcmState{b.predictor, b.index});
    return true;
}

// The sound bytes a play decodes from chunk k, and where they start in the file.
struct SoundBytes {
    int64_t at, count;
};

SoundBytes played_sound(const MovieStream* s, int32_t k) {
    const CatalogueEntry& e = chunk_entry(s, k);
    return SoundBytes{int64_t(e.offset) + std::max<int64_t>(e.video_size, 0), chunk_sound_played(s, k)};
}

// Runs chunk k's sound through *st; false when it cannot be read whole.
bool advance_through_chunk(const MovieStream* s, int32_t k, ChunkSoundState* st) {
    uint8_t scratch[8192];
    AdpcmState a{st->predictor[0], st->index[0]}, b{st->predictor[1], st->index[1]};
    for (SoundBytes left = played_sound(s, k); left.count > 0;) {
        const int64_t n = std::min<int64_t>(left.count, sizeof scratch);
        bool failed = false;
        if (movie_source_read(s->source, left.at, scratch, n, &failed) != n) return false;
        if (st->decoder == kSoundStateMono)
            adpcm_advance_mono(scratch, int32_t(n), &a);
        else
            adpcm_advance_stereo(scratch, int32_t(n), &a, &b);
        left.at += n;
        left.count -= n;
    }
    *st = state_of(st->decoder, a, b);
    return true;
}

}  // namespace

uint8_t sound_decoder_of(const SoundChannel* c) {
    if (!c || c->raw != 0) return kSoundStateUnknown;
    return c->channels > 1 ? kSoundStateStereo : kSoundStateMono;
}

bool adpcm_states_equal(const AdpcmState a[3], const AdpcmState b[3]) {
    for (int i = 0; i < 3; ++i)
        if (a[i].predictor != b[i].predictor || a[i].index != b[i].index) return false;
    return true;
}

void chunk_states_forget(MovieStream* s) {
    for (int32_t k = 0; k <= s->header.last_chunk; ++k) s->header.chunk_states[k].decoder = kSoundStateUnknown;
}

void chunk_states_keep(MovieStream* s, const SoundChannel* c, int32_t k) {
    const uint8_t decoder = sound_decoder_of(c);
    if (!has_chunk(s, k)) return;
    s->sound_entry_chunk = k;
    s->sound_entry = decoder == kSoundStateUnknown ? ChunkSoundState{} : current_states(decoder);
    if (s->sound_from_start && decoder != kSoundStateUnknown) s->header.chunk_states[k] = s->sound_entry;
}

void chunk_states_load(const ChunkSoundState& st) {
    if (st.decoder == kSoundStateMono) {
        *adpcm_mono_state() = AdpcmState{st.predictor[0], st.index[0]};
    } else if (st.decoder == kSoundStateStereo) {
        *adpcm_stereo_state(0) = AdpcmState{st.predictor[0], st.index[0]};
        *adpcm_stereo_state(1) = AdpcmState{st.predictor[1], st.index[1]};
    }
}

bool chunk_key_note(const MovieStream* s, int32_t k, KeyNote* note) {
    if (!s->key_marks || !has_chunk(s, k)) return false;
    const CatalogueEntry& e = chunk_entry(s, k);
    if (e.video_size < 0 || e.sound_size < 0) return false;
    const int64_t at = int64_t(e.video_size) + e.sound_size;
    if (at + kKeyNoteBytes > chunk_length(s, k)) return false;  // no room after the sound
    uint8_t bytes[kKeyNoteBytes];
    bool failed = false;
    if (movie_source_read(s->source, int64_t(e.offset) + at, bytes, kKeyNoteBytes, &failed) != kKeyNoteBytes)
        return false;
    return key_note_read(bytes, note);
}

int32_t seek_key_frame(const MovieStream* s, int32_t frame, int32_t floor) {
    const int32_t fpc = s->header.frames_per_chunk;
    if (fpc <= 0 || frame < 0) return -1;
    const int32_t target_chunk = frame / fpc;
    for (int32_t k = std::min(target_chunk, s->header.last_chunk); k >= 0; --k) {
        const int64_t first = int64_t(k) * fpc;
        if (first + fpc - 1 <= floor) return -1;  // every frame of the chunk is reached already
        KeyNote note;
        if (!chunk_key_note(s, k, &note) || note.first_key >= fpc) continue;
        const int64_t key = first + note.first_key;
        if (key > frame) continue;  // the target's chunk, its first key frame after the target
        return key > floor ? int32_t(key) : -1;
    }
    return -1;
}

bool chunk_states_at(MovieStream* s, uint8_t decoder, int32_t k, ChunkSoundState* out) {
    if (!has_chunk(s, k) || decoder == kSoundStateUnknown) return false;
    ChunkSoundState* kept = s->header.chunk_states;
    const bool from_zero = starts_from_zero(s, decoder);
    // The nearest chunk at or before k whose states are known.
    int32_t b = k;
    ChunkSoundState st = start_states(s, decoder);
    for (; b > 0; --b) {
        if (kept[b].decoder == decoder) {
            st = kept[b];
            break;
        }
        if (from_zero && note_states(s, b, decoder, &st)) {
            kept[b] = st;
            break;
        }
    }
    for (; b < k; ++b) {
        if (!advance_through_chunk(s, b, &st)) return false;
        kept[b + 1] = st;
    }
    *out = st;
    return true;
}
