#include "gm_intern.h"

// Temporary stubs until the functions are written.
Avatar av_Avatare[32];
Avatar* av_GetFreeAvatar(void) { return {}; }
int av_fio_SaveAvatare(t_vfs_file*) { return {}; }
int av_fio_LoadAvatare(t_vfs_file*) { return {}; }
void av_ResetAvatare(void) {}
