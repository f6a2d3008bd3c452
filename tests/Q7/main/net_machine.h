// One machine of a network game in a test's (or bench's) process.
#pragma once
#include <string>

// The file tree under dir/root with the city's network save, a settings
// file of its own, the model's services, a running time base, and the
// connection to the host on port; false when any of it failed.
bool net_OpenMachine(const std::string& dir, int port);
