// Repeat pictures for an H.264 encoder's output: when the rate control
// hands a picture not to the encoder but still owes an access unit for it,
// the unit it sends is a repeat picture, a coded picture that shows the
// previous picture again for a few bytes.
//
//   rdd::h264::RepeatPictures repeats;
//   for each input picture:
//     if (encoded)  repeats.Follow(unit, size, &out);   // every unit the encoder makes
//     else if (repeats.Available()) repeats.MakeRepeat(&out);
//     else encode it after all
//
// A repeat picture is one P slice that no later picture refers to
// (nal_ref_idc 0) in which every macroblock is P_Skip. With every neighbour skipped or
// missing, each skip's predicted motion vector is zero and its reference the
// newest reference picture, so the picture is a copy of the last one, and
// the deblocking filter (turned off where the PPS lets the slice say so) has
// no edge to smooth. It takes frame_num one past the last reference
// picture's, as the encoder's next reference picture does: a picture that
// is no reference may share that number.
//
// The encoder counts its pictures' order itself and leaves no room for the
// repeats between them, so Follow rewrites every slice's
// pic_order_cnt_lsb: from each IDR picture (order 0) on, each picture, the
// encoder's and the repeats alike, is 2 later than the one before (after a
// memory_management_control_operation 5, which makes its picture's count 0,
// from there). Output order is taken to be decoding order, as in OpenH264's
// output (no B pictures). The field keeps its width; bytes that prevent
// start-code emulation are added or dropped as the new bits need.
//
// Repeats are made only for streams this covers: frame pictures (no field
// coding), order counts of type 0 (type 2 cannot carry two pictures in a
// row that are no reference, type 1 has no order field to move), one slice
// group, no weighted prediction of P slices, no redundant pictures, P and I
// slices only; the picture before must be a short-term reference picture.
// The order count field's width bounds the repeats in a row: the decoder
// reads each count from its lower bits against the last reference
// picture's, which allows up to half the field's range between them.
// A stream that leaves this ground (a B slice, a field picture, a slice
// Follow cannot read) is passed on unchanged from that picture to the next
// IDR picture, without repeats. Key pictures are never repeated: the caller
// encodes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rdd::h264 {

class RepeatPictures {
 public:
  // What Follow reads of a sequence parameter set.
  struct Sps {
    int id = 0;
    int profile = 0;
    int chromaFormat = 1;
    bool separateColourPlanes = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;  // type 0
    int maxRefFrames = 0;
    int widthMbs = 0;
    int heightMapUnits = 0;
    bool frameMbsOnly = true;
  };

  // What Follow reads of a picture parameter set. The fields after
  // num_slice_groups_minus1 are read only for one slice group.
  struct Pps {
    int id = 0;
    int spsId = 0;
    bool cabac = false;
    bool bottomFieldPocPresent = false;
    int sliceGroups = 1;
    int numRefIdxL0Default = 1;  // num_ref_idx_l0_default_active_minus1 + 1
    bool weightedPred = false;
    int picInitQp = 26;
    bool deblockingControl = false;
    bool redundantPicCnt = false;
  };

  // Passes one access unit of the encoder on to `out` (replaced), Annex B
  // with its start codes as they came, its slices' pic_order_cnt_lsb
  // rewritten; takes note of its parameter sets and of its picture. Units
  // must come in decoding order, one picture each. False (and `out` empty)
  // only when memory ran short; the unit is then not taken into account.
  bool Follow(const uint8_t* unit, size_t size, std::vector<uint8_t>* out);

  // Whether MakeRepeat can make a repeat of the last picture now.
  bool Available() const;

  // Writes the repeat access unit (00 00 00 01, one NAL unit) to `out`
  // (replaced) and counts it as the next picture. False, and `out` empty,
  // when !Available() or memory ran short.
  bool MakeRepeat(std::vector<uint8_t>* out);

  // The quantiser (SliceQPY) of the first slice of the last picture Follow
  // took, or -1 when its header could not be read that far.
  int LastQp() const { return lastQp_; }

  // The parameter sets last read with this id, if any.
  const Sps* FindSps(int id) const;
  const Pps* FindPps(int id) const;

 private:
  static bool Repeatable(const Pps& pps, const Sps& sps);

  std::array<std::optional<Sps>, 32> sps_;
  std::array<std::optional<Pps>, 256> pps_;

  // Between an IDR picture and the next, while every picture was one Follow
  // can count: the order counts are rewritten and repeats possible.
  bool counting_ = false;
  int64_t nextPoc_ = 0;     // of the next picture
  int64_t lastRefPoc_ = 0;  // of the last reference picture
  int prevRefFrameNum_ = 0;
  // The last picture counted, when it is one a repeat can copy (a
  // short-term reference picture of parameter sets Repeatable accepts).
  bool lastCopyable_ = false;
  int lastPpsId_ = 0;
  int lastQp_ = -1;
};

}  // namespace rdd::h264
