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
    const AdpcmSnapshot& st = s->start_sound_state;
    if (decoder == kSoundStateMono) return state_of(decoder, st.mono, AdpcmState{0, 0});
    return state_of(decoder, st.first, st.second);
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

// Runs chunk k's sound through each of the states given; false when it
// cannot be read whole.
bool advance_through_chunk(const MovieStream* s, int32_t k, ChunkSoundState* st, ChunkSoundState* also = nullptr) {
    uint8_t scratch[8192];
    ChunkSoundState* states[2] = {st, also};
    AdpcmState a[2], b[2];
    for (int i = 0; i < 2; ++i)
        if (states[i]) a[i] = AdpcmState{states[i]->predictor[0], states[i]->index[0]},
                       b[i] = AdpcmState{states[i]->predictor[1], states[i]->index[1]};
    for (SoundBytes left = played_sound(s, k); left.count > 0;) {
        const int64_t n = std::min<int64_t>(left.count, sizeof scratch);
        bool failed = false;
        if (movie_source_read(s->source, left.at, scratch, n, &failed) != n) return false;
        for (int i = 0; i < 2; ++i) {
            if (!states[i]) continue;
            if (st->decoder == kSoundStateMono)
                adpcm_advance_mono(scratch, int32_t(n), &a[i]);
            else
                adpcm_advance_stereo(scratch, int32_t(n), &a[i], &b[i]);
        }
        left.at += n;
        left.count -= n;
    }
    for (int i = 0; i < 2; ++i)
        if (states[i]) *states[i] = state_of(st->decoder, a[i], b[i]);
    return true;
}

int channels_of(uint8_t decoder) { return decoder == kSoundStateStereo ? 2 : 1; }

bool indexes_agree(const ChunkSoundState& a, const ChunkSoundState& b) {
    for (int c = 0; c < channels_of(a.decoder); ++c)
        if (a.index[c] != b.index[c]) return false;
    return true;
}

// The next noted chunk after `after`, up to `last`, and its note; -1 when there is none.
int32_t next_note(const MovieStream* s, int32_t after, int32_t last, KeyNote* note) {
    for (int32_t n = after + 1; n <= last; ++n)
        if (chunk_key_note(s, n, note)) return n;
    return -1;
}

// The states of a play from start_sound_state at the start of chunk k's
// sound, from the notes of the play from zero states they hold: once the
// two plays' step indexes agree, each code takes the same step in both and
// the predictors keep their distance while neither clamps, which a note's
// ranges tell. Only the way to the first agreement and the stretches
// between notes where a clamp may fall are decoded; after each such stretch
// the distance is taken again at its note (a clamp only brings the plays
// closer). The states reached are kept. False when a read fails or the
// indexes never agree before k; the caller then decodes.
bool shift_through_notes(MovieStream* s, uint8_t decoder, int32_t k, ChunkSoundState* a) {
    ChunkSoundState* kept = s->header.chunk_states;
    ChunkSoundState zero = state_of(decoder, AdpcmState{0, 0}, AdpcmState{0, 0});
    *a = start_states(s, decoder);
    int32_t at = 0;  // the chunk whose start *a holds
    for (; at < k && !indexes_agree(*a, zero); ++at) {
        if (!advance_through_chunk(s, at, a, &zero)) return false;
        kept[at + 1] = *a;
    }
    if (!indexes_agree(*a, zero)) return false;
    int32_t distance[2] = {0, 0};
    for (int c = 0; c < channels_of(decoder); ++c) distance[c] = int32_t(a->predictor[c]) - zero.predictor[c];
    KeyNote note;
    for (int32_t n = next_note(s, at, k, &note); n >= 0; n = next_note(s, n, k, &note)) {
        // The note's ranges must cover the way from the last state known.
        if (note.sound != decoder || int64_t(n) - note.since_previous > at) break;
        bool unclamped = true;
        for (int c = 0; c < channels_of(decoder); ++c) {
            const KeyNoteRange& r = note.ranges[c];
            const int32_t d = distance[c];
            unclamped = unclamped && (d == 0 || (r.lowest > -32768 && r.highest < 32767 &&
                                                 r.lowest + d >= -32768 && r.highest + d <= 32767));
        }
        if (unclamped) {
            for (int c = 0; c < channels_of(decoder); ++c) {
                a->predictor[c] = int16_t(note.states[c].predictor + distance[c]);
                a->index[c] = note.states[c].index;
            }
        } else {
            for (; at < n; ++at) {
                if (!advance_through_chunk(s, at, a)) return false;
                kept[at + 1] = *a;
            }
            for (int c = 0; c < channels_of(decoder); ++c)
                distance[c] = int32_t(a->predictor[c]) - note.states[c].predictor;
            if (!indexes_agree(*a, state_of(decoder, AdpcmState{note.states[0].predictor, note.states[0].index},
                                            AdpcmState{note.states[1].predictor, note.states[1].index})))
                break;  // a note that does not belong to this movie's sound
        }
        at = n;
        kept[n] = *a;
    }
    for (; at < k; ++at) {
        if (!advance_through_chunk(s, at, a)) return false;
        kept[at + 1] = *a;
    }
    return true;
}

}  // namespace

uint8_t sound_decoder_of(const SoundChannel* c) {
    if (!c || c->raw != 0) return kSoundStateUnknown;
    return c->channels > 1 ? kSoundStateStereo : kSoundStateMono;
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
    if (kept[k].decoder == decoder) {
        *out = kept[k];
        return true;
    }
    // A play from other states than the notes': carried along them where it can be.
    if (!from_zero && s->key_marks && shift_through_notes(s, decoder, k, out)) return true;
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
