/*
 * Builds the word-review card: a header with the eyebrow and an "n of m" counter, the heard word,
 * a row of alternative buttons ending in the keep button, and a correction field with its use
 * button. setIssue fills the labels and rebuilds the alternative buttons only when their list
 * changes. The buttons and the field emit a copy of the current issue through replaceRequested or
 * keepRequested. Helpers in the review namespace supply the wording and decide whether typed text
 * counts as a correction.
 */
#include "ui/ConfidenceReviewBar.hpp"

#include "core/studio/StudioConsole.hpp"
#include "ui/Style.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>

namespace duzuruz::ui {

namespace {

namespace review = ::duzuruz::ConfidenceReviewBar;

constexpr double kAccentWidth = 3;

// The length is passed explicitly, so the view need not end in a NUL.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* makeButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFixedHeight(style::controlHeight);
    button->setFont(style::font(style::bodySize));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ConfidenceReviewBar::ConfidenceReviewBar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Word review"));

    eyebrow_ = new QLabel(this);
    eyebrow_->setObjectName(QStringLiteral("reviewEyebrow"));
    eyebrow_->setFont(style::eyebrowFont());
    position_ = new QLabel(this);
    position_->setObjectName(QStringLiteral("reviewPosition"));
    position_->setFont(style::font(style::eyebrowSize + 1));
    style::setInk(position_, style::textTertiary);
    position_->hide();
    heard_ = new QLabel(this);
    heard_->setObjectName(QStringLiteral("reviewHeard"));
    heard_->setFont(style::font(style::titleSize, true));
    heard_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::setInk(heard_, style::text);

    keep_ = makeButton(qt(review::kKeep), this);
    keep_->setObjectName(QStringLiteral("reviewKeep"));
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("reviewCorrection"));
    field_->setPlaceholderText(qt(review::kPlaceholder));
    field_->setAccessibleName(qt(review::kPlaceholder));
    field_->setFixedHeight(style::controlHeight);
    field_->setFont(style::font(style::bodySize));
    QPalette fieldPalette = field_->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, style::textTertiary);
    field_->setPalette(fieldPalette);
    use_ = makeButton(qt(review::kUseCorrection), this);
    use_->setObjectName(QStringLiteral("reviewUseCorrection"));
    // The one primary action of the card: accent-tinted while it can act, plain while there is nothing to
    // use.
    use_->setStyleSheet(
        QStringLiteral("QPushButton:enabled { background-color: %1; border-color: %2; }"
                       "QPushButton:enabled:hover { background-color: %3; }")
            .arg(style::rgba(style::tintFill(style::accent)), style::rgba(style::accent),
                 style::rgba(QColor(style::accent.red(), style::accent.green(), style::accent.blue(), 56))));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(style::gap4, style::gap4 - 2, style::gap4, style::gap4);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(style::gap2);
    header->addWidget(eyebrow_);
    header->addStretch(1);
    header->addWidget(position_);
    column->addLayout(header);
    column->addSpacing(style::gap1);
    column->addWidget(heard_);
    column->addSpacing(style::gap3);
    // Alternatives are later inserted at the front of this row, ahead of keep_, and the stretch
    // after keep_ holds the row to the left.
    choices_ = new QHBoxLayout;
    choices_->setSpacing(style::gap2);
    choices_->addWidget(keep_);
    choices_->addStretch(1);
    column->addLayout(choices_);
    column->addSpacing(style::gap2);
    auto* correction = new QHBoxLayout;
    correction->setSpacing(style::gap2);
    correction->addWidget(field_, 1);
    correction->addWidget(use_);
    column->addLayout(correction);

    connect(keep_, &QPushButton::clicked, this, [this] {
        if (issue_) {
            // A copy: whoever answers may well move the bar on to the next issue before this returns.
            const ConfidenceIssue issue = *issue_;
            emit keepRequested(issue);
        }
    });
    connect(field_, &QLineEdit::textChanged, this, &ConfidenceReviewBar::updateUseButton);
    connect(field_, &QLineEdit::returnPressed, this, &ConfidenceReviewBar::submitCorrection);
    connect(use_, &QPushButton::clicked, this, &ConfidenceReviewBar::submitCorrection);
    // Runs once so the use button starts out matching the empty field; after that, each
    // textChanged re-evaluates it.
    updateUseButton();
    // Stays hidden until setIssue has something to show.
    hide();
}

void ConfidenceReviewBar::setIssue(std::optional<ConfidenceIssue> issue) {
    // An equal issue leaves the field, the buttons and the focus untouched.
    if (issue == issue_) {
        return;
    }
    // Both flags compare against the old issue, so they must be taken before the move. A new id
    // clears the field, while the same id with changed contents keeps the typed text and refreshes
    // the labels.
    const bool sameWord = issue && issue_ && issue->id == issue_->id;
    const bool sameAlternatives = issue && issue_ && issue->alternatives == issue_->alternatives;
    issue_ = std::move(issue);
    if (!sameWord) {
        field_->clear();
    }
    if (!issue_) {
        hide();
        return;
    }
    eyebrow_->setText(qt(review::eyebrow(*issue_)));
    style::setInk(eyebrow_, issue_->isCritical ? style::amber : style::textSecondary);
    heard_->setText(QString::fromStdString(review::quotedHeard(*issue_)));
    heard_->setAccessibleName(QString::fromStdString(review::accessibilityText(*issue_)));
    heard_->setAccessibleDescription(QString::fromStdString(issue_->heard));
    // Unchanged alternatives keep their buttons, so a focused button is not destroyed under the
    // user.
    if (!sameAlternatives) {
        rebuildAlternatives();
    }
    // isCritical may have changed, and the accent strip is drawn only in paintEvent.
    update();
    show();
}

void ConfidenceReviewBar::setPosition(int index, int count) {
    // index 0 with count 3 shows "1 of 3"; a count of 1 hides the label.
    position_->setText(QStringLiteral("%1 of %2").arg(index + 1).arg(count));
    position_->setVisible(count > 1);
}

void ConfidenceReviewBar::rebuildAlternatives() {
    for (QPushButton* button : alternatives_) {
        // Later: this may run from inside one of these buttons' own click.
        button->hide();
        choices_->removeWidget(button);
        button->deleteLater();
    }
    alternatives_.clear();
    int slot = 0;
    for (const std::string& alternative : issue_->alternatives) {
        const QString text = QString::fromStdString(alternative);
        auto* button = makeButton(text, this);
        button->setObjectName(QStringLiteral("reviewAlternative"));
        // Each lambda holds its own text and reads issue_ at click time, so a click reports the
        // issue shown at that moment.
        connect(button, &QPushButton::clicked, this, [this, text] {
            if (issue_) {
                const ConfidenceIssue issue = *issue_;
                emit replaceRequested(issue, text);
            }
        });
        // slot counts from 0, so two alternatives give the row alt0, alt1, keep, stretch.
        choices_->insertWidget(slot++, button);
        button->show();  // a child added to a bar already on screen stays hidden otherwise
        alternatives_.push_back(button);
    }
    // Tab order follows the row: the alternatives, then keeping the word, then the field. New buttons join
    // the focus chain at its end, so they are moved in front of the keep button.
    QWidget* previous = keep_->previousInFocusChain();
    for (QPushButton* button : alternatives_) {
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, keep_);
}

void ConfidenceReviewBar::updateUseButton() {
    use_->setEnabled(review::correction(field_->text().toStdString()).has_value());
}

void ConfidenceReviewBar::submitCorrection() {
    const auto typed = review::correction(field_->text().toStdString());
    // Nothing is sent without an accepted correction or without an issue.
    if (!typed || !issue_) {
        return;
    }
    // The issue is copied and the field cleared before emitting. Clearing fires textChanged, which
    // re-evaluates the use button against the empty text.
    const ConfidenceIssue issue = *issue_;
    field_->clear();
    field_->clearFocus();
    emit replaceRequested(issue, QString::fromStdString(*typed));
}

void ConfidenceReviewBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset puts the 1-pixel border on whole pixels.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style::cardRadius, style::cardRadius);
    painter.fillPath(card, style::surface);
    // The card's left edge carries its tint: amber for a detail that matters, quiet for a plain word.
    painter.save();
    // The clip makes the 3-pixel strip follow the rounded corner. save and restore drop the clip
    // before the border is drawn over the strip.
    painter.setClipPath(card);
    const bool critical = issue_ && issue_->isCritical;
    painter.fillRect(QRectF(0, 0, kAccentWidth, height()), critical ? style::amber : style::textTertiary);
    painter.restore();
    painter.setPen(QPen(style::hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(card);
}

}  // namespace duzuruz::ui
