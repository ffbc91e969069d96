// The library-wide ADPCM states between plays: a replay goes on from the
// states the first play left, unless the host puts them back to zero with
// Streamer_ResetSoundDecoders, after which it decodes as the first play did.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kinobex_ext.h"
#include "reliability_player.h"
#include "support/sound_fixture.h"

namespace {

struct StatesCase {
    const char* name;
    int32_t channels;  // 1 mono ADPCM, 2 stereo
};

void PrintTo(const StatesCase& c, std::ostream* os) { *os << c.name; }

class SoundStates : public ::testing::TestWithParam<StatesCase> {};

TEST_P(SoundStates, AReplayAfterTheResetDecodesAsTheFirstPlay) {
    const kbtest::AdpcmStateGuard guard;  // the other tests' states stay theirs
    const std::string path = kbtest::temp_path(std::string("states-") + GetParam().name + ".kbx");
    kbw::MovieSpec spec = kbtest::tagged_spec(2);
    spec.sound_channels = GetParam().channels;
    ASSERT_TRUE(kbw::write_movie(path, spec, kbtest::tagged_chunks(6, 2, 96)));
    kbtest::PlayOptions o;
    o.raw = 0;
    o.channels = GetParam().channels;
    kbtest::Player p(path, o);
    ASSERT_EQ(p.open_status, STREAMER_OK);

    EXPECT_EQ(Streamer_ResetSoundDecoders(), STREAMER_OK);
    p.start();
    p.play();
    ASSERT_TRUE(p.ended(STREAMER_SOUND_ENDED));
    const std::vector<uint8_t> first = p.played();

    p.start();
    p.play();
    ASSERT_NE(p.played(), first) << "the second play starts from zero states even without the reset";

    EXPECT_EQ(Streamer_ResetSoundDecoders(), STREAMER_OK);
    p.start();
    p.play();
    EXPECT_EQ(p.played(), first);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoundStates, ::testing::Values(StatesCase{"mono", 1}, StatesCase{"stereo", 2}),
                         [](const ::testing::TestParamInfo<StatesCase>& i) { return std::string(i.param.name); });

}  // namespace
