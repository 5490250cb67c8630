// The one registry of live native instances, used by every codec and
// processor kind. A handle is an index-plus-generation value of the kind's
// slot table (common/slot_table.h), kept in the instance's `handle` field: a
// closed, never-issued or other kind's handle finds nothing, so misuse from
// Java gives the kind's no-instance result instead of acting on another
// stream. Natives reach an instance through rdd::InFlight (common/in_flight.h),
// which also refuses a call that overlaps another on the same instance.
#pragma once

#include <cstdint>

#include "in_flight.h"
#include "log.h"
#include "slot_table.h"

namespace rdd {

// Closes and deletes an instance that has an idempotent close(); null:
// nothing. Owners of codec objects that Java never sees (a processor's
// decoder and encoders) release them with this too.
template <class X>
void CloseAndDelete(X* instance) {
  if (instance == nullptr) return;
  instance->close();
  delete instance;
}

// The main library's table and guard lines go through its log sink.
inline const bool kSlotLinesToLog = (SetLineSink(&log::Puts), true);

// Create / look up / take out for one kind X. Registry objects hold no state:
// the table is shared by the whole kind, so any object of a registry class
// serves for any handle of its kind.
// X must have an int64_t `handle` field.
template <class X>
class Registry {
 public:
  // A new, live instance (throwing new), or null when the table has no room.
  // A throwing constructor frees the memory and propagates.
  X* New() {
    X* instance = new X();
    const int64_t handle = table_.Insert(instance);
    if (handle == 0) {
      delete instance;
      return nullptr;
    }
    instance->handle = handle;
    return instance;
  }

  // The live instance with that handle, or null. Not guarded: for an owner
  // that reaches its own parts, and for tests; natives use InFlight.
  X* Get(int64_t handle) const { return table_.Find(handle); }

  // Takes a live instance out of the table, after any call running on it,
  // and hands it to the caller, who releases it; null for any other handle,
  // so only the first of several concurrent or repeated removals gets it.
  X* Take(int64_t handle) { return table_.Remove(handle); }

  // The kind's table, for rdd::InFlight.
  operator SlotTable<X>&() const { return table_; }

 private:
  static inline SlotTable<X> table_;
};

// The codec kinds' shape of a registry. X must also have an idempotent close().
template <class X>
class CodecRegistry : public Registry<X> {
 public:
  X* NewCodec() { return this->New(); }
  X* GetCoder(int64_t handle) { return this->Get(handle); }

  // Closes and deletes a live instance; any other handle does nothing.
  // Always returns 0.
  int RemoveCodec(int64_t handle) {
    Remove(handle);
    return 0;
  }

  // The same, after any call running on the instance; true when the handle
  // was live (only the first of several removals of one handle).
  bool Remove(int64_t handle) {
    X* instance = this->Take(handle);
    if (instance == nullptr) return false;
    Destroy(instance);
    return true;
  }

  // Closes and deletes an instance already taken out (null: nothing).
  static void Destroy(X* instance) { CloseAndDelete(instance); }
};

}  // namespace rdd
