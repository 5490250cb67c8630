// The in-flight guard every native that works on an instance holds for the
// length of its call:
//
//   rdd::InFlight<VideoDecoder> decoder(avc_dec_ctx, handle, "AVCDecoder.decode");
//   if (!decoder) return 0;   // no such instance, or refused: the kind's failure value
//   decoder->...;
//
// Entering is one compare-and-swap on the instance's slot (common/slot_table.h),
// leaving one plain store. A call that overlaps another call on the same
// instance is refused with one printed line; a close waits for the running
// call before the instance is freed. Calls on different instances never
// touch the same memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "slot_table.h"

namespace rdd {

template <class T>
class InFlight {
 public:
  // `call` names the native in the refusal line ("AVCDecoder.decode").
  InFlight(SlotTable<T>& table, int64_t handle, const char* call) : handle_(handle) {
    switch (table.Enter(handle, &slot_, &instance_)) {
      case SlotTable<T>::Entry::kEntered:
        break;
      case SlotTable<T>::Entry::kBusy:
        char line[160];
        std::snprintf(line, sizeof line, "%s refused: another call on this instance is running", call);
        PrintLine(line);
        refused_ = true;
        break;
      case SlotTable<T>::Entry::kNoInstance:
        break;
    }
  }
  ~InFlight() {
    if (instance_ != nullptr) SlotTable<T>::Leave(slot_, handle_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  explicit operator bool() const { return instance_ != nullptr; }
  T* get() const { return instance_; }
  T* operator->() const { return instance_; }
  T& operator*() const { return *instance_; }
  // True when another call was running on the instance.
  bool refused() const { return refused_; }

 private:
  typename SlotTable<T>::Slot* slot_ = nullptr;
  T* instance_ = nullptr;
  int64_t handle_;
  bool refused_ = false;
};

}  // namespace rdd
