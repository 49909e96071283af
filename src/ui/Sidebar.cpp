/*
 * Builds the main window's left column: a painted brand mark beside the product name, three
 * checkable page buttons and an attention card pinned to the bottom. The page buttons are
 * auto-exclusive, and a button turned on by the user becomes a pageRequested signal. setPage
 * checks buttons under the settingPage_ guard, so changes made from code emit nothing.
 * setAttention keeps a copy of the attention and passes it to the card. The card paints its own
 * texts and acts as a clickable, focusable button only when the attention opens settings; a click
 * then requests the settings page.
 */
#include "ui/Sidebar.hpp"

#include "core/visuals/MenuBarWaveformRenderer.hpp"
#include "ui/FocusRing.hpp"
#include "ui/Icons.hpp"
#include "ui/Style.hpp"
#include "ui/WaveformIcon.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace duzuruz::ui {

namespace {

// The order here is the index order of Sidebar::pages_: setPage and pageButton find a page's
// button by its position, so pages_[i] is the button for kPages[i].
constexpr std::array<ConsolePage, 3> kPages{ConsolePage::studio, ConsolePage::prompts, ConsolePage::settings};

// Every named case returns, so the trailing return is reached only by a value outside the enum.
Glyph pageGlyph(ConsolePage page) {
    switch (page) {
        case ConsolePage::studio:
            return Glyph::waveform;
        case ConsolePage::prompts:
            return Glyph::history;
        case ConsolePage::settings:
            return Glyph::gear;
    }
    return Glyph::waveform;
}

// The inset of 0.75 is half the 1.5 pen width, so the whole stroke lands inside frame and is not
// clipped at the widget edge.
void paintFocusRing(QPainter& p, const QRectF& frame, double radius) {
    p.setPen(QPen(style::accent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
}

class PageButton : public KeyboardFocusButton {
  public:
    PageButton(ConsolePage page, QWidget* parent) : KeyboardFocusButton(parent), page_(page) {
        setText(pageTitle(page));
        setAccessibleName(pageTitle(page));
        setCheckable(true);
        // Checkable buttons with auto-exclusivity and the same parent (the Sidebar) form one
        // group, so checking one unchecks the other, and the unchecked one emits toggled(false).
        setAutoExclusive(true);
        // Tab only: a mouse click does not move focus onto the button.
        setFocusPolicy(Qt::TabFocus);
        // Hover enter and leave now repaint the button, which the underMouse() test in paintEvent
        // depends on.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(34);
        setFont(style::font(style::bodySize, true));
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a 1-px pen on pixel centres, so the hairline is crisp rather
        // than smeared across two pixels.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A checked button gets a hairline border on the raised surface; a hovered one gets only a
        // faint fill of white at alpha 8 of 255 and no border.
        if (isChecked() || underMouse()) {
            p.setPen(isChecked() ? QPen(style::hairline, 1) : Qt::NoPen);
            p.setBrush(isChecked() ? style::surfaceRaised : QColor(255, 255, 255, 8));
            p.drawRoundedRect(frame, style::controlRadius, style::controlRadius);
        }
        if (showsFocusRing()) {
            paintFocusRing(p, frame, style::controlRadius);
        }
        const QColor ink = isChecked() ? style::text : style::textSecondary;
        // The 16-px glyph sits gap3 from the left edge and is centred vertically: with the fixed
        // height of 34, it starts at y = (34 - 16) / 2 = 9.
        drawGlyph(p, pageGlyph(page_), QRectF(style::gap3, (height() - 16) / 2.0, 16, 16),
                  isChecked() ? style::accent : style::textSecondary);
        p.setPen(ink);
        p.setFont(font());
        // The text starts after the glyph and a second gap3, less 2 px. Its box runs a full
        // width() from there, so long text is cut at the widget's edge rather than elided.
        p.drawText(QRectF(style::gap3 + 16 + style::gap3 - 2, 0, width(), height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }

  private:
    ConsolePage page_;
};

}  // namespace

// The card is a button only while it leads somewhere. Its texts are painted, not labels, so they wrap
// and colour exactly as the card decides.
class AttentionCard : public KeyboardFocusButton {
  public:
    // WA_Hover makes hover enter and leave repaint the card, which the hover border and fill in
    // paintEvent need.
    explicit AttentionCard(QWidget* parent) : KeyboardFocusButton(parent) { setAttribute(Qt::WA_Hover); }

    // The card takes focus, shows a tooltip and shows a pointing cursor only when the attention
    // opens settings. updateGeometry lets the layout ask for a new height, because a new detail
    // text can wrap to a different number of lines.
    void show(const SidebarAttention& a) {
        attention_ = a;
        setAccessibleName(QString::fromStdString(a.eyebrow + ". " + a.title));
        setAccessibleDescription(QString::fromStdString(a.detail));
        setToolTip(a.opensSettings ? QStringLiteral("Open settings") : QString());
        setFocusPolicy(a.opensSettings ? Qt::TabFocus : Qt::NoFocus);
        setCursor(a.opensSettings ? Qt::PointingHandCursor : Qt::ArrowCursor);
        updateGeometry();
        update();
    }

    // Before the card has a width, it assumes the full sidebar width less the sidebar's two gap4
    // margins. The text width is that less the card's own two gap4 paddings, and never below 40.
    // The height adds the two paddings, the eyebrow row (at least 18, the icon's size), gap2, one
    // title line, gap1 and the wrapped detail. The detail is measured in a box 1000 px tall.
    QSize sizeHint() const override {
        const int textWidth =
            std::max(40, (width() > 0 ? width() : Sidebar::kWidth - 2 * style::gap4) - 2 * style::gap4);
        const QFontMetrics eyebrow(style::eyebrowFont());
        const QFontMetrics title(style::font(style::titleSize, true));
        const QFontMetrics detail(style::font(style::bodySize));
        const int detailHeight = detail
                                     .boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap,
                                                   QString::fromStdString(attention_.detail))
                                     .height();
        return {Sidebar::kWidth - 2 * style::gap4, style::gap4 * 2 + std::max(eyebrow.height(), 18) +
                                                       style::gap2 + title.height() + style::gap1 +
                                                       detailHeight};
    }
    bool hasHeightForWidth() const override { return true; }
    // The width argument is ignored: the height comes from sizeHint, which uses the current width.
    // resizeEvent therefore calls updateGeometry so the layout asks again once the width has
    // changed.
    int heightForWidth(int) const override { return sizeHint().height(); }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        KeyboardFocusButton::resizeEvent(event);
        updateGeometry();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tint = style::tintColor(attention_.tint);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Hover styling appears only when the card leads somewhere, so a card that is only
        // information never looks pressable.
        const bool hovered = attention_.opensSettings && underMouse();
        // When hovered, the border takes the tint at alpha 110 of 255 in place of the hairline.
        p.setPen(QPen(hovered ? QColor(tint.red(), tint.green(), tint.blue(), 110) : style::hairline, 1));
        p.setBrush(hovered ? style::surfaceRaised : style::window);
        p.drawRoundedRect(frame, style::cardRadius, style::cardRadius);
        if (showsFocusRing()) {
            paintFocusRing(p, frame, style::cardRadius);
        }
        const int left = style::gap4;
        const int textWidth = width() - 2 * style::gap4;
        int y = style::gap4;
        // The icon sits beside the eyebrow, both in the card's tint.
        const int rowHeight = std::max(QFontMetrics(style::eyebrowFont()).height(), 18);
        // The 18-px glyph is centred in the eyebrow row: with a row 22 px high, it starts 2 px
        // down.
        drawGlyph(p, glyphOf(attention_.icon), QRectF(left, y + (rowHeight - 18) / 2.0, 18, 18), tint);
        p.setFont(style::eyebrowFont());
        p.setPen(tint);
        p.drawText(QRect(left + 18 + style::gap2, y, textWidth - 18 - style::gap2, rowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(attention_.eyebrow));
        y += rowHeight + style::gap2;
        const QFont titleFont = style::font(style::titleSize, true);
        p.setFont(titleFont);
        p.setPen(style::text);
        const QFontMetrics titleMetrics(titleFont);
        // When the card opens settings, 14 px at the right are kept clear for the chevron, and the
        // title is elided to fit what is left.
        const int arrow = attention_.opensSettings ? 14 : 0;
        p.drawText(QRect(left, y, textWidth - arrow, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   titleMetrics.elidedText(QString::fromStdString(attention_.title), Qt::ElideRight,
                                           textWidth - arrow));
        if (attention_.opensSettings) {
            p.setPen(QPen(style::textTertiary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The chevron's tip is 2 px inside the right padding, at the title line's middle, with
            // 4-px arms going up and down to the left.
            const double x = width() - style::gap4 - 2;
            const double cy = y + titleMetrics.height() / 2.0;
            p.drawPolyline(QPolygonF({QPointF(x - 4, cy - 4), QPointF(x, cy), QPointF(x - 4, cy + 4)}));
        }
        y += titleMetrics.height() + style::gap1;
        p.setFont(style::font(style::bodySize));
        p.setPen(style::textSecondary);
        // The detail box runs to gap2 above the bottom edge; wrapped lines beyond it are clipped,
        // so sizeHint must have allowed for them.
        p.drawText(QRect(left, y, textWidth, height() - y - style::gap2),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(attention_.detail));
    }
    void checkStateSet() override {}
    // When the attention does not open settings, no point counts as inside the button, so a press
    // never produces clicked.
    bool hitButton(const QPoint& pos) const override {
        return attention_.opensSettings && rect().contains(pos);
    }

  private:
    SidebarAttention attention_;
};

// A value outside the enum gets an empty title.
QString pageTitle(ConsolePage page) {
    switch (page) {
        case ConsolePage::studio:
            return QStringLiteral("Studio");
        case ConsolePage::prompts:
            return QStringLiteral("History");
        case ConsolePage::settings:
            return QStringLiteral("Settings");
    }
    return {};
}

Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style::gap4, style::gap4, style::gap4, style::gap4);
    layout->setSpacing(style::gap1);

    // The left margin of 22 + gap3 clears the 22-px waveform mark that paintEvent draws beside the
    // name.
    auto* brand = new QLabel(QStringLiteral("Vadavuv Kivo"), this);
    brand->setFont(style::font(style::titleSize, true));
    style::setInk(brand, style::text);
    brand->setContentsMargins(22 + style::gap3, 0, 0, 0);
    // The 40-px height matches the mark, which is painted 9 px below the top margin and is 22 px
    // tall: 9 + 22 + 9 = 40, so the two are centred together.
    brand->setFixedHeight(40);
    layout->addWidget(brand);
    layout->addSpacing(style::gap3);

    for (std::size_t i = 0; i < kPages.size(); ++i) {
        auto* button = new PageButton(kPages[i], this);
        pages_[i] = button;
        layout->addWidget(button);
        // Toggled, not clicked: assistive technology toggles a checkable button without clicking it.
        connect(button, &QAbstractButton::toggled, this, [this, page = kPages[i]](bool on) {
            // settingPage_ drops the toggles that setPage causes itself, and on == false drops the
            // toggled(false) from the button that was just unchecked, so each user choice emits
            // once.
            if (on && !settingPage_) {
                emit pageRequested(page);
            }
        });
    }
    layout->addStretch(1);

    card_ = new AttentionCard(this);
    layout->addWidget(card_);
    connect(card_, &QAbstractButton::clicked, this, [this] {
        // Checks the Sidebar's own copy as well, so a click can request settings only while the
        // current attention opens them.
        if (attention_.opensSettings) {
            emit pageRequested(ConsolePage::settings);
        }
    });
    // The studio page starts checked; the guard in setPage keeps this from emitting pageRequested
    // during construction.
    setPage(ConsolePage::studio);
}

// setChecked(false) cannot uncheck the checked button of an auto-exclusive set; the old page goes
// off when the requested one is checked. A page that is not in kPages leaves the check marks as
// they are.
void Sidebar::setPage(ConsolePage page) {
    settingPage_ = true;
    for (std::size_t i = 0; i < kPages.size(); ++i) {
        pages_[i]->setChecked(kPages[i] == page);
    }
    settingPage_ = false;
}

void Sidebar::setAttention(const SidebarAttention& attention) {
    // An equal attention is skipped only once a titled one has been stored, so an attention with
    // an empty title is always passed on to the card.
    if (attention == attention_ && !attention_.title.empty()) {
        return;
    }
    attention_ = attention;
    card_->show(attention);
}

// Returns nullptr for a page that is not in kPages.
QAbstractButton* Sidebar::pageButton(ConsolePage page) const {
    for (std::size_t i = 0; i < kPages.size(); ++i) {
        if (kPages[i] == page) {
            return pages_[i];
        }
    }
    return nullptr;
}

QWidget* Sidebar::attentionCard() const {
    return card_;
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), style::surface);
    // A 1-px hairline down the right edge separates the sidebar from the content area.
    p.fillRect(QRect(width() - 1, 0, 1, height()), style::hairline);
    // The mark beside the name: the resting seven bars in the brand colour.
    const qreal ratio = devicePixelRatioF();
    const QImage mark =
        waveformImage(MenuBarWaveformRenderer::displayAmplitudes({}), style::accent, ratio, QSizeF(22, 22));
    // Drawn at the layout's gap4 margin and 9 px lower, which centres the 22-px mark in the 40-px
    // brand row.
    p.drawImage(QRectF(style::gap4, style::gap4 + 9, 22, 22), mark);
}

}  // namespace duzuruz::ui
