#pragma once

#include "core/history/HistoryEntry.hpp"
#include "core/history/HistoryOrganizer.hpp"
#include "core/studio/StudioConsole.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace duzuruz {

class AppDelegate;

namespace ui {

// The Studio's "prompts" page: the history as project sessions on the left, searchable, and the selected
// recording on the right, where its rendered text can be edited and applied, re-rendered in another mode
// or copied. It follows the controller's history and settings; the work it starts runs in the controller.
class HistoryConsolePage : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryConsolePage(AppDelegate& delegate, QWidget* parent = nullptr);
    ~HistoryConsolePage() override;

    // The search, selection, draft and surface as they stand.
    const PromptHistoryConsole& console() const { return console_; }

    // Puts the keyboard in the search field with its text selected (Ctrl+F; the window owns the shortcut,
    // so that it works from every page).
    void focusSearch();
    // Shows an entry of the list in the workspace; false when the list does not show it.
    bool selectEntry(const std::string& id);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // After the history or the search changed.
    void synchronize();
    void rebuildList();
    void showSelectionInList();
    void showWorkspace();
    void showEditor();
    void updateActions();
    void copyShownSurface();
    void applyDraft();
    void clickedRow(QListWidgetItem* item);

    AppDelegate& delegate_;
    PromptHistoryConsole console_;
    std::vector<HistoryEntry> filtered_;
    // The rendered text the draft started from, to tell the user's edit from a change underneath it.
    std::optional<std::string> draftBase_;
    // What the list shows, to rebuild it only when that changes.
    std::vector<std::string> listedRows_;
    bool settingEditorText_ = false;
    bool updatingList_ = false;

    QLineEdit* search_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* noMatch_ = nullptr;
    QPushButton* clearSearch_ = nullptr;

    QStackedWidget* workspaceStack_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    QLabel* entryTitle_ = nullptr;
    QLabel* entryMeta_ = nullptr;
    QPushButton* renderedButton_ = nullptr;
    QPushButton* spokenButton_ = nullptr;
    QPushButton* transform_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* apply_ = nullptr;
    QLabel* storageNote_ = nullptr;
};

}  // namespace ui
}  // namespace duzuruz
