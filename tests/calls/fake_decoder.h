// A decoder library that records every call and its arguments, for proving
// the library's call sites. Sizes it returns are set per test.
#ifndef KINOBEX_TESTS_CALLS_FAKE_DECODER_H
#define KINOBEX_TESTS_CALLS_FAKE_DECODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string name;
    std::vector<intptr_t> args;  // every argument as a word, in order
};

struct Config {
    intptr_t buffer_required = 64;  // result of SC_/EC_BufferRequired
    intptr_t map_required = 16;     // result of EC_AlphaMapRequired
    bool store_map_size = true;     // whether EC_AlphaMapRequired stores map_width / map_height
    int32_t map_width = 2;
    int32_t map_height = 2;
};

extern std::vector<Call> calls;
extern Config config;
// Called by SC_Frame / EC_Frame with the coded data, while it is still in
// the stream buffer (nullptr: no hook).
extern void (*on_frame)(const uint8_t* data);

// Clears the record and restores the default configuration.
void reset();

template <class T>
intptr_t word(T v) {
    return (intptr_t)(v);
}

}  // namespace fake

#endif
