// The zip reader's current member as a central-directory position and entry
// number, and the jump back to it. Both fail with UNZ_PARAMERROR while a
// member is open.
#pragma once
#include <minizip/unzip.h>
#include <cstdint>

int unz_GetEntryPos(unzFile file, uint32_t* dir_pos, uint32_t* entry_no);
int unz_GoToEntryPos(unzFile file, uint32_t dir_pos, uint32_t entry_no);
