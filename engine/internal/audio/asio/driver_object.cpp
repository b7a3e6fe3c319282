/*
 * Wraps a DriverImplementation in an object whose first field points at one static table of plain
 * functions, laid out in the slot order the host calls through. Each slot function casts the
 * object back to driverObject and forwards its arguments to impl, while the slots it does not
 * serve all answer kNotPresent. makeDriverObject hands out the object with one reference.
 * queryInterface and addRef raise the count, and release deletes the object, and with it the
 * implementation, when the count reaches zero.
 */
#include "audio/asio/driver_object.hpp"

#include <atomic>
#include <cstring>

namespace lirato::audio::asio {

namespace {

// The host holds a pointer to the abi::object base, whose only field is the table pointer.
struct driverObject : abi::object {
  // Starts at 1 so the pointer returned by makeDriverObject already carries the caller's
  // reference.
  std::atomic<std::uint32_t> refs{1};
  std::unique_ptr<DriverImplementation> impl;
};

DriverImplementation& impl(abi::object* o) { return *static_cast<driverObject*>(o)->impl; }

std::int32_t queryInterface(abi::object* o, const abi::Guid*, void** out) {
  // Drivers answer their own class id; the host never asks for anything else.
  static_cast<driverObject*>(o)->refs.fetch_add(1);
  *out = o;
  return 0;
}
std::uint32_t addRef(abi::object* o) { return static_cast<driverObject*>(o)->refs.fetch_add(1) + 1; }
std::uint32_t release(abi::object* o) {
  auto* d = static_cast<driverObject*>(o);
  // fetch_sub returns the count before the decrement, so subtracting 1 gives what remains; a count
  // of 1 becomes 0 and deletes the object.
  const std::uint32_t left = d->refs.fetch_sub(1) - 1;
  if (left == 0) delete d;
  return left;
}
// The host reads 1 as success and 0 as failure, and then fetches the reason through the
// error-message slot.
std::int32_t init(abi::object* o, void* window) { return impl(o).init(window) ? 1 : 0; }
void getErrorMessage(abi::object* o, char* text) {
  // The slot receives a bare char pointer, and the cast presents it as a bounded array; driverText
  // in host.cpp passes a buffer of exactly kErrorMessageBytes.
  impl(o).errorMessage(*reinterpret_cast<char(*)[abi::kErrorMessageBytes]>(text));
}
abi::ErrorCode start(abi::object* o) { return impl(o).start(); }
abi::ErrorCode stop(abi::object* o) { return impl(o).stop(); }
abi::ErrorCode getChannels(abi::object* o, std::int32_t* in, std::int32_t* out) { return impl(o).getChannels(in, out); }
abi::ErrorCode getBufferSize(abi::object* o, std::int32_t* mn, std::int32_t* mx, std::int32_t* pref,
                             std::int32_t* gran) {
  return impl(o).getBufferSize(mn, mx, pref, gran);
}
abi::ErrorCode canSampleRate(abi::object* o, double r) { return impl(o).canSampleRate(r); }
abi::ErrorCode getSampleRate(abi::object* o, double* r) { return impl(o).getSampleRate(r); }
abi::ErrorCode setSampleRate(abi::object* o, double r) { return impl(o).setSampleRate(r); }
abi::ErrorCode getChannelInfo(abi::object* o, abi::channelInfo* info) { return impl(o).getChannelInfo(info); }
abi::ErrorCode createBuffers(abi::object* o, abi::bufferInfo* infos, std::int32_t n, std::int32_t size,
                             const abi::callbacks* cbs) {
  return impl(o).createBuffers(infos, n, size, cbs);
}
abi::ErrorCode disposeBuffers(abi::object* o) { return impl(o).disposeBuffers(); }
abi::ErrorCode outputReady(abi::object* o) { return impl(o).outputReady(); }
// Shared by every slot this object does not implement.
abi::ErrorCode notPresent(abi::object*) { return abi::kNotPresent; }

template <typename Fn>
abi::anyFn entry(Fn fn) {
  // Every slot is stored as the one generic function pointer type, so a caller has to convert it
  // back to the slot's own signature before calling.
  return reinterpret_cast<abi::anyFn>(fn);
}

const abi::anyFn* table() {
  // An entry's position is its slot number, so this order has to match the host's slot indices
  // such as kInit and kGetChannels.
  static const abi::anyFn slots[abi::kSlotCount] = {
      entry(&queryInterface), entry(&addRef),        entry(&release),         entry(&init),
      entry(&notPresent),     entry(&notPresent),    entry(&getErrorMessage), entry(&start),
      entry(&stop),           entry(&getChannels),   entry(&notPresent),      entry(&getBufferSize),
      entry(&canSampleRate),  entry(&getSampleRate), entry(&setSampleRate),   entry(&notPresent),
      entry(&notPresent),     entry(&notPresent),    entry(&getChannelInfo),  entry(&createBuffers),
      entry(&disposeBuffers), entry(&notPresent),    entry(&notPresent),      entry(&outputReady),
  };
  return slots;
}

}  // namespace

abi::object* makeDriverObject(std::unique_ptr<DriverImplementation> impl) {
  auto* d = new driverObject;
  // Every object points at the same static table, which is built on the first call.
  d->table = table();
  d->impl = std::move(impl);
  return d;
}

void copyErrorText(char (&dst)[abi::kErrorMessageBytes], const char* text) {
  // Zeroing the whole buffer and copying at most size minus one bytes leaves the last byte zero,
  // so the text stays terminated even when it is cut.
  std::memset(dst, 0, sizeof dst);
  std::strncpy(dst, text, sizeof dst - 1);
}

}  // namespace lirato::audio::asio
