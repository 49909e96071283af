/*
 * Checks the tray waveform icon and the status item that shows it. The first group renders icons
 * from bar heights and measures their pixels. Per-column alpha sums give a bar's height,
 * alpha-weighted row centres give its vertical middle, and fixed column positions locate each of
 * the seven bars. The fixture builds a StatusItem over a real SessionState and VisualState with an
 * injected clock, tray check and log sink, so tests can step time by hand, count redraws and read
 * log output. State changes must redraw at once, audio frames are throttled, and a missing tray
 * leaves nothing created.
 */
#include "ui/StatusItem.hpp"

#include "app/SessionState.hpp"
#include "app/VisualState.hpp"
#include "core/Log.hpp"
#include "ui/WaveformIcon.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace duzuruz::ui {
namespace {

using Heights = MenuBarWaveformRenderer::Heights;
using UIState = SessionState::UIState;

// One frame's worth of zero samples.
const std::vector<float> silence(WaveformFrame::sampleCount, 0.0f);

// Full-scale test signal: a sine of amplitude 0.9 advancing 0.37 radians per sample.
std::vector<float> loudSamples() {
    std::vector<float> samples(WaveformFrame::sampleCount);
    for (size_t k = 0; k < samples.size(); ++k) {
        samples[k] = 0.9f * std::sin(0.37f * float(k));
    }
    return samples;
}

// A sine of the given amplitude at 0.19 radians per sample, for frames of a chosen loudness.
std::vector<float> tone(float amplitude) {
    std::vector<float> samples(WaveformFrame::sampleCount);
    for (size_t k = 0; k < samples.size(); ++k) {
        samples[k] = amplitude * std::sin(0.19f * float(k));
    }
    return samples;
}

// Coverage of one pixel, from 0 to 1, taken from its alpha.
double alpha(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y)) / 255.0;
}

// The covered height, in pixels, of the column through a bar's centre.
double columnCoverage(const QImage& image, int x) {
    // Summing alpha down the column counts partly covered edge pixels by their fraction, so a bar
    // 11.76 pixels tall sums to about 11.76.
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        sum += alpha(image, x, y);
    }
    return sum;
}

// Alpha-weighted mean of the pixel centres (y + 0.5) down a column. For a bar centred on a
// 36-pixel-tall image this is 18.
double columnCentroid(const QImage& image, int x) {
    double sum = 0, weighted = 0;
    for (int y = 0; y < image.height(); ++y) {
        sum += alpha(image, x, y);
        weighted += alpha(image, x, y) * (y + 0.5);
    }
    return weighted / sum;
}

// At 18 points and ratio 2, bar j's centre lies at 4.2 + 4.6·j pixels and a point is two pixels.
int barColumn(size_t j) {
    // Floors the centre to the pixel it falls in. Bar 0 at 4.2 gives column 4, bar 3 at 18.0 gives
    // column 18, and bar 6 at 31.8 gives column 31.
    return int(std::floor(4.2 + 4.6 * double(j)));
}

TEST(WaveformIcon, BarsStandWhereAndAsTallAsTheHeightsSay) {
    struct Case {
        const char* name;
        Heights heights;
    };
    // Empty samples give the resting heights.
    const Heights resting = MenuBarWaveformRenderer::displayAmplitudes({});
    for (const auto& c : {Case{"resting hill", resting}, Case{"zero heights", Heights{}},
                          Case{"loud", MenuBarWaveformRenderer::displayAmplitudes(loudSamples())}}) {
        // At ratio 2 the 18-point icon is 36 pixels square, so every length measured here is twice
        // its size in points.
        const QImage image = waveformImage(c.heights, Qt::white, 2.0);
        ASSERT_EQ(image.size(), QSize(36, 36)) << c.name;
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(18, 18)) << c.name;
        for (size_t j = 0; j < c.heights.size(); ++j) {
            // (18 − 4)·height points, never below 2.4 points, centred on the middle.
            const double expected = 2 * std::max(14.0 * c.heights[j], 2.4);
            EXPECT_NEAR(columnCoverage(image, barColumn(j)), expected, 0.5) << c.name << ", bar " << j;
            // Every bar must be centred on row 18, the middle of 36 rows, whatever its height.
            EXPECT_NEAR(columnCentroid(image, barColumn(j)), 18.0, 0.05) << c.name << ", bar " << j;
            // 1.55 points wide.
            double width = 0;
            // Five columns around the centre, along the middle row, are enough to take in a
            // 3.1-pixel bar wherever it falls against the grid.
            for (int x = barColumn(j) - 2; x <= barColumn(j) + 2; ++x) {
                width += alpha(image, x, 18);
            }
            EXPECT_NEAR(width, 3.1, 0.1) << c.name << ", bar " << j;
            if (j + 1 < c.heights.size()) {
                // Between two bars lies a gap of 1.5 pixels, off the pixel grid: at most a sliver of a bar.
                const int gap = int(std::floor(4.2 + 4.6 * (double(j) + 0.5)));
                EXPECT_LT(alpha(image, gap, 18), 0.5) << c.name << ", after bar " << j;
            }
        }
        // The whole picture mirrors about its vertical middle.
        for (int y = 0; y < 36; ++y) {
            for (int x = 0; x < 18; ++x) {
                // A tolerance of two alpha steps allows for rounding in antialiased edges.
                ASSERT_NEAR(alpha(image, x, y), alpha(image, 35 - x, y), 2 / 255.0)
                    << c.name << " " << x << "," << y;
            }
        }
        // Nothing outside the outer bars, which span 2.65 to 5.75 pixels and their mirror.
        EXPECT_EQ(columnCoverage(image, 1), 0.0) << c.name;
        EXPECT_GT(columnCoverage(image, 2), 0.0) << c.name;
        EXPECT_EQ(columnCoverage(image, 34), 0.0) << c.name;
    }
}

TEST(WaveformIcon, RestingShapeIsAHill) {
    const QImage image = waveformImage(MenuBarWaveformRenderer::displayAmplitudes(silence), Qt::white, 2.0);
    double previous = 0;
    for (size_t j = 0; j <= 3; ++j) {
        const double height = columnCoverage(image, barColumn(j));
        // Bars 0 to 3 must each be at least 0.3 pixels taller than the one before, so the rise is
        // real and not rounding.
        EXPECT_GT(height, previous + 0.3) << j;
        previous = height;
    }
    // The centre bar rests at 0.42 of the 14-point span: 2 × 14 × 0.42 = 11.76 pixels.
    EXPECT_NEAR(previous, 2 * 14 * 0.42, 0.5);
}

TEST(WaveformIcon, PaintsInTheStateTintAndCarriesItsDescription) {
    // The check runs for every UI state's look.
    for (const auto state : kAllUIStates) {
        const StatusItemLook look = StatusItemLook::of(state);
        const QColor tint(look.tint.red, look.tint.green, look.tint.blue);
        const QImage image = waveformImage(MenuBarWaveformRenderer::displayAmplitudes({}), tint, 2.0);
        // The middle of the centre bar is fully covered.
        EXPECT_EQ(image.pixelColor(barColumn(3), 18), tint) << name(state);
        // The corner lies outside every bar and must stay fully transparent.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        // Every state's image must carry the same description text.
        EXPECT_EQ(image.text("Description"), "Vadavuv Kivo live waveform");
    }
}

TEST(WaveformIcon, IconCarriesEveryTraySize) {
    const Heights loud = MenuBarWaveformRenderer::displayAmplitudes(loudSamples());
    // The icon is built from raw samples, while loud holds the heights those samples should turn
    // into.
    const QIcon icon = waveformIcon(loudSamples(), Qt::white);
    for (const int pixels : {16, 22, 24, 32, 48, 64}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(pixels, pixels))) << pixels;
        // Asked at ratio 1, so the pixmap's pixel size equals the requested size.
        const QPixmap pixmap = icon.pixmap(QSize(pixels, pixels), 1.0);
        EXPECT_EQ(pixmap.size(), QSize(pixels, pixels)) << pixels;
        // Drawn at that size, not scaled from another.
        const QImage drawn = waveformTrayImage(loud, Qt::white, pixels);
        // Matching a direct render at that size, once formats agree, shows the icon holds a
        // separate image per size.
        EXPECT_EQ(pixmap.toImage().convertToFormat(drawn.format()), drawn) << pixels;
    }
}

// Small tray sizes get bars on whole pixels: seven runs of opaque columns, one pitch, one width.
TEST(WaveformIcon, SmallTraySizesAreCrisp) {
    struct Case {
        const char* name;
        Heights heights;
    };
    // Zero heights are included to show that the height floor still yields seven visible bars.
    for (const auto& c :
         {Case{"resting", MenuBarWaveformRenderer::displayAmplitudes({})},
          Case{"loud", MenuBarWaveformRenderer::displayAmplitudes(loudSamples())}, Case{"zero", Heights{}}}) {
        for (const int pixels : {16, 20, 22, 24, 32}) {
            const QImage image = waveformTrayImage(c.heights, Qt::white, pixels);
            ASSERT_EQ(image.size(), QSize(pixels, pixels));
            std::vector<int> starts, widths, heights;
            bool inBar = false;
            for (int x = 0; x < pixels; ++x) {
                const double coverage = columnCoverage(image, x);
                for (int y = 0; y < pixels; ++y) {
                    const int a = qAlpha(image.pixel(x, y));
                    // Every pixel must be either fully clear or fully opaque, so no antialiased
                    // edges appear at these sizes.
                    ASSERT_TRUE(a == 0 || a == 255) << c.name << " " << pixels << ": " << x << "," << y;
                }
                // A run starts at the first covered column after an uncovered one. Its height is
                // that column's coverage, which is a whole pixel count because alpha is only 0 or
                // 255.
                if (coverage > 0 && !inBar) {
                    starts.push_back(x);
                    widths.push_back(0);
                    heights.push_back(int(coverage));
                }
                if (coverage > 0) {
                    ++widths.back();
                    // Every column of a run must be as tall as the run's first column.
                    EXPECT_EQ(int(coverage), heights.back()) << c.name << " " << pixels << ": " << x;
                }
                inBar = coverage > 0;
            }
            ASSERT_EQ(starts.size(), 7u) << c.name << " " << pixels;
            // The margins left of bar 0 and right of bar 6 may differ by at most one pixel, so the
            // row of bars is centred.
            const int left = starts.front(), right = pixels - (starts.back() + widths.back());
            EXPECT_LE(std::abs(left - right), 1) << c.name << " " << pixels;
            for (size_t j = 0; j < 7; ++j) {
                EXPECT_EQ(widths[j], widths[0]) << c.name << " " << pixels;
                // Starts must follow an even pitch, taken from the first two bars.
                EXPECT_EQ(starts[j] - starts[0], int(j) * (starts[1] - starts[0])) << c.name << " " << pixels;
                // Heights must mirror about the centre bar.
                EXPECT_EQ(heights[j], heights[6 - j]) << c.name << " " << pixels << " bar " << j;
                // Within a pixel of (size − 4/18 size)·height, and never below 2.4/18 of the size.
                const double ideal = std::max((pixels - 4.0 * pixels / 18) * c.heights[j], 2.4 * pixels / 18);
                EXPECT_NEAR(heights[j], ideal, 1.01) << c.name << " " << pixels << " bar " << j;
            }
            // The centre bar must be at least as tall as the outer bar.
            EXPECT_GE(heights[3], heights[0]) << c.name << " " << pixels;
        }
    }
}

// Each test gets a real session and visual state; now is the clock the item reads, and tests move
// it by hand.
struct Fixture : ::testing::Test {
    SessionState session;
    VisualState visuals;
    std::vector<QRect> activations;
    double now = 1000.0;
    std::vector<std::string> logLines;

    Fixture() {
        // Every log line is captured so tests can check what was logged, or that nothing was.
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    // Resets the sink so later logging does not write into this fixture's vector after it is gone.
    ~Fixture() override { log::setSink({}); }

    std::unique_ptr<StatusItem> makeItem(bool trayAvailable) {
        // The activation callback records each geometry it is given.
        auto item = std::make_unique<StatusItem>(session, visuals,
                                                 [this](QRect geometry) { activations.push_back(geometry); });
        item->setClock([this] { return now; });
        // Tray presence is fixed per item, so a test can run as if no system tray existed.
        item->setTrayCheck([trayAvailable] { return trayAvailable; });
        return item;
    }

    void sendFrame(float amplitude) {
        WaveformFrame frame;
        const auto samples = tone(amplitude);
        // Copies the tone into the frame's full buffer, then pushes the frame with the same
        // amplitude as its level.
        std::copy(samples.begin(), samples.end(), frame.full.begin());
        visuals.update(amplitude, frame, false);
    }
};

TEST_F(Fixture, WithoutATrayNothingIsCreatedAndTheLogSaysSo) {
    auto item = makeItem(false);
    // create must report failure and leave the item uncreated with empty geometry, and exactly one
    // log line must say why.
    EXPECT_FALSE(item->create());
    EXPECT_FALSE(item->isCreated());
    EXPECT_TRUE(item->geometry().isEmpty());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("no system tray"), std::string::npos) << logLines[0];
    // Frames and state changes find nothing to draw.
    sendFrame(0.5f);
    session.setUiState(UIState::recording);
    // An uncreated item must ignore frames and state changes, so there is no redraw and no icon.
    EXPECT_EQ(item->redrawCount(), 0);
    EXPECT_TRUE(item->icon().isNull());
}

TEST_F(Fixture, CreatingDrawsTheRestingIconWithTheIdleToolTip) {
    auto item = makeItem(true);
    ASSERT_TRUE(item->create());
    // Creation draws once, for the idle state, and logs nothing.
    EXPECT_EQ(item->redrawCount(), 1);
    EXPECT_FALSE(item->icon().isNull());
    EXPECT_EQ(item->toolTip(), QString::fromUtf8("Vadavuv Kivo \u00B7 listening"));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(Fixture, StateChangesRedrawAtOnceWithTheirTintAndToolTip) {
    auto item = makeItem(true);
    ASSERT_TRUE(item->create());
    struct Case {
        UIState state;
        const char* label;
    };
    // Tracks the expected count, since each state change must add exactly one redraw.
    int redraws = item->redrawCount();
    for (const auto& c : {Case{UIState::recording, "recording"}, Case{UIState::processing, "processing"},
                          Case{UIState::ready, "result ready"}, Case{UIState::idle, "listening"}}) {
        // All within the same instant: forced redraws ignore the throttle.
        session.setUiState(c.state);
        EXPECT_EQ(item->redrawCount(), ++redraws) << c.label;
        EXPECT_EQ(item->toolTip(), QString::fromUtf8("Vadavuv Kivo \u00B7 ") + c.label);
        EXPECT_EQ(item->shownState(), c.state);
        const StatusItemLook look = StatusItemLook::of(item->shownState());
        const QImage image = item->icon().pixmap(QSize(36, 36), 1.0).toImage();
        // Pixel (17, 18) lies inside the centre bar, which spans about 16.45 to 19.55 pixels, so
        // it must show the state's full tint.
        EXPECT_EQ(image.pixelColor(17, 18), QColor(look.tint.red, look.tint.green, look.tint.blue))
            << c.label;
    }
    // Other session changes leave the icon alone.
    session.setPromptDraft("draft");
    EXPECT_EQ(item->redrawCount(), redraws);
}

TEST_F(Fixture, AudioFramesRedrawAtMostFifteenTimesASecondAndTheLastFrameIsShown) {
    auto item = makeItem(true);
    ASSERT_TRUE(item->create());
    // Moves the clock a second past the creation draw before frames start.
    now += 1;
    const int before = item->redrawCount();
    for (int k = 0; k < 100; ++k) {
        // A hundred frames 10 ms apart span 0.99 seconds of clock time, alternating loud and
        // quiet. A limit of 15 per second therefore allows 14 or 15 redraws.
        now = 1001.0 + k * 0.01;
        sendFrame(k % 2 ? 0.02f : 0.6f);
    }
    const int unforced = item->redrawCount() - before;
    EXPECT_LE(unforced, 15);
    EXPECT_GE(unforced, 14);

    // The last frame fell inside the interval; once the interval is over it is shown without a new frame.
    const QImage stale = item->icon().pixmap(QSize(36, 36), 1.0).toImage();
    now += 0.1;
    QElapsedTimer waited;
    waited.start();
    // The clock is moved by hand, but the deferred redraw needs the event loop, so events are
    // pumped in 20 ms slices for up to one real second.
    while (item->redrawCount() == before + unforced && waited.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(item->redrawCount(), before + unforced + 1);
    EXPECT_NE(item->icon().pixmap(QSize(36, 36), 1.0).toImage(), stale);
    // The shown icon must equal a fresh render of the latest waveform held in visuals.
    const QImage expected =
        waveformImage(MenuBarWaveformRenderer::displayAmplitudes(visuals.menuBarWaveform()), Qt::white, 2.0);
    QImage shown = item->icon().pixmap(QSize(36, 36), 1.0).toImage().convertToFormat(expected.format());
    // The pixmap comes back at ratio 1; setting ratio 2 lets it compare equal to the 2× render.
    shown.setDevicePixelRatio(2.0);
    EXPECT_EQ(shown, expected);
}

TEST_F(Fixture, ForcedRedrawsIgnoreTheThrottle) {
    auto item = makeItem(true);
    ASSERT_TRUE(item->create());
    const int before = item->redrawCount();
    for (int k = 0; k < 20; ++k) {
        // Twenty alternating state changes at one clock instant, and each must redraw.
        session.setUiState(k % 2 ? UIState::idle : UIState::recording);
    }
    EXPECT_EQ(item->redrawCount(), before + 20);
}

#ifdef DUZURUZ_SHOT_TOOLS
// Writes the icon in each state, resting and loud, at tray sizes, scaled ×8 on a dark and a light panel.
TEST(WaveformIconShots, WritePngs) {
    const QString folder = test::shotsDirectory(QStringLiteral("icon"));
    constexpr int zoom = 8;
    const std::vector<int> sizes{16, 22, 32, 36};
    const std::vector<std::pair<const char*, std::vector<float>>> inputs{
        {"resting", {}}, {"speech", tone(0.12f)}, {"loud", loudSamples()}};
    const std::vector<QColor> panels{QColor(0x24, 0x24, 0x28), QColor(0xEE, 0xEE, 0xEE)};
    int sheetWidth = 0;
    for (const int s : sizes) {
        // Each tile column is size × 8 plus 8 pixels of spacing, so the sheet is (16 + 22 + 32 +
        // 36) × 8 + 4 × 8 = 880 pixels wide.
        sheetWidth += s * zoom + 8;
    }
    // One row per panel colour, state and input, each as tall as the largest tile plus spacing: 36
    // × 8 + 8 = 296 pixels.
    const int rows = int(kAllUIStates.size() * inputs.size() * panels.size());
    QImage sheet(sheetWidth, rows * (36 * zoom + 8), QImage::Format_ARGB32);
    sheet.fill(Qt::black);
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (const auto& panel : panels) {
        for (const auto state : kAllUIStates) {
            const StatusItemLook look = StatusItemLook::of(state);
            const QColor tint(look.tint.red, look.tint.green, look.tint.blue);
            for (const auto& [name, samples] : inputs) {
                const QIcon icon = waveformIcon(samples, tint);
                int x = 0;
                for (const int s : sizes) {
                    // The 36 size is the 2× render of the 18-point icon; the other sizes come from
                    // the tray icon at ratio 1.
                    QImage pixels =
                        s == 36
                            ? waveformImage(MenuBarWaveformRenderer::displayAmplitudes(samples), tint, 2.0)
                            : icon.pixmap(QSize(s, s), 1.0).toImage();
                    // With ratio 1 the image is drawn one pixel to one pixel, not at half size.
                    pixels.setDevicePixelRatio(1);
                    QImage tile(s, s, QImage::Format_ARGB32);
                    tile.fill(panel);
                    QPainter(&tile).drawImage(0, 0, pixels);
                    const QImage big =
                        tile.scaled(s * zoom, s * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                    // Separate PNGs are written for the dark panel only, while both panels go into
                    // the sheet.
                    if (panel == panels.front()) {
                        big.save(QStringLiteral("%1/%2-%3-%4px%5.png")
                                     .arg(folder,
                                          QString::fromUtf8(duzuruz::name(state).data(),
                                                            qsizetype(duzuruz::name(state).size())),
                                          QString::fromUtf8(name))
                                     .arg(s)
                                     .arg(s == 36 ? "-dpr2" : ""));
                    }
                    sheetPainter.drawImage(x, row * (36 * zoom + 8), big);
                    x += s * zoom + 8;
                }
                ++row;
            }
        }
    }
    // The painter must end before the sheet is saved.
    sheetPainter.end();
    sheet.save(folder + "/sheet.png");
}
#endif

}  // namespace
}  // namespace duzuruz::ui
