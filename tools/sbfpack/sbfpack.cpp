// sbfpack: writes a sample bank (.sbf) from WAV and MP3 files, and lists one.
//
//   sbfpack [-d <sound folder>] <list file | source folder> <out.sbf>
//   sbfpack -l <bank.sbf>
//
// A list file names the bank and its samples, one a line ('#' starts a comment):
//   bank <bank name>                          the name in the bank header
//   <sample name> <file>                      a single sample
//   <sample name> set <file> [<file>...]      a set of variations, in this order
// Files are taken from the -d folder, else from the list file's folder; the
// format follows the extension (.wav or .mp3). A source folder packs every
// .wav and .mp3 file in it, sorted by name, as single samples named after the
// file without its extension; the bank is named after the folder.
// Names have at most 49 characters, so the 50-byte fields stay terminated.
// The bank is written to a temporary file and renamed.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sb.h"
#include "write_replace.h"

namespace fs = std::filesystem;

namespace {

// Packs sound files into one bank image held in a string, or prints the records of an existing
// bank. main fills a Bank through ReadFolder or ReadList, which both load sounds with LoadImage;
// Build then lays out the bytes and WriteReplace stores them. The image is a header, a table of
// fixed-size entries, and for each sample a data head followed by its sound bytes, with offsets
// counted from the start of the file. Loading and building steps return false with a message in
// err, which main prints. List reads the same layout back.
struct Image {
  uint8_t format = 0;
  std::string bytes;
  std::string source;
};

// A single sample holds exactly one image and a set at least one, in listed order. Build relies on
// this when it takes images[0].
struct Sample {
  std::string name;
  uint8_t kind = SB_KIND_SINGLE;
  std::vector<Image> images;
};

// The name stays empty when a list has no bank line; Build refuses such a bank.
struct Bank {
  std::string name;
  std::vector<Sample> samples;
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty file succeeds with an empty string, so callers check the length before they look at the
// bytes.
bool ReadFile(const fs::path& p, std::string* out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// The format of a sound file by its extension, checked against its first bytes.
bool LoadImage(const fs::path& p, Image* img, std::string* err) {
  const std::string ext = Lower(p.extension().string());
  if (ext == ".wav")
    img->format = SB_FORMAT_WAV;
  else if (ext == ".mp3")
    img->format = SB_FORMAT_MP3;
  else {
    *err = p.string() + ": not a .wav or .mp3 file";
    return false;
  }
  if (!ReadFile(p, &img->bytes)) {
    *err = "cannot read " + p.string();
    return false;
  }
  const std::string& b = img->bytes;
  // The length is tested first because compare throws when its start lies past the end. Bytes 4 to
  // 7 hold the RIFF size and are not compared.
  if (img->format == SB_FORMAT_WAV && (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE"))) {
    *err = p.string() + ": not a RIFF WAVE file";
    return false;
  }
  if (img->format == SB_FORMAT_MP3) {
    // An MP3 file may start with an ID3 tag or directly with a frame. A frame begins with eleven
    // set bits: 0xFF and the top three bits of the next byte, so FF FB passes because FB & E0 is
    // E0.
    const bool id3 = b.size() >= 3 && b.compare(0, 3, "ID3") == 0;
    const bool sync = b.size() >= 2 && static_cast<uint8_t>(b[0]) == 0xFF && (static_cast<uint8_t>(b[1]) & 0xE0) == 0xE0;
    if (!id3 && !sync) {
      *err = p.string() + ": not an MP3 file";
      return false;
    }
  }
  img->source = p.string();
  return true;
}

// Build copies names into fixed fields without a length test, so every name has to pass here
// first. The limit counts bytes, so a letter that takes two bytes in UTF-8 uses up two.
bool CheckName(const std::string& name, const std::string& what, std::string* err) {
  if (name.empty() || name.size() >= SB_NAME_SIZE) {
    *err = what + " \"" + name + "\" must have 1 to " + std::to_string(SB_NAME_SIZE - 1) + " characters";
    return false;
  }
  return true;
}

// Words are split at white space, so neither names nor paths in a list can contain blanks. "bank"
// as the first word is reserved and cannot name a sample; a later bank line replaces the name of
// an earlier one. On failure the bank may be partly filled.
bool ReadList(const fs::path& list, const fs::path& folder, Bank* bank, std::string* err) {
  std::ifstream in(list);
  if (!in) {
    *err = "cannot read " + list.string();
    return false;
  }
  std::string line;
  int number = 0;
  // Captures number by reference, so each message carries the line being read at that moment.
  auto where = [&] { return list.string() + ":" + std::to_string(number) + ": "; };
  while (std::getline(in, line)) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    if (w[0] == "bank") {
      if (w.size() != 2) {
        *err = where() + "bank takes one name";
        return false;
      }
      if (!CheckName(w[1], "bank name", err)) {
        *err = where() + *err;
        return false;
      }
      bank->name = w[1];
      continue;
    }
    Sample s;
    s.name = w[0];
    size_t first = 1;
    // first is the index of the first file word. "step set a.wav b.wav" gives first = 2 and two
    // images, while "step set" has only two words and is refused below.
    if (w.size() >= 2 && w[1] == "set") {
      s.kind = SB_KIND_SET;
      first = 2;
    }
    if (w.size() <= first || (s.kind == SB_KIND_SINGLE && w.size() != 2)) {
      *err = where() + "expected \"<name> <file>\" or \"<name> set <file>...\"";
      return false;
    }
    if (!CheckName(s.name, "sample name", err)) {
      *err = where() + *err;
      return false;
    }
    for (size_t i = first; i < w.size(); ++i) {
      Image img;
      // An absolute path in the list replaces folder, as the path operator / does.
      if (!LoadImage(folder / w[i], &img, err)) {
        *err = where() + *err;
        return false;
      }
      s.images.push_back(std::move(img));
    }
    bank->samples.push_back(std::move(s));
  }
  return true;
}

bool ReadFolder(const fs::path& folder, Bank* bank, std::string* err) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string ext = Lower(item.path().extension().string());
    if (item.is_regular_file() && (ext == ".wav" || ext == ".mp3")) files.push_back(item.path());
  }
  if (ec) {
    *err = "cannot list " + folder.string();
    return false;
  }
  // The order of a directory listing is unspecified; sorting makes the entry order depend on the
  // file names alone.
  std::sort(files.begin(), files.end());
  bank->name = fs::absolute(folder).lexically_normal().filename().string();
  // A path ending in a slash has an empty last part, so "sounds/" takes its name from the parent
  // path, "sounds".
  if (bank->name.empty()) bank->name = fs::absolute(folder).lexically_normal().parent_path().filename().string();
  if (!CheckName(bank->name, "bank name", err)) return false;
  for (const fs::path& p : files) {
    Sample s;
    // a.wav and a.mp3 both become "a", which Build then refuses as a duplicate.
    s.name = p.stem().string();
    if (!CheckName(s.name, "sample name", err)) return false;
    Image img;
    if (!LoadImage(p, &img, err)) return false;
    s.images.push_back(std::move(img));
    bank->samples.push_back(std::move(s));
  }
  return true;
}

// Overwrites four bytes in place, lowest byte first, so b must already reach at + 4. The value
// 0x0102 is stored as 02 01 00 00.
void Put32(std::string& b, size_t at, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

bool Build(const Bank& bank, std::string* out, std::string* err) {
  if (bank.name.empty()) {
    *err = "the bank has no name (add a \"bank <name>\" line)";
    return false;
  }
  std::set<std::string> seen;
  for (const Sample& s : bank.samples)
    if (!seen.insert(Lower(s.name)).second) {
      // Lookups ignore case and find only the first of two such names.
      *err = "sample name \"" + s.name + "\" appears twice";
      return false;
    }
  const size_t count = bank.samples.size();
  // The whole entry table is reserved before any data is appended, so later offsets stay valid.
  // The zero fill also supplies the terminators that the name copies leave out.
  std::string b(SBF_HEADER_SIZE + SBF_ENTRY_SIZE * count, '\0');
  std::memcpy(&b[SBF_HEADER_NAME], bank.name.data(), bank.name.size());
  Put32(b, SBF_HEADER_COUNT, static_cast<int64_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const Sample& s = bank.samples[i];
    const size_t rec = SBF_HEADER_SIZE + SBF_ENTRY_SIZE * i;
    // Nothing of this sample has been appended yet, so the current length is where its data head
    // will start.
    Put32(b, rec + SBF_ENTRY_OFFSET, static_cast<int64_t>(b.size()));
    std::memcpy(&b[rec + SBF_ENTRY_NAME], s.name.data(), s.name.size());
    b[rec + SBF_ENTRY_KIND] = static_cast<char>(s.kind);
    // The head differs by kind: a single sample has its format in byte 0 and its size at 4, a set
    // has its number of variations at 0 and its total size at 8.
    std::string head(SBF_DATA_HEAD_SIZE, '\0');
    if (s.kind == SB_KIND_SINGLE) {
      head[0] = static_cast<char>(s.images[0].format);
      Put32(head, 4, static_cast<int64_t>(s.images[0].bytes.size()));
      b += head;
      b += s.images[0].bytes;
    } else {
      std::string table(SBF_VARIATION_SIZE * s.images.size(), '\0');
      // The size of a set includes its table: two images of 100 and 50 bytes give 2 *
      // SBF_VARIATION_SIZE + 150.
      int64_t size = static_cast<int64_t>(table.size());
      for (size_t k = 0; k < s.images.size(); ++k) {
        table[SBF_VARIATION_SIZE * k] = static_cast<char>(s.images[k].format);
        Put32(table, SBF_VARIATION_SIZE * k + 4, static_cast<int64_t>(s.images[k].bytes.size()));
        size += static_cast<int64_t>(s.images[k].bytes.size());
      }
      Put32(head, 0, static_cast<int64_t>(s.images.size()));
      Put32(head, 8, size);
      b += head;
      b += table;
      for (const Image& img : s.images) b += img.bytes;
    }
    // Offsets and sizes are stored as signed 32-bit numbers. None exceeds the total length, so
    // this one test covers them all, and out is left untouched when it fails.
    if (b.size() > 0x7FFFFFFF) {
      *err = "the bank grows past 2 GB";
      return false;
    }
  }
  *out = std::move(b);
  return true;
}

// Each byte goes through uint8_t so that values from 0x80 up are not sign-extended. Stored values
// above 0x7FFFFFFF come back negative, which is why List tests for that. The caller makes sure
// that four bytes exist.
int32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// Without a terminator find returns npos, and the full field width is taken.
std::string Field(const std::string& b, size_t at) {
  std::string s = b.substr(at, SB_NAME_SIZE);
  return s.substr(0, s.find('\0'));
}

// Lists a bank; every count, offset and size is checked before it is used.
int List(const char* path) {
  std::string b;
  if (!ReadFile(path, &b)) {
    std::fprintf(stderr, "sbfpack: cannot read %s\n", path);
    return 1;
  }
  const int64_t size = static_cast<int64_t>(b.size());
  if (size < SBF_HEADER_SIZE) {
    std::fprintf(stderr, "sbfpack: %s is shorter than a bank header\n", path);
    return 1;
  }
  const int32_t count = Le32(b, SBF_HEADER_COUNT);
  // The product is formed in 64 bits, since a large count could overflow an int. Once this holds,
  // every record read in the loop lies inside the file.
  if (count < 0 || SBF_HEADER_SIZE + int64_t{SBF_ENTRY_SIZE} * count > size) {
    std::fprintf(stderr, "sbfpack: %s: entry count %d does not fit the file\n", path, count);
    return 1;
  }
  std::printf("bank \"%s\", %d entries, %lld bytes\n", Field(b, SBF_HEADER_NAME).c_str(), count,
              static_cast<long long>(size));
  // Counts entries whose data do not fit; the listing goes on after them and the exit code becomes
  // 1.
  int bad = 0;
  for (int32_t i = 0; i < count; ++i) {
    const size_t rec = SBF_HEADER_SIZE + static_cast<size_t>(SBF_ENTRY_SIZE) * i;
    const int64_t off = Le32(b, rec + SBF_ENTRY_OFFSET);
    const int kind = static_cast<uint8_t>(b[rec + SBF_ENTRY_KIND]);
    const std::string name = Field(b, rec + SBF_ENTRY_NAME);
    std::printf("%4d %-50s kind %d at %lld", i, name.c_str(), kind, static_cast<long long>(off));
    if (off < 0 || off + SBF_DATA_HEAD_SIZE > size) {
      std::printf(": data outside the file\n");
      ++bad;
      continue;
    }
    const size_t o = static_cast<size_t>(off);
    if (kind == SB_KIND_SINGLE) {
      const int64_t n = Le32(b, o + 4);
      const bool fits = n >= 0 && off + SBF_DATA_HEAD_SIZE + n <= size;
      std::printf(": format %d, %lld bytes%s\n", static_cast<uint8_t>(b[o]), static_cast<long long>(n),
                  fits ? "" : " (past the end)");
      bad += !fits;
    } else if (kind == SB_KIND_SET) {
      const int64_t c = Le32(b, o), n = Le32(b, o + 8);
      // n must cover the table of c records and must itself fit the file, so the table can be read
      // below without further tests.
      const bool fits = c >= 1 && n >= SBF_VARIATION_SIZE * c && off + SBF_DATA_HEAD_SIZE + n <= size;
      std::printf(": %lld variations, %lld bytes%s\n", static_cast<long long>(c), static_cast<long long>(n),
                  fits ? "" : " (bad sizes)");
      if (!fits) {
        ++bad;
        continue;
      }
      for (int64_t k = 0; k < c; ++k) {
        const size_t v = o + SBF_DATA_HEAD_SIZE + static_cast<size_t>(SBF_VARIATION_SIZE * k);
        std::printf("       variation %lld: format %d, %d bytes\n", static_cast<long long>(k),
                    static_cast<uint8_t>(b[v]), Le32(b, v + 4));
      }
    } else {
      std::printf(": unknown kind\n");
    }
  }
  return bad ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sbfpack [-d <sound folder>] <list file | source folder> <out.sbf>\n"
               "       sbfpack -l <bank.sbf>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "-l") return List(args[1].c_str());
  fs::path folder;
  bool have_folder = false;
  // The option and its value are removed, so exactly the source and the output must remain.
  if (args.size() >= 2 && args[0] == "-d") {
    folder = args[1];
    have_folder = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return Usage();
  const fs::path source = args[0], out = args[1];
  Bank bank;
  std::string err, bytes;
  std::error_code ec;
  bool ok;
  // A missing path is not a directory either, so it goes to ReadList, which reports that it cannot
  // be read.
  if (fs::is_directory(source, ec))
    ok = ReadFolder(source, &bank, &err);
  else
    ok = ReadList(source, have_folder ? folder : source.parent_path(), &bank, &err);
  // Each step runs only if the one before succeeded, so err holds the first failure.
  if (ok) ok = Build(bank, &bytes, &err);
  if (ok && out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  if (ok) ok = WriteReplace(out, bytes, &err);
  if (!ok) {
    std::fprintf(stderr, "sbfpack: %s\n", err.c_str());
    return 1;
  }
  std::printf("sbfpack: %s: bank \"%s\", %zu samples, %zu bytes\n", out.string().c_str(), bank.name.c_str(),
              bank.samples.size(), bytes.size());
  return 0;
}
