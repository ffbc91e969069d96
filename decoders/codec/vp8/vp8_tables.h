// The VP8 format's fixed tables: default and update probabilities, coding
// trees, quantizer steps and the coefficient order. Read by the header,
// mode and token stages.
#ifndef KINOBEX_DECODERS_CODEC_VP8_VP8_TABLES_H
#define KINOBEX_DECODERS_CODEC_VP8_VP8_TABLES_H

#include <cstdint>

#include "codec/vp8/vp8_bool_decoder.h"
#include "codec/vp8/vp8_dsp.h"

namespace kbcodec {
namespace vp8 {

constexpr int kBlockTypes = 4;  // Y after Y2, Y2, chroma, Y with its DC
constexpr int kCoeffBands = 8;
constexpr int kPrevCoeffContexts = 3;
constexpr int kEntropyNodes = 11;
constexpr int kQuantIndices = 128;
constexpr int kMvProbs = 19;

// Macroblock modes in one numbering: the intra modes of BlockMode, then the
// inter modes.
enum InterMode : int { kMvNearest = 5, kMvNear, kMvZero, kMvNew, kMvSplit };
enum SubMvRef : int { kSubMvLeft = 0, kSubMvAbove, kSubMvZero, kSubMvNew };
enum MvPartition : int { kSplitTopBottom = 0, kSplitLeftRight, kSplitQuarters, kSplit16 };

// Offsets inside one motion vector component's probabilities.
constexpr int kMvpIsShort = 0;
constexpr int kMvpSign = 1;
constexpr int kMvpShort = 2;
constexpr int kMvpLong = 9;
constexpr int kMvLongBits = 10;

extern const uint8_t kDefaultCoeffProbs[kBlockTypes][kCoeffBands][kPrevCoeffContexts][kEntropyNodes];
extern const uint8_t kCoeffUpdateProbs[kBlockTypes][kCoeffBands][kPrevCoeffContexts][kEntropyNodes];
extern const uint8_t kKeyFrameSubblockModeProbs[kSubblockModes][kSubblockModes][kSubblockModes - 1];
extern const int16_t kDcQuant[kQuantIndices];
extern const int16_t kAcQuant[kQuantIndices];

extern const TreeIndex kKeyFrameYModeTree[8];
extern const uint8_t kKeyFrameYModeProbs[4];
extern const TreeIndex kYModeTree[8];
extern const uint8_t kDefaultYModeProbs[4];
extern const TreeIndex kUvModeTree[6];
extern const uint8_t kKeyFrameUvModeProbs[3];
extern const uint8_t kDefaultUvModeProbs[3];
extern const TreeIndex kSubblockModeTree[18];
extern const uint8_t kSubblockModeProbs[kSubblockModes - 1];
extern const TreeIndex kSegmentIdTree[6];

// kBandOf[16] is a guard for the position after the last coefficient.
extern const uint8_t kBandOf[17];
extern const uint8_t kZigzag[16];

extern const TreeIndex kMvRefTree[8];
extern const uint8_t kModeContexts[6][4];
extern const TreeIndex kMvPartitionTree[6];
extern const uint8_t kMvPartitionProbs[3];
extern const uint8_t kMvPartitionCount[4];
extern const uint8_t kMvPartitionMap[4][16];
extern const TreeIndex kSubMvRefTree[6];
extern const uint8_t kSubMvRefProbs[5][3];
extern const TreeIndex kSmallMvTree[14];
extern const uint8_t kMvUpdateProbs[2][kMvProbs];
extern const uint8_t kDefaultMvProbs[2][kMvProbs];

}  // namespace vp8
}  // namespace kbcodec

#endif
