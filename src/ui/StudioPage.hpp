/*
 * Declares the studio page widget. Its accessors hand out the child controls the constructor
 * creates, and each stays null until then.
 */
#pragma once

#include "core/review/ConfidenceIssue.hpp"
#include "core/settings/OutputMode.hpp"

#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace duzuruz {
class AppDelegate;
}

namespace duzuruz::ui {

class ConfidenceReviewBar;
class KivoFieldView;
class LiveCaptionView;

// The studio page: what is heard now, the result with its modes, the word review and the voice's field.
class StudioPage : public QWidget {
    Q_OBJECT

  public:
    explicit StudioPage(AppDelegate& delegate, QWidget* parent = nullptr);

    QPlainTextEdit* draft() const { return draft_; }
    QPushButton* modeButton(OutputMode mode) const;
    QPushButton* copyButton() const { return copy_; }
    ConfidenceReviewBar* reviewBar() const { return review_; }
    LiveCaptionView* caption() const { return caption_; }
    KivoFieldView* field() const { return field_; }
    QWidget* fieldCard() const { return fieldCard_; }

  private:
    void refresh();

    // Held by reference, so the delegate must outlive the page.
    AppDelegate& delegate_;
    LiveCaptionView* caption_ = nullptr;
    QLabel* captionEyebrow_ = nullptr;
    QLabel* resultEyebrow_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* draft_ = nullptr;
    // Three buttons, stored in the order of kAllOutputModes.
    std::array<QPushButton*, 3> modes_{};
    QPushButton* copy_ = nullptr;
    ConfidenceReviewBar* review_ = nullptr;
    QWidget* fieldCard_ = nullptr;
    KivoFieldView* field_ = nullptr;
    // Raised only while refresh replaces the draft's text.
    bool applyingDraft_ = false;
};

}  // namespace duzuruz::ui
