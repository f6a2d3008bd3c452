// What the headless probes (cutprobe, cmbprobe) share: their own settings
// file and the capture of a frame.
#pragma once
#include <string>

// The run's own settings: a copy of those beside the program in a fresh
// folder "<tool>-XXXXXX" under the system's temporary folder (removed when
// the program ends), with the data folders of `data` when not empty, and no
// town animals. False with the reason when the folder or the settings are
// missing.
bool probe_Settings(const std::string& data, const char* tool, std::string* why);

// The back buffer as an opaque picture, its frame-rate corner (which depends
// on the machine's speed) black, written as PNG to `path`.
bool probe_Capture(const std::string& path, std::string* why);
