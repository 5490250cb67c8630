// What the C++ tests read in encoded units: H.264 NAL unit types of an Annex
// B access unit, and the OBUs of an AV1 temporal unit (low-overhead format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdd::test {

// nal_unit_type of every NAL unit, in order.
inline std::vector<int> NalTypes(const uint8_t* d, size_t n) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      types.push_back(d[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

inline bool HasNal(const std::vector<int>& types, int type) {
  for (int t : types) {
    if (t == type) return true;
  }
  return false;
}

// One OBU of a temporal unit: its type and, for a frame or frame header,
// whether it is a shown key frame.
struct Obu {
  int type = 0;
  bool keyFrame = false;
};

// The OBUs of a temporal unit; empty when it does not parse (every OBU must
// carry its size).
inline std::vector<Obu> Obus(const uint8_t* d, size_t n) {
  std::vector<Obu> obus;
  size_t i = 0;
  while (i < n) {
    const uint8_t header = d[i];
    const bool extension = (header & 0x04) != 0;
    const bool hasSize = (header & 0x02) != 0;
    if (!hasSize) return {};
    i += extension ? 2 : 1;
    uint64_t size = 0;
    for (int k = 0;; ++k) {
      if (i >= n || k == 8) return {};
      size |= static_cast<uint64_t>(d[i] & 0x7F) << (7 * k);
      if ((d[i++] & 0x80) == 0) break;
    }
    if (size > n - i) return {};
    Obu o;
    o.type = (header >> 3) & 0x0F;
    if ((o.type == 3 || o.type == 6) && size > 0) {
      // show_existing_frame (0), frame_type (2 bits: 0 KEY_FRAME), show_frame.
      const uint8_t b = d[i];
      o.keyFrame = (b & 0x80) == 0 && ((b >> 5) & 0x03) == 0 && (b & 0x10) != 0;
    }
    obus.push_back(o);
    i += static_cast<size_t>(size);
  }
  return obus;
}

// Whether a temporal unit holds a sequence header and a shown key frame.
inline bool Av1KeyWithSequenceHeader(const uint8_t* d, size_t n) {
  bool header = false;
  bool key = false;
  for (const Obu& o : Obus(d, n)) {
    header |= o.type == 1;
    key |= o.keyFrame;
  }
  return header && key;
}

inline bool Av1Key(const uint8_t* d, size_t n) {
  for (const Obu& o : Obus(d, n)) {
    if (o.keyFrame) return true;
  }
  return false;
}

}  // namespace rdd::test
