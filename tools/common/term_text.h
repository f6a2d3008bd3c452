// The catalogue's and the model's texts (Latin-1 bytes, as the game keeps
// them) converted for a person's terminal, for the lines a tool prints. What
// the game writes to its own files and logs keeps its bytes; a line that also
// holds a file name (in the file system's own encoding) converts only its
// texts.
#pragma once
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// The codeset of the environment's character locale (LC_ALL, LC_CTYPE,
// LANG), read without changing the process's own locale: the game's model
// classifies its bytes in the "C" locale whatever the user's is. A locale that
// is named but not installed gives the codeset its name states
// ("de_DE.ISO-8859-1"); none at all gives "".
inline std::string term_Codeset() {
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return codeset;
  }
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(var);
    if (!name || !*name) continue;
    const char* dot = std::strchr(name, '.');
    if (!dot) return "";
    const std::string codeset(dot + 1);
    return codeset.substr(0, codeset.find('@'));
  }
  return "";
}

namespace term_detail {

// A codeset's name in capitals without '-' and '_': "utf-8" -> "UTF8".
inline std::string Plain(const std::string& codeset) {
  std::string s;
  for (char c : codeset)
    if (c != '-' && c != '_') s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

}  // namespace term_detail

// `text` (Latin-1) in `codeset`. Latin-1 keeps its bytes. The plain ASCII of
// the "C" and "POSIX" locales, and a codeset not given, get UTF-8: such a
// locale mostly means none was set up (a container, a remote shell, a build
// machine) in front of a terminal that shows UTF-8, where raw Latin-1 bytes
// are no characters at all and a transliteration would lose the letters;
// it also gives the tests the same bytes on every machine. Any other codeset
// goes through iconv, transliterated where it lacks a letter, '?' where even
// that fails.
inline std::string term_FromLatin1(std::string_view text, const std::string& codeset) {
  const std::string plain = term_detail::Plain(codeset);
  if (plain == "ISO88591" || plain == "LATIN1" || plain == "ISO885911987") return std::string(text);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text);
  const bool utf8 = plain.empty() || plain == "UTF8" || plain == "ANSIX3.41968" || plain == "ASCII" ||
                    plain == "USASCII" || plain == "646";
  iconv_t cd = utf8 ? iconv_open("UTF-8", "ISO-8859-1") : iconv_open((codeset + "//TRANSLIT").c_str(), "ISO-8859-1");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "ISO-8859-1");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string in(text), out(in.size() * 4 + 16, '\0');
  char* from = in.data();
  size_t left = in.size();
  size_t done = 0;
  while (left > 0) {
    char* to = out.data() + done;
    size_t room = out.size() - done;
    const size_t r = iconv(cd, &from, &left, &to, &room);
    done = out.size() - room;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {  // a letter the codeset cannot show
      if (done == out.size()) out.resize(out.size() * 2);
      out[done++] = '?';
      ++from;
      --left;
    }
  }
  iconv_close(cd);
  out.resize(done);
  return out;
}

// `text` (Latin-1) for this terminal.
inline std::string term_Text(std::string_view text) {
  static const std::string codeset = term_Codeset();
  return term_FromLatin1(text, codeset);
}
