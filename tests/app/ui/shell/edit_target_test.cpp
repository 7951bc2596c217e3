#include "ui/shell/edit_target.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/event_loop.h"

namespace {

class EditTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(400, 300);
    field = new QLineEdit(&window);
    field->setGeometry(10, 10, 200, 28);
    notes = new QPlainTextEdit(&window);
    notes->setGeometry(10, 50, 200, 100);
    button = new QPushButton("menu", &window);
    button->setGeometry(10, 200, 100, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
    window.activateWindow();
    // Keys go to the focus of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testing_support::kEndStateMs));
  }
  // Runs the command as the Edit menu does: the focus has moved to the menu first (which
  // takes it as a popup, so a field keeps its selection).
  void invoke(TextEditCommand c) {
    button->setFocus(Qt::PopupFocusReason);
    target.invoke(c);
    ASSERT_TRUE(testing_support::waitUntil([&] { return QApplication::focusWidget() != button; }));
    QCoreApplication::processEvents();
  }
  QWidget window;
  QLineEdit* field = nullptr;
  QPlainTextEdit* notes = nullptr;
  QPushButton* button = nullptr;
  EditTarget target;
};

TEST_F(EditTargetTest, CommandsReachTheTextFieldThatLastHadTheFocus) {
  field->setFocus();
  QTest::keyClicks(field, "hello");
  button->setFocus();
  EXPECT_EQ(target.target(), field);  // a button takes no editing: the field stays the target

  invoke(TextEditCommand::selectAll);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->selectedText(), "hello");
  invoke(TextEditCommand::cut);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  invoke(TextEditCommand::undo);
  EXPECT_EQ(field->text(), "hello");

  // Focus on another editable text moves the target there.
  notes->setFocus();
  EXPECT_EQ(target.target(), notes);
  invoke(TextEditCommand::paste);
  EXPECT_EQ(notes->toPlainText(), "hello");
  EXPECT_EQ(field->text(), "hello");
}

TEST_F(EditTargetTest, NothingHappensWithoutATargetOrWhenItHasGone) {
  button->setFocus();
  EditTarget fresh;
  fresh.invoke(TextEditCommand::selectAll);
  QCoreApplication::processEvents();
  EXPECT_TRUE(button->hasFocus());

  // Read-only text is no editing target: the last one stays.
  field->setFocus();
  notes->setReadOnly(true);
  notes->setFocus();
  EXPECT_EQ(fresh.target(), field);

  delete field;
  fresh.invoke(TextEditCommand::paste);
  QCoreApplication::processEvents();
  EXPECT_EQ(fresh.target(), nullptr);
  EXPECT_TRUE(notes->toPlainText().isEmpty());
}

}  // namespace
