// Takes fine detail out of I420 pictures: each plane is scaled down by
// 2^level (area average) and back up (bilinear). An encoder that cannot
// hold its bit rate on a picture at its coarsest quantiser codes the
// softened picture instead: its macroblocks then cost far fewer bits
// (fewer distinct motion vectors, smaller residuals) while the picture
// keeps its size.
//
// Owns the two scalers and the softened picture; not for concurrent use.
#pragma once

#include <cstdint>
#include <vector>

struct SwsContext;

namespace rdd::ff {

class DetailFilter {
 public:
  static constexpr int kMaxLevel = 3;

  DetailFilter() = default;
  ~DetailFilter() { Release(); }
  DetailFilter(const DetailFilter&) = delete;
  DetailFilter& operator=(const DetailFilter&) = delete;

  // Softens the width x height I420 picture at `planes` (rows `strides`
  // apart) by `level` (1..kMaxLevel). On success the softened planes are at
  // out[] / outStrides[] until the next call; false when the scalers or the
  // memory cannot be had (the caller then codes the picture as it is).
  bool Apply(int level, const uint8_t* const planes[3], const int strides[3], int width,
             int height, const uint8_t* out[3], int outStrides[3]);

  void Release();

 private:
  int level_ = 0;
  int width_ = 0;
  int height_ = 0;
  SwsContext* down_ = nullptr;
  SwsContext* up_ = nullptr;
  std::vector<uint8_t> small_;
  std::vector<uint8_t> full_;
};

}  // namespace rdd::ff
