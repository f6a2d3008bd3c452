// City description files: the ini of a town under GamePath's "gamedata/cities",
// read into the town records, and the prepared city saves built from it.
#pragma once
#include <cstdint>

#define INIT_CITY_DIR "gamedata/cities"
#define INIT_MAX_NACHBARN 3
#define INIT_NAME_MAX 63  // neighbour names are cut to this

// Reads "<GamePath>gamedata/cities/<city>.ini" into town record `index`;
// index 0 first clears all four records and then reads the neighbours
// (records 1..3). A missing file or key gives the key's default. Returns 1.
int init_ReadStadtIni(const char* city, int index);
// Up to n comma-separated numbers into out (an item that is no number is 0;
// values saturate at the int32 limits); returns how many were stored.
int init_ParseIntList(const char* text, int32_t* out, int n);
// The rain and snow chances (spring, summer, autumn, winter) of the city's
// description alone, without touching the town records; 0 when the file is missing.
int init_ReadWeatherChances(const char* city, int32_t rain[4], int32_t snow[4]);
// The city choice's text "_STADTAUSWAHL_<CITY>_INFO+0", or the city name
// when the catalogue has no such label; out holds size bytes.
void init_GetStadtInfoText(const char* city, char* out, int size);

// The town set-up the builder runs: fills the town records and the model from
// the city's description and scene; 0 done, 1 the town scene is missing.
// Set by the town set-up's unit; the default reads the description and loads
// the scene "scenes/*stadt_<city>.ed3" into universe 0.
extern int (*init_StadtSetup)(const char* city);
// Frees the scene universes after a build; the default clears universes 0 and 1.
extern void (*init_FreeScenesHook)(void);

// main_CreateCitySave (declared in main_menu.h) writes into this folder of the
// file tree; 0 when the town name is refused or the scene is missing (the
// older save, if any, is kept), 1 when the file was written.
// The file the last build wrote or would have written.
const char* init_LastCitySave(void);

// The builder runs the town set-up and the set-up reads the city descriptions.
void init_InstallCity(void);
