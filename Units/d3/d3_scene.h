// Scene files (.ed3): one universe with its camera name, lighting, fog,
// day-phase presets, object tree, floor and event bindings; object group
// files (object records only).
#pragma once
#include <cstdint>

#include "d3.h"

enum : int32_t { D3_SCENE_MAGIC = 0x3A6C0000, D3_SCENE_VERSION = 0x3A6C00BB };

// With f null the named file is opened (and closed); else f is read from its
// position and left open.
bool d3_LoadScene(const char* name, t_vfs_file* f, d3_Progress progress);
void d3_SaveScene(const char* name, t_vfs_file* f);
tp_d3object* d3_LoadObjectGroup(const char* name, t_vfs_file* f, tp_d3object* parent);
// The current universe's objects as an object group file (version, group
// count, the groups); f or the named file as with d3_SaveScene.
void d3_SaveObjectGroup(const char* name, t_vfs_file* f);
// One object record with its children and following siblings: without a
// parent they are linked into the current universe, with one they are
// attached as its last children. The first object read, or null (also for a
// version below revision 0x000B). A cut or unreadable file is reported and
// what was read before stays.
tp_d3object* rd_object(t_vfs_file* f, tp_d3object* parent, int32_t version, int upload);
// One object record with its saved children and its following saved siblings.
void wr_object(t_vfs_file* f, tp_d3object* o);
int d3_ScenePresetCount(int32_t version);
// The floor section through the floor module (d3_Svc); null without one.
tp_floor* d3_ReadFloorSection(t_vfs_file* f, int32_t version);
void d3_WriteFloorSection(t_vfs_file* f, tp_floor* floor);
