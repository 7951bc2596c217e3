#pragma once
// Pictures of widgets for the eye: each is saved as a PNG under VELMORA_GALLERY_DIR when set,
// else under a temporary folder kept for the run, and collected on one contact sheet per name.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <utility>
#include <vector>

namespace gallery {

inline QString folder() {
  static QTemporaryDir temp(QDir::tempPath() + "/velmora-gallery-XXXXXX");
  const QString set = qEnvironmentVariable("VELMORA_GALLERY_DIR");
  QString path = set.isEmpty() ? temp.path() : set;
  if (set.isEmpty()) temp.setAutoRemove(false);
  QDir().mkpath(path);
  return path;
}

// The window's colour in the night or the day scheme: what shows under the glass of a view.
inline QRgb windowColor(bool dark) { return dark ? 0xFF16181C : 0xFFF7F7F8; }

// "<name>-night" or "<name>-day".
inline QString sheetName(const QString& name, bool dark) {
  return name + (dark ? QStringLiteral("-night") : QStringLiteral("-day"));
}

// A grab of the widget as it shows now (shown offscreen first so layouts settle).
// Transparent where nothing paints, unless the widget fills its own background.
inline QImage shot(QWidget* w) {
  if (!w->isVisible()) w->show();
  QImage image(w->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const QWidget::RenderFlags flags = w->autoFillBackground()
                                         ? QWidget::DrawWindowBackground | QWidget::DrawChildren
                                         : QWidget::RenderFlags(QWidget::DrawChildren);
  w->render(&image, QPoint(), QRegion(), flags);
  return image;
}

// `image` laid on `back`, as the window under a view that does not fill its own background shows it.
inline QImage onBack(const QImage& image, QRgb back) {
  QImage out(image.size(), QImage::Format_ARGB32);
  out.fill(back);
  QPainter(&out).drawImage(0, 0, image);
  return out;
}
inline QImage onBack(QWidget* w, QRgb back) { return onBack(shot(w), back); }

// A sheet of labelled pictures, saved as one PNG.
class Sheet {
 public:
  explicit Sheet(QString name, QRgb background) : name_(std::move(name)), background_(background) {}
  void add(const QString& label, const QImage& image) {
    items_.push_back({label, image});
    image.save(folder() + "/" + name_ + "-" + QString(label).replace(' ', '_') + ".png");
  }
  QString save() const {
    const int columns = 4, pad = 12, labelHeight = 16;
    int cellW = 0, cellH = 0;
    for (const auto& [label, image] : items_) {
      cellW = std::max(cellW, image.width());
      cellH = std::max(cellH, image.height());
    }
    const int rows = int((items_.size() + columns - 1) / columns);
    QImage sheet(columns * (cellW + pad) + pad, rows * (cellH + labelHeight + pad) + pad,
                 QImage::Format_ARGB32);
    sheet.fill(background_);
    QPainter p(&sheet);
    p.setPen(qGray(background_) < 128 ? Qt::white : Qt::black);
    for (size_t i = 0; i < items_.size(); ++i) {
      const int x = pad + int(i % columns) * (cellW + pad),
                y = pad + int(i / columns) * (cellH + labelHeight + pad);
      p.drawText(x, y + 12, items_[i].first);
      p.drawImage(x, y + labelHeight, items_[i].second);
    }
    const QString path = folder() + "/" + name_ + ".png";
    sheet.save(path);
    return path;
  }

 private:
  QString name_;
  QRgb background_;
  std::vector<std::pair<QString, QImage>> items_;
};

}  // namespace gallery
