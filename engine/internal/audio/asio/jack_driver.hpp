#pragma once
// The JACK driver: a real multichannel driver over a JACK server (PipeWire serves the same API
// on desktops). Only on machines with JACK; see jack_driver_posix.cpp.

#include <memory>

#include "audio/asio/driver_object.hpp"

namespace lirato::audio::asio {

std::unique_ptr<DriverImplementation> newJackDriver();

}  // namespace lirato::audio::asio
