#pragma once
// What a project's own files ask to run or to change in git (a safety net's
// command, a plan step's check, a card's untrack marker) waits until the person
// trusts it, unless Velmora put it there itself. One record per project holds
// what is trusted; what waits is asked about in one question.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/notify.h"

struct TrustEntry {
  QString file;  // the project file that names it, relative to the root
  QString what;  // for the question: "the safety net for src/"
  QString text;  // the command or the change itself
  bool operator==(const TrustEntry&) const = default;

  // Holds the file and the text, never the wording of the question.
  QString key() const;
};

class ProjectTrust : public Notifier {
  Q_OBJECT
 public:
  using Load = std::function<QStringList()>;
  using Save = std::function<void(QStringList keys)>;

  explicit ProjectTrust(QObject* parent = nullptr) : Notifier(parent) {}

  // Where the trusted keys are kept; in memory until set.
  void setStore(Load load, Save save);
  // An entry not trusted yet joins those waiting for the person's yes.
  bool trusted(const TrustEntry& entry);
  // Velmora wrote it: trusted from now on.
  void own(const TrustEntry& entry);
  const QList<TrustEntry>& waiting() const { return waiting_; }
  // The person's yes to the entries they were shown.
  void trust(const QList<TrustEntry>& entries);
  // Another folder: nothing of the last one waits.
  void reset();

 private:
  QStringList keys() const;
  void add(const QStringList& more);

  Load load_;
  Save save_;
  QStringList memory_;
  QList<TrustEntry> waiting_;
};
