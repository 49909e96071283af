/*
 * Builds the studio page and keeps it in step with the session and settings through refresh(). The
 * constructor lays out a header with the state label, then two columns. The left holds the field
 * view and the live caption; the right holds the result card (mode buttons, copy button, editable
 * draft) and the review bar. User actions go straight to AppDelegate, and both state objects'
 * changed signals call refresh. refresh rebuilds what it shows each time from QuickPanelModel and
 * the session. Its only flag, applyingDraft_, marks the draft updates it makes itself, so they are
 * not staged as user edits.
 */
#include "ui/StudioPage.hpp"

#include "app/AppDelegate.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "core/visuals/QuickPanelModel.hpp"
#include "ui/Card.hpp"
#include "ui/ConfidenceReviewBar.hpp"
#include "ui/Icons.hpp"
#include "ui/KivoFieldView.hpp"
#include "ui/LiveCaptionView.hpp"
#include "ui/Style.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace duzuruz::ui {

namespace {

// The mode buttons wear their tint when chosen: a 14 % fill and a tinted border.
QString modeButtonSheet(const QColor& tint) {
    // A checked button that is disabled keeps the secondary text colour instead of the style
    // sheet's tertiary one, so the chosen mode stays readable.
    return QStringLiteral(
               "QPushButton { padding: 0 10px; }"
               "QPushButton:checked { background-color: %1; border-color: %2; }"
               "QPushButton:checked:disabled { color: %3; }")
        .arg(style::rgba(style::tintFill(tint)), style::rgba(tint), style::rgba(style::textSecondary));
}

}  // namespace

StudioPage::StudioPage(AppDelegate& delegate, QWidget* parent) : QWidget(parent), delegate_(delegate) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(style::gap6, style::gap6, style::gap6, style::gap6);
    page->setSpacing(style::gap4);

    auto* header = new QHBoxLayout;
    header->addWidget(style::makeLabel(QStringLiteral("Studio"), style::font(style::pageTitleSize, true),
                                       style::text, this));
    header->addStretch(1);
    status_ = style::makeLabel(QString(), style::font(style::bodySize, true), style::mint, this);
    status_->setAccessibleName(QStringLiteral("Dictation state"));
    header->addWidget(status_);
    page->addLayout(header);

    // Left what is heard (the field and the caption), right what comes of it (the result and its review).
    auto* body = new QHBoxLayout;
    body->setSpacing(style::gap4);
    page->addLayout(body, 1);
    auto* left = new QVBoxLayout;
    left->setSpacing(style::gap3);
    // The two columns share the width 5 to 6; within the left one, the field card and the caption
    // card share the height 3 to 2.
    body->addLayout(left, 5);
    auto* right = new QVBoxLayout;
    right->setSpacing(style::gap3);
    body->addLayout(right, 6);

    auto* fieldCard = new Card(this, 1);
    fieldCard_ = fieldCard;
    fieldCard_->setAccessibleName(QStringLiteral("Kivo Field audio visualization"));
    field_ = new KivoFieldView(delegate_.visuals(), delegate_.session(), fieldCard_);
    fieldCard->column()->setContentsMargins(style::gap1, style::gap1, style::gap1, style::gap1);
    fieldCard->column()->addWidget(field_, 1);
    left->addWidget(fieldCard_, 3);

    auto* captionCard = new Card(this);
    captionEyebrow_ = style::makeLabel(QStringLiteral("LIVE CAPTION"), style::eyebrowFont(),
                                       style::textSecondary, captionCard);
    caption_ = new LiveCaptionView(delegate_.liveTranscript(), captionCard);
    caption_->setMinimumHeight(58);
    captionCard->column()->addWidget(captionEyebrow_);
    captionCard->column()->addWidget(caption_, 1);
    left->addWidget(captionCard, 2);

    auto* resultCard = new Card(this);
    auto* resultHeader = new QHBoxLayout;
    resultHeader->setSpacing(style::gap2);
    resultEyebrow_ =
        style::makeLabel(QStringLiteral("RESULT"), style::eyebrowFont(), style::textSecondary, resultCard);
    resultHeader->addWidget(resultEyebrow_);
    resultHeader->addStretch(1);
    // modes_[i] is made for kAllOutputModes[i], and refresh pairs it with model.buttons[i], so all
    // three follow that one order.
    for (std::size_t i = 0; i < kAllOutputModes.size(); ++i) {
        const OutputMode mode = kAllOutputModes[i];
        auto* button = new QPushButton(QString::fromUtf8(title(mode)), resultCard);
        // The buttons are checkable but not exclusive: a click flips only its own check mark, and
        // refresh then sets every button's mark from the model.
        button->setCheckable(true);
        button->setIcon(glyphIcon(glyphOf(mode), style::text, 14));
        button->setFocusPolicy(Qt::TabFocus);
        modes_[i] = button;
        resultHeader->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, mode] {
            delegate_.setOutputMode(mode);
            refresh();  // a choice the controller refused shows the old one again
        });
    }
    copy_ = new QPushButton(resultCard);
    copy_->setIcon(glyphIcon(Glyph::copy, style::text, 14));
    copy_->setToolTip(QStringLiteral("Copy the result"));
    copy_->setAccessibleName(QStringLiteral("Copy the result"));
    copy_->setFixedWidth(style::controlHeight + 8);
    resultHeader->addWidget(copy_);
    resultCard->column()->addLayout(resultHeader);
    draft_ = new QPlainTextEdit(resultCard);
    draft_->setAccessibleName(QStringLiteral("Result"));
    draft_->setFont(style::font(style::bodySize + 1));
    draft_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    // Tab moves focus out of the draft instead of typing a tab character.
    draft_->setTabChangesFocus(true);
    resultCard->column()->addWidget(draft_, 1);
    right->addWidget(resultCard, 1);

    review_ = new ConfidenceReviewBar(this);
    // Hidden until refresh finds issues to review.
    review_->hide();
    right->addWidget(review_);

    connect(draft_, &QPlainTextEdit::textChanged, this, [this] {
        // Only edits the user makes in the ready state are staged; text set by refresh arrives
        // with applyingDraft_ raised and is ignored.
        if (!applyingDraft_ && delegate_.session().uiState() == UIState::ready) {
            delegate_.stageCurrentPromptEdit(draft_->toPlainText().toStdString());
        }
    });
    connect(copy_, &QPushButton::clicked, this, [this] { delegate_.copyTranscriptSurface(); });
    connect(review_, &ConfidenceReviewBar::replaceRequested, this,
            [this](const ConfidenceIssue& issue, const QString& text) {
                delegate_.replaceConfidenceIssue(issue, text.toStdString());
            });
    // Keeping the heard wording confirms it: the issue goes, nothing is learned.
    connect(review_, &ConfidenceReviewBar::keepRequested, this,
            [this](const ConfidenceIssue& issue) { delegate_.replaceConfidenceIssue(issue, issue.heard); });
    connect(&delegate_.session(), &SessionState::changed, this, &StudioPage::refresh);
    connect(&delegate_.settings(), &SettingsState::changed, this, &StudioPage::refresh);
    // Fills the labels, buttons and draft from the current state before the first signal arrives.
    refresh();
}

// Returns nullptr for a mode that is not in kAllOutputModes.
QPushButton* StudioPage::modeButton(OutputMode mode) const {
    for (std::size_t i = 0; i < kAllOutputModes.size(); ++i) {
        if (kAllOutputModes[i] == mode) {
            return modes_[i];
        }
    }
    return nullptr;
}

void StudioPage::refresh() {
    const SessionState& session = delegate_.session();
    const SettingsState& settings = delegate_.settings();
    const UIState state = session.uiState();
    const auto model = QuickPanelModel::make(state, settings.hotkey(), settings.outputMode(),
                                             session.outputModeSelectionEnabled());
    status_->setText(QString::fromStdString(model.stateLabel));
    style::setInk(status_, style::tintColor(model.stateTint));
    // model.buttons is indexed by the same position as modes_, so it must hold at least three
    // entries.
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        const auto& button = model.buttons[i];
        modes_[i]->setChecked(button.selected);
        modes_[i]->setEnabled(button.enabled);
        modes_[i]->setAccessibleName(QString::fromStdString(button.accessibleName));
        // Style sheets are costly to apply: only when the tint changes.
        const QString sheet = modeButtonSheet(style::tintColor(button.tint));
        if (modes_[i]->styleSheet() != sheet) {
            modes_[i]->setStyleSheet(sheet);
        }
    }

    const QString key = QString::fromUtf8(QuickPanelModel::keyName(settings.hotkey()));
    // During recording, the eyebrow switches to LISTENING in the recording tint; otherwise it
    // shows LIVE CAPTION in the secondary colour.
    captionEyebrow_->setText(state == UIState::recording ? QStringLiteral("LISTENING")
                                                         : QStringLiteral("LIVE CAPTION"));
    style::setInk(captionEyebrow_, state == UIState::recording ? style::recordingTint : style::textSecondary);
    // While recording, before the first words arrive, the caption says it is listening.
    caption_->setPlaceholderText(
        state == UIState::recording
            ? QStringLiteral("Listening\u2026")
            : QStringLiteral("Hold %1 and speak: the words appear here as you talk.").arg(key));

    const QString draft = QString::fromStdString(session.promptDraft());
    // The draft can be edited only in the ready state; in every other state it is read-only.
    draft_->setReadOnly(state != UIState::ready);
    draft_->setPlaceholderText(
        state == UIState::processing
            ? QString::fromStdString(session.transformStatus().value_or("Preparing your result…"))
            : QStringLiteral("Your result appears here, ready to edit."));
    // The text is replaced only when it differs, so a refresh caused by the user's own edit leaves
    // the cursor and undo history alone. The flag keeps the textChanged handler from staging the
    // text back.
    if (draft_->toPlainText() != draft) {
        applyingDraft_ = true;
        draft_->setPlainText(draft);
        applyingDraft_ = false;
    }
    // The eyebrow shows the transform status in capitals only while processing with a status
    // present; in every other case it reads RESULT.
    resultEyebrow_->setText(state == UIState::processing && session.transformStatus()
                                ? QString::fromStdString(*session.transformStatus()).toUpper()
                                : QStringLiteral("RESULT"));
    // Copy is enabled when the draft holds anything besides whitespace, and always during
    // recording.
    copy_->setEnabled(!draft.trimmed().isEmpty() || state == UIState::recording);

    const auto& issues = session.confidenceIssues();
    // Review runs only in the ready state. It shows the first issue with its place in the list:
    // with 3 issues, position 0 of 3.
    if (issues.empty() || state != UIState::ready) {
        review_->setIssue(std::nullopt);
        review_->hide();
    } else {
        review_->setIssue(issues.front());
        review_->setPosition(0, static_cast<int>(issues.size()));
        review_->show();
    }
}

}  // namespace duzuruz::ui
