#pragma once
// Change notifications: one subscription to the device's private channel on the server's
// WebSocket (Pusher Channels protocol 7), kept open for the whole run and turned into wake-ups
// of the synchronisation loop. Announcements carry nothing the engine uses; they only cut the
// wait between polls short, so every failure here is retried except the ones the server means
// for good (a refused configuration or channel authorisation), which end the run.
// The WebSocket library stays inside notifications.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "control/client.hpp"
#include "control/records.hpp"

namespace lirato::control {

// Posts on the runtime's wake signal without waiting (a post while one is pending merges).
using WakeFn = std::function<void()>;
// Hands a final failure to the runtime's fatal queue.
using FatalFn = std::function<void(lirato::Error)>;

// Time limits of one connection. The defaults are the engine's; tests shrink them so that a
// short activity timeout from the simulator shows its pings and deadlines within seconds.
struct WatchTuning {
  std::chrono::milliseconds handshake{10000};    // dial: TCP, TLS and the opening handshake
  std::chrono::milliseconds firstRead{15000};    // the connection message
  std::chrono::milliseconds write{10000};        // every write
  std::chrono::milliseconds minActivity{30000};  // floor of the announced activity timeout
  std::chrono::milliseconds readSlack{15000};    // read deadline = activity timeout + this
  std::chrono::milliseconds longLived{30000};    // a connection that lived longer resets the back-off
  // The wait before reconnection number `attempt` (0 first); empty: the runtime's delay().
  std::function<std::chrono::milliseconds(int attempt, const lirato::Error&)> backoff;
};

// Ping cadence and read deadline for an announced activity timeout in seconds.
struct Activity {
  std::chrono::milliseconds pingEvery;
  std::chrono::milliseconds readDeadline;
};
Activity activity(std::int64_t announcedSeconds, const WatchTuning& tuning = {});

// The data of "pusher:connection_established".
struct ConnectionEstablished {
  std::string SocketID;
  std::int64_t ActivityTimeout = 0;
};
lirato::Error fromJSON(const nlohmann::json& j, ConnectionEstablished& out);

// The object inside a message's data, which may be the object itself or a JSON string holding
// it (as Pusher servers send it).
lirato::Error dataObject(const nlohmann::json& raw, nlohmann::json& target);
template <typename T>
lirato::Error dataObject(const nlohmann::json& raw, T& target) {
  nlohmann::json obj;
  if (lirato::Error err = dataObject(raw, obj)) return err;
  return fromJSON(obj, target);
}

// The checks of the settings: an APIError 422 "invalid_websocket_configuration" (final) when
// the address, scheme, host, key or channel is unusable.
lirato::Error checkWebSocket(const WebSocketConfig& ws);

// One connection from dial to drop; returns only with the error that ended it (the context's
// end included). `client` authorises the channel.
lirato::Error subscribe(const Context& ctx, Client& client, const WebSocketConfig& ws, const WakeFn& wake,
                        const WatchTuning& tuning = {});

// Keeps a subscription up until `ctx` ends, reconnecting with back-off; a final failure goes
// to `fatal` and ends it.
void watch(const Context& ctx, Client& client, const WebSocketConfig& ws, const WakeFn& wake, const FatalFn& fatal,
           const WatchTuning& tuning = {});

}  // namespace lirato::control
