#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QClipboard;

namespace duzuruz {

// Everything the clipboard held: one map from MIME type to data per item (X11 clipboards hold one item).
struct SavedClipboard {
    std::vector<std::map<std::string, QByteArray>> items;
};

// The desktop clipboard through Qt, with a change counter: every change, ours or another program's, counts.
// Needs a QGuiApplication; main thread only. On X11 the content lives in the program that set it, so what
// this program puts there lasts while it runs (Qt hands it to a clipboard manager at exit, if one runs).
class Clipboard : public QObject {
  public:
    Clipboard();

    std::uint64_t changeCount() const { return changeCount_; }

    SavedClipboard save() const;
    // Clears the clipboard and puts the saved items back; an empty list leaves it empty.
    void restore(const SavedClipboard& saved);

    // Clears the clipboard, puts `text` on it as plain text and returns the change count after that.
    std::uint64_t setText(const std::string& text);
    std::optional<std::string> text() const;

    // How often another program has fetched the text set by the last setText: a paste that happened reads
    // it, one that went nowhere does not.
    int textFetches() const { return *textFetches_; }

  private:
    QClipboard* clipboard_;
    std::uint64_t changeCount_ = 0;
    std::shared_ptr<int> textFetches_ = std::make_shared<int>(0);
};

}  // namespace duzuruz
