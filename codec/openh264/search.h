// Where OpenH264 is looked for when it is not at the platform's fixed
// relative path: a file the Java side names (system property
// rudevud.openh264.path, handed down when the library is loaded), then the
// system's libopenh264.so.7 (Linux), which the Java side can switch off
// (rudevud.openh264.system=false).
#pragma once

#include <string>
#include <vector>

namespace rdd::openh264 {

// Sets the named file (null or empty: none) and whether the system's
// library is tried. Until it is called: no file, system library tried.
void SetFallbacks(const char* path, bool trySystem);

// The places to try after the fixed relative path, in order.
std::vector<std::string> Fallbacks();

}  // namespace rdd::openh264
