#include "services/clipboard/Clipboard.hpp"

#include <qpa/qplatformnativeinterface.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <cstdint>

namespace duzuruz {

namespace {

// Plain text that notices when someone reads it.
class ObservedText : public QMimeData {
  public:
    ObservedText(const QString& text, std::shared_ptr<int> fetches) : fetches_(std::move(fetches)) {
        setText(text);
    }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        ++*fetches_;
        return QMimeData::retrieveData(mimeType, type);
    }

  private:
    std::shared_ptr<int> fetches_;
};

// Qt derives this one from any image type on offer; putting it back would offer a second copy.
bool isSynthesised(const QString& format) {
    return format == QLatin1String("application/x-qt-image");
}

// Qt claims the X selection with the newest server time it has seen in an event. A program that sat idle
// has seen none since another program took the clipboard, so the X server would refuse the claim and the
// text would silently not be there. Fetch the current time first.
void refreshServerTime() {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!native || !screen || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    const auto now = static_cast<std::uint32_t>(
        reinterpret_cast<quintptr>(native->nativeResourceForScreen("gettimestamp", screen)));
    using SetAppTime = void (*)(QScreen*, std::uint32_t);
    // The platform hands its functions out under one generic type; void(*)() is the sanctioned way between.
    const auto generic = reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime"));
    if (auto setAppTime = reinterpret_cast<SetAppTime>(generic); setAppTime && now != 0) {
        setAppTime(screen, now);
    }
}

}  // namespace

Clipboard::Clipboard() : clipboard_(QGuiApplication::clipboard()) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            ++changeCount_;
        }
    });
}

SavedClipboard Clipboard::save() const {
    SavedClipboard saved;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) {
        return saved;
    }
    std::map<std::string, QByteArray> item;
    for (const QString& format : data->formats()) {
        if (isSynthesised(format)) {
            continue;
        }
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull()) {
            item[format.toStdString()] = bytes;
        }
    }
    if (!item.empty()) {
        saved.items.push_back(std::move(item));
    }
    return saved;
}

void Clipboard::restore(const SavedClipboard& saved) {
    refreshServerTime();
    clipboard_->clear(QClipboard::Clipboard);
    if (saved.items.empty()) {
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : saved.items.front()) {
        data->setData(QString::fromStdString(format), bytes);
    }
    clipboard_->setMimeData(data, QClipboard::Clipboard);
}

std::uint64_t Clipboard::setText(const std::string& text) {
    refreshServerTime();
    clipboard_->clear(QClipboard::Clipboard);
    textFetches_ = std::make_shared<int>(0);
    clipboard_->setMimeData(new ObservedText(QString::fromStdString(text), textFetches_),
                            QClipboard::Clipboard);
    return changeCount_;
}

std::optional<std::string> Clipboard::text() const {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

}  // namespace duzuruz
