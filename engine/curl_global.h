#pragma once
// libcurl's process-wide setup, done once for the whole program before any handle is made.
// Whoever makes a libcurl handle calls this first; it may be called from any thread, any number
// of times. Throws std::runtime_error when libcurl cannot be set up (and tries again on the next
// call).
namespace tomeloom {

void initCurlGlobally();

}  // namespace tomeloom
