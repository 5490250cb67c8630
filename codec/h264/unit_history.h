// The access units since the last IDR picture, each whole, in one buffer:
// what the decoder decodes again when it goes over to chunks. Recording runs
// from Start() (at an IDR picture) until Clear(), or until the run grows
// beyond kMaxBytes or kMaxUnits, which ends it: a longer run is not decoded
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rdd::h264 {

class UnitHistory {
 public:
  struct Unit {
    size_t offset = 0;  // into the history's bytes
    size_t size = 0;
    int64_t pts = 0;
    int order = 0;  // picture order count
    bool key = false;
    uint64_t serial = 0;  // the decoder's number for the access unit
  };

  static constexpr size_t kMaxBytes = size_t{8} << 20;
  static constexpr size_t kMaxUnits = 600;

  enum class Recorded { kKept, kNotRecording, kTooLong, kNoMemory };

  // Begins a new run, empty.
  void Start() {
    Forget();
    recording_ = true;
  }

  // Forgets the run and records nothing until the next Start().
  void Clear() {
    Forget();
    recording_ = false;
  }

  // Adds one access unit to the run. A run grown too long, or memory short,
  // ends the run (as Clear()).
  Recorded Record(const uint8_t* data, size_t size, Unit unit) {
    if (!recording_) return Recorded::kNotRecording;
    if (units_.size() >= kMaxUnits || bytes_.size() + size > kMaxBytes) {
      Clear();
      return Recorded::kTooLong;
    }
    try {
      unit.offset = bytes_.size();
      unit.size = size;
      bytes_.insert(bytes_.end(), data, data + size);
      units_.push_back(unit);
    } catch (...) {
      Clear();
      return Recorded::kNoMemory;
    }
    return Recorded::kKept;
  }

  // Whether a run is being recorded (and so can be decoded again).
  bool recording() const { return recording_; }
  bool empty() const { return units_.empty(); }
  const Unit& last() const { return units_.back(); }
  const uint8_t* bytes(const Unit& unit) const { return bytes_.data() + unit.offset; }

  // Calls replay(bytes, unit) for every unit of the run but the last, oldest
  // first.
  template <class F>
  void ReplayAllButLast(F&& replay) const {
    for (size_t i = 0; i + 1 < units_.size(); ++i) replay(bytes(units_[i]), units_[i]);
  }

 private:
  void Forget() {
    bytes_.clear();
    units_.clear();
  }

  std::vector<uint8_t> bytes_;
  std::vector<Unit> units_;
  bool recording_ = false;
};

}  // namespace rdd::h264
