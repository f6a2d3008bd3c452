// Stands in for the town history until its unit exists: its mode alone.
#pragma once
#include <cstdint>

enum : uint8_t { HST_OFF = 0, HST_REAL = 1, HST_FAKE = 2 };

void hst_SetMode(uint8_t mode);
uint8_t hst_GetMode(void);
