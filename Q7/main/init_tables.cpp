// Fixed tables of the town data pipeline, one block per unit.
#include "init_tag.h"

// ---- scene object tagging (init_tag) -----------------------------------------

const init_LightPreset init_RoomLighting = {
    {1.5f, 1.2f, 1.6f},
    {0.0f, 0.001f, 0.504f, 0.001f, 0.001f, 0.906f, 0.000012f, 0.05505f},
};

const init_LightPreset init_DefaultLighting = {
    {1.2f, 1.3f, 1.3f},
    {0.0f, 0.001f, 0.193f, 0.001f, 0.001f, 0.906f, 0.000011f, 0.008f},
};

const init_LightPreset init_EngineLighting = {
    {1.0f, 1.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 3.9215688e-6f, 0.039215688f},
};

const char* const init_VariantSuffix[INIT_VARIANT_SUFFIXES] = {"_A", "_B", "_C", "_D", "_E", "_F", "_G", "_H"};
