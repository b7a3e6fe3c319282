#pragma once
// Gives the memory that the app has freed, but that its heap still holds, back to the system. A
// section that is left frees everything it made, yet the heap keeps those pages for later use:
// without this the resident size stays where the largest section took it.

namespace lirato::desktop {

void returnFreedMemory();

}  // namespace lirato::desktop
