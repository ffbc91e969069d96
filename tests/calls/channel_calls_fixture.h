// The fixture the video channel and alpha overlay call tests share: the
// recording fake decoder starts empty, no allocation is set to fail, and a
// test that leaves an allocation behind fails.
#ifndef KINOBEX_TESTS_CALLS_CHANNEL_CALLS_FIXTURE_H
#define KINOBEX_TESTS_CALLS_CHANNEL_CALLS_FIXTURE_H

#include <gtest/gtest.h>

#include "calls/fake_decoder.h"
#include "common/alloc.h"
#include "kinobex.h"

namespace kbtest {

class ChannelCalls : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        kb::alloc_fail_at(0);
        kb::alloc_reset_stats();
    }
    void TearDown() override {
        kb::alloc_fail_at(0);
        EXPECT_EQ(kb::alloc_stats().live, 0) << "allocations left behind";
    }

    // A channel opened with the given decoder words; the calls it made are kept.
    static VideoHandle* open_channel(int32_t flags, const StreamerWord (&words)[8], StreamerWord r11 = 0,
                                     StreamerWord r12 = 0) {
        VideoHandle* video = nullptr;
        EXPECT_EQ(Streamer_InitVideo(&video, words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                                     words[7], flags, r11, r12),
                  STREAMER_OK);
        return video;
    }
};

}  // namespace kbtest

#endif
