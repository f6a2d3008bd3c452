// Fixed tables of the game model.
#include "gm_intern.h"

// Illnesses by kind: kind, damage per severity point, maximum severity.
// Record 0 stands for "no illness".
const Krankheit gm_Krankheiten[10] = {
    {0, 0.0f, 1},  {1, 40.0f, 16}, {2, 15.0f, 16}, {3, 20.0f, 16}, {4, 10.0f, 4},
    {5, 0.0f, 8},  {6, 8.0f, 8},   {7, 5.0f, 8},   {8, 3.0f, 4},   {9, 12.0f, 16},
};

// Fields of the illness word by kind: first bit and width.
extern const uint8_t gm_KrankheitBits[10][2];
const uint8_t gm_KrankheitBits[10][2] = {
    {0, 0}, {0, 4}, {4, 4}, {8, 4}, {12, 2}, {14, 3}, {17, 3}, {20, 3}, {23, 2}, {25, 4},
};
