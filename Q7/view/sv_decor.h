// Building decorations: the banners in the possessor's colour on a
// building's banner dummies, the carts painted in their owner's colour, the
// chimney smoke of a working workshop and the carts' in-use flags.
// Main thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;

enum : int {
  SV_BANNERS_PER_CALL = 32,  // banners one sv_RemoveBanners takes away
};

// Banners on every "dummy_FAHNE" of the building's model when its possessor
// is a dynasty head (player mode 5, 6 or 7).
void sv_AttachBanners(GebaeudeINST* g);
// Removes up to 32 banners of the building's model; the count removed (0
// without a model).
int sv_RemoveBanners(GebaeudeINST* g);
// In universe 0: the banners of every shown building of a dynasty head anew.
void sv_RebuildBanners(void);
// Recolours the banners and the carts of the person with that id.
void sv_UpdateBannerColors(int32_t person_id);
// Starts or stops the chimney smoke of a workshop by its producing worker.
void sv_StartChimneySmoke(GebaeudeINST* g);
// Per game tick: bit 0 of a cart's status marks a cart whose home building
// is the workplace of an assigned master.
void sv_UpdateWorkplaceFlags(void);

// The colour numbers of a person's emblem entry: a banner's texture set and
// a cart's (0: the cart keeps its textures).
int sv_BannerColour(int32_t emblem);
int sv_CartColour(int32_t emblem);

// Fills gm_Svc's banner and smoke entries, the tick's workplace step, the
// system messages' banner colours and the frame's tooltip steps.
void sv_InstallDecor(void);
