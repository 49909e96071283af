#pragma once

#include "core/session/LiveTranscript.hpp"

#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace duzuruz {

class LiveTranscriptModel;

namespace ui {

// The live caption: the words of the running dictation, settled ones solid and the provisional tail dimmed,
// flowing over as many lines as the width needs. A word the recogniser revises keeps its place and only its
// changed letters ripple in; words that come or go fade and slide instead of jumping. Everything is drawn
// from the clock, so a timer runs only while something still moves and the widget is on screen.
class LiveCaptionView : public QWidget {
    Q_OBJECT

  public:
    // Monotonic seconds.
    using Clock = std::function<double()>;

    static constexpr double kProvisionalOpacity = 0.6;
    static constexpr double kRevealStartOpacity = 0.3;
    static constexpr double kRevealDrop = 2;        // a new letter starts this far below its place
    static constexpr double kMoveDuration = 0.16;   // seconds, words arriving, leaving or sliding
    static constexpr double kLeaveDuration = 0.12;  // seconds

    explicit LiveCaptionView(LiveTranscriptModel& model, QWidget* parent = nullptr);

    // Shown quietly while there are no words (the studio's idle hint).
    void setPlaceholderText(const QString& text);
    QString placeholderText() const { return placeholder_; }

    // Times every animation; an empty clock restores the monotonic one.
    void setClock(Clock clock);

    // What a paint at the clock's current time draws, leaving words first.
    struct CharacterFrame {
        QString text;
        double x = 0;        // from the word's left edge
        double opacity = 1;  // of the letter's reveal alone
        double drop = 0;     // below its resting place
        double start = 0;    // clock time its settling begins; -infinity when it was never animated
    };
    struct TokenFrame {
        std::string id;
        QString text;
        TranscriptToken::State state = TranscriptToken::State::finalized;
        QRectF rect;  // where the word is now (its settled place unless it slides)
        // arrival or departure fade; the provisional dimming is not included
        double opacity = 1;
        bool leaving = false;
        int preservedPrefixCount = 0;
        std::vector<CharacterFrame> characters;  // provisional words only
    };
    std::vector<TokenFrame> frame() const;

    // Whether the repaint timer runs.
    bool isAnimating() const { return ticker_.isActive(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Word {
        TranscriptToken token;
        QString text;
        QSizeF size;
        std::vector<QString> characters;
        std::vector<double> characterX;
        std::vector<double> characterStart;
        int preservedPrefixCount = 0;
        QPointF from, to;
        bool placed = false;  // from and to hold a real place
        double moveStart = -std::numeric_limits<double>::infinity();
        double appearStart = -std::numeric_limits<double>::infinity();
        double leaveStart = -std::numeric_limits<double>::infinity();
    };

    void sync();
    void measure(Word& word) const;
    void relayout(bool animate);
    void onTick();
    void updateTicker();
    void dropFinishedLeavers();
    double busyUntil() const;
    double now() const;
    QPointF position(const Word& word, double t) const;
    TranscriptFlowLayout::Result layoutAt(double width) const;
    int placeholderHeight(int width) const;

    LiveTranscriptModel& model_;
    QString placeholder_;
    Clock clock_;
    QElapsedTimer monotonic_;
    QTimer ticker_;
    std::vector<Word> words_;
    std::vector<Word> leaving_;
    int laidOutHeight_ = -1;
};

}  // namespace ui
}  // namespace duzuruz
