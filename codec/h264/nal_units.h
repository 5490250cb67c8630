// NAL units of an H.264 Annex B byte stream: the one scanner every reader of
// start codes uses.
//
//   for (const rdd::h264::NalUnit& nal : rdd::h264::NalUnits(data, size)) ...
//
// A unit begins at a start code (00 00 01, or 00 00 00 01) followed by at
// least its header byte, and ends where the next start code begins (its
// leading zero included) or at the end of the data. A start code at the very
// end, with no header byte after it, is no unit. Nothing is copied: the
// units point into the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace rdd::h264 {

enum NalType : int {
  kNonIdrSlice = 1,
  kIdrSlice = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kDelimiter = 9,
};

struct NalUnit {
  const uint8_t* data = nullptr;  // the whole input
  size_t start = 0;               // offset of the start code (its leading zero included)
  size_t payload = 0;             // offset of the header byte
  size_t end = 0;                 // offset past the unit's last byte

  int type() const { return data[payload] & 0x1F; }
  // nal_ref_idc: 0 for a picture no later picture is predicted from.
  int refIdc() const { return (data[payload] >> 5) & 0x03; }
  bool slice() const { return type() == kNonIdrSlice || type() == kIdrSlice; }
  // A slice that begins its picture: first_mb_in_slice is ue(v), and 0 is
  // coded as a single 1 bit. False when the byte after the header is missing.
  bool firstSlice() const { return slice() && payload + 1 < end && (data[payload + 1] & 0x80) != 0; }
  // An access unit delimiter, SEI or parameter set: these come before the
  // first slice of an access unit, never among its slices.
  bool beforeSlices() const {
    const int t = type();
    return t == kSei || t == kSps || t == kPps || t == kDelimiter;
  }
  const uint8_t* bytes() const { return data + start; }
  size_t size() const { return end - start; }
};

class NalUnits {
 public:
  NalUnits(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NalUnit;
    using difference_type = std::ptrdiff_t;
    using pointer = const NalUnit*;
    using reference = const NalUnit&;

    iterator() = default;
    const NalUnit& operator*() const { return unit_; }
    const NalUnit* operator->() const { return &unit_; }
    iterator& operator++() {
      Advance(unit_.payload + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const { return unit_.payload == o.unit_.payload; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    friend class NalUnits;
    iterator(const uint8_t* data, size_t size, size_t from) : size_(size) {
      unit_.data = data;
      Advance(from);
    }
    // The first start code at or after `from`; past the end (payload =
    // size, the end iterator) when there is none or no header byte follows.
    void Advance(size_t from) {
      const size_t begin = Find(from);
      if (begin + 3 >= size_) {
        unit_.start = unit_.payload = unit_.end = size_;
        return;
      }
      unit_.start = begin > 0 && unit_.data[begin - 1] == 0 ? begin - 1 : begin;
      unit_.payload = begin + 3;
      const size_t next = Find(unit_.payload + 1);
      unit_.end = next == size_ ? size_ : (unit_.data[next - 1] == 0 ? next - 1 : next);
      if (unit_.end < unit_.payload + 1) unit_.end = unit_.payload + 1;
    }
    // Offset of the next 00 00 01 at or after `from`; `size_` when there is
    // none.
    size_t Find(size_t from) const {
      for (size_t i = from; i + 2 < size_; ++i) {
        if (unit_.data[i] == 0 && unit_.data[i + 1] == 0 && unit_.data[i + 2] == 1) return i;
      }
      return size_;
    }

    NalUnit unit_;
    size_t size_ = 0;
  };

  iterator begin() const { return iterator(data_, size_, 0); }
  iterator end() const {
    iterator e;
    e.unit_.data = data_;
    e.unit_.start = e.unit_.payload = e.unit_.end = size_;
    e.size_ = size_;
    return e;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Whether `data` begins with the four-byte start code 00 00 00 01.
inline bool BeginsWithStartCode(const uint8_t* data, int size) {
  return data != nullptr && size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

// The RBSP of a NAL unit: `size` bytes from `nal` with every
// emulation_prevention_three_byte (the 03 of 00 00 03) taken out, into
// `rbsp` (replaced).
inline void Unescape(const uint8_t* nal, size_t size, std::vector<uint8_t>* rbsp) {
  rbsp->clear();
  rbsp->reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = nal[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    rbsp->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

// Appends the RBSP `rbsp` to `out` as NAL unit bytes: an 03 goes in after
// every 00 00 that a byte of 00 to 03 follows, and after a closing 00 00
// (a CABAC slice that ends in cabac_zero_words), so that no start code
// shows inside the unit and the unit does not end in 00.
inline void AppendEscaped(const uint8_t* rbsp, size_t size, std::vector<uint8_t>* out) {
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = rbsp[i];
    if (zeros >= 2 && b <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (zeros >= 2) out->push_back(3);
}

}  // namespace rdd::h264
