// The book view: pages of a panel shown as forms drawn into the page
// textures of a 3D book lying in the room's scene, turned with the book's
// animation; and the parchment scroll behind the round's texts. Main
// thread only.
#pragma once
#include <cstdint>

struct tp_d3object;

enum : int { SV_BOOK_PAGES = 16, SV_BOOK_SLOTS = 4 };

struct sv_Book {
  tp_d3object* book;      // the animated book in the scene
  tp_d3object* replaced;  // the scene object it stands for while open (hidden)
  int page_form[SV_BOOK_PAGES];  // texture forms, one per double page
  int forward, back;      // button handles of the owning panel, -1 none
  int8_t current;         // left visible page form, even
  int8_t count;           // page forms
  uint8_t depth_changed;  // opening switched the W-buffer to the Z-buffer
  // per page slot (1..4): the book's page materials' own textures, given
  // back at closing
  uint32_t saved_upper[SV_BOOK_SLOTS], saved_lower[SV_BOOK_SLOTS];
  int frame;              // alternates the page rendered per frame
};

// The book in place of the named scene object, with n (at most 16) page
// forms; null (nothing kept) when the object is missing or a page form
// cannot be loaded.
sv_Book* OpenBook(const char* object, const char* model, int n, const char* const* pages);
void CloseBook(sv_Book* b);
void UpdateBook(sv_Book* b);
// One double page; 1 when turned, 0 when refused (past the ends, or a turn
// still running).
int BookPageForward(sv_Book* b);
int BookPageBack(sv_Book* b);
// Turns forward on this frame's press of the forward button's id, back on
// that id + 1.
void BookHandleClick(sv_Book* b);

// The parchment scroll: the form handle, -1 when open already or not loaded.
int sv_OpenWaitScroll(void);
void sv_CloseWaitScroll(void);
void sv_AnimateWaitScroll(void);
int sv_WaitScrollForm(void);  // -1 while closed

// What the book needs besides the engine; empty: the system bank's samples.
struct sv_BookHooks {
  void (*play)(const char* sample);
};
extern sv_BookHooks sv_BookHook;
