#pragma once
// A pattern from a package (a language's first-line test, an indent rule),
// searched with a bound on its work: such patterns come from downloaded
// files and run on every open and every Enter.
#include <QString>
#include <memory>
#include <optional>

class EcmaPattern;

class BoundedPattern {
 public:
  // None when the ECMAScript source does not compile.
  static std::optional<BoundedPattern> compile(const QString& source);

  const QString& source() const { return source_; }
  // Whether it finds a match anywhere in `text`. A search that gives up is
  // no match, and the first give-up of each pattern is logged.
  bool matches(const QString& text) const;

 private:
  QString source_;
  std::shared_ptr<const EcmaPattern> pattern_;
};
