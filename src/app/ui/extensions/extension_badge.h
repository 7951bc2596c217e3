#pragma once
// The square picture of an extension in every list row and page header: its own icon when it
// has a usable one, else a coloured tile with the first letters of its name.
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QWidget>
#include <optional>

#include "extensions/manifest.h"

class LoggingClient;

// The identity colour of an extension: its own colour text when it parses, else a hue from
// the id, the same for the same id.
QRgb extColor(const std::optional<QString>& color, const QString& id);

// A stored icon file (the whole text as a package keeps it) decoded; none when it is no
// image. The last 64 are kept, the oldest leaves first.
std::optional<QImage> memoryIcon(const QString& text);
int memoryIconDecodes();  // how many decodings ran, for tests

// Icons of listed extensions, by address: fetched once (one request in flight per address),
// at most 2 MiB, http and https only, the last kBound addresses kept. The side bar is rebuilt
// on every search answer and keystroke; its badges read from here and never fetch again.
class BadgeIcons : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBound = 256;
  static constexpr qsizetype kMaxBytes = 2 * 1024 * 1024;
  static BadgeIcons& instance();

  // The icon drawn at `size` px, or none while it loads or when it cannot show; the first
  // ask starts the fetch.
  std::optional<QImage> image(const QString& address, int size);
  int fetches() const { return fetches_; }
  void clear();

 Q_SIGNALS:
  void arrived(const QString& address);

 private:
  struct Entry {
    bool pending = true;
    bool svg = false;
    QByteArray bytes;  // empty once finished: the icon could not show
    QImage png;
    QHash<int, QImage> drawn;  // SVGs by size
  };
  void fetch(const QString& address);
  LoggingClient& http();
  QHash<QString, Entry> entries_;
  QList<QString> order_;
  int fetches_ = 0;
  LoggingClient* http_ = nullptr;
};

class QPainter;

// What a badge shows for its icon at `pixels` device pixels: none for the tile.
std::optional<QImage> badgePicture(const std::optional<QString>& icon, const std::optional<PackageFiles>& files,
                                   int pixels);
// Draws a badge into `box` (a square): the picture clipped to the rounded square, or the tile.
void paintBadge(QPainter& p, const QRectF& box, const QString& name, QRgb color, const std::optional<QImage>& picture);

class ExtensionBadge : public QWidget {
  Q_OBJECT
 public:
  // `icon` is a path inside `files` for an installed package, or an address for a listed one
  // (files none).
  ExtensionBadge(QString name, QRgb color, std::optional<QString> icon, std::optional<PackageFiles> files, int size,
                 QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }
  // The icon drawn now; none while the tile shows.
  std::optional<QImage> picture() const;
  // The tile's label: the first two characters of the name.
  QString label() const { return name_.left(2); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  QRgb color_;
  std::optional<QString> icon_;
  std::optional<PackageFiles> files_;
  int size_;
};
