#include "ui/MainWindow.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "core/visuals/QuickPanelModel.hpp"
#include "ui/Style.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace duzuruz::ui {

namespace {

QLabel* label(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

MainWindow::MainWindow(AppDelegate& delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), delegate_(delegate) {
    setWindowTitle(QStringLiteral("Vadavuv Kivo"));
    setMinimumSize(kMinimumWidth, kHeight);
    setMaximumSize(10000, kHeight);
    resize(kWidth, kHeight);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style::gap6 * 2, style::gap6 * 2, style::gap6 * 2, style::gap6 * 2);
    layout->setSpacing(style::gap3);
    auto* eyebrow = label(style::eyebrowFont(), style::textSecondary, this);
    eyebrow->setText(QStringLiteral("Vadavuv Kivo"));
    state_ = label(style::font(style::pageTitleSize, true), style::text, this);
    error_ = label(style::font(style::bodySize), style::danger, this);
    result_ = label(style::font(style::captionSize), style::text, this);
    layout->addWidget(eyebrow);
    layout->addWidget(state_);
    layout->addWidget(error_);
    layout->addSpacing(style::gap4);
    layout->addWidget(result_);
    layout->addStretch(1);

    connect(&delegate_.session(), &SessionState::changed, this, &MainWindow::refresh);
    connect(&delegate_.settings(), &SettingsState::changed, this, &MainWindow::refresh);
    refresh();
}

void MainWindow::refresh() {
    const SessionState& session = delegate_.session();
    const SettingsState& settings = delegate_.settings();
    state_->setText(QString::fromStdString(
        QuickPanelModel::stateLabel(session.uiState(), settings.hotkey(), settings.outputMode())));
    error_->setText(QString::fromStdString(session.lastError().value_or(std::string())));
    error_->setVisible(session.lastError().has_value());
    result_->setText(QString::fromStdString(session.promptDraft()));
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), style::window);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides it: the program lives in the tray, and the window is reused.
    event->ignore();
    hide();
    emit closed();
}

}  // namespace duzuruz::ui
