// 3D sounds bound to engine objects, and the water ambience of the floor.
#pragma once
#include <cstdint>

#include "d3_types.h"

struct sb_channel;

// Set by the town view: the water ambience plays only while it is non-zero.
extern uint8_t snd_AmbienceOn;

int d3snd_Init(int count);
void d3snd_Exit(void);
tp_d3sound* d3snd_Attach(sb_channel* channel, tp_d3object* o, int volume, float range);
void d3snd_Play(tp_d3sound* s, int fade_in, int loops, int repeat_delay);
void d3snd_Stop(tp_d3sound* s, int fade);
void d3snd_SetVolume(tp_d3sound* s, int volume);
void d3snd_SetPersistent(tp_d3sound* s, int on);
int d3snd_IsPlaying(tp_d3sound* s);
tp_d3object* d3snd_Detach(tp_d3sound* s);
void d3snd_Remove(tp_d3sound* s);
void d3snd_DetachAll(void);
int d3snd_PlayAtObject(sb_channel* channel, tp_d3object* o, int volume, float range);
void d3snd_UpdatePan(tp_d3sound* s);
void d3snd_UpdateVolume(tp_d3sound* s);
void d3snd_Update(void);

int d3sndw_Init(int n);
void d3sndw_Exit(void);
void d3sndw_Update(void);
