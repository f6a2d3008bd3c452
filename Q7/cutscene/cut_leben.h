// The cutscenes of a person's life (types 5 to 9): their start checks (1
// start, 0 cancel), their main functions and the steps that tools and tests
// reach on their own. Main thread only.
#pragma once
#include <cstdint>

struct Spieler;

int cut_StartHinrichtung(uint8_t* rec);
void cut_MainHinrichtung(uint8_t* rec);
int cut_StartHochzeit(uint8_t* rec);
void cut_MainHochzeit(uint8_t* rec);
int cut_StartGeburt(uint8_t* rec);
void cut_MainGeburt(uint8_t* rec);
int cut_StartTod(uint8_t* rec);
void cut_MainTod(uint8_t* rec);
void cut_MainPleite(uint8_t* rec);

enum : int { CUT_NAME_BYTES = 16 };  // a first name and its zero

// The naming form of a birth: the child's name in a focused input of at most
// 15 characters, kept focused until it is confirmed (Return, or the focus
// lost) with a name that is not empty. 1 with the name in out, 0 when the
// form cannot open or the program ends.
int cut_InputChildName(const Spieler* child, char out[CUT_NAME_BYTES]);

// What a running wedding holds for its end.
struct cut_Hochzeit {
  int form = -1;    // "cutscenes\hochzeit", -1 none
  int script = 0;   // the script that runs, 0 none
};
// The wedding's end sequence: fade, form closed, script stopped, the exit
// script, scene and music. 1.
int cut_EndHochzeit(cut_Hochzeit* state);
