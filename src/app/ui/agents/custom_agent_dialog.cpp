/*
 * Collects a name, a command line and environment text in a form, and runs the dialog that turns
 * them into an added agent. The form keeps the raw text in its fields and builds a CustomAgent
 * when asked for its result, while its change signal lets the dialog's button follow the typing.
 * The coroutine waits twice, first for the dialog to close and then for AppState to add the agent,
 * so it holds the app through a guarded pointer and tests it after each wait. The toast comes last
 * because its wording depends on the connection found while adding.
 */
#include "ui/agents/custom_agent_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

#include "agents/agent_values.h"
#include "l10n/gen/app_localizations.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"

namespace {

// The style sheet gets the alpha as a fraction: 0x14FFFFFF has alpha 20, and 20 / 255 is written
// as 0.0784314.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

// The markers are filled in three steps, so their numbering matters: the first four strings take
// %1 to %4 in one pass, the radius takes the lowest marker left, %5, and the last two colours take
// %6 and %7. The type name fills %1 in both rules, which ties the focus border to the same widget
// class.
QString fieldStyle(const TarnColors& colors, const char* type) {
  const QRgb fill = colors.dark() ? 0x14FFFFFF : 0x0F1E2227;
  const QRgb border = colors.dark() ? 0x24FFFFFF : 0x261E2227;
  return QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px;"
                        " padding: 0 8px; selection-background-color: %6; }"
                        "%1:focus { border: 1px solid %7; }")
      .arg(QLatin1String(type), css(fill), css(colors.text()), css(border))
      .arg(colors.controlRadius(10))
      .arg(css(withAlpha(colors.accent(), 0.35)), css(withAlpha(colors.accent(), 0.7)));
}

// Plain text format keeps a caption from being read as markup. The label starts without a parent
// and belongs to the form once the form's layout takes it.
QLabel* caption(const TarnColors& colors, const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(kitdraw::uiFont(12, QFont::DemiBold));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.textMuted()));
  label->setPalette(pal);
  return label;
}

QLineEdit* lineField(const TarnColors& colors, const QString& hint, bool mono) {
  auto* field = new QLineEdit;
  // The style sheet draws its own focus border, so the macOS focus ring would be a second one
  // around it.
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  field->setFont(mono ? kitdraw::codeFont(12.5) : kitdraw::uiFont(13.5));
  field->setMinimumHeight(34);
  field->setPlaceholderText(hint);
  field->setStyleSheet(fieldStyle(colors, "QLineEdit"));
  return field;
}

}  // namespace

QString customAgentAddedText(const AgentInfo& added, const QString& commandLine) {
  // Any connection other than notInstalled counts as ready. value(0) yields an empty string when
  // the command splits into nothing, where an index would be out of range.
  if (added.connection == AgentConnection::notInstalled)
    return added.name + QStringLiteral(" is added, but \"") + splitCommand(commandLine).value(0) +
           QStringLiteral("\" isn't on your PATH yet. Install it, then press Check again.");
  return added.name + QStringLiteral(" is ready. Pick it in the agent picker.");
}

CustomAgentForm::CustomAgentForm(const TarnColors& colors, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  column->addWidget(caption(colors, QStringLiteral("Start from")));
  auto* presetRow = new QHBoxLayout;
  presetRow->setSpacing(8);
  const struct {
    const char* name;
    const char* command;
  } presets[] = {{"OpenCode", "opencode acp"}, {"Goose", "goose acp"}};
  for (const auto& preset : presets) {
    const QString name = QString::fromLatin1(preset.name), command = QString::fromLatin1(preset.command);
    // The lambda copies the name and the command, because the loop's strings are gone by the time
    // the button is pressed.
    auto* button = new TarnButton({.colors = colors, .label = name, .onPressed = [this, name, command] {
                                     choosePreset(name, command);
                                   }});
    presets_ << button;
    presetRow->addWidget(button);
  }
  presetRow->addStretch(1);
  column->addLayout(presetRow);
  column->addSpacing(6);

  column->addWidget(caption(colors, QStringLiteral("Name")));
  name_ = lineField(colors, QStringLiteral("My agent"), false);
  column->addWidget(name_);
  column->addSpacing(6);
  column->addWidget(caption(colors, QStringLiteral("Command that starts it in ACP mode")));
  command_ = lineField(colors, QStringLiteral("opencode acp"), true);
  column->addWidget(command_);
  column->addSpacing(6);
  column->addWidget(caption(colors, QStringLiteral("Environment (optional, one KEY=value a line)")));
  env_ = new QPlainTextEdit;
  env_->setFont(kitdraw::codeFont(12.5));
  env_->setPlaceholderText(QStringLiteral("OPENAI_BASE_URL=http://localhost:11434/v1\nOPENAI_API_KEY=\u2026"));
  env_->setStyleSheet(fieldStyle(colors, "QPlainTextEdit"));
  env_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  env_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(env_);
  // Needs the font set above, since the height is measured from it. Running it before the
  // connection below gives the empty field its two lines.
  fitEnv();
  refit();
  connect(env_, &QPlainTextEdit::textChanged, this, &CustomAgentForm::fitEnv);
  column->addSpacing(4);
  column->addWidget(dialogTextLabel(
      QStringLiteral("Choose the model in the agent's own settings, such as OpenCode's or Goose's config, or point "
                     "it at a local server like Ollama with the environment above. Keys you type here are kept on "
                     "this device."),
      tarnDialogText(colors, true)));

  // The environment has no such connection: whatever it holds, it does not decide whether result()
  // yields an agent.
  connect(name_, &QLineEdit::textChanged, this, &CustomAgentForm::inputsChanged);
  connect(command_, &QLineEdit::textChanged, this, &CustomAgentForm::inputsChanged);
}

void CustomAgentForm::fitEnv() {
  // Two lines high, growing with the text to five.
  const int lines = std::clamp(env_->document()->lineCount(), 2, 5);
  const double line = QFontMetricsF(env_->font()).lineSpacing();
  const QMargins pad = env_->contentsMargins();
  // Text lines plus the document's margin on both sides, the widget's margins and 6 spare pixels,
  // rounded up. Two lines of 16.2 with a document margin of 4 and no widget margins give 32.4 + 8
  // + 6 = 46.4, so 47.
  const int height = int(std::ceil(lines * line + 2 * env_->document()->documentMargin() + pad.top() + pad.bottom() + 6));
  // Most keystrokes leave the line count alone and stop here, without another dialog refit. The
  // minimum is compared too, because a widget can happen to have this height before it was ever
  // fixed to it.
  if (height == env_->height() && env_->minimumHeight() == height) return;
  env_->setFixedHeight(height);
  refit();
}

// Looks up the parents for the nearest TarnDialog when the queued call runs, not now: the
// constructor calls this before the form has been put into a dialog. With no dialog above it
// nothing happens, and a form destroyed in the meantime drops the call.
void CustomAgentForm::refit() {
  // The dialog sized itself to the body it had; it follows once the change is laid out.
  QMetaObject::invokeMethod(this, [this] {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* dialog = qobject_cast<TarnDialog*>(w)) {
        dialog->refit();
        return;
      }
  }, Qt::QueuedConnection);
}

// Both the button's state and the agent handed over come from this one test, so they agree on what
// counts as blank: a name of two spaces trims to nothing and gives no agent.
std::optional<CustomAgent> CustomAgentForm::result() const {
  const QString name = name_->text().trimmed(), command = command_->text().trimmed();
  if (name.isEmpty() || command.isEmpty()) return std::nullopt;
  return CustomAgent{name, command, parseEnvLines(env_->toPlainText())};
}

void CustomAgentForm::choosePreset(const QString& name, const QString& command) {
  // Without the blockers the first setText would announce the new name beside the old command.
  // Listeners hear once, after both fields are set.
  const QSignalBlocker nameBlock(name_), commandBlock(command_);
  name_->setText(name);
  command_->setText(command);
  emit inputsChanged();
}

QCoro::Task<void> showCustomAgentDialog(QWidget* context, AppState& app) {
  const TarnColors colors = app.colors();
  DialogBuilder builder = [colors](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    auto* add = new TarnButton({.colors = colors, .label = QStringLiteral("Add agent"), .primary = true});
    QPointer<TarnButton> addGuard(add);
    auto* form = new CustomAgentForm(colors);
    QPointer<CustomAgentForm> formGuard(form);
    // Runs on every input change. It copies the button's current parameters and replaces only the
    // action, so label, colours and the primary look survive.
    const auto follow = [guard, addGuard, formGuard] {
      if (!addGuard || !formGuard) return;
      TarnButton::Params p = addGuard->params();
      // Enabled only while the name and the command line say something.
      if (formGuard->result())
        p.onPressed = [guard, formGuard] {
          if (!guard || !formGuard) return;
          // The fields are read again at the press, so the agent handed over is the one on screen
          // then, not the one from when the action was set.
          if (std::optional<CustomAgent> agent = formGuard->result()) guard->pop(*agent);
        };
      else
        p.onPressed = nullptr;
      addGuard->setParams(p);
    };
    auto* cancel = new TarnButton(
        {.colors = colors, .label = AppLocalizations::current().cancel(), .onPressed = [guard] {
           if (guard) guard->dismiss();
         }});
    TarnDialog::Params d;
    d.title = QStringLiteral("Add another agent");
    d.colors = colors;
    d.subtitle = QStringLiteral("Any agent that speaks the Agent Client Protocol, using any model: a hosted one or your own.");
    d.icon = MaterialGlyph{QStringLiteral("add_circle_outline"), 0xe148};
    d.body = form;
    d.actions = {cancel, add};
    d.width = 480;
    d.scrollable = true;
    auto* dialog = new TarnDialog(d);
    // The button is the connection's context object, so the connection ends with it.
    QObject::connect(form, &CustomAgentForm::inputsChanged, add, follow);
    follow();
    QLineEdit* nameField = form->nameField();
    // Queued so that the focus is set after the dialog has been built and returned, and dropped if
    // the field is destroyed first.
    QMetaObject::invokeMethod(nameField, [nameField] { nameField->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    return dialog;
  };
  QPointer<AppState> self(&app);
  QCoro::Task<std::optional<CustomAgent>> shown = showTarnDialog<CustomAgent>(context, builder, colors);
  const std::optional<CustomAgent> agent = co_await std::move(shown);
  // Closing without an agent adds nothing. From here on the app is reached through self, because
  // the reference may have died while the dialog was open.
  if (!agent || !self) co_return;
  QCoro::Task<AgentInfo> adding = self->addCustomAgent(*agent);
  const AgentInfo added = co_await std::move(adding);
  // Adding suspends as well, so the app is tested a second time before the toast.
  if (!self) co_return;
  self->toast(customAgentAddedText(added, agent->command));
}
