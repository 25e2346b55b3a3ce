#include "pairing/qr.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <qrcodegen.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "unit/content/temp_database.hpp"

namespace qv::pairing {
namespace {

// The drawing read back: its pixel side, the module size, and the dark modules as (column, row) of
// the code without its quiet zone.
struct Drawing {
    int side = 0;
    int scale = 0;
    std::set<std::pair<int, int>> dark;
};

std::string header_for(int side) {
    const auto s = std::to_string(side);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s +
           "\" shape-rendering=\"crispEdges\">"
           "<rect x=\"0\" y=\"0\" width=\"" +
           s + "\" height=\"" + s +
           "\" fill=\"#ffffff\"/>"
           "<path fill=\"#0a0a0a\" d=\"";
}

// Checks the document's frame exactly and reads the squares of its one path.
Drawing read_drawing(const std::string& svg, int modules_per_side) {
    Drawing d;
    const int with_quiet_zone = modules_per_side + 8;
    d.scale = (240 + with_quiet_zone - 1) / with_quiet_zone;
    d.side = d.scale * with_quiet_zone;
    const auto header = header_for(d.side);
    const std::string footer = "\"/></svg>\n";
    EXPECT_EQ(svg.substr(0, header.size()), header);
    EXPECT_EQ(svg.substr(svg.size() - footer.size()), footer);
    if (svg.size() < header.size() + footer.size()) return d;
    const std::string path = svg.substr(header.size(), svg.size() - header.size() - footer.size());

    const std::string n = std::to_string(d.scale);
    const std::regex square("M(\\d+) (\\d+)h" + n + "v" + n + "h-" + n + "z");
    std::size_t covered = 0;
    for (std::sregex_iterator it(path.begin(), path.end(), square), end; it != end; ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "something between the squares";
        covered += static_cast<std::size_t>(it->length());
        const int x = std::stoi((*it)[1]);
        const int y = std::stoi((*it)[2]);
        EXPECT_EQ(x % d.scale, 0);
        EXPECT_EQ(y % d.scale, 0);
        const int column = x / d.scale - 4;
        const int row = y / d.scale - 4;
        EXPECT_TRUE(column >= 0 && row >= 0 && column < modules_per_side && row < modules_per_side)
            << "a dark module in the quiet zone";
        EXPECT_TRUE(d.dark.insert({column, row}).second) << "a module drawn twice";
    }
    EXPECT_EQ(covered, path.size()) << "the path is not made of squares only";
    return d;
}

// Error-correction level written in the code's format information next to the top-left finder:
// 0 = M, 1 = L, 2 = H, 3 = Q.
int level_bits(const Drawing& d) {
    auto dark = [&](int x, int y) { return d.dark.count({x, y}) ? 1 : 0; };
    int bits = 0;
    for (int i = 0; i <= 5; ++i) bits |= dark(8, i) << i;
    bits |= dark(8, 7) << 6;
    bits |= dark(8, 8) << 7;
    bits |= dark(7, 8) << 8;
    for (int i = 9; i < 15; ++i) bits |= dark(14 - i, 8) << i;
    return ((bits ^ 0x5412) >> 13) & 3;
}

// Modules per side of the drawing, from the width the document declares.
int modules_in(const std::string& svg) {
    const std::smatch match = [&] {
        std::smatch m;
        std::regex_search(svg, m, std::regex("width=\"(\\d+)\""));
        return m;
    }();
    const int side = std::stoi(match[1]);
    for (int modules = 21; modules <= 177; modules += 4) {
        const int with_quiet_zone = modules + 8;
        if (((240 + with_quiet_zone - 1) / with_quiet_zone) * with_quiet_zone == side) return modules;
    }
    return 0;
}

TEST(RenderQrSvg, DrawsTheCodeAtLevelMWithQuietZoneAndMinimumSize) {
    struct Case {
        std::string text;
        int modules;  // version 1 = 21, each version 4 more
        int side;     // pixels
    };
    const Case cases[] = {
        // So little data that an encoder free to raise the level would choose H.
        {"A", 21, 261},
        {"exp://192.168.1.20:8081", 25, 264},
        {"http://192.168.1.20:1430/?token=0123456789ab", 33, 246},
        {"http://127.0.0.1:1430/?token=abcdef012345", 29, 259},
        {std::string("con\0nulo", 8), 21, 261},  // a NUL inside goes in as bytes
        {std::string(2000, '7'), 109, 351},      // digits, packed three per 10 bits
        {std::string(2331, 'x'), 177, 370},      // the most level M holds, version 40
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 50));
        const auto svg = render_qr_svg(c.text);
        ASSERT_TRUE(svg.ok()) << svg.error();
        ASSERT_EQ(modules_in(*svg), c.modules);
        const auto drawing = read_drawing(*svg, c.modules);
        EXPECT_EQ(drawing.side, c.side);
        EXPECT_EQ(level_bits(drawing), 0) << "not level M";

        const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
        const std::vector<qrcodegen::QrSegment> segments =
            c.text.find('\0') == std::string::npos
                ? qrcodegen::QrSegment::makeSegments(c.text.c_str())
                : std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(bytes)};
        const auto code =
            qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        std::set<std::pair<int, int>> expected;
        for (int y = 0; y < code.getSize(); ++y)
            for (int x = 0; x < code.getSize(); ++x)
                if (code.getModule(x, y)) expected.insert({x, y});
        EXPECT_EQ(drawing.dark, expected);
    }
}

TEST(RenderQrSvg, FailsWithTheEncodersTextWhenTheTextDoesNotFit) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {std::string(2332, 'x'), "Data length = 18676 bits, Max capacity = 18672 bits"},
        {std::string(3000, 'x'), "Data length = 24020 bits, Max capacity = 18672 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto svg = render_qr_svg(c.text);
        ASSERT_FALSE(svg.ok());
        EXPECT_EQ(svg.error(), c.error);
    }
}

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a phone's camera would read: the document rendered to pixels and decoded by another program
// (asked for the raw bytes: left alone, it guesses a character set for anything beyond ASCII).
TEST(RenderQrSvg, DecodesBackToTheText) {
    if (!have_tool("rsvg-convert") || !have_tool("zbarimg"))
        GTEST_SKIP() << "rsvg-convert or zbarimg missing";
    const auto dir = test_support::make_temp_dir();
    const std::string texts[] = {
        "http://192.168.1.20:1430/?token=0123456789ab",
        "exp://127.0.0.1:8081",
        "Móvil de Ñandú: ¿sí?",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto svg = render_qr_svg(text);
        ASSERT_TRUE(svg.ok());
        std::ofstream(dir / "code.svg") << *svg;
        const std::string command =
            "rsvg-convert " + (dir / "code.svg").string() + " -o " + (dir / "code.png").string() +
            " && zbarimg --nodbus --quiet --raw -Sbinary " + (dir / "code.png").string();
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string decoded;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) decoded += buffer;
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(decoded, text);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::pairing
