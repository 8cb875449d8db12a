// Text elements with pango, and the fonts they are drawn in: the folders added by
// initFontsFilePath and the board's font files go into fontconfig; DejaVu Sans stands in for
// every family that is not found.
#include "simulator/renderer/render.h"
#include "platform/utf8.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

// Defined only by the renderer's tests, to compare what a huge text draws with its whole layout:
// true lays every text out whole.
extern "C" __attribute__((weak, visibility("default"))) bool kvrenderLayOutTextsWhole();

namespace kvrender {

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";
// Letter and line spacings beyond this many pixels would overflow pango's units.
constexpr double kMaxSpacing = 100000.0;

PangoFontMap* fontMap() {
    // One font map for the life of the process: it holds fontconfig's and cairo's font caches.
    static PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    return map;
}

void fontsChanged() {
    PangoFontMap* map = fontMap();
    if (map != nullptr && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

bool isFolder(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Pango takes only valid UTF-8 without zero bytes; each faulty sequence and each zero byte
// becomes one U+FFFD.
std::string validText(std::string_view text) {
    std::string valid = platform::validUtf8(text);
    if (valid.find('\0') == std::string::npos) return valid;
    std::string out;
    out.reserve(valid.size() + 8);
    for (const char c : valid) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

std::string familyList(const Page& page, const std::string& requested) {
    const std::string& family = requested.empty() ? page.boardFamily : requested;
    if (family.empty()) return kFallbackFamily;
    return validText(family) + "," + kFallbackFamily;
}

PangoContext* pangoContext(Page& page) {
    if (page.pango != nullptr) return page.pango;
    PangoFontMap* map = fontMap();
    if (map == nullptr) return nullptr;
    page.pango = pango_font_map_create_context(map);
    // Unhinted metrics and unrounded glyph positions: a text takes the same share of its box at
    // every scale, so a preview shows what the printer gets.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(page.pango, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(page.pango, FALSE);
    return page.pango;
}

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct FontDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using Font = std::unique_ptr<PangoFontDescription, FontDeleter>;

Font makeFont(const std::string& families, double sizePixels, bool bold, bool italic) {
    Font font(pango_font_description_new());
    pango_font_description_set_family(font.get(), families.c_str());
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(font.get(), sizePixels * PANGO_SCALE);
    return font;
}

// A layout for the current transformation of `cr` (pango picks its glyphs for it), of a text
// already valid.
Layout makeValidLayout(Page& page, cairo_t* cr, const std::string& valid) {
    PangoContext* context = pangoContext(page);
    if (context == nullptr) return nullptr;
    pango_cairo_update_context(cr, context);
    Layout layout(pango_layout_new(context));
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    return layout;
}

Layout makeLayout(Page& page, cairo_t* cr, const std::string& text) {
    return makeValidLayout(page, cr, validText(text));
}

// ---- the part of a huge text that is laid out ----

// A text of up to this many bytes is laid out whole, so it draws exactly as a whole layout does
// (such a text costs the layout in the order of 150 ms and 25 MB). Of a larger one, this many
// bytes are laid out at most, whatever its box and size, so that every text costs about that.
constexpr size_t kWholeTextBytes = 256u << 10;
// pango counts the characters before each paragraph it lays out, so a text of many lines costs it
// about lines times bytes (24,000 lines in 256 KiB: 10 s; 131,072 in 256 KiB: about a minute): a
// text is laid out whole only up to this product (about 130 ms), and of a larger one no more
// lines are kept than keep below it.
constexpr uint64_t kMostLinesTimesBytes = uint64_t{1} << 26;
// Of each line of a bounded text that does not wrap, at most this much is kept: more than a line
// of a 0.5 pt text holds across the largest board.
constexpr size_t kKeptLineBytes = 32u << 10;

// The line separators of pango: "\n", "\r", "\r\n", U+2028 and U+2029. The length of the one
// at `at`, or 0.
size_t separatorAt(std::string_view text, size_t at) {
    if (text[at] == '\n') return 1;
    if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (text.compare(at, 3, "\xE2\x80\xA8") == 0 || text.compare(at, 3, "\xE2\x80\xA9") == 0) return 3;
    return 0;
}

// The end of the line that holds `from`: the next separator, or the text's end.
size_t lineEnd(std::string_view text, size_t from) {
    for (size_t at = text.find_first_of("\n\r\xE2", from); at != std::string_view::npos;
         at = text.find_first_of("\n\r\xE2", at + 1)) {
        if (separatorAt(text, at) > 0) return at;
    }
    return text.size();
}

// The start of the line that holds the byte before `before`: just after the separator before it.
size_t lineStart(std::string_view text, size_t before) {
    for (size_t at = before; at > 0;) {
        at = text.find_last_of("\n\r\xA8\xA9", at - 1);
        if (at == std::string_view::npos) return 0;
        if (text[at] == '\n' || text[at] == '\r') return at + 1;
        if (at >= 2 && separatorAt(text, at - 2) == 3) return at + 1;
    }
    return 0;
}

// The lines of a text, as pango breaks them: one more than its separators.
uint64_t lineCount(std::string_view text) {
    uint64_t lines = 1;
    for (size_t at = lineEnd(text, 0); at < text.size(); at = lineEnd(text, at + separatorAt(text, at))) ++lines;
    return lines;
}

// Whether pango lays the text out at a bounded cost.
bool layoutIsBounded(std::string_view text) {
    return text.size() <= kWholeTextBytes && lineCount(text) * text.size() <= kMostLinesTimesBytes;
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Span {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};

// At most `most` bytes of a line, whole characters: its beginning, middle or end (0, 1, 2).
Span partOfLine(std::string_view text, Span line, size_t most, int where) {
    if (line.size() <= most) return line;
    const size_t skipped = line.size() - most;
    Span part{line.begin + (where == 2 ? skipped : where == 1 ? skipped / 2 : 0), 0};
    part.end = part.begin + most;
    // Continuation bytes at either edge belong to a character cut in two (at most three of them
    // make one; a longer run is faulty anyway).
    for (int i = 0; i < 3 && part.begin < part.end && continuationByte(text[part.begin]); ++i) ++part.begin;
    for (int i = 0; i < 3 && part.end < line.end && part.end > part.begin && continuationByte(text[part.end]); ++i) {
        --part.end;
    }
    return part;
}

// The start of the separator that ends just before `lineBegin` (which is not 0).
size_t separatorBefore(std::string_view text, size_t lineBegin) {
    if (text[lineBegin - 1] == '\n') {
        return lineBegin >= 2 && text[lineBegin - 2] == '\r' ? lineBegin - 2 : lineBegin - 1;
    }
    if (text[lineBegin - 1] == '\r') return lineBegin - 1;
    return lineBegin - 3;
}

// What is laid out of a text that is not laid out whole: its lines from the top, from the bottom
// or both ways from the line that holds its middle byte, as it is aligned, until kWholeTextBytes
// (separators counted) are kept, or as many lines as keep lines times bytes within
// kMostLinesTimesBytes. The first line kept and those below it in a wrapping text are
// kept as far as the room left holds, the first from where it is aligned, a line below from its
// beginning, a line above from its end; of a line that does not wrap, at most kKeptLineBytes,
// its beginning, middle or end as it is aligned. The result is made valid.
std::string keptPart(std::string_view text, bool wraps, int alignHorizontal, int alignVertical) {
    size_t room = kWholeTextBytes;
    uint64_t lines = 0;
    struct Kept {
        Span line;
        Span part;
    };
    const auto take = [&](Span line, int where, size_t separator) {
        room -= std::min(room, separator);
        const size_t most = wraps ? room : std::min(room, kKeptLineBytes);
        const Span part = partOfLine(text, line, most, wraps ? where : alignHorizontal);
        room -= std::min(room, part.size());
        ++lines;
        return Kept{line, part};
    };
    // Room for one more line of its own bytes at least.
    const auto roomLeft = [&] { return room > 0 && (lines + 1) * (kWholeTextBytes - room + 1) <= kMostLinesTimesBytes; };
    size_t middle = alignVertical == 1 ? text.size() / 2 : alignVertical == 2 ? text.size() : 0;
    while (middle > 0 && middle < text.size() && continuationByte(text[middle])) --middle;
    Span down{lineStart(text, middle), 0};
    down.end = lineEnd(text, alignVertical == 2 ? down.begin : middle);
    Span up = down;
    // The parts kept: those above the first line, from the nearest up, then the first line and
    // those below it.
    std::vector<Kept> above;
    std::vector<Kept> below{take(down, alignVertical, 0)};
    const auto goesDown = [&] { return alignVertical != 2 && down.end < text.size(); };
    const auto goesUp = [&] { return alignVertical != 0 && up.begin > 0; };
    while (roomLeft() && (goesDown() || goesUp())) {
        if (goesDown()) {
            const size_t separator = separatorAt(text, down.end);
            const size_t begin = down.end + separator;
            down = Span{begin, lineEnd(text, begin)};
            below.push_back(take(down, 0, separator));
        }
        if (roomLeft() && goesUp()) {
            const size_t end = separatorBefore(text, up.begin);
            const size_t separator = up.begin - end;
            up = Span{lineStart(text, end), end};
            above.push_back(take(up, 2, separator));
        }
    }
    // The lines kept follow each other: each part is joined to the one before by its separator.
    std::string kept;
    kept.reserve(kWholeTextBytes + 8);
    const Kept* previous = nullptr;
    const auto append = [&](const Kept& line) {
        if (previous != nullptr) kept.append(text.substr(previous->line.end, line.line.begin - previous->line.end));
        kept.append(text.substr(line.part.begin, line.part.size()));
        previous = &line;
    };
    for (auto line = above.rbegin(); line != above.rend(); ++line) append(*line);
    for (const Kept& line : below) append(line);
    return validText(kept);
}

// The largest font that still makes sense on this page, within pango's integer units.
double clampFontSize(const Page& page, double sizePixels) {
    const double limit = std::min(20000.0, 2.0 * std::max(page.width, page.height));
    return std::min(sizePixels, limit);
}

PangoRectangle logicalExtents(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return logical;
}

double toPixels(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE; }

double alignedOffset(int alignment, double room) {
    if (alignment == 1) return room / 2.0;
    if (alignment == 2) return room;
    return 0.0;
}

}  // namespace

bool addFontFolder(const char* folder) {
    if (folder == nullptr || folder[0] == '\0' || !isFolder(folder)) return false;
    if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(folder))) return false;
    fontsChanged();
    return true;
}

std::string familyOfFontFile(const std::string& path) {
    static std::map<std::string, std::string> families;
    const auto known = families.find(path);
    if (known != families.end()) return known->second;

    std::string family;
    // Only regular files: opening a pipe or a device as a font could block or read forever.
    if (!path.empty() && path.find('\0') == std::string::npos && isRegularFile(path.c_str())) {
        const auto* file = reinterpret_cast<const FcChar8*>(path.c_str());
        int count = 0;
        if (FcPattern* pattern = FcFreeTypeQuery(file, 0, nullptr, &count)) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
                family = reinterpret_cast<const char*>(name);
            }
            FcPatternDestroy(pattern);
        }
        if (!family.empty() && FcConfigAppFontAddFile(nullptr, file)) {
            fontsChanged();
        } else {
            family.clear();
        }
    }
    families.emplace(path, family);
    return family;
}

bool drawText(Page& page, const PixelBox& box, const TextElement& text) {
    if (text.value.empty() || !(text.fontSize > 0.0) || box.width <= 0.0 || box.height <= 0.0) return false;
    double size = clampFontSize(page, text.fontSize * 25.4 / 72.0 * page.scale);
    if (size * PANGO_SCALE < 1.0) return false;

    cairo_t* cr = page.cr;
    enterBox(cr, box);
    // The text is cut at its box.
    cairo_rectangle(cr, 0, 0, box.width, box.height);
    cairo_clip(cr);

    const double letterSpacing = std::clamp(text.letterSpacing * page.scale, -kMaxSpacing, kMaxSpacing);
    const double lineSpacing = std::clamp(text.lineSpacing * page.scale, -kMaxSpacing, kMaxSpacing);
    const bool wraps = text.lineMode != 1 && text.lineMode != 2;

    // A text that pango lays out at a bounded cost is laid out whole, so it draws exactly as it
    // should; of a larger one, or one of very many lines, a part is.
    const bool whole = layoutIsBounded(text.value) ||
                       (kvrenderLayOutTextsWhole != nullptr && kvrenderLayOutTextsWhole());
    Layout layout = whole ? makeLayout(page, cr, text.value)
                          : makeValidLayout(page, cr,
                                            keptPart(text.value, wraps, text.alignHorizontal, text.alignVertical));
    if (!layout) return false;
    const std::string families = familyList(page, text.fontFamily);

    PangoAttrList* attributes = pango_attr_list_new();
    if (letterSpacing != 0.0) {
        pango_attr_list_insert(attributes,
                               pango_attr_letter_spacing_new(static_cast<int>(letterSpacing * PANGO_SCALE)));
    }
    if (text.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (text.strikeThrough) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    // A line broken inside a word shows the word's characters only: no hyphen is added.
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);

    pango_layout_set_spacing(layout.get(), static_cast<int>(lineSpacing * PANGO_SCALE));

    PangoAlignment alignment = PANGO_ALIGN_LEFT;
    if (text.alignHorizontal == 1) alignment = PANGO_ALIGN_CENTER;
    if (text.alignHorizontal == 2) alignment = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout.get(), alignment);
    if (wraps) {
        pango_layout_set_width(layout.get(), static_cast<int>(box.width * PANGO_SCALE));
        PangoWrapMode wrap = PANGO_WRAP_WORD;
        if (text.lineBreakMode == 0) wrap = PANGO_WRAP_CHAR;
        if (text.lineBreakMode == 2) wrap = PANGO_WRAP_WORD_CHAR;
        pango_layout_set_wrap(layout.get(), wrap);
    }

    Font font = makeFont(families, size, text.bold, text.italic);
    pango_layout_set_font_description(layout.get(), font.get());
    PangoRectangle logical = logicalExtents(layout.get());
    // Shrinking by the ratio of widths can fall short by a rounding; a few rounds settle it.
    for (int round = 0; text.lineMode == 2 && round < 4 && toPixels(logical.width) > box.width; ++round) {
        size *= box.width / toPixels(logical.width);
        if (size * PANGO_SCALE < 1.0) return false;
        font = makeFont(families, size, text.bold, text.italic);
        pango_layout_set_font_description(layout.get(), font.get());
        logical = logicalExtents(layout.get());
    }

    // A wrapping layout places its lines within the box's width itself.
    const double x = wraps ? 0.0
                           : alignedOffset(text.alignHorizontal, box.width - toPixels(logical.width)) -
                                 toPixels(logical.x);
    const double y = alignedOffset(text.alignVertical, box.height - toPixels(logical.height)) -
                     toPixels(logical.y);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    return true;
}

void drawCentredLine(Page& page, const std::string& text, double sizePixels, double x, double y, double width,
                     double height) {
    sizePixels = clampFontSize(page, sizePixels);
    if (text.empty() || sizePixels * PANGO_SCALE < 1.0 || width <= 0.0 || height <= 0.0) return;
    cairo_t* cr = page.cr;
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    if (Layout layout = makeLayout(page, cr, text)) {
        Font font = makeFont(familyList(page, ""), sizePixels, false, false);
        pango_layout_set_font_description(layout.get(), font.get());
        const PangoRectangle logical = logicalExtents(layout.get());
        cairo_move_to(cr, x + (width - toPixels(logical.width)) / 2.0 - toPixels(logical.x),
                      y + (height - toPixels(logical.height)) / 2.0 - toPixels(logical.y));
        pango_cairo_show_layout(cr, layout.get());
    }
    cairo_restore(cr);
}

double lineHeight(Page& page, double sizePixels) {
    sizePixels = clampFontSize(page, sizePixels);
    if (sizePixels * PANGO_SCALE < 1.0) return 0.0;
    Layout layout = makeLayout(page, page.cr, "0");
    if (!layout) return 0.0;
    Font font = makeFont(familyList(page, ""), sizePixels, false, false);
    pango_layout_set_font_description(layout.get(), font.get());
    return toPixels(logicalExtents(layout.get()).height);
}

}  // namespace kvrender
