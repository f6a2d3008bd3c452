// What the headless probes (cutprobe, cmbprobe) share: their own settings
// file and the capture of a frame.
#pragma once
#include <string>

// The run's own settings: a copy of those beside the program, named `own`
// in the current folder, with the data folders of `data` when not empty,
// and no town animals. False with the reason when the settings are missing.
bool probe_Settings(const std::string& data, const char* own, std::string* why);

// The back buffer as an opaque picture, its frame-rate corner (which depends
// on the machine's speed) black, written as PNG to `path`.
bool probe_Capture(const std::string& path, std::string* why);
