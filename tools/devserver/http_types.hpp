#pragma once
// HTTP requests and replies as the simulator's logic sees them, free of any network library so
// that the logic stays plain C++ and the transport stays in one file.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirato::devserver {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query exactly as sent (still percent-encoded)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whether the client has stopped waiting for the reply (closed or reset its connection); set
  // by the transport, empty where it cannot tell. Cheap enough to ask while a reply is held.
  std::function<bool()> clientGone;

  // The first header of that name (case-insensitive), or empty.
  std::string_view header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;  // shared so that song bytes are never copied
  bool close = false;                       // end the connection after this reply
};

}  // namespace lirato::devserver
