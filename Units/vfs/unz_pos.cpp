// Current member of a zip reader as central-directory position and entry
// number, and the jump back to it.
#include "unz_pos.h"

// unztell answers UNZ_PARAMERROR exactly when no member is open.
static bool unz_MemberOpen(unzFile file) {
  return unztell(file) != UNZ_PARAMERROR;
}

int unz_GetEntryPos(unzFile file, uint32_t* dir_pos, uint32_t* entry_no) {
  if (!file || !dir_pos || !entry_no || unz_MemberOpen(file)) return UNZ_PARAMERROR;
  unz_file_pos pos;
  int r = unzGetFilePos(file, &pos);
  if (r != UNZ_OK) return r;
  if (pos.pos_in_zip_directory > 0xFFFFFFFFu || pos.num_of_file > 0xFFFFFFFFu) return UNZ_PARAMERROR;
  *dir_pos = (uint32_t)pos.pos_in_zip_directory;
  *entry_no = (uint32_t)pos.num_of_file;
  return UNZ_OK;
}

int unz_GoToEntryPos(unzFile file, uint32_t dir_pos, uint32_t entry_no) {
  if (!file || unz_MemberOpen(file)) return UNZ_PARAMERROR;
  unz_file_pos pos;
  pos.pos_in_zip_directory = dir_pos;
  pos.num_of_file = entry_no;
  return unzGoToFilePos(file, &pos);
}
