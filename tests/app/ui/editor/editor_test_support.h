#pragma once
// What the editor view's tests share: a shown window holding a real CodeEditor over a real
// CodeController, an assist whose answers the test sets, and pointer events with chosen times.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "editor/editor_assist.h"
#include "ui/editor/code_editor.h"
#include "look/colors.h"
#include "look/theme.h"
#include "support/event_loop.h"

namespace editor_test {

inline void loadFontsOnce() {
  static const bool loaded = loadApplicationFonts();
  ASSERT_TRUE(loaded);
}

// One request of the view; the test answers it when it likes, so late answers can be made.
template <typename T>
struct Asked {
  qsizetype offset = 0;
  std::optional<QString> trigger;
  bool retrigger = false;
  asynckit::SharedCompletion<T> answer;
};

class FakeAssist : public EditorAssist {
 public:
  bool complete_ = true;
  QSet<QString> triggers = {QStringLiteral(".")};
  QSet<QString> signatureTriggers = {QStringLiteral("(")};
  bool definitions = true;
  int hasDefinitionCalls = 0;
  QList<qsizetype> wentTo;
  bool quickFixes = false;
  QList<qsizetype> quickFixedAt;
  std::vector<std::shared_ptr<Asked<CompletionAnswer>>> completions;
  std::vector<std::shared_ptr<Asked<std::optional<SignatureHint>>>> signatures;
  std::vector<std::shared_ptr<Asked<std::optional<QString>>>> hovers;
  std::vector<std::shared_ptr<Asked<std::optional<QList<SemanticSpan>>>>> semantics;

  // Requests the test left unanswered end as failures, so that no waiting frame outlives it.
  ~FakeAssist() override {
    const auto end = [](auto& list) {
      for (auto& asked : list) asked->answer.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
    };
    end(completions);
    end(signatures);
    end(hovers);
    end(semantics);
    QCoreApplication::sendPostedEvents();
  }

  bool canComplete() const override { return complete_; }
  QCoro::Task<CompletionAnswer> complete(qsizetype offset, std::optional<QString> trigger) override {
    auto asked = std::make_shared<Asked<CompletionAnswer>>();
    asked->offset = offset;
    asked->trigger = trigger;
    completions.push_back(asked);
    CompletionAnswer answer = co_await asked->answer.wait();
    co_return answer;
  }
  QSet<QString> triggerCharacters() const override { return triggers; }
  QSet<QString> signatureTriggerCharacters() const override { return signatureTriggers; }
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(qsizetype offset, bool retrigger,
                                                          std::optional<QString> trigger) override {
    auto asked = std::make_shared<Asked<std::optional<SignatureHint>>>();
    asked->offset = offset;
    asked->trigger = trigger;
    asked->retrigger = retrigger;
    signatures.push_back(asked);
    std::optional<SignatureHint> hint = co_await asked->answer.wait();
    co_return hint;
  }
  QCoro::Task<std::optional<QString>> hover(qsizetype offset) override {
    auto asked = std::make_shared<Asked<std::optional<QString>>>();
    asked->offset = offset;
    hovers.push_back(asked);
    std::optional<QString> text = co_await asked->answer.wait();
    co_return text;
  }
  bool canFindDefinition() const override { return true; }
  QCoro::Task<bool> hasDefinition(qsizetype) override {
    ++hasDefinitionCalls;
    co_await asynckit::nextLoopTurn();  // servers answer later
    co_return definitions;
  }
  QCoro::Task<void> goToDefinition(qsizetype offset) override {
    wentTo.append(offset);
    co_return;
  }
  bool canQuickFix() const override { return quickFixes; }
  QCoro::Task<void> quickFix(qsizetype offset) override {
    quickFixedAt.append(offset);
    co_return;
  }
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens() override {
    auto asked = std::make_shared<Asked<std::optional<QList<SemanticSpan>>>>();
    semantics.push_back(asked);
    std::optional<QList<SemanticSpan>> spans = co_await asked->answer.wait();
    co_return spans;
  }
};

inline SyntaxTheme plainTheme() { return SyntaxTheme({}, QColor(0xD0, 0xD0, 0xD0)); }

// A window of a given size with an editor filling it, fonts at 14 px and rows of 20 px.
struct Fixture {
  explicit Fixture(const QString& text, QSize size = QSize(800, 400), CodeEditorParams params = {})
      : controller(text, plainTheme(), 2) {
    loadFontsOnce();
    // The assists' delays run out when a test says so, never by the clock.
    AssistTimer::setManual(true);
    controller.setLanguageConfig(LanguageConfiguration::fallback());
    if (params.fontSize == 14.0 && params.lineHeight == 1.55) params.lineHeight = 20.0 / 14.0;
    window.resize(size);
    editor = new CodeEditor(&controller, &assist, std::move(params), &window);
    editor->resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs);
    window.activateWindow();
    editor->focus();
    controller.setSelection(TextSelection::caret(0));
    controller.notifyNow();
  }
  QWidget* area() const { return reinterpret_cast<QWidget*>(editor->textArea()); }
  // A point of the text area's widget over a line (0-based) and column, scrolled as now.
  QPoint at(int line, int column) const {
    return QPoint(
        static_cast<int>(editor->gutterWidth() + 8 + (column + 0.5) * editor->charWidth()) -
            editor->horizontalScroll()->value(),
        static_cast<int>(4 + (line + 0.5) * editor->lineHeight()) - editor->verticalScroll()->value());
  }

  FakeAssist assist;
  CodeController controller;
  QWidget window;
  CodeEditor* editor = nullptr;
};

// A press, move or release with a chosen time stamp, as the window system delivers it.
inline void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  quint64 timestamp, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapTo(w->window(), at)), QPointF(w->mapToGlobal(at)), button,
                buttons, mods, QPointingDevice::primaryPointingDevice());
  e.setTimestamp(timestamp);
  QApplication::sendEvent(w, &e);
}

inline void click(QWidget* w, QPoint at, quint64 timestamp, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, at, button, button, timestamp, mods);
  mouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton, timestamp + 1, mods);
}

}  // namespace editor_test
