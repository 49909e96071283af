#pragma once

#include "core/review/ConfidenceIssue.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace duzuruz::ui {

// A card asking about one uncertain word: what was heard, the suggested alternatives, keeping it as heard, or
// a typed correction. It only asks; whoever owns the result acts on its requests. It hides itself while it
// has no issue to show.
class ConfidenceReviewBar : public QWidget {
    Q_OBJECT

  public:
    explicit ConfidenceReviewBar(QWidget* parent = nullptr);

    // Showing the same issue again keeps whatever is being typed; another issue starts with an empty field.
    void setIssue(std::optional<ConfidenceIssue> issue);
    const std::optional<ConfidenceIssue>& issue() const { return issue_; }
    // "2 of 3" beside the eyebrow; `index` counts from 0. Nothing is shown for fewer than two issues.
    void setPosition(int index, int count);

  signals:
    // An alternative was picked or a correction typed (trimmed, never empty).
    void replaceRequested(const duzuruz::ConfidenceIssue& issue, const QString& text);
    // The recognized wording is right after all.
    void keepRequested(const duzuruz::ConfidenceIssue& issue);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuildAlternatives();
    void updateUseButton();
    void submitCorrection();

    std::optional<ConfidenceIssue> issue_;
    QLabel* eyebrow_;
    QLabel* position_;
    QLabel* heard_;
    QHBoxLayout* choices_;
    std::vector<QPushButton*> alternatives_;
    QPushButton* keep_;
    QLineEdit* field_;
    QPushButton* use_;
};

}  // namespace duzuruz::ui
