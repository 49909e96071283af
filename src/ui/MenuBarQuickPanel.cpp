/*
 * Implements the tray quick panel: a frameless popup with a live field showing the state label
 * over a waveform, a row of output-mode buttons, and Open and quit buttons. refresh rebuilds a
 * QuickPanelModel from session and settings and pushes its label, tint and per-button state into
 * the widgets. It runs on every session or settings change, on each mode click and just before a
 * show. toggle, the key handler and hideEvent share lastClosed_: a hide records the time, toggle
 * and Escape clear it, and toggle will not reopen within kReopenGuard of a recorded time. shown
 * and closed are emitted once per visible span, tracked by announcedShown_.
 */
#include "ui/MenuBarQuickPanel.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/VisualState.hpp"
#include "core/audio/Buckets.hpp"
#include "ui/FocusRing.hpp"
#include "ui/Icons.hpp"
#include "ui/Style.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace duzuruz::ui {

namespace {

// A press on the tray icon that closes the panel by taking its focus arrives as a toggle right after; it
// must not open the panel again.
constexpr auto kReopenGuard = std::chrono::milliseconds(300);

// One-pixel separator drawn in the hairline colour.
class Hairline : public QWidget {
  public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), style::hairline); }
};

// "Open" and quit: an icon, with a title when there is room for one.
class UtilityButton : public KeyboardFocusButton {
  public:
    UtilityButton(Glyph glyph, const QString& title, int glyphSize, QWidget* parent)
        : KeyboardFocusButton(parent), glyph_(glyph), glyphSize_(glyphSize) {
        setText(title);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(style::controlHeight);
        // A button without a title is a square icon; a titled one takes its width from sizeHint.
        if (title.isEmpty()) {
            setFixedWidth(style::controlHeight);
        }
    }

    QSize sizeHint() const override {
        // Example: a title advance of 30 adds 36 with its spacing, so the width is two gap3
        // margins plus the glyph plus 36.
        const int textWidth = text().isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(text()) + 6;
        return {style::gap3 * 2 + glyphSize_ + textWidth, style::controlHeight};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool framed = !text().isEmpty();
        // Precedence: pressed, then hovered, then framed; an untitled button at rest has no fill.
        const QColor fill = isDown()       ? style::surfaceRaised.lighter(115)
                            : underMouse() ? style::surfaceRaised
                            : framed       ? style::surface
                                           : QColor(Qt::transparent);
        QColor border = framed ? style::hairline : QColor(Qt::transparent);
        if (showsFocusRing()) {
            border = style::accent;
        }
        p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(frame, style::controlRadius, style::controlRadius);

        const QColor ink = framed || underMouse() ? style::text : style::textSecondary;
        // A framed button insets its glyph by gap3 from the left; a bare icon is centred.
        const double glyphLeft = framed ? style::gap3 : (width() - glyphSize_) / 2.0;
        drawGlyph(p, glyph_, QRectF(glyphLeft, (height() - glyphSize_) / 2.0, glyphSize_, glyphSize_), ink);
        if (framed) {
            p.setPen(style::text);
            p.setFont(font());
            const QRectF textBox(glyphLeft + glyphSize_ + 6, 0, width() - glyphLeft - glyphSize_ - 6,
                                 height());
            p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }

  private:
    Glyph glyph_;
    int glyphSize_;
};

}  // namespace

// The live field: the state in words over the latest waveform, framed in the state's tint.
class MenuBarField : public QWidget {
  public:
    MenuBarField(VisualState& visuals, QLabel* label, QWidget* parent) : QWidget(parent), visuals_(visuals) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(style::gap4, style::gap3, style::gap4, style::gap3);
        layout->addWidget(label);
        layout->addStretch(1);
        // Audio frames arrive while the panel is closed too; only an open panel draws them.
        connect(&visuals_, &VisualState::changed, this, [this] {
            if (isVisible()) {
                // Repaints only the wave area, grown by one pixel on each side.
                update(waveBox().toAlignedRect().adjusted(-1, -1, 1, 1));
            }
        });
    }

    void setTint(const QColor& tint) {
        // Repaints only when the tint really changes.
        if (tint != tint_) {
            tint_ = tint;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Drawn in three passes: the opaque surface, a 6% wash of the tint, then a 70% tint edge.
        QColor wash = tint_;
        wash.setAlphaF(0.06f);
        p.setPen(Qt::NoPen);
        p.setBrush(style::surface);
        p.drawRoundedRect(frame, style::cardRadius, style::cardRadius);
        p.setBrush(wash);
        p.drawRoundedRect(frame, style::cardRadius, style::cardRadius);
        QColor edge = tint_;
        edge.setAlphaF(0.7f);
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, style::cardRadius, style::cardRadius);
        drawWave(p);
    }

  private:
    static constexpr double kPitch = 5;
    static constexpr double kBarWidth = 3;

    QRectF waveBox() const {
        // Starts 44 pixels down, inset by gap4 at the sides and by gap3 at the bottom.
        return QRectF(style::gap4, 44, width() - 2.0 * style::gap4, height() - 44.0 - style::gap3);
    }

    // Mirrored bars of each stretch's peak, fading towards the ends. The square root lifts quiet speech
    // into view without letting loud speech clip.
    void drawWave(QPainter& p) const {
        const QRectF box = waveBox();
        const auto& samples = visuals_.snapshot().waveform;
        const auto count =
            static_cast<size_t>(std::max(1.0, std::floor((box.width() + kPitch - kBarWidth) / kPitch)));
        const double used = (count - 1) * kPitch + kBarWidth;
        const double left = std::round(box.left() + (box.width() - used) / 2);
        const double mid = box.center().y();
        p.setPen(Qt::NoPen);
        for (size_t i = 0; i < count; ++i) {
            // Each bar shows the largest magnitude in its share of the samples.
            const auto r = buckets::range(i, samples.size(), count);
            double peak = 0;
            for (size_t k = r.begin; k < r.end; ++k) {
                peak = std::max(peak, std::abs(samples[k]));
            }
            // Example: peak 0.25 gives a square root of 0.5, so the bar spans half the box; it is
            // never under one pixel each way, so silence still shows a line.
            const double half = std::max(1.0, std::sqrt(peak) * box.height() / 2);
            const double position = (i + 0.5) / count;  // 0 to 1 across the field
            // The sine peaks mid-field and nears 0 at the ends, so alpha runs from about 0.3 at
            // the edges to 1 in the centre.
            const double fade = std::sin(position * std::numbers::pi);
            QColor ink = tint_;
            ink.setAlphaF(static_cast<float>(0.3 + 0.7 * fade));
            p.setBrush(ink);
            p.drawRoundedRect(QRectF(left + i * kPitch, mid - half, kBarWidth, 2 * half), kBarWidth / 2,
                              kBarWidth / 2);
        }
    }

    VisualState& visuals_;
    QColor tint_ = style::mint;
};

// One output mode: its glyph over its title; the selected one filled and framed in its tint.
class InterpretationButton : public KeyboardFocusButton {
  public:
    explicit InterpretationButton(QWidget* parent) : KeyboardFocusButton(parent) {
        // Checkable so assistive technology reads the selection; the model decides it, not the click.
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(56);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Everything shown comes from the model entry, including selection and enabled state.
    void apply(const QuickPanelModel::ModeButton& model) {
        mode_ = model.mode;
        tint_ = style::tintColor(model.tint);
        setText(QString::fromStdString(model.title));
        setAccessibleName(QString::fromStdString(model.accessibleName));
        setChecked(model.selected);
        setEnabled(model.enabled);
        update();
    }
    OutputMode mode() const { return mode_; }

    QSize sizeHint() const override { return {104, 56}; }

  protected:
    // An empty nextCheckState is what keeps a click from flipping the check state.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) {
            // A disabled button is drawn whole at 45% opacity.
            p.setOpacity(0.45);
        }
        const bool selected = isChecked();
        const bool hover = underMouse() && isEnabled();
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor border = selected ? tint_ : style::hairline;
        if (showsFocusRing()) {
            border = style::accent;
        }
        p.setPen(QPen(border, 1));
        p.setBrush(selected ? style::tintFill(tint_) : hover ? style::surfaceRaised : style::surface);
        p.drawRoundedRect(frame, style::controlRadius, style::controlRadius);

        constexpr double glyph = 16;
        QColor ink = tint_;
        if (!selected) {
            // Unselected glyphs use the tint at 75% alpha.
            ink.setAlphaF(0.75f);
        }
        drawGlyph(p, glyphOf(mode_), QRectF((width() - glyph) / 2, 10, glyph, glyph), ink);
        p.setPen(selected || hover ? style::text : style::textSecondary);
        p.setFont(style::font(style::bodySize, selected));
        p.drawText(QRectF(0, 30, width(), height() - 36), Qt::AlignHCenter | Qt::AlignVCenter, text());
    }

  private:
    OutputMode mode_ = OutputMode::prompt;
    QColor tint_ = style::mint;
};

// As a Qt::Popup the panel closes when pressed outside; event() also covers focus taken away by
// the window manager.
MenuBarQuickPanel::MenuBarQuickPanel(AppDelegate& delegate, std::function<void()> openApp,
                                     std::function<void()> quitApp, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      delegate_(delegate),
      openApp_(std::move(openApp)),
      quitApp_(std::move(quitApp)) {
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("Vadavuv Kivo"));
    setAccessibleName(QStringLiteral("Vadavuv Kivo"));

    stateLabel_ = new QLabel;
    stateLabel_->setObjectName(QStringLiteral("stateLabel"));
    stateLabel_->setFont(style::font(style::titleSize, true));
    QPalette labelPalette = stateLabel_->palette();
    labelPalette.setColor(QPalette::WindowText, style::text);
    stateLabel_->setPalette(labelPalette);
    // The field takes the label into its own layout, above the wave.
    field_ = new MenuBarField(delegate_.visuals(), stateLabel_, this);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(style::gap2);
    // refresh pairs each button with model_.buttons by index.
    for (auto*& button : modeButtons_) {
        button = new InterpretationButton(this);
        modes->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            delegate_.setOutputMode(button->mode());
            // A click on the selected choice changes no setting, so nothing else would redraw it.
            refresh();
        });
    }

    auto* open = new UtilityButton(Glyph::openApp, QStringLiteral("Open"), 16, this);
    open->setAccessibleName(QStringLiteral("Open"));
    connect(open, &QAbstractButton::clicked, this, [this] {
        // A missing callback makes the button do nothing.
        if (openApp_) {
            openApp_();
        }
    });
    auto* quit = new UtilityButton(Glyph::power, QString(), 18, this);
    quit->setToolTip(QStringLiteral("Quit Vadavuv Kivo"));
    quit->setAccessibleName(QStringLiteral("Quit Vadavuv Kivo"));
    connect(quit, &QAbstractButton::clicked, this, [this] {
        if (quitApp_) {
            quitApp_();
        }
    });
    auto* utilities = new QHBoxLayout;
    utilities->addWidget(open);
    utilities->addStretch(1);
    utilities->addWidget(quit);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style::gap4, style::gap4, style::gap4, style::gap4);
    layout->setSpacing(style::gap3);
    layout->addWidget(field_, 1);
    layout->addLayout(modes);
    layout->addWidget(new Hairline(this));
    layout->addLayout(utilities);

    connect(&delegate_.session(), &SessionState::changed, this, &MenuBarQuickPanel::refresh);
    connect(&delegate_.settings(), &SettingsState::changed, this, &MenuBarQuickPanel::refresh);
    refresh();
}

MenuBarQuickPanel::~MenuBarQuickPanel() = default;

void MenuBarQuickPanel::refresh() {
    const SessionState& session = delegate_.session();
    const SettingsState& settings = delegate_.settings();
    // Mode selection can be disabled by the session, which the model passes on to the buttons.
    model_ = QuickPanelModel::make(session.uiState(), settings.hotkey(), settings.outputMode(),
                                   session.outputModeSelectionEnabled());
    stateLabel_->setText(QString::fromStdString(model_.stateLabel));
    field_->setTint(style::tintColor(model_.stateTint));
    for (size_t i = 0; i < modeButtons_.size(); ++i) {
        modeButtons_[i]->apply(model_.buttons[i]);
    }
}

// Uses the screen under the tray icon, else the primary screen, else a panel-sized rect at the
// origin, and lets QuickPanelModel::origin choose the point. An empty icon rect is passed as a
// default Box.
QPoint MenuBarQuickPanel::placement(QRect trayIconGeometry) {
    QScreen* screen =
        trayIconGeometry.isEmpty() ? nullptr : QGuiApplication::screenAt(trayIconGeometry.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
    const auto box = [](const QRect& r) { return QuickPanelModel::Box{r.x(), r.y(), r.width(), r.height()}; };
    const QuickPanelModel::Point at =
        QuickPanelModel::origin(trayIconGeometry.isEmpty() ? QuickPanelModel::Box{} : box(trayIconGeometry),
                                box(available), kWidth, kHeight);
    return {at.x, at.y};
}

void MenuBarQuickPanel::toggle(QRect trayIconGeometry) {
    if (isShown()) {
        // close() runs hideEvent, which stamps lastClosed_ first; clearing it afterwards lets the
        // next toggle open at once.
        close();
        lastClosed_ = {};
        return;
    }
    // Example: focus loss hides the panel at time 0 and the tray press toggles at 120 ms, under
    // 300 ms, so the panel stays closed.
    if (std::chrono::steady_clock::now() - lastClosed_ < kReopenGuard) {
        return;
    }
    showAt(trayIconGeometry);
}

void MenuBarQuickPanel::showAt(QRect trayIconGeometry) {
    // Moves even when already visible, so a repeated showAt follows the icon; refresh runs only
    // before a fresh show.
    move(placement(trayIconGeometry));
    if (!isVisible()) {
        refresh();
        show();
    }
}

bool MenuBarQuickPanel::isShown() const {
    return isVisible();
}

bool MenuBarQuickPanel::event(QEvent* event) {
    // A popup closes itself on a press elsewhere; this covers the window manager taking focus away.
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
        close();
        return true;
    }
    return QWidget::event(event);
}

void MenuBarQuickPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        // Like toggle, Escape clears the stamp that hideEvent just set, so the tray can reopen the
        // panel at once.
        lastClosed_ = {};
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarQuickPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), style::window);
    p.setPen(QPen(style::hairline, 1));
    // The half-pixel inset keeps the one-pixel border inside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void MenuBarQuickPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag keeps shown and closed paired, one each per visible span.
    if (!announcedShown_) {
        announcedShown_ = true;
        emit shown();
    }
}

void MenuBarQuickPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (announcedShown_) {
        announcedShown_ = false;
        // Until toggle or Escape say otherwise, the panel lost its focus: the press that took it may be the
        // tray icon's own.
        lastClosed_ = std::chrono::steady_clock::now();
        emit closed();
    }
}

}  // namespace duzuruz::ui
