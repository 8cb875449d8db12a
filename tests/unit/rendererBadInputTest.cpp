// Whatever the renderer is given, it answers: text that is no label renders nothing, an element
// that cannot be drawn draws nothing while the rest of the label is drawn, and no size, number,
// text or picture bytes make it crash, hang or read past its input.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "tests/support/rendererHarness.h"

using namespace rendertest;

namespace {

// The renderer's pango, seen from the test: every text that the renderer lays out passes through
// pango_layout_set_text, which this program exports (so it is found before pango's own) and hands
// on, counting the bytes, so that a test can tell how much text a render laid out.
std::atomic<size_t> laidOutBytes{0};

}  // namespace

// This interposes on pango_layout_set_text. The real symbol is looked up once, and RTLD_NOLOAD
// gives a handle only if pango is already loaded; otherwise the text is just counted. A negative
// length means a nul-terminated text in pango's API, hence strlen.
extern "C" void pango_layout_set_text(void* layout, const char* text, int length) {
    using SetText = void (*)(void*, const char*, int);
    static const SetText pangos = [] {
        void* pango = dlopen("libpango-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        return pango != nullptr ? reinterpret_cast<SetText>(dlsym(pango, "pango_layout_set_text")) : nullptr;
    }();
    laidOutBytes += length >= 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (pangos != nullptr) pangos(layout, text, length);
}

// While set, the renderer lays every text out whole, however large: it asks the program for this
// function, which only this program exports.
namespace {
std::atomic<bool> wholeLayouts{false};
}  // namespace

// The renderer reads the current flag on each call, so a test can switch between its own path and
// whole layouts between two renders.
extern "C" bool kvrenderLayOutTextsWhole() { return wholeLayouts; }

namespace {

Json::Value filledBox(double x, double y, double width, double height) {
    Json::Value e = element("graph", x, y, width, height);
    e["graphType"] = 4;
    return e;
}

// The element is taken by value and the changed copy is returned, so calls nest (with(with(...)))
// and the base element used by other cases stays untouched.
Json::Value with(Json::Value e, const char* key, const Json::Value& value) {
    e[key] = value;
    return e;
}

// A label marked strict: every element must be drawn.
std::string strictLabel(const std::vector<Json::Value>& elements) {
    // Inserting at index 1 places the key just after the opening brace of the label object
    // produced by label().
    std::string text = label(60, 30, elements);
    text.insert(1, "\"strict\":true,");
    return text;
}

TEST(RendererBadInput, TextThatIsNoLabelOrHasNoPixelsRendersNothing) {
    // Both the bare array and the label holding it nest 100000 levels deep.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObject = "{\"width\":10,\"height\":10,\"elements\":" + deep + "}";
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        "42",
        "\"label\"",
        "null",
        "{\"width\":50,\"height\":30",  // cut short
        deep,
        deepObject,
        R"({"width":"50","height":30})",  // a size of the wrong type counts as 0
        R"({"width":0,"height":30})",
        R"({"width":50,"height":-3})",
        R"({"width":0.01,"height":30})",  // less than half a pixel
        R"({"width":1e300,"height":30})",
        R"({"width":1e999,"height":30})",
        R"({"width":2501,"height":10})",   // 20008 pixels wide
        R"({"width":2500,"height":2500})", // 20000 x 20000: more pixels than a page may have
    };
    // Each text is tried in the default preview mode and in mode 0 (the page); both must give
    // nothing.
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_FALSE(render(text));
        Options print;
        print.mode = 0;
        EXPECT_FALSE(render(text, print));
    }
    // A null label text gives a null result rather than a read.
    EXPECT_EQ(Renderer::get().generateDataFromPrintJson(nullptr, 1, 8, 8, nullptr, nullptr, 0, nullptr), nullptr);

    // The largest sides still render.
    const std::optional<Rendered> wide = render(R"({"width":2500,"height":10})");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 20000);
    EXPECT_EQ(wide->height, 80);
}

TEST(RendererBadInput, ScalesThatAreNoSizeRenderNothing) {
    // Zero, negative, NaN, infinite and 1e30 scales must each give no render.
    for (float scale : {0.0f, -8.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        1e30f}) {
        SCOPED_TRACE(scale);
        Options options;
        options.scale = scale;
        EXPECT_FALSE(render(label(50, 30, {filledBox(1, 1, 5, 5)}), options));
    }
}

TEST(RendererBadInput, AnElementThatCannotBeDrawnDrawsNothingAndTheRestIsDrawn) {
    Json::Value text = element("text", 5, 5, 40, 10);
    text["value"] = "Text";
    text["fontSize"] = 12;
    Json::Value bar = element("barcode", 5, 5, 40, 10);
    bar["value"] = "12345";
    Json::Value qr = element("qrcode", 5, 5, 20, 20);
    qr["value"] = "QR";
    Json::Value picture = element("image", 5, 5, 10, 10);
    const std::string png = pngBase64(8, 8, [](int, int) { return 0; });
    picture["imageData"] = png;
    // Decoding and re-encoding gives a clean base64 text, which is then cut in half so the picture
    // stops mid-stream.
    std::string truncated = base64(fromBase64(png));
    truncated.resize(truncated.size() / 2);
    // A PNG whose header claims 100000 x 100000 pixels.
    std::vector<unsigned char> claim = fromBase64(png);
    // Per the PNG layout, bytes 16 to 19 and 20 to 23 are the big-endian IHDR width and height,
    // after the 8-byte signature and the chunk's length and type. 0x000186A0 is 100000.
    claim[16] = 0x00, claim[17] = 0x01, claim[18] = 0x86, claim[19] = 0xA0;
    claim[20] = 0x00, claim[21] = 0x01, claim[22] = 0x86, claim[23] = 0xA0;
    // A JPEG whose Huffman table declares 16 x 255 codes, more than any table holds.
    std::vector<unsigned char> tables = fromBase64(jpegBase64(8, 8, [](int x, int) { return x * 30; }));
    // After a DHT marker (FF C4) come two length bytes and one class/id byte, so i+5 to i+20 are
    // the 16 code counts. The bound i+21 keeps all of them inside the buffer, and only the first
    // table is changed.
    for (size_t i = 0; i + 21 < tables.size(); ++i) {
        if (tables[i] == 0xFF && tables[i + 1] == 0xC4) {
            std::fill(tables.begin() + static_cast<std::ptrdiff_t>(i + 5), tables.begin() + static_cast<std::ptrdiff_t>(i + 21), 255);
            break;
        }
    }
    // A fixed seed makes the noise bytes the same on every run.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(3000);
    for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());

    struct Case {
        std::string name;
        Json::Value element;
    };
    std::vector<Case> cases = {
        {"unknown type", with(element("circle", 5, 5, 10, 10), "radius", 3)},
        {"no type", with(filledBox(5, 5, 10, 10), "type", Json::Value())},
        {"type not a text", with(filledBox(5, 5, 10, 10), "type", 4)},
        {"not an object", Json::Value(42)},
        {"text value not a text", with(text, "value", 5)},
        {"text size not a number", with(text, "fontSize", "big")},
        {"text size 0", with(text, "fontSize", 0)},
        {"text size below 0", with(text, "fontSize", -3)},
        {"text without width", with(text, "width", 0)},
        {"text with a width of the wrong type", with(text, "width", "40")},
        {"text without height", with(text, "height", -1)},
        {"barcode EAN-13 of letters", with(with(bar, "codeType", 13), "value", "ABCDEFGHIJKL")},
        {"barcode of an unknown symbology", with(bar, "codeType", 9999)},
        {"barcode of a negative symbology", with(bar, "codeType", -2)},
        {"barcode without value", with(bar, "value", "")},
        {"barcode value not a text", with(bar, "value", 12345)},
        {"barcode Code 128 of Chinese", with(bar, "value", "\xE4\xB8\xAD\xE6\x96\x87")},
        {"barcode of invalid UTF-8", with(bar, "value", "ab\xFE")},
        {"barcode without size", with(bar, "height", 0)},
        {"QR code without value", with(qr, "value", "")},
        {"QR code too long", with(qr, "value", std::string(8000, '7') + "x" + std::string(4000, 'y'))},
        {"QR code of an unknown symbology", with(qr, "codeType", 4242)},
        {"QR code without size", with(qr, "width", 0)},
        {"image that is no base64", with(picture, "imageData", "!!! not base64 !!!")},
        {"image of a data URL", with(picture, "imageData", "data:image/png;base64," + png)},
        {"image of random bytes", with(picture, "imageData", base64(noise))},
        {"image cut short", with(picture, "imageData", truncated)},
        {"JPEG with an overfull Huffman table", with(picture, "imageData", base64(tables))},
        {"image claiming too many pixels", with(picture, "imageData", base64(claim))},
        {"image without data", with(picture, "imageData", "")},
        {"image data not a text", with(picture, "imageData", 17)},
        {"image without size", with(picture, "width", 0)},
        {"line without length", element("line", 5, 5, 0, 0)},
        {"line of negative size", element("line", 5, 5, -10, -1)},
        {"shape of an unknown type", with(filledBox(5, 5, 10, 10), "graphType", 99)},
        {"shape without height", filledBox(5, 5, 10, 0)},
        {"far beyond the page", filledBox(1e12, 5, 10, 10)},
        {"larger than any page", filledBox(0, 0, 1e12, 1e12)},
        {"before the page", filledBox(-1e9, -1e9, 10, 10)},
    };
    // Each named picture that the harness supplies is also tried as the image data.
    for (const auto& [name, data] : headerOnlyPictures()) cases.push_back({name, with(picture, "imageData", data)});
    const Json::Value good = filledBox(40, 20, 10, 5);
    const Image goodOnly = preview(label(60, 30, {good}));
    // Strict mode with only drawable elements must draw exactly what the plain label draws.
    EXPECT_EQ(preview(strictLabel({good})).pixels, goodOnly.pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image alone = preview(label(60, 30, {c.element}));
        // A 60 x 30 mm label at 8 px/mm is 480 x 240 px. A bad element must neither change the
        // size nor leave ink.
        EXPECT_EQ(alone.width, 480);
        EXPECT_EQ(alone.height, 240);
        EXPECT_EQ(inkCount(alone), 0);
        // Putting the bad element both before and after the good box shows that it neither stops
        // nor moves the drawing of the rest.
        EXPECT_EQ(preview(label(60, 30, {c.element, good})).pixels, goodOnly.pixels);
        EXPECT_EQ(preview(label(60, 30, {good, c.element})).pixels, goodOnly.pixels);
        // In a strict label it fails the render.
        EXPECT_FALSE(render(strictLabel({good, c.element})));
    }
}

TEST(RendererBadInput, ExtremeValuesAreKeptWithinThePageAndTheBox) {
    Json::Value text = element("text", 5, 5, 40, 10);
    text["value"] = "Extreme";
    text["fontSize"] = 12;
    Json::Value line = element("line", 5, 10, 40, 0.5);
    line["lineType"] = 1;
    line["dash"] = Json::Value(Json::arrayValue);
    // Dash lengths of 1e-9 mm are far below one pixel.
    line["dash"].append(1e-9);
    line["dash"].append(1e-9);
    Json::Value shape = filledBox(5, 5, 40, 10);
    shape["graphType"] = 2;

    struct Case {
        const char* name;
        Json::Value element;
        bool inks;
    };
    const Case cases[] = {
        {"huge font", with(with(text, "fontSize", 1e9), "textAlignVertical", 1), true},
        {"huge letter spacing", with(with(text, "letterSpacing", 1e12), "lineMode", 1), true},
        {"huge negative letter spacing", with(text, "letterSpacing", -1e12), true},
        {"huge line spacing", with(with(text, "value", "a\nb\nc"), "lineSpacing", 1e12), true},
        {"tiny font", with(text, "fontSize", 1e-9), false},
        {"invalid UTF-8 text", with(text, "value", "a\xFE\xC3"), true},
        {"zero byte in text", with(text, "value", std::string("a\0b", 3)), true},
        {"markup is text", with(text, "value", "<b>not bold</b> & <i"), true},
        {"huge rotation", with(text, "rotate", 1e10), true},  // no int32: counts as 0
        {"dashes finer than a pixel", line, true},
        {"huge corner radius", with(shape, "cornerRadius", 1e30), true},
        {"negative corner radius", with(shape, "cornerRadius", -4), true},
        {"huge outline", with(with(shape, "graphType", 1), "lineWidth", 1e30), true},
        {"huge logo", with(with(with(element("qrcode", 5, 5, 20, 20), "value", "x"), "logoScale", 1e9),
                           "logoBase64", pngBase64(2, 2, [](int, int) { return 0; })),
         true},
    };
    // These are the pixel corners of a 40 x 10 mm element at 5, 5 mm at 8 px/mm: 40 to 360 across
    // and 40 to 120 down.
    const Rect box{40, 40, 360, 120};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = preview(label(60, 30, {c.element}));
        EXPECT_EQ(image.width, 480);
        if (!c.inks) {
            EXPECT_EQ(inkCount(image), 0);
            continue;
        }
        const std::optional<Rect> ink = inkBounds(image);
        ASSERT_TRUE(ink);
        // Containment is checked only for elements other than QR codes whose rotate is an int
        // equal to 0. A missing key or 1e10 is not an int, so those cases only need to leave some
        // ink.
        if (std::string(c.element["type"].asString()) != "qrcode" && c.element["rotate"].isInt() &&
            c.element["rotate"].asInt() == 0) {
            EXPECT_TRUE(box.contains(*ink));
        }
    }
}

// Every text up to 256 KiB (of no more lines than keep its cost low) draws exactly as its whole
// layout does: the renderer's own path and a whole layout (kvrenderLayOutTextsWhole), in the same
// build, give the same preview and page, byte for byte. Of a larger text no more than 256 KiB is
// laid out, and what shows is what the docs say.
TEST(RendererBadInput, EveryTextDrawsAsItsWholeLayoutAndAHugeOneIsBounded) {
    const auto textIn = [](const std::string& value, double width, double height, double size = 10) {
        Json::Value e = element("text", 1, 1, width, height);
        e["value"] = value;
        e["fontSize"] = size;
        return e;
    };
    const auto set = [](Json::Value e, std::initializer_list<std::pair<const char*, Json::Value>> keys) {
        for (const auto& [key, value] : keys) e[key] = value;
        return e;
    };
    // For example, joined(3, "row %03d", "\n") gives "row 000\nrow 001\nrow 002". The 32-byte
    // buffer bounds each formatted item.
    const auto joined = [](int count, const char* format, const std::string& separator) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char item[32];
            std::snprintf(item, sizeof item, format, i);
            text += (i > 0 ? separator : "") + item;
        }
        return text;
    };
    const auto repeated = [](const std::string& part, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += part;
        return text;
    };
    // Each label is drawn as a preview (mode 1) and as a page (mode 0), first by the renderer's
    // own path and then with whole layouts. The flag is cleared right after, so later renders use
    // the own path. A failing ASSERT only leaves the lambda.
    const auto drawnBothWays = [](const std::string& labelJson) {
        for (int mode : {1, 0}) {
            Options options;
            options.mode = mode;
            const std::optional<Rendered> own = render(labelJson, options);
            wholeLayouts = true;
            const std::optional<Rendered> whole = render(labelJson, options);
            wholeLayouts = false;
            ASSERT_TRUE(own && whole);
            EXPECT_TRUE(own->data == whole->data) << (mode == 1 ? "preview" : "page");
        }
    };
    struct Row {
        std::string name;
        Json::Value element;
        // This is the label height in mm. Rows whose text needs more room set 30 or 40.
        double boardHeight = 20;
    };
    std::vector<Row> rows = {
        {"right, one line, overflowing",
         set(textIn(joined(80, "%04d|", ""), 38, 8, 12), {{"lineMode", 1}, {"textAlignHorizonral", 2}})},
        {"centred, one line, overflowing",
         set(textIn(joined(80, "%04d|", ""), 38, 8, 12), {{"lineMode", 1}, {"textAlignHorizonral", 1}})},
        {"a word longer than the line", textIn(std::string(1300, 'W') + "\nHELLO\nWORLD", 38, 18)},
        {"a word longer than the line, among words", textIn("Start " + std::string(1300, 'W') + " HELLO WORLD", 38, 18)},
        {"lines joined by U+2028",
         set(textIn(joined(12, "line %02d of the twelve", "\u2028"), 38, 28), {{"lineMode", 1}}), 30},
        {"zero-width joiners", set(textIn(repeated("\u200d", 400) + "VISIBLE TEXT HERE", 38, 8), {{"lineMode", 1}})},
        {"ten combining marks a letter",
         set(textIn(repeated("a" + repeated("\u0301", 10), 200), 38, 18), {{"lineMode", 1}})},
        {"shrunk to fit by its last line",
         set(textIn(repeated("x\n", 110) + repeated("a much longer line ", 10), 38, 18, 12), {{"lineMode", 2}})},
        {"overflowing, at the bottom", set(textIn(joined(9, "row %03d", "\n"), 38, 18, 12), {{"textAlignVertical", 2}})},
        {"large negative line spacing",
         set(textIn(joined(200, "line %d", "\n"), 38, 18, 12), {{"lineMode", 1}, {"lineSpacing", -4.5}})},
        {"wrapped anywhere", set(textIn("Best before 12/2026. Keep cool and dry.", 25, 15), {{"lineBreakMode", 0}})},
        {"wrapped by words and long words",
         set(textIn("Ref KV-0001-ABC-20260419-XYZ end", 15, 15), {{"lineBreakMode", 2}})},
        {"overflowing, middle, turned",
         set(textIn(repeated("Keep cool and dry; store below 25 degrees. ", 4), 30, 10),
             {{"textAlignVertical", 1}, {"rotate", 90}}),
         40},
    };
    Json::Value styled(Json::arrayValue);
    // Four true flags, one per style named in the row.
    for (bool flag : {true, true, true, true}) styled.append(flag);
    rows.push_back({"bold, italic, underlined, struck",
                    set(textIn("Item 4711\nBatch A-17", 38, 18), {{"fontStyle", styled}, {"letterSpacing", 0.4}})});
    const std::pair<const char*, const char*> separators[] = {
        {"LF", "\n"},        {"CR LF", "\r\n"}, {"CR", "\r"},  {"U+2028", "\u2028"},
        {"U+2029", "\u2029"}, {"VT", "\v"},      {"FF", "\f"}, {"NEL", "\u0085"}};
    // Each separator splits nine rows, drawn on one line mode and aligned right and to the bottom.
    for (const auto& [name, separator] : separators) {
        rows.push_back({std::string("rows apart by ") + name,
                        set(textIn(joined(9, "row %03d", separator), 38, 18, 12),
                            {{"lineMode", 1}, {"textAlignVertical", 2}, {"textAlignHorizonral", 2}})});
    }
    // Texts just under and just over a 30 x 12 mm box, in every alignment and line mode, with
    // spacings none, wider and narrower (each alignment with each).
    const double spacings[][2] = {{0, 0}, {0.3, 0.5}, {-0.2, -1.0}};
    // Two texts by 3 line modes by 3 by 3 alignments give 54 rows. The spacing index (lineMode + h
    // + v) % 3 shifts as the line mode changes, so each alignment pair meets all three spacings;
    // for example, mode 1, h 0, v 2 gives index 0, no spacing.
    for (const char* value : {"Lot 0815\nNet 250 g", "Lot 0815 Batch A-17x\nNet 250 g\nBest before\nKeep dry"}) {
        for (int lineMode = 0; lineMode < 3; ++lineMode) {
            for (int horizontal = 0; horizontal < 3; ++horizontal) {
                for (int vertical = 0; vertical < 3; ++vertical) {
                    const double* spacing = spacings[(lineMode + horizontal + vertical) % 3];
                    rows.push_back({std::string(value).substr(0, 12) + " mode " + std::to_string(lineMode) + " h " +
                                        std::to_string(horizontal) + " v " + std::to_string(vertical),
                                    set(textIn(value, 30, 12),
                                        {{"lineMode", lineMode},
                                         {"textAlignHorizonral", horizontal},
                                         {"textAlignVertical", vertical},
                                         {"letterSpacing", spacing[0]},
                                         {"lineSpacing", spacing[1]}})});
                }
            }
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drawnBothWays(label(40, row.boardHeight, {row.element}));
    }

    // A text of many short lines is laid out in part; aligned to the top or the bottom, it shows
    // what its whole layout shows.
    const std::string manyLines = joined(3000, "line %d", "\n");
    for (int vertical : {0, 2}) {
        SCOPED_TRACE(vertical);
        const std::string labelJson = label(60, 40, {set(textIn(manyLines, 50, 30), {{"textAlignVertical", vertical}})});
        laidOutBytes = 0;
        EXPECT_TRUE(render(labelJson));
        EXPECT_LT(laidOutBytes.load(), manyLines.size());
        drawnBothWays(labelJson);
    }
    // 256 << 10 is 262144 bytes. words grows past 1 MiB, lines holds 100000 lines, and oneLine
    // holds 200000 items of 7 bytes, which is 1400000 bytes.
    constexpr size_t kBound = 256u << 10;
    std::string words;
    for (int i = 0; words.size() < (1u << 20); ++i) words += "word" + std::to_string(i % 1000) + " ";
    const std::string lines = joined(100000, "line %d", "\n");
    const std::string oneLine = joined(200000, "%06d|", "");
    struct Huge {
        const char* name;
        Json::Value element;
        std::string shows;  // drawn whole in its place, it draws the same; empty: not checked
    };
    const Huge huge[] = {
        {"words at the top: its first lines", textIn(words, 50, 30), words.substr(0, 4096)},
        {"lines at the bottom: its last lines", set(textIn(lines, 50, 30), {{"textAlignVertical", 2}}),
         lines.substr(lines.find("line 99900"))},
        {"one line, right: its end", set(textIn(oneLine, 50, 30), {{"lineMode", 1}, {"textAlignHorizonral", 2}}),
         oneLine.substr(oneLine.size() - 1001)},
        {"lines shrunk to fit, middle", set(textIn(lines, 50, 30), {{"lineMode", 2}, {"textAlignVertical", 1}}), ""},
        {"words at 0.5 pt", textIn(words, 58, 38, 0.5), ""},
    };
    for (const Huge& c : huge) {
        SCOPED_TRACE(c.name);
        const std::string labelJson = label(60, 40, {c.element});
        // (pango lays out a sample text of its own when it first measures a font)
        Options page;
        page.mode = 0;
        laidOutBytes = 0;
        EXPECT_TRUE(render(labelJson, page));
        // The 256 extra bytes leave room for pango's own sample text.
        EXPECT_LE(laidOutBytes.load(), kBound + 256) << "page";
        laidOutBytes = 0;
        const Image image = preview(labelJson);
        EXPECT_LE(laidOutBytes.load(), kBound + 256) << "preview";
        const std::optional<Rect> ink = inkBounds(image);
        ASSERT_TRUE(ink);
        // The ink must stay inside the element's box, which starts at 1 mm (8 px) and extends 8 px
        // per mm of width and height.
        EXPECT_TRUE(Rect({8, 8, 8 + 8 * static_cast<int>(c.element["width"].asDouble()),
                          8 + 8 * static_cast<int>(c.element["height"].asDouble())})
                        .contains(*ink));
        if (!c.shows.empty()) {
            Json::Value shown = c.element;
            shown["value"] = c.shows;
            EXPECT_TRUE(image.pixels == preview(label(60, 40, {shown})).pixels);
        }
    }
}

// Random damage to a whole label and to pictures: every answer is a page or nothing.
TEST(RendererBadInput, DamagedLabelsAndPicturesNeverBreakTheRenderer) {
    Json::Value text = element("text", 1, 1, 30, 8);
    text["value"] = "Damaged";
    text["fontSize"] = 10;
    text["fontStyle"] = Json::Value(Json::arrayValue);
    for (bool flag : {true, true, true, true}) text["fontStyle"].append(flag);
    Json::Value bar = element("barcode", 1, 10, 30, 8);
    bar["value"] = "DAMAGE-1";
    bar["fontSize"] = 6;
    bar["textPosition"] = 2;
    Json::Value qr = element("qrcode", 34, 1, 14, 14);
    qr["value"] = "DAMAGE-2";
    qr["logoBase64"] = pngBase64(8, 8, [](int x, int) { return x * 30; });
    Json::Value line = element("line", 1, 20, 46, 0.3);
    line["lineType"] = 1;
    Json::Value shape = element("graph", 1, 22, 20, 7);
    shape["graphType"] = 5;
    shape["cornerRadius"] = 1;
    const std::vector<std::string> pictures = {
        pngBase64(12, 12, [](int x, int y) { return (x * y) & 255; }),
        jpegBase64(12, 12, [](int x, int y) { return (x * 20 + y) & 255; }),
        bmpBase64(12, 12, [](int x, int) { return x * 20; }),
        gifBase64(12, 12, [](int x, int y) { return (x + y) % 2 ? 0 : 255; }),
    };
    // A fixed seed makes every damaged picture and label the same on each run.
    std::mt19937 random(2026);

    // Damaged pictures, byte by byte.
    for (const std::string& picture : pictures) {
        const std::vector<unsigned char> bytes = fromBase64(picture);
        for (int round = 0; round < 150; ++round) {
            std::vector<unsigned char> damaged = bytes;
            // One to four bytes are overwritten. Every fifth round the picture is also cut to a
            // random shorter length, possibly zero.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
            if (round % 5 == 0) damaged.resize(random() % damaged.size());
            Json::Value image = element("image", 36, 17, 12, 12);
            image["imageData"] = base64(damaged);
            const std::optional<Rendered> rendered = render(label(50, 30, {image}));
            // An image that cannot be drawn draws nothing in a label that is not strict, so the 50
            // mm label (400 px) must still render.
            ASSERT_TRUE(rendered);
            EXPECT_EQ(rendered->width, 400);
        }
    }

    // Damaged label text: any byte changed, dropped or doubled.
    Json::Value image = element("image", 36, 17, 12, 12);
    image["imageData"] = pictures[0];
    // The label also names a font file that does not exist, beside all six element kinds.
    const std::string whole = label(50, 30, {text, bar, qr, line, shape, image}, {"/nonexistent.ttf"});
    for (int round = 0; round < 400; ++round) {
        std::string damaged = whole;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; ++i) {
            // The position is taken modulo the current size, which changes as bytes are dropped or
            // doubled.
            const size_t at = random() % damaged.size();
            switch (random() % 3) {
                case 0: damaged[at] = static_cast<char>(random()); break;
                case 1: damaged.erase(at, 1); break;
                default: damaged.insert(at, 1, damaged[at]); break;
            }
        }
        for (int mode : {1, 0}) {
            Options options;
            options.mode = mode;
            const std::optional<Rendered> rendered = render(damaged, options);
            // A damaged label may give nothing. When it does give a page, both sides are positive
            // and a preview must decode as a PNG.
            if (!rendered) continue;
            EXPECT_GT(rendered->width, 0);
            EXPECT_GT(rendered->height, 0);
            if (mode == 1) {
                EXPECT_TRUE(decodePng(rendered->data)) << damaged;
            }
        }
    }
}

}  // namespace
