/*
 * Shows the speech history as a two-column page: a search field over the sessions list on the
 * left, and the selected recording's workspace on the right. synchronize runs on every history
 * change and every search edit. It filters the delegate's timeline into filtered_, lets console_
 * settle the selection, and then refreshes the list and the workspace. console_ holds the search
 * text, the selected id, the surface shown and the rendered draft. Edits stay in that draft until
 * Apply passes them to the delegate, while draftBase_ keeps the rendered text the draft was
 * started from. updatingList_ marks selection changes made by the page itself, so they are not
 * taken for clicks.
 */
#include "ui/HistoryConsolePage.hpp"

#include "app/AppDelegate.hpp"
#include "app/HistoryState.hpp"
#include "app/SettingsState.hpp"
#include "core/storage/ReferenceDate.hpp"
#include "core/text/Unicode.hpp"
#include "ui/Icons.hpp"
#include "ui/Style.hpp"

#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace duzuruz::ui {

namespace {

// The left column has a fixed width; the workspace card takes all the remaining width.
constexpr int kListWidth = 300;

// Custom item data roles, starting at Qt::UserRole, that carry each row's kind, id, second line
// and mode to RowDelegate.
enum Role {
    kindRole = Qt::UserRole,
    idRole,
    lineRole,
    modeRole,
};
enum class RowKind { project, entry };

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Trims white space with text::trimWhiteSpace on the decoded text, then encodes the result back to
// UTF-8.
std::string trimmed(const std::string& text) {
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(text)));
}

// The same colours the quick panel gives the modes.
QColor modeTint(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return style::mint;
        case OutputMode::clean:
            return style::violet;
        case OutputMode::exact:
            return style::silver;
    }
    // Reached for values outside the enumerators, such as an int from item data that matches no
    // mode.
    return style::mint;
}

QLocale localeFor(const std::string& localeID) {
    // Turns hyphens into underscores, so "en-US" becomes "en_US" before QLocale parses it.
    return QLocale(qt(localeID).replace(QLatin1Char('-'), QLatin1Char('_')));
}

// "Dec 13, 2:32 PM" in the user's language and time zone.
QString dateText(double referenceSeconds, const std::string& localeID) {
    // Shifts reference-date seconds to Unix seconds and rounds to the nearest second.
    // fromSecsSinceEpoch then gives local time, which the locale formats.
    const auto unixSeconds = static_cast<qint64>(std::llround(referenceSeconds + ReferenceDate::kUnixOffset));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(unixSeconds);
    const QLocale locale = localeFor(localeID);
    return locale.toString(when.date(), QStringLiteral("MMM d")) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

// Selected text in the fields: the accent, faint enough to read through.
QColor textSelection() {
    QColor c = style::accent;
    // 40 % alpha lets selected text show through the highlight.
    c.setAlphaF(0.4f);
    return c;
}

// Builds one style sheet for the whole page: the shared base sheet followed by rules for each kind
// of widget. Each .arg fills the lowest remaining placeholders in order, and a placeholder used
// twice gets the same value: a control height of 28 gives 26 px for both min-height and
// max-height.
QString pageStyleSheet() {
    const QString lineEdit =
        QStringLiteral(
            "QLineEdit { color: %1; background-color: %2; border: 1px solid %3;"
            " border-radius: %4px; min-height: %5px; max-height: %5px; padding: 0 6px;"
            " selection-background-color: %6; }"
            "QLineEdit:focus { border-color: %7; }")
            .arg(style::rgba(style::text), style::rgba(style::surface), style::rgba(style::hairline))
            .arg(style::controlRadius)
            .arg(style::controlHeight - 2)
            .arg(style::rgba(textSelection()), style::rgba(style::accent));
    const QString cards = QStringLiteral(
                              "QFrame#sessionsCard, QFrame#workspaceCard { background-color: %1;"
                              " border: 1px solid %2; border-radius: %3px; }"
                              "QListWidget { background: transparent; border: none; outline: none; }"
                              "QStackedWidget, QStackedWidget > QWidget { background: transparent; }")
                              .arg(style::rgba(style::surface), style::rgba(style::hairline))
                              .arg(style::cardRadius);
    const QString editor =
        QStringLiteral(
            "QPlainTextEdit { color: %1; background-color: %2; border: 1px solid %3;"
            " border-radius: %4px; padding: 6px; selection-background-color: %5; }"
            "QPlainTextEdit:focus { border-color: %6; }"
            "QPlainTextEdit[readOnly=\"true\"] { color: %7; }")
            .arg(style::rgba(style::text), style::rgba(style::window), style::rgba(style::hairline))
            .arg(style::controlRadius)
            .arg(style::rgba(textSelection()), style::rgba(style::accent), style::rgba(style::textSecondary));
    const QString labels = QStringLiteral(
                               "QLabel { color: %1; background: transparent; }"
                               "QLabel[secondary=\"true\"] { color: %2; }")
                               .arg(style::rgba(style::text), style::rgba(style::textSecondary));
    // The segment and busy rules match dynamic properties that the surface buttons and
    // showWorkspace set, and %4 supplies the focus border for every button.
    const QString buttons =
        QStringLiteral(
            "QPushButton#apply:enabled { background-color: %1; border-color: %1; color: %2; }"
            "QPushButton#apply:enabled:hover { background-color: %3; }"
            "QPushButton#apply:focus { border-color: %4; }"
            "QWidget#surfaceSwitch { background-color: %5; border: 1px solid %6; border-radius: %7px; }"
            "QPushButton[segment=\"true\"] { background: transparent; border: 1px solid transparent;"
            " border-radius: %8px; min-height: %9px; max-height: %9px; padding: 0 12px; color: %10; }"
            "QPushButton[segment=\"true\"]:checked { background-color: %11; color: %12; }"
            "QPushButton[segment=\"true\"]:focus { border-color: %4; }"
            "QPushButton#transform { padding: 0 26px 0 12px; }"
            "QPushButton#transform[busy=\"true\"]:disabled { color: %13; border-color: %14; }"
            "QPushButton#transform::menu-indicator { subcontrol-origin: padding; subcontrol-position: right "
            "center; right: 10px; }")
            .arg(style::rgba(style::accent), style::rgba(style::window),
                 style::rgba(style::accent.lighter(112)), style::rgba(style::text),
                 style::rgba(style::window), style::rgba(style::hairline))
            .arg(style::controlRadius)
            .arg(style::controlRadius - 2)
            .arg(style::controlHeight - 6)
            .arg(style::rgba(style::textSecondary), style::rgba(style::surfaceRaised),
                 style::rgba(style::text), style::rgba(style::violet),
                 style::rgba(style::tintFill(style::violet)));
    const QString menu = QStringLiteral(
                             "QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                             "QMenu::item { padding: 6px 16px 6px 8px; border-radius: 6px; }"
                             "QMenu::item:selected { background-color: %4; }"
                             "QMenu::icon { padding-left: 8px; }")
                             .arg(style::rgba(style::surfaceRaised), style::rgba(style::text),
                                  style::rgba(style::hairline), style::rgba(style::tintFill(style::accent)));
    const QString scrollBars =
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 2px;"
            " min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {"
            " background: transparent; }")
            .arg(style::rgba(style::textTertiary));
    // The page's own rules come after the base sheet, so where the two conflict with equal
    // specificity the page's rule takes effect.
    return style::styleSheet() + lineEdit + cards + editor + labels + buttons + menu + scrollBars;
}

QLabel* makeLabel(const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    // The secondary property selects the QLabel[secondary="true"] rule that sets the dimmer text
    // colour.
    label->setProperty("secondary", secondary);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The history glyph, faint, where the workspace has no recording to show.
class HistoryGlyph : public QWidget {
  public:
    static constexpr int kSize = 32;
    explicit HistoryGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(kSize, kSize); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawGlyph(p, Glyph::history, QRectF(rect()), style::textTertiary);
    }
};

// Sessions and their recordings in one list: a session's title over its line, then each recording's title
// after its mode's dot, over its line and mode. Painted here, so fifty entries cost fifty rows of text.
class RowDelegate : public QStyledItemDelegate {
  public:
    static constexpr int kProjectHeight = 50;
    static constexpr int kEntryHeight = 52;
    static constexpr int kInset = style::gap3;
    static constexpr int kDot = 6;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Height depends only on the row kind (50 for a session heading, 52 for a recording); the
    // width is whatever the view offers.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool project = kind(index) == RowKind::project;
        return {option.rect.width(), project ? kProjectHeight : kEntryHeight};
    }

    // Paints a row by hand from its item data, saving and restoring the painter around each row.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString line = index.data(lineRole).toString();
        const QFont body = style::font(style::bodySize);
        const QFont bold = style::font(style::bodySize, true);
        const int lineHeight = QFontMetrics(body).height();

        if (kind(index) == RowKind::project) {
            // A hairline divides sessions, drawn above every heading except the one in the first
            // row.
            if (index.row() > 0) {
                p->fillRect(QRect(r.left() + kInset, r.top(), r.width() - 2 * kInset, 1), style::hairline);
            }
            // A heading's two lines are stacked at the bottom of the row, so its extra height
            // becomes space above it that separates it from the previous session.
            const int top = r.bottom() - style::gap1 - 2 * lineHeight - 2;
            p->setFont(bold);
            p->setPen(style::text);
            const QRect titleBox(r.left() + kInset, top, r.width() - 2 * kInset, lineHeight);
            p->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(bold).elidedText(title, Qt::ElideRight, titleBox.width()));
            p->setFont(body);
            p->setPen(style::textSecondary);
            p->drawText(titleBox.translated(0, lineHeight + 2), Qt::AlignLeft | Qt::AlignVCenter, line);
            p->restore();
            return;
        }

        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The half-pixel offsets place the 1-pixel focus outline on whole device pixels.
        const QRectF frame = QRectF(r).adjusted(style::gap1 + 0.5, 1.5, -style::gap1 - 0.5, -1.5);
        const bool focusRing = (option.state & QStyle::State_HasFocus) && keyboardFocus_;
        // A row gets its raised fill when it is selected, hovered or keyboard-focused; hovering
        // without selection draws the fill at 55 % alpha.
        if (selected || hovered || focusRing) {
            // Hovering shows the selected row's fill at half strength.
            QColor fill = style::surfaceRaised;
            if (!selected) {
                fill.setAlphaF(0.55f);
            }
            p->setPen(focusRing ? QPen(style::accent, 1) : Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(frame, style::controlRadius, style::controlRadius);
        }

        // Heading rows store the default mode; only entry rows read it here.
        const auto mode = static_cast<OutputMode>(index.data(modeRole).toInt());
        const QColor tint = modeTint(mode);
        // Centres two lines and the 2-pixel gap between them: a row of 52 with 16-pixel lines
        // starts (52 − 34) / 2 = 9 below its top.
        const int top = r.top() + (r.height() - 2 * lineHeight - 2) / 2;
        const int textLeft = r.left() + kInset + kDot + style::gap2;
        const int textRight = r.right() - kInset;
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        // The mode dot sits at the left inset, vertically centred on the title line.
        p->drawEllipse(QRectF(r.left() + kInset, top + (lineHeight - kDot) / 2.0, kDot, kDot));

        p->setFont(body);
        p->setPen(style::text);
        const QRect titleBox(textLeft, top, textRight - textLeft, lineHeight);
        p->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(title, Qt::ElideRight, titleBox.width()));

        const QString modeName = qt(duzuruz::title(mode));
        const int modeWidth = QFontMetrics(body).horizontalAdvance(modeName);
        // The second line's box leaves room for the mode name plus a gap, so the elided line never
        // runs under the right-aligned mode.
        const QRect lineBox(textLeft, top + lineHeight + 2, textRight - textLeft - modeWidth - style::gap2,
                            lineHeight);
        p->setPen(style::textSecondary);
        p->drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(line, Qt::ElideRight, lineBox.width()));
        QColor modeInk = tint;
        // The mode name is drawn in full tint on the selected row and at 80 % alpha on the others.
        modeInk.setAlphaF(selected ? 1.0f : 0.8f);
        p->setPen(modeInk);
        p->drawText(QRect(textRight - modeWidth, lineBox.top(), modeWidth, lineHeight),
                    Qt::AlignRight | Qt::AlignVCenter, modeName);
        p->restore();
    }

    // Rings are for keyboard users; a click selects without one.
    void setKeyboardFocus(bool on) { keyboardFocus_ = on; }

  private:
    static RowKind kind(const QModelIndex& index) {
        return static_cast<RowKind>(index.data(kindRole).toInt());
    }

    // One flag shared by every row; SessionList sets it from how the list last received focus or
    // input.
    bool keyboardFocus_ = false;
};

// Tells the row painter whether the list's focus came from the keyboard.
class SessionList : public QListWidget {
  public:
    // Keeps a pointer to the page's delegate, which it does not own.
    SessionList(RowDelegate* rows, QWidget* parent) : QListWidget(parent), rows_(rows) {}

  protected:
    void focusInEvent(QFocusEvent* event) override {
        // Tab, backtab and shortcut focus count as keyboard focus; a click or any other reason
        // does not.
        rows_->setKeyboardFocus(event->reason() == Qt::TabFocusReason ||
                                event->reason() == Qt::BacktabFocusReason ||
                                event->reason() == Qt::ShortcutFocusReason);
        QListWidget::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // After a click, a key press switches the ring back on, so arrowing through the rows shows
        // where focus is; a mouse press turns it off again.
        rows_->setKeyboardFocus(true);
        QListWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        rows_->setKeyboardFocus(false);
        QListWidget::mousePressEvent(event);
    }

  private:
    RowDelegate* rows_;
};

}  // namespace

HistoryConsolePage::HistoryConsolePage(AppDelegate& delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
    setObjectName(QStringLiteral("historyConsolePage"));
    setStyleSheet(pageStyleSheet());
    setFont(style::font(style::bodySize));

    // Left: the search over the sessions list.
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setPlaceholderText(qt(HistoryConsoleText::kSearchPlaceholder));
    search_->setAccessibleName(qt(HistoryConsoleText::kSearchPlaceholder));
    search_->setClearButtonEnabled(true);
    search_->addAction(glyphIcon(Glyph::search, style::textTertiary), QLineEdit::LeadingPosition);
    // Every keystroke stores the query and runs the full pipeline, so filtering, selection and the
    // list all update as the user types.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        console_.searchText = text.toStdString();
        synchronize();
    });

    auto* sessionsCard = new QFrame(this);
    sessionsCard->setObjectName(QStringLiteral("sessionsCard"));
    listStack_ = new QStackedWidget(sessionsCard);
    // The delegate is parented to the page, and the list only holds a pointer to it.
    auto* rows = new RowDelegate(this);
    list_ = new SessionList(rows, listStack_);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setAccessibleName(QStringLiteral("Recordings"));
    list_->setItemDelegate(rows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Hover tracking on the viewport lets the delegate see State_MouseOver and draw the
    // half-strength fill.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    // Every change of current item goes through clickedRow, which ignores changes the page makes
    // while updatingList_ is set.
    connect(list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item) { clickedRow(item); });

    // Without matches the list says so; an empty history is explained in the workspace, where there is room.
    auto* emptyState = new QWidget(listStack_);
    noMatch_ = makeLabel(style::font(style::bodySize, true), false, emptyState);
    noMatch_->setObjectName(QStringLiteral("historyNoMatch"));
    noMatch_->setText(qt(HistoryConsoleText::kNoMatchTitle));
    noMatch_->setAlignment(Qt::AlignHCenter);
    noMatch_->setWordWrap(true);
    clearSearch_ = new QPushButton(qt(HistoryConsoleText::kClearSearch), emptyState);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->setAccessibleName(qt(HistoryConsoleText::kClearSearch));
    // Clearing the field emits textChanged, which runs synchronize; focus then goes back to the
    // search.
    connect(clearSearch_, &QPushButton::clicked, this, [this] {
        search_->clear();
        search_->setFocus(Qt::OtherFocusReason);
    });
    auto* emptyLayout = new QVBoxLayout(emptyState);
    emptyLayout->setContentsMargins(style::gap4, style::gap4, style::gap4, style::gap4);
    emptyLayout->setSpacing(style::gap3);
    // Stretch factors of 2 above and 3 below set the message a little above centre.
    emptyLayout->addStretch(2);
    emptyLayout->addWidget(noMatch_);
    emptyLayout->addWidget(clearSearch_, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(3);
    listStack_->addWidget(list_);
    listStack_->addWidget(emptyState);
    auto* cardLayout = new QVBoxLayout(sessionsCard);
    cardLayout->setContentsMargins(1, style::gap1, 1, style::gap1);
    cardLayout->addWidget(listStack_);

    auto* left = new QVBoxLayout;
    left->setSpacing(style::gap3);
    left->addWidget(search_);
    left->addWidget(sessionsCard, 1);

    // Right: the selected recording.
    auto* workspaceCard = new QFrame(this);
    workspaceCard->setObjectName(QStringLiteral("workspaceCard"));
    workspaceStack_ = new QStackedWidget(workspaceCard);
    auto* workspace = new QWidget(workspaceStack_);

    entryTitle_ = makeLabel(style::font(style::titleSize, true), false, workspace);
    entryTitle_->setObjectName(QStringLiteral("entryTitle"));
    entryTitle_->setWordWrap(true);
    entryMeta_ = makeLabel(style::font(style::bodySize), true, workspace);
    entryMeta_->setObjectName(QStringLiteral("entryMeta"));

    auto* surfaceSwitch = new QWidget(workspace);
    surfaceSwitch->setObjectName(QStringLiteral("surfaceSwitch"));
    surfaceSwitch->setAttribute(Qt::WA_StyledBackground);
    surfaceSwitch->setAccessibleName(QStringLiteral("Transcript surface"));
    auto* surfaces = new QButtonGroup(surfaceSwitch);
    surfaces->setExclusive(true);
    auto* switchLayout = new QHBoxLayout(surfaceSwitch);
    switchLayout->setContentsMargins(2, 2, 2, 2);
    switchLayout->setSpacing(2);
    // Builds the two segments in one exclusive group and keeps each in its own member. A toggle
    // acts only when the button is switched on and its surface differs from console_.surface, so
    // checking the current surface from code does nothing.
    for (const auto surface : {TranscriptSurface::rendered, TranscriptSurface::spoken}) {
        auto* button = new QPushButton(qt(duzuruz::title(surface)), surfaceSwitch);
        button->setProperty("segment", true);
        button->setCheckable(true);
        button->setAccessibleName(qt(duzuruz::title(surface)));
        surfaces->addButton(button);
        switchLayout->addWidget(button);
        connect(button, &QPushButton::toggled, this, [this, surface](bool on) {
            if (on && console_.surface != surface) {
                console_.surface = surface;
                showEditor();
                updateActions();
            }
        });
        (surface == TranscriptSurface::rendered ? renderedButton_ : spokenButton_) = button;
    }
    renderedButton_->setObjectName(QStringLiteral("renderedSurface"));
    spokenButton_->setObjectName(QStringLiteral("spokenSurface"));
    // Starts with the rendered segment checked; the handler acts only if console_.surface is not
    // already rendered.
    renderedButton_->setChecked(true);

    transform_ = new QPushButton(workspace);
    transform_->setObjectName(QStringLiteral("transform"));
    transform_->setAccessibleName(QStringLiteral("Transform speech"));
    transform_->setToolTip(QStringLiteral("Render this recording again in another mode"));
    auto* modes = new QMenu(transform_);
    // One menu action per mode, each with its glyph in the mode's tint. Triggering an action asks
    // the delegate to render the selected entry again in that mode; with no selection, nothing
    // happens.
    for (const OutputMode mode : kAllOutputModes) {
        QAction* action =
            modes->addAction(glyphIcon(glyphOf(mode), modeTint(mode)), qt(duzuruz::title(mode)));
        connect(action, &QAction::triggered, this, [this, mode] {
            if (console_.selectedID) {
                delegate_.transformSpeechEntry(*console_.selectedID, mode);
            }
        });
    }
    transform_->setMenu(modes);

    editor_ = new QPlainTextEdit(workspace);
    editor_->setObjectName(QStringLiteral("entryText"));
    // Tab leaves the editor instead of inserting a tab character, so it follows the tab order set
    // below.
    editor_->setTabChangesFocus(true);
    editor_->setFont(style::font(style::bodySize));
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // Text the page sets itself, and any text shown on the spoken surface, never reach the
        // draft; only typing into the rendered surface updates it.
        if (settingEditorText_ || console_.surface != TranscriptSurface::rendered) {
            return;
        }
        console_.renderedDraft = editor_->toPlainText().toStdString();
        updateActions();
    });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(style::gap2);
    toolbar->addWidget(surfaceSwitch);
    toolbar->addStretch(1);
    toolbar->addWidget(transform_);

    auto* workspaceLayout = new QVBoxLayout(workspace);
    workspaceLayout->setContentsMargins(0, 0, 0, 0);
    workspaceLayout->setSpacing(style::gap1);
    workspaceLayout->addWidget(entryTitle_);
    workspaceLayout->addWidget(entryMeta_);
    workspaceLayout->addSpacing(style::gap3 - style::gap1);
    workspaceLayout->addLayout(toolbar);
    workspaceLayout->addSpacing(style::gap3 - style::gap1);
    workspaceLayout->addWidget(editor_, 1);
    auto* nothingSelected = new QWidget(workspaceStack_);
    emptyTitle_ = makeLabel(style::font(style::titleSize, true), false, nothingSelected);
    emptyTitle_->setObjectName(QStringLiteral("historyEmptyTitle"));
    emptyTitle_->setText(qt(HistoryConsoleText::kEmptyTitle));
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyTitle_->setWordWrap(true);
    emptyDetail_ = makeLabel(style::font(style::bodySize), true, nothingSelected);
    emptyDetail_->setObjectName(QStringLiteral("historyEmptyDetail"));
    emptyDetail_->setText(qt(HistoryConsoleText::kEmptyDetail));
    emptyDetail_->setAlignment(Qt::AlignHCenter);
    emptyDetail_->setWordWrap(true);
    auto* nothingLayout = new QVBoxLayout(nothingSelected);
    nothingLayout->setContentsMargins(style::gap6, 0, style::gap6, 0);
    nothingLayout->setSpacing(style::gap2);
    nothingLayout->addStretch(1);
    nothingLayout->addWidget(new HistoryGlyph(nothingSelected), 0, Qt::AlignHCenter);
    nothingLayout->addSpacing(style::gap1);
    nothingLayout->addWidget(emptyTitle_);
    nothingLayout->addWidget(emptyDetail_);
    nothingLayout->addStretch(1);
    workspaceStack_->addWidget(workspace);
    workspaceStack_->addWidget(nothingSelected);

    storageNote_ = makeLabel(style::font(style::bodySize), true, workspaceCard);
    storageNote_->setObjectName(QStringLiteral("storageNote"));
    copy_ = new QPushButton(qt(HistoryConsoleText::kCopyTranscript), workspaceCard);
    copy_->setObjectName(QStringLiteral("copyTranscript"));
    copy_->setAccessibleName(qt(HistoryConsoleText::kCopyTranscript));
    copy_->setIcon(glyphIcon(Glyph::copy, style::text));
    connect(copy_, &QPushButton::clicked, this, &HistoryConsolePage::copyShownSurface);
    apply_ = new QPushButton(qt(HistoryConsoleText::kApply), workspaceCard);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setAccessibleName(QStringLiteral("Apply edited text"));
    connect(apply_, &QPushButton::clicked, this, &HistoryConsolePage::applyDraft);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(style::gap2);
    footer->addWidget(storageNote_);
    footer->addStretch(1);
    footer->addWidget(copy_);
    footer->addWidget(apply_);

    auto* workspaceCardLayout = new QVBoxLayout(workspaceCard);
    workspaceCardLayout->setContentsMargins(style::gap4, style::gap4, style::gap4, style::gap4);
    workspaceCardLayout->setSpacing(style::gap3);
    workspaceCardLayout->addWidget(workspaceStack_, 1);
    workspaceCardLayout->addLayout(footer);

    auto* leftColumn = new QWidget(this);
    leftColumn->setFixedWidth(kListWidth);
    left->setContentsMargins(0, 0, 0, 0);
    leftColumn->setLayout(left);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(style::gap6, style::gap6, style::gap6, style::gap6);
    layout->setSpacing(style::gap4);
    layout->addWidget(leftColumn);
    layout->addWidget(workspaceCard, 1);

    // The tab order follows the visual order, down the list and then across the workspace to the
    // footer buttons.
    setTabOrder(search_, list_);
    setTabOrder(list_, clearSearch_);
    setTabOrder(clearSearch_, renderedButton_);
    setTabOrder(renderedButton_, spokenButton_);
    setTabOrder(spokenButton_, transform_);
    setTabOrder(transform_, editor_);
    setTabOrder(editor_, copy_);
    setTabOrder(copy_, apply_);

    // A history change runs the full pipeline. A settings change updates the storage note and
    // redraws the list and the workspace, since dates follow the chosen language.
    connect(&delegate_.history(), &HistoryState::changed, this, &HistoryConsolePage::synchronize);
    connect(&delegate_.settings(), &SettingsState::changed, this, [this] {
        storageNote_->setText(qt(HistoryConsoleText::storageNote(delegate_.settings().saveHistory())));
        // The dates follow the language.
        rebuildList();
        showWorkspace();
    });
    storageNote_->setText(qt(HistoryConsoleText::storageNote(delegate_.settings().saveHistory())));
    // Loads the current history once, so the page is filled before any change notification
    // arrives.
    synchronize();
}

HistoryConsolePage::~HistoryConsolePage() = default;

void HistoryConsolePage::focusSearch() {
    // Shortcut focus, with the whole query selected, so typing replaces the previous search.
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
}

// Only an entry that passes the current filter can be selected; for any other id the call returns
// false and changes nothing. Picking a different entry resets the draft to that entry's rendered
// text; picking the same entry again keeps the draft and returns true.
bool HistoryConsolePage::selectEntry(const std::string& id) {
    const auto it =
        std::find_if(filtered_.begin(), filtered_.end(), [&](const auto& e) { return e.id == id; });
    if (it == filtered_.end()) {
        return false;
    }
    if (console_.selectedID != id) {
        console_.selectedID = id;
        console_.renderedDraft = it->renderedText;
        draftBase_ = it->renderedText;
        showSelectionInList();
        showWorkspace();
    }
    return true;
}

// Refilters and lets console_ adjust the selection, then decides whether the draft survives. Say
// the user is editing entry A. If entry B is added, A keeps the same id and rendered text, so the
// draft is restored. If A is rendered again, its text no longer matches draftBase_, so the draft
// console_ left in place stands instead.
void HistoryConsolePage::synchronize() {
    filtered_ = filteredTimeline(delegate_.speechTimeline(), console_.searchText);
    const std::optional<std::string> previousID = console_.selectedID;
    const std::string previousDraft = console_.renderedDraft;
    console_.synchronizeSelection(filtered_);
    const HistoryEntry* selected = console_.selectedEntry(filtered_);
    // A change elsewhere in the history (another entry, a re-render starting) must not throw away what the
    // user is typing; a new text under the draft, or another selection, replaces it.
    if (selected && previousID == selected->id && draftBase_ == selected->renderedText) {
        console_.renderedDraft = previousDraft;
    }
    // The base is refreshed on every pass, so the next comparison is made against the text the
    // selected entry has now.
    draftBase_ = selected ? std::optional(selected->renderedText) : std::nullopt;
    rebuildList();
    showWorkspace();
}

// Flattens the sessions and their entries into rows and builds a key for each from its kind, id,
// title, line and mode. The list widget is cleared and refilled only when those keys differ from
// the last build, so scroll position, hover and current item survive history changes that alter
// nothing visible.
void HistoryConsolePage::rebuildList() {
    const std::string& localeID = delegate_.settings().localeID();
    // The current time is passed to projectLine, so each session's line can be worked out against
    // now.
    const double now = ReferenceDate::now();
    struct Row {
        RowKind kind;
        std::string id;
        std::string title;
        std::string line;
        OutputMode mode = OutputMode::prompt;
    };
    std::vector<Row> rows;
    std::vector<std::string> keys;
    for (const HistoryProject& project : HistoryOrganizer::projects(filtered_)) {
        rows.push_back({RowKind::project, project.id, project.title, projectLine(project, now, localeID)});
        for (const HistoryEntry& entry : project.entries) {
            rows.push_back({RowKind::entry, entry.id, HistoryOrganizer::entryTitle(entry), entryLine(entry),
                            entry.outputMode});
        }
    }
    for (const Row& row : rows) {
        keys.push_back((row.kind == RowKind::project ? "p\n" : "e\n") + row.id + '\n' + row.title + '\n' +
                       row.line + '\n' + std::string(rawValue(row.mode)));
    }

    if (keys != listedRows_) {
        listedRows_ = std::move(keys);
        const int scrolled = list_->verticalScrollBar()->value();
        // Clearing the list changes the current item; the guard stops clickedRow from treating
        // that as a selection. The scroll position is put back afterwards.
        updatingList_ = true;
        list_->clear();
        for (const Row& row : rows) {
            auto* item = new QListWidgetItem(qt(row.title), list_);
            item->setData(kindRole, static_cast<int>(row.kind));
            item->setData(idRole, qt(row.id));
            item->setData(lineRole, qt(row.line));
            item->setData(modeRole, static_cast<int>(row.mode));
            if (row.kind == RowKind::project) {
                // Headings: neither selectable nor a stop for the arrow keys.
                item->setFlags(Qt::NoItemFlags);
                // Screen readers hear the heading's title and line together; entries also hear
                // their mode's name.
                item->setData(Qt::AccessibleTextRole, qt(row.title + ", " + row.line));
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                item->setData(Qt::AccessibleTextRole,
                              qt(row.title + ", " + std::string(duzuruz::title(row.mode)) + ", " + row.line));
            }
        }
        list_->verticalScrollBar()->setValue(scrolled);
        updatingList_ = false;
    }

    // Searching means normalizedQuery leaves something of the search text; when it leaves nothing,
    // the page treats the search as off.
    const bool searching = !normalizedQuery(console_.searchText).empty();
    // With no rows, the list card shows the no-match message and its button only during a search.
    // An empty history with no search is explained by the workspace's own empty title and detail
    // instead.
    if (!filtered_.empty()) {
        listStack_->setCurrentIndex(0);
    } else {
        listStack_->setCurrentIndex(1);
        noMatch_->setVisible(searching);
        clearSearch_->setVisible(searching);
    }
    const bool emptyHistory = filtered_.empty() && !searching;
    emptyTitle_->setVisible(emptyHistory);
    emptyDetail_->setVisible(emptyHistory);
    // After a rebuild the new items carry no selection, so the selected entry is found and marked
    // again.
    showSelectionInList();
}

// Finds the entry row whose id matches the selection; heading rows are skipped, since they can
// share no selection. Nothing changes when that row is already current and selected, or when there
// is no selection and no current row. Otherwise the row is made current and scrolled into view, or
// the current item and selection are cleared, all under updatingList_.
void HistoryConsolePage::showSelectionInList() {
    QListWidgetItem* selected = nullptr;
    if (console_.selectedID) {
        const QString id = qt(*console_.selectedID);
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            if (static_cast<RowKind>(item->data(kindRole).toInt()) == RowKind::entry &&
                item->data(idRole).toString() == id) {
                selected = item;
                break;
            }
        }
    }
    if (list_->currentItem() == selected && (!selected || selected->isSelected())) {
        return;
    }
    updatingList_ = true;
    if (selected) {
        list_->setCurrentItem(selected, QItemSelectionModel::ClearAndSelect);
        list_->scrollToItem(selected);
    } else {
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
    }
    updatingList_ = false;
}

void HistoryConsolePage::clickedRow(QListWidgetItem* item) {
    // Ignores changes the page makes itself, a null item and heading rows; only a user's move to
    // an entry row selects anything.
    if (updatingList_ || !item || static_cast<RowKind>(item->data(kindRole).toInt()) != RowKind::entry) {
        return;
    }
    selectEntry(item->data(idRole).toString().toStdString());
}

// With no selection, the workspace shows its empty page, Copy and Apply are hidden and the editor
// is emptied under the guard. Otherwise it fills in the title and the "mode · date · line"
// caption, the Transform button's busy state, the surface segment, the editor and the action
// buttons.
void HistoryConsolePage::showWorkspace() {
    const HistoryEntry* selected = console_.selectedEntry(filtered_);
    copy_->setVisible(selected != nullptr);
    apply_->setVisible(selected != nullptr);
    if (!selected) {
        workspaceStack_->setCurrentIndex(1);
        settingEditorText_ = true;
        editor_->clear();
        settingEditorText_ = false;
        return;
    }
    workspaceStack_->setCurrentIndex(0);
    entryTitle_->setText(qt(HistoryOrganizer::entryTitle(*selected)));
    entryMeta_->setText(qt(duzuruz::title(selected->outputMode)) + QStringLiteral(" · ") +
                        dateText(selected->date, delegate_.settings().localeID()) + QStringLiteral(" · ") +
                        qt(entryLine(*selected)));

    const bool transforming = delegate_.history().historyTransformingID() == selected->id;
    // While this entry is being rendered again, Transform shows the transforming text and is
    // disabled, so a second re-render cannot be started for it.
    transform_->setText(transforming ? qt(HistoryConsoleText::kTransforming) : QStringLiteral("Transform"));
    transform_->setEnabled(!transforming);
    // Style sheets do not re-read property selectors on their own, so unpolishing and polishing
    // applies the busy rule. This is done only when the property actually changes.
    if (transform_->property("busy").toBool() != transforming) {
        transform_->setProperty("busy", transforming);
        transform_->style()->unpolish(transform_);
        transform_->style()->polish(transform_);
    }
    (console_.surface == TranscriptSurface::rendered ? renderedButton_ : spokenButton_)->setChecked(true);
    showEditor();
    updateActions();
}

// The rendered surface shows the draft and the spoken surface shows the transcript. The text is
// set only when it differs from what the editor shows, so a refresh does not reset the cursor as
// the user types; the guard keeps the change from being taken for typing.
void HistoryConsolePage::showEditor() {
    const HistoryEntry* selected = console_.selectedEntry(filtered_);
    if (!selected) {
        return;
    }
    const bool rendered = console_.surface == TranscriptSurface::rendered;
    const bool transforming = delegate_.history().historyTransformingID() == selected->id;
    const QString text = qt(rendered ? console_.renderedDraft : selected->transcript);
    if (editor_->toPlainText() != text) {
        settingEditorText_ = true;
        editor_->setPlainText(text);
        settingEditorText_ = false;
    }
    // A re-render under way will replace the rendered text; typing into it would be lost.
    const bool editable = rendered && !transforming;
    // The read-only state is changed, and the style repolished for the readOnly rule, only when it
    // no longer matches what the surface allows.
    if (editor_->isReadOnly() == editable) {
        editor_->setReadOnly(!editable);
        editor_->style()->unpolish(editor_);
        editor_->style()->polish(editor_);
    }
    editor_->setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                              : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor_->setAccessibleName(rendered ? QStringLiteral("Rendered text")
                                        : QStringLiteral("Spoken transcript"));
}

// Apply is enabled when no re-render is under way and the trimmed draft is non-empty and differs
// from the current text. A draft of " hi " against a rendered text of "hi" trims to the same
// thing, so Apply stays off. Copy needs some non-blank text on the surface being shown.
void HistoryConsolePage::updateActions() {
    const HistoryEntry* selected = console_.selectedEntry(filtered_);
    if (!selected) {
        copy_->setEnabled(false);
        apply_->setEnabled(false);
        return;
    }
    const bool transforming = delegate_.history().historyTransformingID() == selected->id;
    // The controller keeps the trimmed text and ignores an empty one: offer Apply only when it changes
    // something.
    const std::string draft = trimmed(console_.renderedDraft);
    apply_->setEnabled(!transforming && !draft.empty() && draft != selected->renderedText);
    const std::string& shown =
        console_.surface == TranscriptSurface::rendered ? console_.renderedDraft : selected->transcript;
    copy_->setEnabled(!trimmed(shown).empty());
}

void HistoryConsolePage::copyShownSurface() {
    const HistoryEntry* selected = console_.selectedEntry(filtered_);
    if (!selected) {
        return;
    }
    // What the workspace shows, as the user sees it.
    delegate_.copyText(console_.surface == TranscriptSurface::rendered ? console_.renderedDraft
                                                                       : selected->transcript);
}

void HistoryConsolePage::applyDraft() {
    // Rechecks Apply's enabled state, so the draft is sent only under the rules updateActions
    // applied. The draft goes to the delegate untrimmed.
    if (console_.selectedID && apply_->isEnabled()) {
        delegate_.updateSpeechEntry(*console_.selectedID, console_.renderedDraft, std::nullopt);
    }
}

void HistoryConsolePage::paintEvent(QPaintEvent*) {
    // Paints the page's background in the window colour.
    QPainter(this).fillRect(rect(), style::window);
}

void HistoryConsolePage::showEvent(QShowEvent* event) {
    // "Today" may have become "Yesterday" while the page was hidden.
    rebuildList();
    QWidget::showEvent(event);
}

}  // namespace duzuruz::ui
