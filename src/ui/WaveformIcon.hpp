#pragma once

#include "core/visuals/MenuBarWaveformRenderer.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <span>

namespace duzuruz::ui {

// The status item's seven-bar waveform, drawn in one colour on a transparent ground.

// The icon's size in points; trays get it at whatever pixel size they ask for.
inline constexpr QSizeF waveformIconPointSize{18, 18};
inline constexpr const char* waveformIconDescription = "Vadavuv Kivo live waveform";
// The pixel sizes the tray icon carries, so panels of any height pick a crisp one.
inline constexpr std::array<int, 10> waveformIconPixelSizes{16, 20, 22, 24, 32, 36, 44, 48, 64, 96};

// The bars' capsules in points, left to right, for an icon of `size` points.
std::array<QRectF, MenuBarWaveformRenderer::barCount> waveformBars(
    const MenuBarWaveformRenderer::Heights& heights, QSizeF size = waveformIconPointSize);

// The icon at a device pixel ratio: (size × ratio) pixels, transparent where there are no bars. The image
// carries the accessibility description as its "Description" text.
QImage waveformImage(const MenuBarWaveformRenderer::Heights& heights, QColor tint, qreal devicePixelRatio,
                     QSizeF size = waveformIconPointSize);

// The icon as a tray shows it at `pixels` × `pixels` (ratio 1). Below two pixels per point the bars of the
// exact drawing blur into each other, so there they are fitted to whole pixels: one pitch for all bars,
// whole-pixel widths and heights, centred where the size allows.
QImage waveformTrayImage(const MenuBarWaveformRenderer::Heights& heights, QColor tint, int pixels);

// The icon of the latest samples (or of their bar heights) at every size in `waveformIconPixelSizes`.
QIcon waveformIcon(std::span<const float> samples, QColor tint);
QIcon waveformIcon(const MenuBarWaveformRenderer::Heights& heights, QColor tint);

}  // namespace duzuruz::ui
