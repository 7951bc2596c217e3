/*
 * Opens the small popups that act on one terminal session: the tab's menu, a rename field, a row
 * of colours and a grid of icons. The menu's first three rows open the other popups at the same
 * position. An action holds the session weakly and asks stillOpen for it when it fires, because
 * the terminal can close while a popup stands. Choices go to the manager's setLook, and then the
 * popup closes. AppState is captured as a plain pointer, so it has to outlive these callbacks.
 */
#include "ui/docks/terminal_menus.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolTip>

#include "l10n/gen/app_localizations.h"
#include "terminal/terminal_manager.h"
#include "ui/docks/terminal_panel.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, outlined};
}

// Style sheets take alpha as a fraction, so the byte is divided by 255: 0x14FFFFFF has alpha 20
// and becomes white at about 0.078.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

// Turns a stored colour name into the translated one. No name and a name outside this list both
// read as the default colour.
QString colourName(const std::optional<QString>& name) {
  const AppLocalizations& l = AppLocalizations::current();
  const QString n = name.value_or(QString());
  if (n == u"red") return l.terminalColourRed();
  if (n == u"orange") return l.terminalColourOrange();
  if (n == u"yellow") return l.terminalColourYellow();
  if (n == u"green") return l.terminalColourGreen();
  if (n == u"cyan") return l.terminalColourCyan();
  if (n == u"blue") return l.terminalColourBlue();
  if (n == u"purple") return l.terminalColourPurple();
  if (n == u"pink") return l.terminalColourPink();
  return l.terminalColourDefault();
}

// The rename field: Enter stores the text as the tab's name.
class RenameField : public QLineEdit {
 public:
  explicit RenameField(const TarnColors& colors) {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(kitdraw::uiFont(13));
    setMinimumHeight(30);
    // The top byte is the alpha: white at 20 of 255 over a dark scheme, a dark ink at 15 of 255
    // over a light one.
    const QRgb fill = colors.dark() ? 0x14FFFFFF : 0x0F1E2227;
    // The first arg call fills %1 to %3 together; each later call fills the lowest marker still
    // left, %4 and then %5. The order of the calls therefore has to follow the numbers.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                                 " padding: 0 8px; selection-background-color: %5; }")
                      .arg(css(fill), css(colors.text()), css(withAlpha(colors.accent(), 0.7)))
                      .arg(colors.controlRadius(8))
                      .arg(css(withAlpha(colors.accent(), 0.35))));
  }
  // Set after construction because the callback needs a pointer to the finished field.
  void setSubmit(std::function<void()> submit) { submit_ = std::move(submit); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Both Enter keys are used up here and do not reach QLineEdit. Without a callback they fall
    // through like other keys. Nothing of the field is touched after submit_, since that call
    // closes the popup around it.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && submit_) {
      submit_();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  std::function<void()> submit_;
};

// One tappable cell of a picker; paints through `paint`, ringed or filled when current.
class PickerCell : public QWidget {
 public:
  // `paint` is called without a test and must be set; `onTap` may be empty. The tooltip also
  // serves as the name for screen readers.
  PickerCell(QSize size, QString tooltip, std::function<void(QPainter&, const QRectF&)> paint,
             std::function<void()> onTap, QWidget* parent = nullptr)
      : QWidget(parent), paint_(std::move(paint)), onTap_(std::move(onTap)) {
    setFixedSize(size);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tooltip);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  std::function<void(QPainter&, const QRectF&)> paint_;
  std::function<void()> onTap_;
};

// A session counts as open while the manager still lists it. Being alive is not enough: a widget
// such as TerminalIcon can hold a closed session a little longer, and acting on that one would
// reach a terminal the user has already ended.
std::shared_ptr<TerminalSession> stillOpen(AppState& app, const std::weak_ptr<TerminalSession>& weak) {
  const auto s = weak.lock();
  return s && app.terminals && app.terminals->sessions().contains(s) ? s : nullptr;
}

}  // namespace

// Builds the rows without showing them. `session` must not be null here, as its item is read at
// once; showTerminalMenu tests that first.
std::vector<MenuEntry> terminalMenuEntries(QWidget* context, AppState& app,
                                           const std::shared_ptr<TerminalSession>& session, QPoint position,
                                           std::vector<MenuEntry> extra) {
  const AppLocalizations& l = AppLocalizations::current();
  AppState* a = &app;
  QPointer<QWidget> ctx(context);
  std::weak_ptr<TerminalSession> weak = session;
  // Wraps one of the show functions into a menu action. The inner lambda runs at the click and
  // does nothing if the session was closed or the context widget destroyed while the menu was
  // open.
  const auto popup = [a, ctx, weak, position](auto show) {
    return [a, ctx, weak, position, show] {
      if (const auto s = stillOpen(*a, weak); s && ctx) show(ctx, *a, s, position);
    };
  };
  std::vector<MenuEntry> out;
  out.push_back({.label = l.rename(), .action = popup(&showTerminalRename), .icon = glyph("edit", 0xE3C9, true)});
  out.push_back({.label = l.terminalChangeColour(),
                 .action = popup(&showTerminalColours),
                 .icon = glyph("palette", 0xE40A, true)});
  out.push_back({.label = l.terminalChangeIcon(),
                 .action = popup(&showTerminalIcons),
                 .icon = glyph("emoji_symbols", 0xEA1E, true)});
  out.push_back(MenuEntry::divider());
  const QString item = session->item();
  // The layout knows the item only while the terminal is placed outside the panel, so this picks
  // which way the move row goes. The choice is made when the menu is built, not at the click.
  if (app.layout.contains(item))
    out.push_back({.label = l.terminalMoveToPanel(),
                   .action =
                       [a, weak] {
                         if (const auto s = stillOpen(*a, weak)) a->returnTerminal(s);
                       },
                   .icon = glyph("terminal", 0xEB8E)});
  else
    out.push_back({.label = l.terminalMoveToEditorArea(),
                   .action =
                       [a, weak] {
                         if (const auto s = stillOpen(*a, weak)) a->dockItem(s->item(), std::nullopt);
                       },
                   .icon = glyph("tab", 0xE8D8, true)});
  for (MenuEntry& e : extra) out.push_back(std::move(e));
  out.push_back(MenuEntry::divider());
  out.push_back({.label = l.clear(),
                 .action =
                     [a, weak] {
                       if (const auto s = stillOpen(*a, weak)) clearTerminal(s);
                     },
                 .icon = glyph("clear_all", 0xE0B8)});
  out.push_back({.label = l.killTerminal(),
                 .action =
                     [a, weak] {
                       if (const auto s = stillOpen(*a, weak)) a->terminals->close(s);
                     },
                 .icon = glyph("delete_outline", 0xE92E),
                 .danger = true});
  return out;
}

void showTerminalMenu(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                      QPoint position, std::vector<MenuEntry> extra) {
  if (!session || !app.terminals) return;
  showTarnContextMenu(context, position, terminalMenuEntries(context, app, session, position, std::move(extra)),
                      app.colors());
}

// Opens the popup with the current name selected, so that typing replaces it. Storing happens on
// Enter; closing the popup in another way leaves the name as it was.
void showTerminalRename(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                        QPoint position) {
  if (!session || !app.terminals) return;
  const TarnColors colors = app.colors();
  AppState* a = &app;
  std::weak_ptr<TerminalSession> weak = session;
  // The builder holds the session strongly because it reads the label and the icon from it. The
  // callback that stays in the field gets the weak pointer.
  TarnPopup* popup = showTarnPopup(
      context, position,
      [a, weak, session, colors](std::function<void()> close, QWidget* parent) -> QWidget* {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("terminalRename"));
        row->setFixedWidth(260);
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(10, 8, 10, 8);
        lay->setSpacing(8);
        lay->addWidget(new TerminalIcon(session, colors, true, 16, row));
        auto* field = new RenameField(colors);
        field->setPlaceholderText(AppLocalizations::current().terminalName());
        field->setText(session->label());
        field->selectAll();
        QPointer<RenameField> guard(field);
        // The text is read before close(), which may take the field with it. If the terminal is
        // gone nothing is stored, but the popup still closes. The keyboard goes back to the active
        // terminal last, when the popup no longer needs it.
        field->setSubmit([a, weak, close, guard] {
          const QString text = guard ? guard->text() : QString();
          if (const auto s = stillOpen(*a, weak)) a->terminals->setLook(s, text);
          close();
          if (a->terminals) a->terminals->focusActive();
        });
        lay->addWidget(field, 1);
        return row;
      },
      colors);
  // There may be no popup to look into. The lookup goes by QLineEdit's meta-object, which
  // RenameField shares, so the row must not hold a second line edit.
  if (popup)
    if (auto* field = popup->findChild<RenameField*>()) field->setFocus(Qt::PopupFocusReason);
}

// Shows a cell without a colour first and then the tints in the order of TerminalLook::colors().
void showTerminalColours(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                         QPoint position) {
  if (!session || !app.terminals) return;
  const TarnColors colors = app.colors();
  AppState* a = &app;
  std::weak_ptr<TerminalSession> weak = session;
  showTarnPopup(
      context, position,
      [a, weak, session, colors](std::function<void()> close, QWidget* parent) -> QWidget* {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("terminalColours"));
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(8, 8, 8, 8);
        lay->setSpacing(4);
        // `add` runs only while the row is built and may capture by reference. The `paint` and
        // `tap` lambdas it makes live on in the cell and therefore copy what they use.
        const auto add = [&](std::optional<QString> name) {
          // Two unset values compare equal, so a session without a colour rings the default cell.
          const bool current = session->color == name;
          const std::optional<uint32_t> tint = TerminalLook::tint(name, colors.dark());
          auto paint = [colors, tint, current](QPainter& p, const QRectF& box) {
            // In a 28 px cell the disc is 18 px wide, from 5 to 23. The ring's 2 px pen is centred
            // at 1.5 and covers 0.5 to 2.5, which leaves a gap of 2.5 px before the disc.
            const QRectF disc = box.adjusted(5, 5, -5, -5);
            if (current) {
              p.setPen(QPen(QColor::fromRgba(colors.accent()), 2));
              p.setBrush(Qt::NoBrush);
              p.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
            }
            if (tint) {
              p.setPen(Qt::NoPen);
              p.setBrush(QColor::fromRgb(QRgb(*tint)));
              p.drawEllipse(disc);
            } else {
              p.setPen(QPen(QColor::fromRgba(colors.muted()), 1.5));
              p.setBrush(Qt::NoBrush);
              // The inset is half of the 1.5 px pen, so the outline stays inside the same 18 px as
              // a filled disc.
              p.drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
              paintGlyph(p, glyph("block", 0xE14B), disc, 12, colors.muted());
            }
          };
          auto tap = [a, weak, close, name] {
            if (const auto s = stillOpen(*a, weak)) {
              // An unset value is also what the rename and icon calls pass for the colour they do
              // not mean to change. Going back to the default thus needs the separate flag at the
              // end.
              if (name)
                a->terminals->setLook(s, std::nullopt, *name);
              else
                a->terminals->setLook(s, std::nullopt, std::nullopt, std::nullopt, true);
            }
            close();
          };
          auto* cell = new PickerCell(QSize(28, 28), colourName(name), paint, tap, row);
          cell->setObjectName(name ? *name : QStringLiteral("default"));
          lay->addWidget(cell);
        };
        add(std::nullopt);
        for (const TerminalLook::Tint& t : TerminalLook::colors()) add(QString::fromLatin1(t.name));
        return row;
      },
      colors);
}

// Works like the colour row, with the icons of TerminalLook::icons() in a grid six cells wide.
void showTerminalIcons(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                       QPoint position) {
  if (!session || !app.terminals) return;
  const TarnColors colors = app.colors();
  AppState* a = &app;
  std::weak_ptr<TerminalSession> weak = session;
  showTarnPopup(
      context, position,
      [a, weak, session, colors](std::function<void()> close, QWidget* parent) -> QWidget* {
        auto* grid = new QWidget(parent);
        grid->setObjectName(QStringLiteral("terminalIcons"));
        // Six columns of 36 px make 216, and the margins of 8 px on both sides add 16.
        grid->setFixedWidth(216 + 16);
        auto* lay = new QGridLayout(grid);
        lay->setContentsMargins(8, 8, 8, 8);
        lay->setSpacing(0);
        const std::optional<uint32_t> tint = TerminalLook::tint(session->color, colors.dark());
        // The tint comes without an alpha byte; setting the top byte makes it opaque, so
        // 0x00123456 becomes 0xFF123456. All cells show the session's tint, or the text colour if
        // it has none.
        const QRgb ink = tint ? (0xFF000000 | *tint) : colors.text();
        // No stored icon means "terminal", so that cell is marked as current.
        const QString currentName = session->icon.value_or(QStringLiteral("terminal"));
        int index = 0;
        for (const auto& entry : TerminalLook::icons()) {
          const QString& name = entry.first;
          const bool current = name == currentName;
          const MaterialGlyph g = terminalIconGlyph(name);
          auto paint = [colors, g, ink, current](QPainter& p, const QRectF& box) {
            if (current) {
              p.setPen(Qt::NoPen);
              p.setBrush(QColor::fromRgba(withAlpha(colors.accent(), 0.16)));
              p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
            }
            paintGlyph(p, g, box, 18, ink);
          };
          const QString picked = name;
          auto tap = [a, weak, close, picked] {
            if (const auto s = stillOpen(*a, weak)) {
              // "terminal" is the look without a choice: it is never stored.
              if (picked == u"terminal")
                a->terminals->setLook(s, std::nullopt, std::nullopt, std::nullopt, false, true);
              else
                a->terminals->setLook(s, std::nullopt, std::nullopt, picked);
            }
            close();
          };
          auto* cell = new PickerCell(QSize(36, 36), name, paint, tap, grid);
          cell->setObjectName(name);
          // Fills row by row: index 7 lands in row 1, column 1.
          lay->addWidget(cell, index / 6, index % 6);
          ++index;
        }
        return grid;
      },
      colors);
}

void clearTerminal(const std::shared_ptr<TerminalSession>& session) {
  if (!session) return;
  // Runs for an ended session too, as its text is still on the screen; just the form feed below
  // depends on a live process.
  if (session->terminal) {
    session->terminal->clearScreen();
    session->terminal->clearScrollback();
    session->terminal->moveCursor(0, 0);
  }
  // Form feed: the shell draws its prompt again on the empty screen.
  if (session->alive()) session->send(QStringLiteral("\x0c"));
  session->focus();
}
