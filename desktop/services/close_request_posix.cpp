// Nothing outside the app asks it to close here: no installer replaces its files while it runs.

#include "services/close_request.hpp"

namespace lirato::desktop {
namespace {

class NoCloseRequests final : public CloseRequests {};

}  // namespace

std::unique_ptr<CloseRequests> watchCloseRequests(QObject*, std::function<void()>) {
  return std::make_unique<NoCloseRequests>();
}

}  // namespace lirato::desktop
