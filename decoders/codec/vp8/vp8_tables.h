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

// The coding trees are constants here, so that a tree can be read as the
// nested branches it is (Reader::read_tree in vp8_modes.cpp), each node a
// branch of its own for the processor to predict.
extern const uint8_t kDefaultCoeffProbs[kBlockTypes][kCoeffBands][kPrevCoeffContexts][kEntropyNodes];
extern const uint8_t kCoeffUpdateProbs[kBlockTypes][kCoeffBands][kPrevCoeffContexts][kEntropyNodes];
extern const uint8_t kKeyFrameSubblockModeProbs[kSubblockModes][kSubblockModes][kSubblockModes - 1];
extern const int16_t kDcQuant[kQuantIndices];
extern const int16_t kAcQuant[kQuantIndices];

inline constexpr TreeIndex kKeyFrameYModeTree[8] = {-B_PRED, 2, 4, 6, -DC_PRED, -V_PRED, -H_PRED, -TM_PRED};
extern const uint8_t kKeyFrameYModeProbs[4];
inline constexpr TreeIndex kYModeTree[8] = {-DC_PRED, 2, 4, 6, -V_PRED, -H_PRED, -TM_PRED, -B_PRED};
extern const uint8_t kDefaultYModeProbs[4];
inline constexpr TreeIndex kUvModeTree[6] = {-DC_PRED, 2, -V_PRED, 4, -H_PRED, -TM_PRED};
extern const uint8_t kKeyFrameUvModeProbs[3];
extern const uint8_t kDefaultUvModeProbs[3];
inline constexpr TreeIndex kSubblockModeTree[18] = {
    -B_DC_PRED, 2,                  //
    -B_TM_PRED, 4,                  //
    -B_VE_PRED, 6,                  //
    8,          12,                 //
    -B_HE_PRED, 10,                 //
    -B_RD_PRED, -B_VR_PRED,         //
    -B_LD_PRED, 14,                 //
    -B_VL_PRED, 16,                 //
    -B_HD_PRED, -B_HU_PRED,
};
extern const uint8_t kSubblockModeProbs[kSubblockModes - 1];
inline constexpr TreeIndex kSegmentIdTree[6] = {2, 4, -0, -1, -2, -3};

// kBandOf[16] is a guard for the position after the last coefficient.
extern const uint8_t kBandOf[17];
extern const uint8_t kZigzag[16];

inline constexpr TreeIndex kMvRefTree[8] = {-kMvZero, 2, -kMvNearest, 4, -kMvNear, 6, -kMvNew, -kMvSplit};
extern const uint8_t kModeContexts[6][4];
inline constexpr TreeIndex kMvPartitionTree[6] = {-kSplit16, 2, -kSplitQuarters, 4, -kSplitTopBottom, -kSplitLeftRight};
extern const uint8_t kMvPartitionProbs[3];
extern const uint8_t kMvPartitionCount[4];
extern const uint8_t kMvPartitionMap[4][16];
inline constexpr TreeIndex kSubMvRefTree[6] = {-kSubMvLeft, 2, -kSubMvAbove, 4, -kSubMvZero, -kSubMvNew};
extern const uint8_t kSubMvRefProbs[5][3];
inline constexpr TreeIndex kSmallMvTree[14] = {2, 8, 4, 6, -0, -1, -2, -3, 10, 12, -4, -5, -6, -7};
extern const uint8_t kMvUpdateProbs[2][kMvProbs];
extern const uint8_t kDefaultMvProbs[2][kMvProbs];

}  // namespace vp8
}  // namespace kbcodec

#endif
