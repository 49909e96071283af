// Draws the application icon with the tray icon's own waveform code: the resting seven bars in the accent
// colour on a dark rounded square. Run at build time:
//   duzuruz_app_icon <folder> <icon name>
// writes <folder>/hicolor/<n>x<n>/apps/<icon name>.png for every size and
// <folder>/hicolor/scalable/apps/<icon name>.svg.

#include "core/visuals/MenuBarWaveformRenderer.hpp"
#include "ui/Style.hpp"
#include "ui/WaveformIcon.hpp"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;

constexpr std::array<int, 7> pixelSizes{16, 24, 32, 48, 64, 128, 256};
// The square's corner radius, as a share of its side.
constexpr double cornerShare = 0.22;
// The share of the side the waveform's drawing area takes; the rest is margin.
constexpr double markShare = 0.84;

// The resting hill, stretched so its tallest bar fills the drawing area: the tray's resting icon is kept
// low to leave room for a voice, which an application icon never shows.
MenuBarWaveformRenderer::Heights markHeights() {
    MenuBarWaveformRenderer::Heights heights = MenuBarWaveformRenderer::displayAmplitudes({});
    const float tallest = *std::max_element(heights.begin(), heights.end());
    for (float& h : heights) {
        h /= tallest;
    }
    return heights;
}

// The drawing area in whole pixels, with the side's parity so that it sits exactly in the middle.
int markPixels(int side) {
    const int ideal = int(std::lround(side * markShare));
    return ideal - (side - ideal) % 2;
}

QImage iconImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::style::surface);
    const qreal radius = side * cornerShare;
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    // The tray's drawing, which fits the bars to whole pixels at small sizes.
    const int mark = markPixels(side);
    const int offset = (side - mark) / 2;
    painter.drawImage(offset, offset, ui::waveformTrayImage(markHeights(), ui::style::accent, mark));
    return image;
}

std::string number(qreal value) {
    std::ostringstream out;
    out << std::round(value * 1000) / 1000;
    return out.str();
}

// The same geometry in the tray icon's point units, scaled into a 256-unit square.
std::string iconSvg() {
    constexpr qreal side = 256;
    const qreal mark = side * markShare;
    const qreal scale = mark / ui::waveformIconPointSize.width();
    const qreal offset = (side - mark) / 2;
    const std::string accent = ui::style::accent.name().toStdString();
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <rect width=\"256\" height=\"256\" rx=\"" << number(side * cornerShare) << "\" fill=\""
        << ui::style::surface.name().toStdString() << "\"/>\n"
        << "  <g fill=\"" << accent << "\">\n";
    for (const QRectF& bar : ui::waveformBars(markHeights())) {
        const qreal x = offset + bar.x() * scale;
        const qreal y = offset + bar.y() * scale;
        svg << "    <rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\""
            << number(bar.width() * scale) << "\" height=\"" << number(bar.height() * scale) << "\" rx=\""
            << number(bar.width() * scale / 2) << "\"/>\n";
    }
    svg << "  </g>\n</svg>\n";
    return svg.str();
}

bool writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

}  // namespace
}  // namespace duzuruz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::cerr << "usage: duzuruz_app_icon <folder> <icon name>\n";
        return 2;
    }
    const fs::path hicolor = fs::path(argv[1]) / "hicolor";
    const std::string name = argv[2];
    for (const int side : duzuruz::pixelSizes) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const fs::path path = hicolor / size / "apps" / (name + ".png");
        fs::create_directories(path.parent_path());
        if (!duzuruz::iconImage(side).save(QString::fromStdString(path.string()), "PNG")) {
            std::cerr << "duzuruz_app_icon: cannot write " << path << "\n";
            return 1;
        }
    }
    const fs::path svg = hicolor / "scalable" / "apps" / (name + ".svg");
    if (!duzuruz::writeText(svg, duzuruz::iconSvg())) {
        std::cerr << "duzuruz_app_icon: cannot write " << svg << "\n";
        return 1;
    }
    return 0;
}
