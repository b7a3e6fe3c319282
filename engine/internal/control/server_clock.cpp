/*
 * Keeps the server-minus-PC offset measured from reply Date headers and adds it to PC times;
 * `observe` replaces the offset on every valid header, while `at` and `offset` read it, all under
 * one mutex.
 */
#include "control/server_clock.hpp"

#include "base/format.hpp"

namespace lirato::control {

std::optional<ServerClock::Note> ServerClock::observe(std::string_view date, Time local) {
  using namespace std::chrono;
  auto server = parseHTTPDate(date);
  if (!server) return std::nullopt;
  // The header is cut to the second: the server's time lies half a second later on average.
  const nanoseconds offset = (*server + milliseconds(500)) - local;
  std::lock_guard lock(mu_);
  offset_ = offset;
  // Since `logged_` starts at zero, the first note comes once the offset passes 60 s; after
  // logging 90 s, a reading of 100 s stays silent.
  if (abs(offset - logged_) <= kNotable) return std::nullopt;
  logged_ = offset;
  if (abs(offset) <= kNotable) return Note{false, "El reloj del equipo vuelve a coincidir con el del servidor"};
  const auto secs = duration_cast<seconds>(abs(offset)).count();
  // A negative offset means the PC's clock is ahead of the server.
  return Note{true, format("El reloj del equipo difiere del servidor en %d s (el equipo va %s); las órdenes vencen según la "
                "hora del servidor",
                static_cast<std::int64_t>(secs), offset < nanoseconds(0) ? "adelantado" : "atrasado")};
}

Time ServerClock::at(Time local) const {
  std::lock_guard lock(mu_);
  return local + offset_;
}

std::chrono::nanoseconds ServerClock::offset() const {
  std::lock_guard lock(mu_);
  return offset_;
}

}  // namespace lirato::control
