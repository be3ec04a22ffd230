/*
 * Records every character the UI has been asked to show and builds ImGui font atlases that hold
 * just those characters, each taken from the first installed font, found through fontconfig, that
 * has it. note(), want(), setLanguage() and invalidate() only change the shared State and raise
 * its generation; build() then turns the noted codepoints into one merged ImFont per wanted style
 * kind. Fallback chains are cached per font pattern, font files are memory-mapped on first use and
 * kept, and measuringFont() keeps a private atlas that it rebuilds whenever the generation has
 * moved. Every public method takes the one mutex.
 */
#include "toolkit/fonts.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <imgui_freetype.h>

#include <bitset>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "toolkit/internal.hpp"

namespace toolkit::detail {
namespace {

// Any codepoint at or above this limit is noted as U+FFFD, so an emoji such as U+1F600 shows as
// the replacement character.
constexpr std::size_t kCodepoints = 0x10000;  // ImWchar is 16 bits: the Basic Multilingual Plane

// Characters every atlas carries: Latin, Greek, Cyrillic, punctuation, super- and subscripts,
// arrows and the shapes the icons use, and the replacement character.
constexpr std::pair<char32_t, char32_t> kBaseRanges[] = {
    {0x20, 0x7E},     {0xA0, 0x17F},    {0x370, 0x3FF},   {0x400, 0x4FF},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x2070, 0x209F}, {0x2190, 0x21FF},
    {0x2300, 0x23FF}, {0x25A0, 0x25FF}, {0xFFFD, 0xFFFD},
};

// Codepoints in these ranges are looked up first in the chain sorted for the UI language; when
// none of those fonts has one, the general chain is searched as for any other codepoint.
bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// fontconfig's name for the language whose CJK glyphs to prefer.
std::string fcLang(std::string_view tag) {
  // Examples: "zh-Hant-TW" and "zh-HK" give "zh-tw", "zh-SG" gives "zh-cn", and any non-CJK tag
  // such as "en" also gives "zh-cn".
  if (tag.starts_with("zh-Hant") || tag == "zh-TW" || tag == "zh-HK") return "zh-tw";
  if (tag.starts_with("zh")) return "zh-cn";
  if (tag.starts_with("ja")) return "ja";
  if (tag.starts_with("ko")) return "ko";
  return "zh-cn";
}

// A font file mapped read-only: FreeType touches only the tables and glyphs it needs, so most of
// a large CJK font never becomes resident.
struct Mapping {
  void* data = nullptr;
  std::size_t size = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  // A moved-from Mapping is left empty, so only one object ever unmaps a region.
  Mapping(Mapping&& o) noexcept : data(std::exchange(o.data, nullptr)), size(std::exchange(o.size, 0)) {}
  ~Mapping() {
    if (data) ::munmap(data, size);
  }
  bool map(const std::string& path) {
    auto file = platform::openRegularFile(path);
    if (!file) return false;
    auto st = file->stat();
    // Files of 100 bytes or fewer are never mapped and count as unreadable; the mapping stays
    // valid after the descriptor closes when `file` goes out of scope.
    if (st && st->st_size > 100) {
      void* p = ::mmap(nullptr, std::size_t(st->st_size), PROT_READ, MAP_PRIVATE, file->fd(), 0);
      if (p != MAP_FAILED) {
        data = p;
        size = std::size_t(st->st_size);
      }
    }
    return data != nullptr;
  }
};

struct FontFile {
  std::string path;
  int index = 0;
  // Copied from fontconfig's set with FcCharSetCopy and released in ~State.
  FcCharSet* charset = nullptr;  // owned
  Mapping bytes;                 // mapped on first use; kept while an atlas may rebuild
  // Mapping is tried once only; after a failure `broken` keeps the file out of later owner
  // searches and out of every atlas.
  bool loaded = false;
  bool broken = false;
};

}  // namespace

struct FontLibrary::State {
  std::mutex mutex;
  FcConfig* config = nullptr;
  bool fcTried = false;
  // `noted` stops duplicates, `notedList` keeps first-noted order for building, and `generation`
  // rises on each change that makes a built atlas stale.
  std::bitset<kCodepoints> noted;
  std::vector<char16_t> notedList;
  unsigned generation = 1;
  // Indexed by styleKind: bit 0 bold, bit 1 italic, bit 2 monospace.
  std::bitset<AtlasFonts::kinds> kinds;  // built style kinds
  std::string language = "en";

  std::vector<FontFile> files;
  // Keyed by path and face index, so a face that several chains list is stored and mapped once.
  std::map<std::pair<std::string, int>, int> fileIds;
  struct Chain {
    std::vector<int> general;  // font ids in fallback order
    std::vector<int> cjk;
    std::vector<std::int16_t> owner;  // font id per codepoint: -2 unknown, -1 none
  };
  // Cleared by setLanguage() and invalidate(); `files` and its mappings survive.
  std::map<std::string, Chain> chains;  // by font pattern

  ImFontAtlas measureAtlas;
  AtlasFonts measureFonts;
  bool measureFailed = false;
  bool warnedNoFonts = false;

  ~State() {
    for (auto& f : files)
      if (f.charset) FcCharSetDestroy(f.charset);
    if (config) FcConfigDestroy(config);
  }

  // Each new codepoint raises the generation once; noting it again changes nothing.
  void note(char32_t c) {
    if (c >= kCodepoints) c = 0xFFFD;
    if (noted.test(c)) return;
    noted.set(c);
    notedList.push_back(char16_t(c));
    ++generation;
  }

  // fontconfig is initialised at most once; after a failure every chain is empty and addKind falls
  // back to ImGui's built-in font.
  FcConfig* fc() {
    if (!fcTried) {
      fcTried = true;
      config = FcInitLoadConfigAndFonts();
      if (!config) platform::logLine("Fontconfig could not be initialised; using the built-in font");
    }
    return config;
  }

  // Returns file ids in fontconfig's order of preference for `pattern` (sans-serif when empty) in
  // language `lang`, skipping fonts with no file, no charset or flagged not scalable.
  std::vector<int> sortedFonts(const std::string& pattern, const std::string& lang) {
    std::vector<int> ids;
    FcConfig* cfg = fc();
    if (!cfg) return ids;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.empty() ? "sans-serif" : pattern.c_str()));
    if (!pat) return ids;
    // Drops any language in the pattern so that `lang` alone decides.
    FcPatternDel(pat, FC_LANG);
    FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcFontSet* set = FcFontSort(cfg, pat, FcTrue, nullptr, &result);
    FcPatternDestroy(pat);
    if (!set) return ids;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcChar8* file = nullptr;
      int index = 0;
      FcCharSet* charset = nullptr;
      FcBool scalable = FcFalse;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
      if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      std::pair key{std::string(reinterpret_cast<const char*>(file)), index};
      auto [it, inserted] = fileIds.try_emplace(key, int(files.size()));
      if (inserted) {
        FontFile f;
        f.path = key.first;
        f.index = index;
        f.charset = FcCharSetCopy(charset);
        files.push_back(std::move(f));
      }
      ids.push_back(it->second);
    }
    FcFontSetDestroy(set);
    return ids;
  }

  Chain& chain(const std::string& pattern) {
    auto it = chains.find(pattern);
    if (it != chains.end()) return it->second;
    Chain c;
    c.general = sortedFonts(pattern, "en");
    c.cjk = sortedFonts(pattern, fcLang(language));
    c.owner.assign(kCodepoints, -2);
    return chains.emplace(pattern, std::move(c)).first->second;
  }

  // The first lookup fixes the answer in `owner`: the font id, or -1 when no font in either chain
  // has the codepoint.
  int owner(Chain& c, char16_t cp) {
    auto& slot = c.owner[cp];
    if (slot != -2) return slot;
    slot = -1;
    auto search = [&](const std::vector<int>& ids) {
      for (int id : ids)
        if (!files[id].broken && FcCharSetHasChar(files[id].charset, cp)) {
          slot = std::int16_t(id);
          return true;
        }
      return false;
    };
    if (!(isCjk(cp) && search(c.cjk))) search(c.general);
    return slot;
  }

  // Maps the file on the first call; a failure is logged that once and then yields null on every
  // call.
  const Mapping* bytes(int id) {
    auto& f = files[id];
    if (!f.loaded) {
      f.loaded = true;
      if (!f.bytes.map(f.path)) {
        f.broken = true;
        platform::logf("Cannot read the font file %s\n", f.path);
      }
    }
    return f.broken ? nullptr : &f.bytes;
  }

  // The inverse of styleKind: kind 5 is bold and monospace.
  static TextStyle styleOf(int kind) {
    TextStyle s;
    s.bold = kind & 1;
    s.italic = kind & 2;
    s.monospace = kind & 4;
    return s;
  }

  // Groups the noted codepoints by the font that owns them, takes as main font the first
  // general-chain font that can be mapped, adds it first and merges each other owner into it, so
  // the returned ImFont is the main font's.
  ImFont* addKind(ImFontAtlas& atlas, AtlasFonts& out, int kind, float pixels) {
    std::string pattern = theme().font(styleOf(kind)).pattern;
    Chain& c = chain(pattern);
    // Codepoints by the font that draws them; the main font first.
    std::map<int, std::vector<char16_t>> byFont;
    for (char16_t cp : notedList) {
      int id = owner(c, cp);
      if (id >= 0) byFont[id].push_back(cp);
    }
    int main = -1;
    for (int id : c.general)
      if (bytes(id)) {
        main = id;
        break;
      }
    // With no mappable font at all, ImGui's built-in font is used at the rounded size.
    if (main < 0) {
      if (!warnedNoFonts) {
        warnedNoFonts = true;
        platform::logLine("No usable fonts found by fontconfig; using the built-in font");
      }
      ImFontConfig cfg;
      cfg.SizePixels = std::round(pixels);
      return atlas.AddFontDefault(&cfg);
    }
    std::vector<int> order{main};
    for (auto& [id, cps] : byFont)
      if (id != main) order.push_back(id);
    ImFont* font = nullptr;
    for (int id : order) {
      const Mapping* data = bytes(id);
      if (!data) continue;
      ImFontGlyphRangesBuilder builder;
      for (char16_t cp : byFont[id]) builder.AddChar(cp);
      if (id == main) builder.AddChar(' ');
      // The ranges go into `out` because ImGui reads GlyphRanges only when the atlas is built.
      auto ranges = std::make_unique<ImVector<ImWchar>>();
      builder.BuildRanges(ranges.get());
      ImFontConfig cfg;
      cfg.FontData = data->data;  // read only: the atlas never writes to it
      cfg.FontDataSize = int(data->size);
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = files[id].index;
      // Unrounded: drawn at the theme's size, each glyph pixel lands on one device pixel.
      cfg.SizePixels = pixels;
      // Only the first font added opens a new ImFont; every later one merges its glyphs into it.
      cfg.MergeMode = font != nullptr;
      cfg.PixelSnapH = true;
      cfg.GlyphRanges = ranges->Data;
      ImFont* added = atlas.AddFont(&cfg);
      out.ranges.push_back(std::move(ranges));
      if (!font) font = added;
    }
    return font;
  }

  // Rebuilds `atlas` from scratch with one font per wanted kind and stamps `out` with the current
  // generation, also when the build fails.
  bool build(ImFontAtlas& atlas, AtlasFonts& out, float pixelScale) {
    atlas.Clear();
    out.fonts.fill(nullptr);
    out.ranges.clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    float pixels = theme().size(sizeName::text) * pixelScale;
    // Catches sizes under 4 and NaN: a theme size of 2 at scale 1 gives 2 pixels, so 14 is used.
    if (!(pixels >= 4)) pixels = 14 * pixelScale;
    for (int kind = 0; kind < AtlasFonts::kinds; ++kind)
      if (kinds.test(kind)) out.fonts[kind] = addKind(atlas, out, kind, pixels);
    out.generation = generation;
    // Fails too when the regular kind, index 0, got no font.
    if (!atlas.Build() || !out.fonts[0]) {
      platform::logLine("Cannot build the font atlas");
      return false;
    }
    return true;
  }

  // Rasterising leaves megabytes of freed scratch memory with the allocator; hand it back.
  static void releaseScratch() { ::malloc_trim(0); }
};

// Bold italic is 3, bold monospace is 5.
int styleKind(const TextStyle& style) {
  return (style.bold ? 1 : 0) | (style.italic ? 2 : 0) | (style.monospace ? 4 : 0);
}

// A kind not built yet draws with the regular font.
ImFont* AtlasFonts::font(const TextStyle& style) const {
  ImFont* f = fonts[styleKind(style)];
  return f ? f : fonts[0];
}

FontLibrary& FontLibrary::instance() {
  static FontLibrary library;
  return library;
}

// Regular and bold are wanted from the start, and the base ranges are noted before any text.
FontLibrary::FontLibrary() : state_(std::make_unique<State>()) {
  state_->kinds.set(0);
  state_->kinds.set(1);
  for (auto [from, to] : kBaseRanges)
    for (char32_t c = from; c <= to; ++c) state_->note(c);
}

// Bytes that start no well-formed UTF-8 sequence are noted as U+FFFD, as ImGui will draw them.
void FontLibrary::note(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  // As ImGui draws the text: a byte that starts no well-formed sequence as U+FFFD.
  platform::utf8::forEachSequence(text,
                                  [&](const platform::utf8::Sequence& s, std::size_t) { state_->note(s.codePoint); });
}

unsigned FontLibrary::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

// Forces fontconfig to be queried again on the next build, which picks up newly installed fonts.
void FontLibrary::invalidate() {
  std::lock_guard lock(state_->mutex);
  state_->chains.clear();
  ++state_->generation;
}

// A new kind raises the generation so that the next build adds its font.
void FontLibrary::want(const TextStyle& style) {
  std::lock_guard lock(state_->mutex);
  int kind = styleKind(style);
  if (state_->kinds.test(kind)) return;
  state_->kinds.set(kind);
  ++state_->generation;
}

// The CJK chains depend on the language, so every chain is dropped when the tag changes.
void FontLibrary::setLanguage(std::string_view tag) {
  std::lock_guard lock(state_->mutex);
  if (state_->language == tag) return;
  state_->language = std::string(tag);
  state_->chains.clear();
  ++state_->generation;
}

bool FontLibrary::build(ImFontAtlas& atlas, AtlasFonts& fonts, float pixelScale) {
  std::lock_guard lock(state_->mutex);
  return state_->build(atlas, fonts, pixelScale);
}

// Rebuilds the measuring atlas only when the generation moved; a failed build still records the
// generation, so it is not retried until something else changes, and returns null meanwhile.
ImFont* FontLibrary::measuringFont(const TextStyle& style) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  int kind = styleKind(style);
  if (!s.kinds.test(kind)) {
    s.kinds.set(kind);
    ++s.generation;
  }
  if (s.measureFonts.generation != s.generation) {
    if (!s.build(s.measureAtlas, s.measureFonts, contentScale())) {
      s.measureFonts.generation = s.generation;
      s.measureFonts.fonts.fill(nullptr);
      return nullptr;
    }
    // Only glyph metrics are needed for measuring, so the pixel data is freed right after the
    // build.
    s.measureAtlas.ClearTexData();
    State::releaseScratch();
  }
  return s.measureFonts.font(style);
}

}  // namespace toolkit::detail
