/*
 * Builds the settings page as a scrolling column of titled cards and keeps every control in step
 * with SettingsState. The first cards come from settingsRows, grouped by section; fixed rewriting
 * and transcription cards follow. User edits go out through the AppDelegate setters, and each
 * SettingsState::changed signal comes back through refresh, which rewrites the controls from the
 * stored values. Text fields are left alone while they have focus, so a refresh that lands
 * mid-typing keeps the input. A non-spontaneous show asks the delegate to reload locales, check
 * both servers again and refresh the start-at-login state; their results arrive through the same
 * changed signal.
 */
#include "ui/SettingsPage.hpp"

#include "app/SettingsState.hpp"
#include "ui/Card.hpp"
#include "ui/FocusRing.hpp"
#include "ui/Style.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace duzuruz::ui {

namespace {

// An on/off switch: a track with a knob, the accent when on.
class Switch : public KeyboardFocusButton {
  public:
    // The switch is checkable so clicked(bool) carries the new state, and it takes tab focus so
    // the focus ring can show. The fixed 40 by 24 size is the box the track and knob in paintEvent
    // are laid out in.
    Switch(const QString& accessibleName, QWidget* parent) : KeyboardFocusButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(accessibleName);
        setFixedSize(40, 24);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The track is inset 1.5 px on the sides and 2.5 px top and bottom, so on the fixed size
        // it is 37 by 19 with a corner radius of 9.5, a full pill.
        const QRectF track = QRectF(rect()).adjusted(1.5, 2.5, -1.5, -2.5);
        const double r = track.height() / 2;
        // A shown focus ring turns the border to the accent even when the switch is off; without
        // it the border is the accent only when checked.
        p.setPen(QPen(showsFocusRing() ? style::accent : (isChecked() ? style::accent : style::hairline), 1));
        p.setBrush(isChecked() ? style::accent : style::surfaceRaised);
        p.drawRoundedRect(track, r, r);
        // The knob is the track height minus 4, which is 15 px here, leaving 2 px on each side. It
        // sits 2 px in from the right edge when on and 2 px in from the left when off.
        const double knob = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? QColor(Qt::white) : style::textSecondary);
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

// The settings card: rows separated by hairlines.
class RowsCard : public Card {
  public:
    // Rows get tight vertical margins and no spacing because each row brings its own vertical
    // margins and addRow puts hairlines between rows.
    explicit RowsCard(QWidget* parent) : Card(parent) {
        column()->setContentsMargins(style::gap4, style::gap1, style::gap4, style::gap1);
        column()->setSpacing(0);
    }
    // A hairline goes in front of a row only when the column already holds something, so the first
    // row has none above it.
    void addRow(QWidget* row) {
        if (column()->count() > 0) {
            column()->addWidget(new Hairline(this));
        }
        column()->addWidget(row);
    }
};

// A row: title and detail on the left, the control on the right.
QWidget* makeRow(const QString& title, QLabel*& detailOut, QWidget* control, QWidget* parent) {
    // detailOut receives the new detail label so the caller can fill it now or keep it for later
    // updates, as with the server status labels. The text column takes stretch 1, so the control
    // keeps its own size at the right. A null control gives a text-only row, and a given control
    // is reparented into the row.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, style::gap3, 0, style::gap3);
    layout->setSpacing(style::gap4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = style::makeLabel(title, style::font(style::bodySize, true), style::text, row);
    detailOut = style::makeLabel(QString(), style::font(style::bodySize - 0.5), style::textSecondary, row);
    detailOut->setWordWrap(true);
    detailOut->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(titleLabel);
    texts->addWidget(detailOut);
    layout->addLayout(texts, 1);
    if (control) {
        control->setParent(row);
        layout->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
    return row;
}

// QLocale::name gives a form like "en_US"; swapping the underscore for a hyphen gives "en-US".
std::string bcp47(const QLocale& locale) {
    return locale.name().replace(QLatin1Char('_'), QLatin1Char('-')).toStdString();
}

}  // namespace

// Neither the content widget nor the scroll viewport fills its background, so the page's own
// background shows through the scroll area.
SettingsPage::SettingsPage(AppDelegate& delegate, QWidget* parent) : QWidget(parent), delegate_(delegate) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(style::gap6, style::gap6, style::gap6, style::gap6);
    column_->setSpacing(style::gap2);
    column_->addWidget(style::makeLabel(QStringLiteral("Settings"), style::font(style::pageTitleSize, true),
                                        style::text, content));
    column_->addSpacing(style::gap2);

    // Each item's data is the Hotkey's integer value. The activated handler and refresh use it to
    // map between combo index and Hotkey.
    hotkey_ = new QComboBox;
    hotkey_->setAccessibleName(QStringLiteral("Hold key"));
    for (const Hotkey key : kAllHotkeys) {
        hotkey_->addItem(QString::fromUtf8(hotkeyChoiceTitle(key)), static_cast<int>(key));
    }
    language_ = new QComboBox;
    language_->setAccessibleName(QStringLiteral("Language"));
    language_->setMinimumWidth(220);
    // The switches start without a parent; makeRow reparents each into its row.
    saveHistory_ = new Switch(QStringLiteral("Local history"), nullptr);
    startAtLogin_ = new Switch(QStringLiteral("Start at login"), nullptr);
    autoPaste_ = new Switch(QStringLiteral("Insert automatically"), nullptr);
    autoCopy_ = new Switch(QStringLiteral("Auto-copy"), nullptr);

    RowsCard* card = nullptr;
    QString section;
    // A new eyebrow label and card start whenever a row's section differs from the previous row's,
    // so rows of one section share a card only when they are adjacent. The rows are chosen once,
    // from the accessibility trust state at construction.
    for (const SettingsRow& row : settingsRows(delegate_.settings().axTrusted())) {
        if (QString::fromStdString(row.section) != section) {
            section = QString::fromStdString(row.section);
            // Extra spacing goes only between sections, not above the first one.
            if (card) {
                column_->addSpacing(style::gap3);
            }
            column_->addWidget(
                style::makeLabel(section, style::eyebrowFont(), style::textSecondary, content));
            card = new RowsCard(content);
            column_->addWidget(card);
        }
        QWidget* control = nullptr;
        switch (row.control) {
            case SettingsRow::Control::hotkeyChoice:
                control = hotkey_;
                break;
            case SettingsRow::Control::languageChoice:
                control = language_;
                break;
            case SettingsRow::Control::saveHistorySwitch:
                control = saveHistory_;
                break;
            case SettingsRow::Control::startAtLoginSwitch:
                control = startAtLogin_;
                break;
            case SettingsRow::Control::autoPasteSwitch:
                control = autoPaste_;
                break;
            case SettingsRow::Control::autoCopySwitch:
                control = autoCopy_;
                break;
            case SettingsRow::Control::microphonePermission:
                // permissionControl fills micAllowed_ and micOpen_ through its reference
                // parameters; the accessibility case below fills axAllowed_ and axOpen_ the same
                // way.
                control = permissionControl(AppDelegate::SettingsPane::microphone, micAllowed_, micOpen_);
                break;
            case SettingsRow::Control::accessibilityPermission:
                control = permissionControl(AppDelegate::SettingsPane::accessibility, axAllowed_, axOpen_);
                break;
        }
        // makeRow always sets detail before it returns, so the next line can use it.
        QLabel* detail = nullptr;
        card->addRow(makeRow(QString::fromStdString(row.title), detail, control, card));
        detail->setText(QString::fromStdString(row.detail));
        // The auto-paste row's detail is kept because its text depends on accessibility trust, and
        // refresh rewrites it when that changes.
        if (row.control == SettingsRow::Control::autoPasteSwitch) {
            autoPasteDetail_ = detail;
        }
    }
    // The note stays hidden until an open-settings button returns a note to show.
    permissionNote_ = style::makeLabel(QString(), style::font(style::bodySize - 0.5), style::amber, content);
    permissionNote_->setWordWrap(true);
    permissionNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    permissionNote_->hide();
    column_->addWidget(permissionNote_);

    // Rewriting: the model is the user's own server.
    column_->addSpacing(style::gap3);
    column_->addWidget(
        style::makeLabel(QStringLiteral("REWRITING"), style::eyebrowFont(), style::textSecondary, content));
    card = new RowsCard(content);
    column_->addWidget(card);
    endpoint_ = new QLineEdit;
    endpoint_->setAccessibleName(QStringLiteral("Model server address"));
    endpoint_->setPlaceholderText(QStringLiteral("http://127.0.0.1:11434/v1"));
    endpoint_->setMinimumWidth(260);
    // detail is reused for each fixed row; every makeRow call overwrites it with that row's label
    // before the text is set.
    QLabel* detail = nullptr;
    card->addRow(makeRow(QStringLiteral("Model server"), detail, endpoint_, card));
    detail->setText(
        QStringLiteral("An OpenAI-compatible server on this computer (Ollama, llama.cpp, LM Studio)"));
    model_ = new QComboBox;
    // The combo is editable so a model name the server did not list can still be typed.
    model_->setEditable(true);
    model_->setAccessibleName(QStringLiteral("Model"));
    model_->setMinimumWidth(260);
    model_->lineEdit()->setPlaceholderText(QStringLiteral("First listed model"));
    card->addRow(makeRow(QStringLiteral("Model"), detail, model_, card));
    detail->setText(
        QStringLiteral("Rewrites Clean and Prompt results; empty uses the first one the server lists"));
    checkServer_ = new QPushButton(QStringLiteral("Check again"));
    checkServer_->setAccessibleName(QStringLiteral("Check the model server again"));
    // The Server row's detail label becomes serverStatus_, which refreshServer fills with the
    // check result.
    card->addRow(makeRow(QStringLiteral("Server"), serverStatus_, checkServer_, card));
    serverStatus_->setAccessibleName(QStringLiteral("Model server status"));

    // Transcription: the accurate pass through the user's own server, PocketSphinx without one.
    column_->addSpacing(style::gap3);
    column_->addWidget(style::makeLabel(QString::fromUtf8(SpeechServerText::kSection), style::eyebrowFont(),
                                        style::textSecondary, content));
    card = new RowsCard(content);
    column_->addWidget(card);
    speechEndpoint_ = new QLineEdit;
    speechEndpoint_->setAccessibleName(QStringLiteral("Transcription server address"));
    speechEndpoint_->setPlaceholderText(QString::fromUtf8(SpeechServerText::kAddressPlaceholder));
    speechEndpoint_->setMinimumWidth(260);
    card->addRow(makeRow(QString::fromUtf8(SpeechServerText::kServerTitle), detail, speechEndpoint_, card));
    detail->setText(QString::fromUtf8(SpeechServerText::kServerDetail));
    speechModel_ = new QLineEdit;
    speechModel_->setAccessibleName(QStringLiteral("Transcription model"));
    speechModel_->setPlaceholderText(QString::fromUtf8(SpeechServerText::kModelPlaceholder));
    speechModel_->setMinimumWidth(260);
    card->addRow(makeRow(QString::fromUtf8(SpeechServerText::kModelTitle), detail, speechModel_, card));
    detail->setText(QString::fromUtf8(SpeechServerText::kModelDetail));
    checkSpeech_ = new QPushButton(QStringLiteral("Check again"));
    checkSpeech_->setAccessibleName(QStringLiteral("Check the transcription server again"));
    card->addRow(
        makeRow(QString::fromUtf8(SpeechServerText::kStatusTitle), speechStatus_, checkSpeech_, card));
    speechStatus_->setAccessibleName(QStringLiteral("Transcription server status"));

    column_->addSpacing(style::gap4);
    auto* footer = style::makeLabel(QString::fromUtf8(kSettingsFooter), style::font(style::bodySize - 0.5),
                                    style::textTertiary, content);
    footer->setWordWrap(true);
    column_->addWidget(footer);
    column_->addStretch(1);

    // activated fires only on a user choice, not on the setCurrentIndex calls in refresh, so
    // refreshing does not call back into the delegate.
    connect(hotkey_, &QComboBox::activated, this, [this](int index) {
        delegate_.setHotkey(static_cast<Hotkey>(hotkey_->itemData(index).toInt()));
    });
    connect(language_, &QComboBox::activated, this,
            [this](int index) { delegate_.setLocale(language_->itemData(index).toString().toStdString()); });
    // clicked is used rather than toggled because the setChecked calls in refresh do not emit it.
    connect(saveHistory_, &QAbstractButton::clicked, this, [this](bool on) { delegate_.setSaveHistory(on); });
    connect(startAtLogin_, &QAbstractButton::clicked, this,
            [this](bool on) { delegate_.setStartAtLogin(on); });
    connect(autoPaste_, &QAbstractButton::clicked, this, [this](bool on) { delegate_.setAutoPaste(on); });
    connect(autoCopy_, &QAbstractButton::clicked, this, [this](bool on) { delegate_.setAutoCopy(on); });
    // The trimmed text is compared with the stored value, so leaving the field unchanged does not
    // store or check it again; the untrimmed text is passed to the setter.
    connect(endpoint_, &QLineEdit::editingFinished, this, [this] {
        if (endpoint_->text().trimmed().toStdString() != delegate_.settings().values().rewriteEndpoint) {
            delegate_.setRewriteEndpoint(endpoint_->text().toStdString());  // checks the new one itself
        }
        // Shows the address as it was stored (a scheme added, a trailing slash dropped).
        endpoint_->setText(QString::fromStdString(delegate_.settings().values().rewriteEndpoint));
    });
    // Picking a listed model stores it at once; a typed name is stored by the editingFinished
    // handler below.
    connect(model_, &QComboBox::activated, this,
            [this] { delegate_.setRewriteModel(model_->currentText().toStdString()); });
    connect(model_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (model_->currentText().trimmed().toStdString() != delegate_.settings().values().rewriteModel) {
            delegate_.setRewriteModel(model_->currentText().toStdString());
        }
    });
    connect(checkServer_, &QPushButton::clicked, this, [this] { delegate_.checkRewriteServer(); });
    connect(speechEndpoint_, &QLineEdit::editingFinished, this, [this] {
        if (speechEndpoint_->text().trimmed().toStdString() != delegate_.settings().values().speechEndpoint) {
            delegate_.setSpeechEndpoint(speechEndpoint_->text().toStdString());  // checks the new one itself
        }
        speechEndpoint_->setText(QString::fromStdString(delegate_.settings().values().speechEndpoint));
    });
    connect(speechModel_, &QLineEdit::editingFinished, this, [this] {
        if (speechModel_->text().trimmed().toStdString() != delegate_.settings().values().speechModel) {
            delegate_.setSpeechModel(speechModel_->text().toStdString());
        }
        speechModel_->setText(QString::fromStdString(delegate_.settings().values().speechModel));
    });
    connect(checkSpeech_, &QPushButton::clicked, this, [this] { delegate_.checkSpeechServer(); });
    // Every settings change refreshes the whole page, including the results of the checks started
    // in showEvent.
    connect(&delegate_.settings(), &SettingsState::changed, this, &SettingsPage::refresh);
    refresh();
}

// Builds an unparented box with an "allowed" label and an open-settings button; refresh shows one
// or the other from the permission flag. Both widgets come back through the references. A click
// asks the delegate to open the pane: a returned note is shown in the amber note under the
// permission rows, and no note hides it.
QWidget* SettingsPage::permissionControl(AppDelegate::SettingsPane pane, QLabel*& allowed,
                                         QPushButton*& open) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    allowed = style::makeLabel(QString::fromUtf8(kPermissionAllowed), style::font(style::bodySize, true),
                               style::mint, box);
    open = new QPushButton(QString::fromUtf8(kOpenSettings), box);
    open->setAccessibleName(pane == AppDelegate::SettingsPane::microphone
                                ? QStringLiteral("Open the sound settings")
                                : QStringLiteral("How to enable accessibility"));
    layout->addWidget(allowed);
    layout->addWidget(open);
    connect(open, &QPushButton::clicked, this, [this, pane] {
        const auto note = delegate_.openSystemSettings(pane);
        permissionNote_->setText(note ? QString::fromStdString(*note) : QString());
        permissionNote_->setVisible(note.has_value());
    });
    return box;
}

// A spontaneous show comes from the window system, such as a restore from the taskbar; only other
// shows start the queries.
void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Filled on appearance (not when the window only comes back from the taskbar): they ask the system,
    // off the interface thread.
    if (!event->spontaneous()) {
        delegate_.loadSupportedLocales();
        delegate_.checkRewriteServer();
        delegate_.checkSpeechServer();
        delegate_.refreshStartAtLogin();
    }
}

void SettingsPage::refresh() {
    const SettingsState::Values& v = delegate_.settings().values();
    // When the hotkey is not among the items, findData returns -1 and the combo shows no
    // selection.
    hotkey_->setCurrentIndex(hotkey_->findData(static_cast<int>(v.hotkey)));
    saveHistory_->setChecked(v.saveHistory);
    startAtLogin_->setChecked(v.startAtLogin);
    autoPaste_->setChecked(v.autoPaste);
    autoCopy_->setChecked(v.autoCopy);
    // The rows are computed again only to take the auto-paste detail text for the current
    // accessibility trust state.
    for (const SettingsRow& row : settingsRows(v.axTrusted)) {
        if (row.control == SettingsRow::Control::autoPasteSwitch && autoPasteDetail_) {
            autoPasteDetail_->setText(QString::fromStdString(row.detail));
        }
    }
    micAllowed_->setVisible(v.micAuthorized);
    micOpen_->setVisible(!v.micAuthorized);
    axAllowed_->setVisible(v.axTrusted);
    axOpen_->setVisible(!v.axTrusted);
    // The note is hidden once both permissions are granted; otherwise it keeps whatever the last
    // button click set.
    if (v.micAuthorized && v.axTrusted) {
        permissionNote_->hide();
    }
    // The address field is not rewritten while it has focus, so text being typed survives a
    // refresh.
    if (!endpoint_->hasFocus()) {
        endpoint_->setText(QString::fromStdString(v.rewriteEndpoint));
    }
    refreshLanguages();
    refreshServer();
    refreshSpeechServer();
}

// The current locale is added when it is not among the supported IDs, so the combo can always
// select it, even before loadSupportedLocales has filled the list. The sorted list is compared
// with shownLocales_, and the combo is rebuilt only when it differs. The current selection is set
// again every time.
void SettingsPage::refreshLanguages() {
    const SettingsState::Values& v = delegate_.settings().values();
    std::vector<std::string> ids = v.supportedLocaleIDs;
    if (std::find(ids.begin(), ids.end(), v.localeID) == ids.end()) {
        ids.push_back(v.localeID);
    }
    // The default locale, in hyphenated form, decides both the sort order and the language names
    // shown.
    const std::string display = bcp47(QLocale());
    ids = sortedLanguages(std::move(ids), display);
    if (ids != shownLocales_) {
        shownLocales_ = ids;
        language_->clear();
        for (const std::string& id : ids) {
            language_->addItem(QString::fromStdString(languageDisplayName(id, display)),
                               QString::fromStdString(id));
        }
    }
    language_->setCurrentIndex(language_->findData(QString::fromStdString(v.localeID)));
}

// Maps the rewrite server's phase to a status text and ink. For example, answers with 3 models and
// the message "slow" gives "Answers · 3 models · slow" in mint. An unreachable server with no
// message gets a fixed sentence in amber. The check button is disabled only while a check runs.
void SettingsPage::refreshServer() {
    using Phase = SettingsState::RewriteServerStatus::Phase;
    const SettingsState::Values& v = delegate_.settings().values();
    const auto& server = v.rewriteServer;
    QString status;
    QColor ink = style::textSecondary;
    switch (server.phase) {
        case Phase::unknown:
            status = QStringLiteral("Not checked yet");
            break;
        case Phase::checking:
            status = QStringLiteral("Checking…");
            break;
        case Phase::answers:
            status = server.models.size() == 1
                         ? QStringLiteral("Answers · 1 model")
                         : QStringLiteral("Answers · %1 models").arg(server.models.size());
            if (!server.message.empty()) {
                status += QStringLiteral(" · ") + QString::fromStdString(server.message);
            }
            ink = style::mint;
            break;
        case Phase::unreachable:
            status = QString::fromStdString(
                server.message.empty() ? std::string("The server does not answer.") : server.message);
            ink = style::amber;
            break;
    }
    serverStatus_->setText(status);
    style::setInk(serverStatus_, ink);
    checkServer_->setEnabled(server.phase != Phase::checking);

    // While the model field has focus, neither its list nor its text is touched. Otherwise the
    // items are replaced only when the server's model names differ from those shown, and the edit
    // text is then set to the stored model, which need not be among them.
    if (!model_->lineEdit()->hasFocus()) {
        QStringList items;
        for (const std::string& m : server.models) {
            items << QString::fromStdString(m);
        }
        QStringList shown;
        for (int i = 0; i < model_->count(); ++i) {
            shown << model_->itemText(i);
        }
        if (items != shown) {
            model_->clear();
            model_->addItems(items);
        }
        model_->setEditText(QString::fromStdString(v.rewriteModel));
    }
}

// The two fields are rewritten only when they lack focus. speechServerLine decides the status
// text, its tint and whether the check button is enabled.
void SettingsPage::refreshSpeechServer() {
    const SettingsState::Values& v = delegate_.settings().values();
    if (!speechEndpoint_->hasFocus()) {
        speechEndpoint_->setText(QString::fromStdString(v.speechEndpoint));
    }
    if (!speechModel_->hasFocus()) {
        speechModel_->setText(QString::fromStdString(v.speechModel));
    }
    const SpeechServerLine line = speechServerLine(v.speechServer);
    speechStatus_->setText(QString::fromStdString(line.text));
    switch (line.tint) {
        case SpeechServerLine::Tint::secondary:
            style::setInk(speechStatus_, style::textSecondary);
            break;
        case SpeechServerLine::Tint::mint:
            style::setInk(speechStatus_, style::mint);
            break;
        case SpeechServerLine::Tint::amber:
            style::setInk(speechStatus_, style::amber);
            break;
    }
    checkSpeech_->setEnabled(line.canCheck);
}

}  // namespace duzuruz::ui
