#include "h264/repeat_picture.h"

#include <new>

#include "h264/nal_units.h"

namespace rdd::h264 {

namespace {

// The largest picture a repeat is made for: H.264's largest level allows
// 139264 macroblocks a frame.
constexpr int64_t kMaxMacroblocks = 139264;
// A frame's reference list holds at most 16 entries.
constexpr int kMaxRefIdxActive = 16;

// Reads bits of an RBSP, most significant first. Reading past the end
// sets failed() and gives zeros.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

  bool failed() const { return failed_; }
  size_t position() const { return pos_; }

  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= bits_) {
      failed_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // ue(v); values above `max` fail.
  uint32_t Ue(uint32_t max = UINT32_MAX - 1) {
    int zeros = 0;
    while (Bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    const uint32_t v = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    if (v > max) failed_ = true;
    return failed_ ? 0 : v;
  }
  // se(v); values outside [min, max] fail.
  int32_t Se(int32_t min, int32_t max) {
    const uint32_t k = Ue();
    const int64_t magnitude = (int64_t{k} + 1) / 2;
    const int64_t v = (k & 1) ? magnitude : -magnitude;
    if (v < min || v > max) failed_ = true;
    return failed_ ? 0 : static_cast<int32_t>(v);
  }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Writes bits of an RBSP, most significant first.
class BitWriter {
 public:
  std::vector<uint8_t>& bytes() { return bytes_; }
  bool aligned() const { return used_ == 0; }

  void Bit(uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Ue(uint32_t v) {
    const uint64_t coded = uint64_t{v} + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Bits(0, length);
    for (int i = length; i >= 0; --i) Bit(static_cast<uint32_t>((coded >> i) & 1));
  }
  void Se(int32_t v) {
    Ue(v > 0 ? static_cast<uint32_t>(2 * int64_t{v} - 1) : static_cast<uint32_t>(-2 * int64_t{v}));
  }
  // rbsp_trailing_bits: the stop bit, then zeros to the byte's end.
  void Trailing() {
    Bit(1);
    while (!aligned()) Bit(0);
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits of the last byte in use; 0 when it is full
};

// The H.264 arithmetic coder (CABAC's encoding engine): one probability
// state per context, a 9-bit range and a 10-bit low end, the bits whose
// value a later carry decides counted as outstanding.
class CabacEncoder {
 public:
  struct Context {
    int state = 0;  // pStateIdx
    int mps = 0;    // valMPS
  };

  // A context's start for the slice's QP from its (m, n) pair.
  static Context Init(int m, int n, int sliceQp) {
    const int qp = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    const int product = m * qp;  // shifted right by 4, rounding down
    int pre = (product >= 0 ? product / 16 : -((15 - product) / 16)) + n;
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    Context c;
    if (pre <= 63) {
      c.state = 63 - pre;
      c.mps = 0;
    } else {
      c.state = pre - 64;
      c.mps = 1;
    }
    return c;
  }

  explicit CabacEncoder(BitWriter* out) : out_(out) {}

  void EncodeDecision(Context* ctx, int bin) {
    const uint32_t lps = kRangeLps[ctx->state][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != ctx->mps) {
      low_ += range_;
      range_ = lps;
      if (ctx->state == 0) ctx->mps = 1 - ctx->mps;
      ctx->state = kNextStateLps[ctx->state];
    } else if (ctx->state < 62) {
      ++ctx->state;
    }
    Renormalize();
  }

  // end_of_slice_flag and the other bins coded with the terminating
  // range of 2; a 1 ends the arithmetic code (Flush).
  void EncodeTerminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      Flush();
    } else {
      Renormalize();
    }
  }

 private:
  // The last bit written is the RBSP stop bit.
  void Flush() {
    range_ = 2;
    Renormalize();
    PutBit((low_ >> 9) & 1);
    out_->Bits(((low_ >> 7) & 3) | 1, 2);
  }

  void Renormalize() {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }

  void PutBit(uint32_t b) {
    if (first_) {
      first_ = false;
    } else {
      out_->Bit(b);
    }
    for (; outstanding_ > 0; --outstanding_) out_->Bit(1 - b);
  }

  // rangeTabLPS by pStateIdx and qCodIRangeIdx.
  static constexpr uint8_t kRangeLps[64][4] = {
      {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
      {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
      {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
      {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
      {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
      {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
      {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
      {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
      {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
      {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
      {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
      {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
      {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
      {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
      {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
  // transIdxLPS; after an MPS the state goes one up, to 62 at most.
  static constexpr uint8_t kNextStateLps[64] = {
      0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
      18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
      31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

  BitWriter* out_;
  uint32_t low_ = 0;
  uint32_t range_ = 510;
  uint32_t outstanding_ = 0;
  bool first_ = true;
};

// The profiles whose SPS carries chroma_format_idc, the bit depths and the
// scaling lists.
bool HighProfile(int profile) {
  static constexpr int kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (int p : kProfiles)
    if (p == profile) return true;
  return false;
}

void SkipScalingList(BitReader* r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r->failed(); ++j) {
    if (next != 0) {
      const int delta = r->Se(-128, 127);
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

bool ReadSps(const uint8_t* rbsp, size_t size, RepeatPictures::Sps* sps) {
  BitReader r(rbsp, size);
  sps->profile = static_cast<int>(r.Bits(8));
  r.Bits(16);  // constraint flags, level_idc
  sps->id = static_cast<int>(r.Ue(31));
  if (HighProfile(sps->profile)) {
    sps->chromaFormat = static_cast<int>(r.Ue(3));
    if (sps->chromaFormat == 3) sps->separateColourPlanes = r.Bit() != 0;
    r.Ue(6);  // bit_depth_luma_minus8
    r.Ue(6);  // bit_depth_chroma_minus8
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {
      const int lists = sps->chromaFormat != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.failed(); ++i) {
        if (r.Bit()) SkipScalingList(&r, i < 6 ? 16 : 64);
      }
    }
  }
  sps->log2MaxFrameNum = static_cast<int>(r.Ue(12)) + 4;
  sps->pocType = static_cast<int>(r.Ue(2));
  if (sps->pocType == 0) {
    sps->log2MaxPocLsb = static_cast<int>(r.Ue(12)) + 4;
  } else if (sps->pocType == 1) {
    r.Bit();                         // delta_pic_order_always_zero_flag
    r.Se(INT32_MIN + 1, INT32_MAX);  // offset_for_non_ref_pic
    r.Se(INT32_MIN + 1, INT32_MAX);  // offset_for_top_to_bottom_field
    const uint32_t cycle = r.Ue(255);
    for (uint32_t i = 0; i < cycle && !r.failed(); ++i) r.Se(INT32_MIN + 1, INT32_MAX);
  }
  sps->maxRefFrames = static_cast<int>(r.Ue(32));
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  sps->widthMbs = static_cast<int>(r.Ue(65535)) + 1;
  sps->heightMapUnits = static_cast<int>(r.Ue(65535)) + 1;
  sps->frameMbsOnly = r.Bit() != 0;
  return !r.failed();
}

bool ReadPps(const uint8_t* rbsp, size_t size, RepeatPictures::Pps* pps) {
  BitReader r(rbsp, size);
  pps->id = static_cast<int>(r.Ue(255));
  pps->spsId = static_cast<int>(r.Ue(31));
  pps->cabac = r.Bit() != 0;
  pps->bottomFieldPocPresent = r.Bit() != 0;
  pps->sliceGroups = static_cast<int>(r.Ue(7)) + 1;
  // The slice group map is not read: with more than one group no repeat is
  // made and no slice counted, so the fields after it are not needed.
  if (pps->sliceGroups > 1) return !r.failed();
  pps->numRefIdxL0Default = static_cast<int>(r.Ue(31)) + 1;
  r.Ue(31);  // num_ref_idx_l1_default_active_minus1
  pps->weightedPred = r.Bit() != 0;
  r.Bits(2);  // weighted_bipred_idc
  pps->picInitQp = 26 + r.Se(-26 - 36, 25);
  r.Se(-26, 25);  // pic_init_qs_minus26
  r.Se(-12, 12);  // chroma_qp_index_offset
  pps->deblockingControl = r.Bit() != 0;
  r.Bit();  // constrained_intra_pred_flag
  pps->redundantPicCnt = r.Bit() != 0;
  return !r.failed();
}

// Writes `value` into the `width` bits of `bytes` from bit `pos` on.
void PutBits(std::vector<uint8_t>* bytes, size_t pos, int width, uint32_t value) {
  for (int i = 0; i < width; ++i, ++pos) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (pos & 7));
    if ((value >> (width - 1 - i)) & 1) {
      (*bytes)[pos >> 3] |= mask;
    } else {
      (*bytes)[pos >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

// What Follow reads of one slice: the header up to pic_order_cnt_lsb, and
// on to the reference marking for the slices it counts.
struct Slice {
  bool idr = false;
  bool reference = false;
  int ppsId = 0;
  int frameNum = 0;
  int log2MaxPocLsb = 4;
  size_t pocLsbBit = 0;      // position of pic_order_cnt_lsb in the RBSP
  bool longTerm = false;     // the picture becomes a long-term reference
  bool resetsOrder = false;  // memory_management_control_operation 5
  int qp = -1;               // SliceQPY, when the header was read that far
  // A slice of a frame, P or I, counted in type 0, in a PPS of one slice
  // group without weighted prediction, its header read to the end of the
  // reference marking.
  bool countable = false;
};

// Reads a slice's header. `find` gives the PPS and SPS of an id, as this
// access unit leaves them.
template <class Find>
Slice ReadSlice(const uint8_t* rbsp, size_t size, int nalType, int refIdc, const Find& find) {
  Slice s;
  s.idr = nalType == kIdrSlice;
  s.reference = refIdc != 0;
  BitReader r(rbsp, size);
  r.Ue();  // first_mb_in_slice
  const uint32_t sliceType = r.Ue(9) % 5;
  s.ppsId = static_cast<int>(r.Ue(255));
  const RepeatPictures::Pps* pps = r.failed() ? nullptr : find.FindPps(s.ppsId);
  const RepeatPictures::Sps* sps = pps != nullptr ? find.FindSps(pps->spsId) : nullptr;
  if (sps == nullptr || sps->separateColourPlanes || !sps->frameMbsOnly || sps->pocType != 0 ||
      pps->sliceGroups != 1) {
    return s;
  }
  const bool p = sliceType == 0;
  if (!p && sliceType != 2) return s;  // B, SP and SI slices are not counted
  s.frameNum = static_cast<int>(r.Bits(sps->log2MaxFrameNum));
  if (s.idr) r.Ue(65535);  // idr_pic_id
  s.log2MaxPocLsb = sps->log2MaxPocLsb;
  s.pocLsbBit = r.position();
  r.Bits(sps->log2MaxPocLsb);
  if (pps->bottomFieldPocPresent) r.Se(INT32_MIN + 1, INT32_MAX);
  if (pps->redundantPicCnt) r.Ue(127);
  if (p) {
    if (r.Bit()) r.Ue(31);  // num_ref_idx_l0_active_minus1
    if (r.Bit()) {          // ref_pic_list_modification_flag_l0
      for (int i = 0;; ++i) {
        const uint32_t idc = r.Ue(3);
        if (idc == 3 || r.failed()) break;
        if (i > kMaxRefIdxActive * 2) return s;
        r.Ue();  // abs_diff_pic_num_minus1 or long_term_pic_num
      }
    }
    if (pps->weightedPred) return s;
  }
  if (s.reference) {
    if (s.idr) {
      r.Bit();  // no_output_of_prior_pics_flag
      s.longTerm = r.Bit() != 0;
    } else if (r.Bit()) {  // adaptive_ref_pic_marking_mode_flag
      for (int i = 0;; ++i) {
        const uint32_t op = r.Ue(6);
        if (op == 0 || r.failed()) break;
        if (i > 66) return s;
        if (op == 1 || op == 3) r.Ue();  // difference_of_pic_nums_minus1
        if (op == 2) r.Ue();             // long_term_pic_num
        if (op == 3 || op == 6) r.Ue();  // long_term_frame_idx
        if (op == 4) r.Ue();             // max_long_term_frame_idx_plus1
        if (op == 5) s.resetsOrder = true;
        if (op == 6) s.longTerm = true;
      }
    }
  }
  s.countable = !r.failed();
  if (s.countable) {
    if (pps->cabac && p) r.Ue(2);  // cabac_init_idc
    const int32_t delta = r.Se(-87, 77);  // slice_qp_delta
    if (!r.failed()) s.qp = pps->picInitQp + delta;
  }
  return s;
}

// The parameter sets as an access unit leaves them: its own, newest first,
// then those read before it.
struct Finder {
  const RepeatPictures& before;
  const std::vector<RepeatPictures::Sps>& sps;
  const std::vector<RepeatPictures::Pps>& pps;

  const RepeatPictures::Sps* FindSps(int id) const {
    for (auto it = sps.rbegin(); it != sps.rend(); ++it)
      if (it->id == id) return &*it;
    return before.FindSps(id);
  }
  const RepeatPictures::Pps* FindPps(int id) const {
    for (auto it = pps.rbegin(); it != pps.rend(); ++it)
      if (it->id == id) return &*it;
    return before.FindPps(id);
  }
};

}  // namespace

const RepeatPictures::Sps* RepeatPictures::FindSps(int id) const {
  if (id < 0 || id >= static_cast<int>(sps_.size()) || !sps_[id]) return nullptr;
  return &*sps_[id];
}

const RepeatPictures::Pps* RepeatPictures::FindPps(int id) const {
  if (id < 0 || id >= static_cast<int>(pps_.size()) || !pps_[id]) return nullptr;
  return &*pps_[id];
}

bool RepeatPictures::Repeatable(const Pps& pps, const Sps& sps) {
  const int64_t macroblocks = int64_t{sps.widthMbs} * sps.heightMapUnits;
  return sps.pocType == 0 && sps.frameMbsOnly && !sps.separateColourPlanes &&
         sps.maxRefFrames >= 1 && macroblocks <= kMaxMacroblocks && pps.sliceGroups == 1 &&
         !pps.weightedPred && !pps.redundantPicCnt && pps.numRefIdxL0Default <= kMaxRefIdxActive;
}

bool RepeatPictures::Available() const {
  if (!counting_ || !lastCopyable_) return false;
  const Pps* pps = FindPps(lastPpsId_);
  const Sps* sps = pps != nullptr ? FindSps(pps->spsId) : nullptr;
  if (sps == nullptr || !Repeatable(*pps, *sps)) return false;
  // The decoder takes each order count from its lower bits next to the last
  // reference picture's count, which works up to half the field's range
  // away; the picture after the repeat must still be within it.
  const int64_t half = int64_t{1} << (sps->log2MaxPocLsb - 1);
  return nextPoc_ + 2 - lastRefPoc_ <= half;
}

bool RepeatPictures::Follow(const uint8_t* unit, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (unit == nullptr) size = 0;
  struct Nal {
    NalUnit unit;
    size_t bodyEnd = 0;  // the unit's end without the zero bytes that trail it
    bool slice = false;
    Slice header;
    std::vector<uint8_t> rbsp;  // of a slice, after the header byte
    bool rewritten = false;
  };
  try {
    std::vector<Nal> nals;
    std::vector<Sps> newSps;
    std::vector<Pps> newPps;
    const Finder find{*this, newSps, newPps};
    for (const NalUnit& unitNal : NalUnits(unit, size)) {
      Nal nal;
      nal.unit = unitNal;
      nal.bodyEnd = unitNal.end;
      while (nal.bodyEnd > unitNal.payload + 1 && unit[nal.bodyEnd - 1] == 0) --nal.bodyEnd;
      const uint8_t* body = unit + unitNal.payload + 1;
      const size_t bodySize = nal.bodyEnd - unitNal.payload - 1;
      const int type = unitNal.type();
      if (type == kSps || type == kPps) {
        std::vector<uint8_t> rbsp;
        Unescape(body, bodySize, &rbsp);
        if (type == kSps) {
          Sps sps;
          if (ReadSps(rbsp.data(), rbsp.size(), &sps)) newSps.push_back(sps);
        } else {
          Pps pps;
          if (ReadPps(rbsp.data(), rbsp.size(), &pps)) newPps.push_back(pps);
        }
      } else if (unitNal.slice()) {
        nal.slice = true;
        Unescape(body, bodySize, &nal.rbsp);
        nal.header = ReadSlice(nal.rbsp.data(), nal.rbsp.size(), type, unitNal.refIdc(), find);
      }
      nals.push_back(std::move(nal));
    }

    // The picture: counted when its slices are, and the pictures before it
    // since the last IDR picture were.
    const Slice* first = nullptr;
    bool countable = true;
    for (const Nal& nal : nals) {
      if (!nal.slice) continue;
      if (first == nullptr) first = &nal.header;
      countable = countable && nal.header.countable && nal.header.idr == first->idr &&
                  nal.header.reference == first->reference;
    }
    bool counting = counting_;
    int64_t poc = nextPoc_;
    if (first != nullptr) {
      counting = countable && (first->idr || counting_);
      if (first->idr) poc = 0;
    }
    if (first != nullptr && counting) {
      for (Nal& nal : nals) {
        if (!nal.slice) continue;
        const int width = nal.header.log2MaxPocLsb;
        const uint32_t lsb = static_cast<uint32_t>(poc & ((int64_t{1} << width) - 1));
        BitReader was(nal.rbsp.data(), nal.rbsp.size());
        was.Bits(static_cast<int>(nal.header.pocLsbBit));
        if (was.Bits(width) == lsb) continue;
        PutBits(&nal.rbsp, nal.header.pocLsbBit, width, lsb);
        nal.rewritten = true;
      }
    }

    out->reserve(size + 4 * nals.size());
    size_t copied = 0;
    for (const Nal& nal : nals) {
      out->insert(out->end(), unit + copied, unit + nal.unit.payload);
      if (nal.rewritten) {
        out->push_back(unit[nal.unit.payload]);
        AppendEscaped(nal.rbsp.data(), nal.rbsp.size(), out);
      } else {
        out->insert(out->end(), unit + nal.unit.payload, unit + nal.bodyEnd);
      }
      copied = nal.bodyEnd;
    }
    out->insert(out->end(), unit + copied, unit + size);

    // Nothing below allocates.
    for (const Sps& sps : newSps) sps_[static_cast<size_t>(sps.id)] = sps;
    for (const Pps& pps : newPps) pps_[static_cast<size_t>(pps.id)] = pps;
    if (first == nullptr) return true;
    lastQp_ = first->qp;
    counting_ = counting;
    lastCopyable_ = false;
    if (!counting) return true;
    // memory_management_control_operation 5 makes the picture's order
    // count 0 and its frame_num 0 for the pictures after it.
    const int64_t order = first->resetsOrder ? 0 : poc;
    nextPoc_ = order + 2;
    if (first->reference) {
      lastRefPoc_ = order;
      prevRefFrameNum_ = first->resetsOrder ? 0 : first->frameNum;
    }
    const Pps* pps = FindPps(first->ppsId);
    const Sps* sps = pps != nullptr ? FindSps(pps->spsId) : nullptr;
    lastCopyable_ =
        first->reference && !first->longTerm && sps != nullptr && Repeatable(*pps, *sps);
    lastPpsId_ = first->ppsId;
    return true;
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

bool RepeatPictures::MakeRepeat(std::vector<uint8_t>* out) {
  out->clear();
  if (!Available()) return false;
  const Pps& pps = *FindPps(lastPpsId_);
  const Sps& sps = *FindSps(pps.spsId);
  try {
    BitWriter w;
    w.Ue(0);  // first_mb_in_slice
    w.Ue(5);  // slice_type: P, as every slice of the picture
    w.Ue(static_cast<uint32_t>(pps.id));
    const uint32_t frameNum =
        static_cast<uint32_t>(prevRefFrameNum_ + 1) & ((1u << sps.log2MaxFrameNum) - 1);
    w.Bits(frameNum, sps.log2MaxFrameNum);
    w.Bits(static_cast<uint32_t>(nextPoc_ & ((int64_t{1} << sps.log2MaxPocLsb) - 1)),
           sps.log2MaxPocLsb);
    if (pps.bottomFieldPocPresent) w.Se(0);  // delta_pic_order_cnt_bottom
    w.Bit(0);                                // num_ref_idx_active_override_flag
    w.Bit(0);                                // ref_pic_list_modification_flag_l0
    // nal_ref_idc 0: no dec_ref_pic_marking.
    if (pps.cabac) w.Ue(0);              // cabac_init_idc
    w.Se(0);                             // slice_qp_delta
    if (pps.deblockingControl) w.Ue(1);  // disable_deblocking_filter_idc: off
    // Available() holds the product to a frame's largest size.
    const uint32_t macroblocks = static_cast<uint32_t>(int64_t{sps.widthMbs} * sps.heightMapUnits);
    if (!pps.cabac) {
      w.Ue(macroblocks);  // mb_skip_run: the whole picture
      w.Trailing();
    } else {
      while (!w.aligned()) w.Bit(1);  // cabac_alignment_one_bit
      // mb_skip_flag of a P slice with no neighbour that is not skipped:
      // ctxIdx 11, (m, n) = (23, 33) for cabac_init_idc 0.
      CabacEncoder::Context skip = CabacEncoder::Init(23, 33, pps.picInitQp);
      CabacEncoder cabac(&w);
      for (uint32_t mb = 0; mb < macroblocks; ++mb) {
        cabac.EncodeDecision(&skip, 1);
        cabac.EncodeTerminate(mb + 1 == macroblocks ? 1 : 0);  // end_of_slice_flag
      }
      while (!w.aligned()) w.Bit(0);  // rbsp_alignment_zero_bit after the stop bit
    }
    out->reserve(w.bytes().size() + w.bytes().size() / 2 + 8);
    out->insert(out->end(), {0, 0, 0, 1, 0x01});  // nal_ref_idc 0, nal_unit_type 1
    AppendEscaped(w.bytes().data(), w.bytes().size(), out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  nextPoc_ += 2;
  return true;
}

}  // namespace rdd::h264
