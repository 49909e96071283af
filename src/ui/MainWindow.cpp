/*
 * Builds the main window from a sidebar and a stacked set of three pages, and keeps the sidebar's
 * page selection and attention card in step with the delegate's state. showPage is the one place
 * that changes page: it records the page, updates the sidebar and switches the stack. Session and
 * settings changes both recompute the attention card from a fresh AttentionInputs snapshot.
 */
#include "ui/MainWindow.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "ui/HistoryConsolePage.hpp"
#include "ui/SettingsPage.hpp"
#include "ui/Sidebar.hpp"
#include "ui/StudioPage.hpp"
#include "ui/Style.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>

namespace duzuruz {

// Snapshots the session and settings values the attention card depends on; of the confidence
// issues only their count is taken.
AttentionInputs attentionInputs(const SessionState& session, const SettingsState& settings) {
    return {.uiState = session.uiState(),
            .isHandsFree = session.isHandsFree(),
            .transformStatus = session.transformStatus(),
            .confidenceIssueCount = session.confidenceIssues().size(),
            .outputMode = settings.outputMode(),
            .autoPaste = settings.autoPaste(),
            .autoCopy = settings.autoCopy(),
            .micAuthorized = settings.micAuthorized(),
            .axTrusted = settings.axTrusted(),
            .lastError = session.lastError(),
            .hotkey = settings.hotkey()};
}

namespace ui {

MainWindow::MainWindow(AppDelegate& delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), delegate_(delegate) {
    setWindowTitle(QStringLiteral("Vadavuv Kivo"));
    // The height is pinned by equal minimum and maximum, while the width may range from
    // kMinimumWidth to 10000.
    setMinimumSize(kMinimumWidth, kHeight);
    setMaximumSize(10000, kHeight);
    resize(kWidth, kHeight);
    // The window object outlives closing, since closeEvent only hides it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new Sidebar(this);
    layout->addWidget(sidebar_);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
    // Pages are parented to the stack, and showPage selects them by widget, not by index.
    studio_ = new StudioPage(delegate_, pages_);
    history_ = new HistoryConsolePage(delegate_, pages_);
    settings_ = new SettingsPage(delegate_, pages_);
    pages_->addWidget(studio_);
    pages_->addWidget(history_);
    pages_->addWidget(settings_);

    connect(sidebar_, &Sidebar::pageRequested, this, &MainWindow::showPage);
    auto* find = new QShortcut(QKeySequence::Find, this);
    // Find jumps to the prompts page and puts focus in its search field.
    connect(find, &QShortcut::activated, this, [this] {
        showPage(ConsolePage::prompts);
        history_->focusSearch();
    });
    connect(&delegate_.session(), &SessionState::changed, this, &MainWindow::refreshAttention);
    connect(&delegate_.settings(), &SettingsState::changed, this, &MainWindow::refreshAttention);
    // Fills the card once before any change signal arrives.
    refreshAttention();
    showPage(ConsolePage::studio);
}

void MainWindow::showPage(ConsolePage page) {
    page_ = page;
    sidebar_->setPage(page);
    switch (page) {
        case ConsolePage::studio:
            pages_->setCurrentWidget(studio_);
            break;
        case ConsolePage::prompts:
            pages_->setCurrentWidget(history_);
            break;
        case ConsolePage::settings:
            pages_->setCurrentWidget(settings_);
            break;
    }
}

void MainWindow::refreshAttention() {
    sidebar_->setAttention(attentionStatus(attentionInputs(delegate_.session(), delegate_.settings())));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every opening starts on the studio page; un-minimising is no opening.
    if (!event->spontaneous()) {
        showPage(ConsolePage::studio);
    }
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), style::window);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides it: the program lives in the tray, and the window is reused.
    event->ignore();
    hide();
    // No destruction follows a close, so listeners learn of it through this signal.
    emit closed();
}

}  // namespace ui
}  // namespace duzuruz
