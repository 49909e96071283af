/*
 * Declares the settings page, which keeps raw pointers to the controls it builds so refresh can
 * rewrite them from SettingsState, and hands some of them out through accessors.
 */
#pragma once

#include "app/AppDelegate.hpp"
#include "core/studio/StudioConsole.hpp"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QAbstractButton;
class QVBoxLayout;

namespace duzuruz::ui {

// The settings page: dictation, delivery, permissions, the local model server that rewrites and the
// transcription server.
class SettingsPage : public QWidget {
    Q_OBJECT

  public:
    // The page keeps a reference to the delegate and connects to its settings' changed signal, so
    // the delegate must outlive the page.
    explicit SettingsPage(AppDelegate& delegate, QWidget* parent = nullptr);

    // Reached by tests and the screenshot tool.
    QComboBox* hotkeyChoice() const { return hotkey_; }
    QComboBox* languageChoice() const { return language_; }
    QAbstractButton* saveHistorySwitch() const { return saveHistory_; }
    QAbstractButton* startAtLoginSwitch() const { return startAtLogin_; }
    QAbstractButton* autoPasteSwitch() const { return autoPaste_; }
    QAbstractButton* autoCopySwitch() const { return autoCopy_; }
    QLineEdit* endpointField() const { return endpoint_; }
    QComboBox* modelChoice() const { return model_; }
    QLabel* serverStatus() const { return serverStatus_; }
    QLineEdit* speechEndpointField() const { return speechEndpoint_; }
    QLineEdit* speechModelField() const { return speechModel_; }
    QLabel* speechStatus() const { return speechStatus_; }
    QPushButton* checkSpeechButton() const { return checkSpeech_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Runs the three narrower refreshes last; each reads the current values from the delegate.
    void refresh();
    void refreshLanguages();
    void refreshServer();
    void refreshSpeechServer();
    // Returns a new unparented box; allowed and open are set to its label and its button.
    QWidget* permissionControl(AppDelegate::SettingsPane pane, QLabel*& allowed, QPushButton*& open);

    AppDelegate& delegate_;
    QVBoxLayout* column_ = nullptr;
    QComboBox* hotkey_ = nullptr;
    QComboBox* language_ = nullptr;
    QAbstractButton* saveHistory_ = nullptr;
    QAbstractButton* startAtLogin_ = nullptr;
    QAbstractButton* autoPaste_ = nullptr;
    QAbstractButton* autoCopy_ = nullptr;
    // Stays null until the auto-paste row is built; refresh checks it before use.
    QLabel* autoPasteDetail_ = nullptr;
    // Set by permissionControl; refresh shows either the label or the button for each permission.
    QLabel* micAllowed_ = nullptr;
    QPushButton* micOpen_ = nullptr;
    QLabel* axAllowed_ = nullptr;
    QPushButton* axOpen_ = nullptr;
    QLabel* permissionNote_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QComboBox* model_ = nullptr;
    QLabel* serverStatus_ = nullptr;
    QPushButton* checkServer_ = nullptr;
    QLineEdit* speechEndpoint_ = nullptr;
    QLineEdit* speechModel_ = nullptr;
    QLabel* speechStatus_ = nullptr;
    QPushButton* checkSpeech_ = nullptr;
    // The sorted locale IDs last loaded into language_, compared so an unchanged list does not
    // rebuild the combo.
    std::vector<std::string> shownLocales_;
};

}  // namespace duzuruz::ui
