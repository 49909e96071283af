/*
 * Turns the transcript model's caption tokens into animated words and paints them from the clock.
 * sync rebuilds the word list on every model change and matches words by token id, so kept words
 * keep their places and letter timings while dropped ones move to a separate leaving list.
 * relayout then places the words with the flow layout and starts slides toward any new targets.
 * Every visual value is a function of now(): frame() computes positions, fades and letter reveals
 * for that instant, and paintEvent draws the result. updateTicker runs the repaint timer only
 * while the widget is visible and busyUntil still lies ahead, and it prunes finished leavers when
 * the timer stops.
 */
#include "ui/LiveCaptionView.hpp"

#include "app/LiveTranscriptModel.hpp"
#include "ui/Style.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace duzuruz::ui {

namespace {

// Start time meaning "never animated": easedProgress returns 1 at once for it, and start plus any
// duration stays -infinity, so it never extends busyUntil.
constexpr double kNever = -std::numeric_limits<double>::infinity();
// About 62 repaints per second while anything moves.
constexpr int kTickMs = 16;
// Width that sizeHint asks for; the hinted height then comes from heightForWidth at this width.
constexpr int kHintWidth = 480;

// 0 before `start`, 1 from `start + duration` on, eased out (cubic) in between; never overshoots.
double easedProgress(double t, double start, double duration) {
    // Example: start 1.0, duration 0.16 and t 1.08 give linear 0.5 and rest 0.5, so the result is
    // 1 - 0.125 = 0.875.
    const double linear = std::clamp((t - start) / duration, 0.0, 1.0);
    const double rest = 1 - linear;
    return 1 - rest * rest * rest;
}

}  // namespace

LiveCaptionView::LiveCaptionView(LiveTranscriptModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // Fallback clock that now() reads when no clock has been set.
    monotonic_.start();
    setFont(style::font(style::captionSize));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets a parent layout give the caption as many lines as its width needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Live transcript"));
    ticker_.setInterval(kTickMs);
    connect(&ticker_, &QTimer::timeout, this, &LiveCaptionView::onTick);
    // Every model change rebuilds the words; the call below fills them for the model's state at
    // construction.
    connect(&model_, &LiveTranscriptModel::changed, this, &LiveCaptionView::sync);
    sync();
}

void LiveCaptionView::setPlaceholderText(const QString& text) {
    if (text == placeholder_) {
        return;
    }
    placeholder_ = text;
    // While no words are shown, the placeholder decides the wanted height, so the layout must ask
    // again.
    updateGeometry();
    update();
}

void LiveCaptionView::setClock(Clock clock) {
    clock_ = std::move(clock);
    // Stored start times may now lie in the past or the future, so the timer is re-evaluated at
    // once.
    updateTicker();
}

double LiveCaptionView::now() const {
    // Seconds since construction unless a clock was set; every stored start time is compared
    // against this value.
    return clock_ ? clock_() : static_cast<double>(monotonic_.nsecsElapsed()) / 1e9;
}

// Fills size from the whole word's advance and the font height, and characterX with each letter's
// offset from the word's left edge. For "ab", characterX is {0, advance of "a"}. It must run again
// whenever the text or the font changes, as sync and changeEvent do.
void LiveCaptionView::measure(Word& word) const {
    const QFontMetricsF metrics(font());
    word.size = QSizeF(metrics.horizontalAdvance(word.text), metrics.height());
    word.characterX.clear();
    QString prefix;
    for (const QString& character : word.characters) {
        // Advances of the whole prefix keep the word's own spacing and kerning while letters are drawn apart.
        word.characterX.push_back(metrics.horizontalAdvance(prefix));
        prefix += character;
    }
}

void LiveCaptionView::sync() {
    // Changes made while off screen are simply there when it shows again.
    const bool animate = isVisible();
    const double t = now();
    // Index of each current word by token id, so a token that stays gets its old Word back; if two
    // words share an id, emplace keeps the first.
    std::unordered_map<std::string, size_t> previous;
    for (size_t i = 0; i < words_.size(); ++i) {
        previous.emplace(words_[i].token.id, i);
    }
    // Marks which old words the new snapshot claimed; the unclaimed ones become leavers below.
    std::vector<bool> kept(words_.size(), false);

    std::vector<Word> next;
    const auto tokens = captionTokens(model_.snapshot());
    next.reserve(tokens.size());
    for (const TranscriptToken& token : tokens) {
        const bool provisional = token.state == TranscriptToken::State::provisional;
        const auto found = previous.find(token.id);
        Word word;
        std::string oldText;
        std::vector<double> oldStarts;
        if (found != previous.end()) {
            // Marking the slot kept stops the moved-from Word left behind in words_ from being
            // treated as a leaver.
            kept[found->second] = true;
            word = std::move(words_[found->second]);
            // Unchanged text: only the token is refreshed; measurements, letters, place and letter
            // timings stay as they were.
            if (word.token.text == token.text) {
                word.token = token;
                next.push_back(std::move(word));
                continue;
            }
            // The old text feeds the prefix comparison, and the old starts let unchanged letters
            // keep their reveal timing.
            oldText = word.token.text;
            oldStarts = std::move(word.characterStart);
        } else {
            // A word that comes back while its old self still fades out replaces it.
            std::erase_if(leaving_, [&](const Word& gone) { return gone.token.id == token.id; });
            // A new word fades in from now when visible; off screen it starts at full opacity.
            word.appearStart = animate ? t : kNever;
        }
        word.token = token;
        word.text = QString::fromStdString(token.text);
        word.characters.clear();
        for (const std::string& character : TranscriptReveal::characters(token.text)) {
            word.characters.push_back(QString::fromStdString(character));
        }
        const int count = static_cast<int>(word.characters.size());
        // Only provisional words keep a prefix and reveal letters; a finalized word gets 0 here
        // and leaves every start at kNever.
        word.preservedPrefixCount =
            provisional ? TranscriptReveal::preservedPrefixCount(oldText, token.text) : 0;
        word.characterStart.assign(word.characters.size(), kNever);
        if (provisional && animate) {
            for (int i = 0; i < count; ++i) {
                if (!TranscriptReveal::animates(i, word.preservedPrefixCount)) {
                    // A kept letter carries on with whatever it was doing, so it never flickers.
                    word.characterStart[i] = i < static_cast<int>(oldStarts.size()) ? oldStarts[i] : kNever;
                } else {
                    // Letters in the changed part start at now plus a delay that TranscriptReveal
                    // derives from the token's characterOffset, the letter index and the kept
                    // prefix.
                    word.characterStart[i] =
                        t + TranscriptReveal::delay(token.characterOffset, i, word.preservedPrefixCount);
                }
            }
        }
        // The text changed, so the size and letter offsets are recomputed.
        measure(word);
        next.push_back(std::move(word));
    }

    // Unclaimed old words freeze where they are drawn at this moment and fade out from there.
    if (animate) {
        for (size_t i = 0; i < words_.size(); ++i) {
            if (kept[i]) {
                continue;
            }
            Word& word = words_[i];
            // from equal to to with moveStart at kNever pins the leaver in place, even if it was
            // mid-slide.
            word.from = word.to = position(word, t);
            word.moveStart = kNever;
            word.leaveStart = t;
            leaving_.push_back(std::move(word));
        }
    } else {
        // Hidden: dropped words vanish at once, and any fades still pending are discarded too.
        leaving_.clear();
    }
    words_ = std::move(next);

    // Must follow the swap, since relayout reads words_ by index against the layout's positions.
    relayout(animate);
    setAccessibleDescription(QString::fromStdString(model_.accessibilityText()));
    updateTicker();
    update();
}

// Lays out the current word sizes at any width without changing state; heightForWidth uses it for
// widths other than the current one.
TranscriptFlowLayout::Result LiveCaptionView::layoutAt(double width) const {
    std::vector<TranscriptFlowLayout::Size> sizes;
    sizes.reserve(words_.size());
    for (const Word& word : words_) {
        sizes.push_back({word.size.width(), word.size.height()});
    }
    return TranscriptFlowLayout{}.layout(sizes, width);
}

void LiveCaptionView::relayout(bool animate) {
    const auto result = layoutAt(width());
    const double t = now();
    // Given less height than it asked for, the caption keeps its newest lines in view: it scrolls up by whole
    // lines, and the words slide there like any other move.
    double scroll = 0;
    // Walks the positions in order and stops at the first y from which the rest fits. Example:
    // lines at y 0, 20 and 40, total height 60, widget height 40: y 0 leaves 60, too tall; y 20
    // leaves 40, which fits, so scroll is 20 and the top line sits at -20.
    if (result.size.height > height()) {
        for (const auto& position : result.positions) {
            scroll = position.y;
            if (result.size.height - position.y <= height()) {
                break;
            }
        }
    }
    for (size_t i = 0; i < words_.size(); ++i) {
        Word& word = words_[i];
        const QPointF target(result.positions[i].x, result.positions[i].y - scroll);
        // Without animation, or for a word that has never been placed, the word jumps straight to
        // its target.
        if (!animate || !word.placed) {
            // Newcomers fade in where they belong rather than sliding in from nowhere.
            word.from = word.to = target;
            word.placed = true;
            // With animation off, any slide in progress is cancelled as well.
            if (!animate) {
                word.moveStart = kNever;
            }
        } else if (target != word.to) {
            word.from = position(word, t);
            word.to = target;
            word.moveStart = t;
        }
    }
    // The height this layout wants; a change is reported so parent layouts ask heightForWidth
    // again.
    const int wanted =
        words_.empty() ? placeholderHeight(width()) : static_cast<int>(std::ceil(result.size.height));
    if (wanted != laidOutHeight_) {
        laidOutHeight_ = wanted;
        updateGeometry();
    }
}

// Interpolates from from to to by the eased progress since moveStart; with moveStart at kNever
// this is simply to.
QPointF LiveCaptionView::position(const Word& word, double t) const {
    const double progress = easedProgress(t, word.moveStart, kMoveDuration);
    return word.from + (word.to - word.from) * progress;
}

// Latest clock time at which any slide, arrival fade, letter reveal or departure fade still
// changes; -infinity when nothing has animated.
double LiveCaptionView::busyUntil() const {
    double until = kNever;
    for (const Word& word : words_) {
        until = std::max({until, word.moveStart + kMoveDuration, word.appearStart + kMoveDuration});
        for (double start : word.characterStart) {
            until = std::max(until, start + TranscriptReveal::kDuration);
        }
    }
    for (const Word& word : leaving_) {
        until = std::max(until, word.leaveStart + kLeaveDuration);
    }
    return until;
}

// Leavers are not removed mid-animation; updateTicker calls this only when it stops the timer.
void LiveCaptionView::dropFinishedLeavers() {
    const double t = now();
    std::erase_if(leaving_, [&](const Word& word) { return t >= word.leaveStart + kLeaveDuration; });
}

void LiveCaptionView::updateTicker() {
    // Runs while visible and something is unfinished; otherwise it stops and drops leavers whose
    // fade has ended.
    if (isVisible() && now() < busyUntil()) {
        if (!ticker_.isActive()) {
            ticker_.start();
        }
        return;
    }
    ticker_.stop();
    dropFinishedLeavers();
}

void LiveCaptionView::onTick() {
    // Repaints before re-checking, so the tick that passes busyUntil still draws the settled frame
    // before the timer stops.
    update();
    updateTicker();
}

// Leavers come first, so current words paint over them.
std::vector<LiveCaptionView::TokenFrame> LiveCaptionView::frame() const {
    const double t = now();
    std::vector<TokenFrame> out;
    out.reserve(leaving_.size() + words_.size());
    auto describe = [&](const Word& word, bool leaving) {
        TokenFrame token;
        token.id = word.token.id;
        token.text = word.text;
        token.state = word.token.state;
        token.rect = QRectF(position(word, t), word.size);
        token.leaving = leaving;
        // Leavers fade from 1 to 0 over kLeaveDuration; other words fade in over kMoveDuration
        // from appearStart, or show at 1 at once when that start is kNever.
        token.opacity = leaving ? 1 - easedProgress(t, word.leaveStart, kLeaveDuration)
                                : easedProgress(t, word.appearStart, kMoveDuration);
        token.preservedPrefixCount = word.preservedPrefixCount;
        if (word.token.state == TranscriptToken::State::provisional) {
            for (size_t i = 0; i < word.characters.size(); ++i) {
                // Example: settled 0.5 gives opacity 0.3 + 0.7 × 0.5 = 0.65 and a drop of 2 × 0.5
                // = 1 pixel.
                const double settled = easedProgress(t, word.characterStart[i], TranscriptReveal::kDuration);
                token.characters.push_back({
                    .text = word.characters[i],
                    .x = word.characterX[i],
                    .opacity = kRevealStartOpacity + (1 - kRevealStartOpacity) * settled,
                    .drop = kRevealDrop * (1 - settled),
                    .start = word.characterStart[i],
                });
            }
        }
        out.push_back(std::move(token));
    };
    for (const Word& word : leaving_) {
        // Finished leavers can stay stored until updateTicker prunes them, so they are skipped
        // here.
        if (t < word.leaveStart + kLeaveDuration) {
            describe(word, true);
        }
    }
    for (const Word& word : words_) {
        describe(word, false);
    }
    return out;
}

void LiveCaptionView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const auto tokens = frame();

    if (words_.empty() && !placeholder_.isEmpty()) {
        // Fades in as the last words fade out, so the two never sit on top of each other at full strength.
        double leftover = 0;
        for (const TokenFrame& token : tokens) {
            // words_ is empty here, so every frame is a leaver, and the strongest one sets the
            // leftover.
            leftover = std::max(leftover, token.opacity);
        }
        // Example: a leaver at opacity 0.4 leaves the placeholder at 0.6.
        painter.setOpacity(1 - leftover);
        painter.setPen(style::textTertiary);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder_);
    }

    const double ascent = QFontMetricsF(font()).ascent();
    painter.setPen(style::text);
    for (const TokenFrame& token : tokens) {
        // On top of the arrival or departure fade, provisional words are dimmed to
        // kProvisionalOpacity.
        const double base =
            token.opacity * (token.state == TranscriptToken::State::provisional ? kProvisionalOpacity : 1);
        if (base <= 0) {
            continue;
        }
        // Finalized words carry no letter frames, so all_of over the empty list is true and they
        // always take the whole-word path.
        const bool settled = std::all_of(token.characters.begin(), token.characters.end(),
                                         [](const CharacterFrame& c) { return c.opacity >= 1; });
        if (settled) {
            // Whole words keep their shaping; letters are drawn one by one only while they move.
            painter.setOpacity(base);
            painter.drawText(QPointF(token.rect.left(), token.rect.top() + ascent), token.text);
            continue;
        }
        for (const CharacterFrame& character : token.characters) {
            // A letter's own reveal opacity multiplies the word's base opacity.
            painter.setOpacity(base * character.opacity);
            painter.drawText(
                QPointF(token.rect.left() + character.x, token.rect.top() + ascent + character.drop),
                character.text);
        }
    }
}

// Height of the placeholder wrapped to the width, never less than one text line; with no
// placeholder, one line. The 1e6 height leaves the wrap unbounded.
int LiveCaptionView::placeholderHeight(int width) const {
    const QFontMetricsF metrics(font());
    if (placeholder_.isEmpty()) {
        return static_cast<int>(std::ceil(metrics.height()));
    }
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder_);
    return static_cast<int>(std::ceil(std::max(bounds.height(), metrics.height())));
}

// Matches the height relayout wants, so the layout and the widget agree on the same width.
int LiveCaptionView::heightForWidth(int width) const {
    if (words_.empty()) {
        return placeholderHeight(width);
    }
    return static_cast<int>(std::ceil(layoutAt(width).size.height));
}

QSize LiveCaptionView::sizeHint() const {
    return {kHintWidth, heightForWidth(kHintWidth)};
}

QSize LiveCaptionView::minimumSizeHint() const {
    // One text line tall, and no minimum width.
    return {0, static_cast<int>(std::ceil(QFontMetricsF(font()).height()))};
}

void LiveCaptionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Following the window's edge should feel direct, so a reflow from resizing does not slide.
    relayout(false);
}

void LiveCaptionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts the timer if animations are pending; on hide, the same call stops it.
    updateTicker();
}

void LiveCaptionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicker();
}

void LiveCaptionView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Leavers are remeasured too, because they are still drawn at their stored size.
    if (event->type() == QEvent::FontChange) {
        for (Word& word : words_) {
            measure(word);
        }
        for (Word& word : leaving_) {
            measure(word);
        }
        relayout(false);
        update();
    }
}

}  // namespace duzuruz::ui
