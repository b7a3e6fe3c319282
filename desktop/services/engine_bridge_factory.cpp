/*
 * Both factories return a ProcessEngineBridge, so the program entry always drives the engine as a
 * child process.
 */
#include "services/engine_bridge_factory.hpp"

#include "services/process_engine_bridge.hpp"

namespace lirato::desktop {

std::unique_ptr<PlaybackEngineBridge> createEngineBridge() { return createPlatformBridge(); }

std::unique_ptr<PlaybackEngineBridge> createPlatformBridge() { return std::make_unique<ProcessEngineBridge>(); }

}  // namespace lirato::desktop
