#pragma once
// The environment a pseudo-terminal child starts with: this process's, with changes.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace ptyweave {

using PtyEnvironmentEntries = QList<QPair<QString, QString>>;
// Names and values as the child receives them. Inherited ones keep their bytes, which
// need not be UTF-8; overrides are encoded as UTF-8.
using PtyEnvironmentBlock = QList<QPair<QByteArray, QByteArray>>;

// What the child's environment is made of.
class PtyEnvironment {
 public:
  virtual ~PtyEnvironment() = default;
  // Throws PtyInvalidArgument for a bad name or value.
  virtual void validate() const = 0;
  // The variables in the order the child receives them (validated first).
  virtual PtyEnvironmentBlock resolve() const = 0;
};

// The application's own environment, minus `removed`, plus `overrides` (in order).
// Names keep their case: on this system PATH and path are two variables.
class PtyInheritedEnvironment : public PtyEnvironment {
 public:
  PtyInheritedEnvironment() = default;
  PtyInheritedEnvironment(PtyEnvironmentEntries overrides, QSet<QString> removed = {})
      : overrides_(std::move(overrides)), removed_(std::move(removed)) {}

  const PtyEnvironmentEntries& overrides() const { return overrides_; }
  const QSet<QString>& removed() const { return removed_; }

  void validate() const override;
  PtyEnvironmentBlock resolve() const override;
  // The same, over a given base environment (NAME=value lines) instead of the process's.
  PtyEnvironmentBlock resolveOver(const QList<QByteArray>& base) const;

 private:
  PtyEnvironmentEntries overrides_;
  QSet<QString> removed_;
};

// Validates and resolves; sorted by name (byte order of the names).
PtyEnvironmentBlock buildEnvironment(const PtyEnvironment& environment);

}  // namespace ptyweave
