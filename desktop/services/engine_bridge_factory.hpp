#pragma once

#include <memory>

#include "services/engine_bridge.hpp"

namespace lirato::desktop {

// The bridge the program entry uses: on this desktop platform, the engine program beside the app.
std::unique_ptr<PlaybackEngineBridge> createEngineBridge();
std::unique_ptr<PlaybackEngineBridge> createPlatformBridge();

}  // namespace lirato::desktop
