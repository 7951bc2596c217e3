/*
 * Keeps the workbench's panes as trees: one for the editor, one per dock and one per popped-out
 * window, with splits as inner nodes and groups of item ids as leaves. Edits come in through add,
 * remove and dock; an emptied group goes on to dropGroup and dropChild, which reshape the tree and
 * move the focus. encode writes the state as JSON, and decode reads it back: it mends the tree
 * shapes, runs repair, then places views the saved form does not mention. Nodes are shared
 * pointers compared by identity, and the code relies on the editor and each dock holding at least
 * one group.
 */
#include "state/layout.h"

#include <QSet>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace {

QString base36(qint64 n) { return QString::number(n, 36); }

// Wall-clock time, so it can repeat or step back; the id makers below add their own guard against
// that.
qint64 nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The lower bound wins when the range is empty: clampIndex(0, 0, -1) gives 0.
int clampIndex(int i, int lo, int hi) { return std::max(lo, std::min(i, hi)); }

// A wrong type ends the whole read: the exception leaves fromJson and is caught in decode, which
// reports its text and falls back to the defaults.
[[noreturn]] void typeError(const QString& what) {
  throw std::runtime_error(("layout: " + what + " has the wrong type").toStdString());
}

// The text form of a JSON value that stands where an item id belongs.
QString textForm(const JsonNode& v) {
  switch (v.type()) {
    case JsonNode::Type::String: return v.toString();
    case JsonNode::Type::Null: return QStringLiteral("null");
    case JsonNode::Type::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonNode::Type::Number: {
      const double d = v.toDouble();
      // Whole numbers below 2^53 are exact in a double and fit a qint64, so 3.0 becomes "3";
      // anything else keeps the JSON writer's form.
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.007199254740992e15)
        return QString::number(qint64(d));
      return writeJson(v);
    }
    default: return writeJson(v);
  }
}

// Null counts as absent, but a value of another type throws instead of being ignored.
std::optional<QString> optionalString(const JsonNode& v, const char* what) {
  if (v.isNull()) return std::nullopt;
  if (!v.isString()) typeError(QString::fromLatin1(what));
  return v.toString();
}

std::optional<double> optionalNumber(const JsonNode& v, const char* what) {
  if (v.isNull()) return std::nullopt;
  if (!v.isNumber()) typeError(QString::fromLatin1(what));
  return v.toDouble();
}

// Rejects NaN, infinities, zero and negative numbers, for sizes and weights alike.
bool usable(double d) { return std::isfinite(d) && d > 0; }

// Numbers of the layout itself are written in floating-point form (280.0, 0.5).
QString floatText(double d) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(d)) return QStringLiteral("null");
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale; 64 characters are ample for it.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  QString s = QString::fromLatin1(buf, int(res.ptr - buf));
  // 280 comes out as "280" and gets ".0"; 0.5 and forms with an exponent are already
  // floating-point text.
  if (!s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
  return s;
}

// Walks the whole value, so numbers at any depth get the floating-point form; strings, booleans
// and null go through the ordinary writer.
void writeFloaty(const JsonNode& v, QString& out) {
  switch (v.type()) {
    case JsonNode::Type::Number: out += floatText(v.toDouble()); break;
    case JsonNode::Type::Array: {
      out += u'[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += u',';
        first = false;
        writeFloaty(item, out);
      }
      out += u']';
      break;
    }
    case JsonNode::Type::Object: {
      out += u'{';
      bool first = true;
      for (const auto& m : v.members()) {
        if (!first) out += u',';
        first = false;
        out += jsonQuote(m.first);
        out += u':';
        writeFloaty(m.second, out);
      }
      out += u'}';
      break;
    }
    default: out += writeJson(v);
  }
}

// Goes depth first in child order, which fixes what "first group" means for focus, docking and
// repair. A null node adds nothing.
void collectGroups(const PaneNodePtr& node, QList<PaneGroupPtr>& out) {
  if (!node) return;
  if (auto g = std::dynamic_pointer_cast<PaneGroup>(node)) {
    out.append(g);
  } else if (auto s = std::dynamic_pointer_cast<PaneSplit>(node)) {
    for (const auto& c : s->children) collectGroups(c, out);
  }
}

// Compares nodes by pointer, not by id. The result is null both for the root itself and for a node
// outside this tree.
PaneSplitPtr findParent(const PaneNodePtr& root, const PaneNodePtr& node) {
  auto s = std::dynamic_pointer_cast<PaneSplit>(root);
  if (!s) return nullptr;
  for (const auto& c : s->children) {
    if (c == node) return s;
    if (auto p = findParent(c, node)) return p;
  }
  return nullptr;
}

// A tree without any group counts as empty too.
bool allEmpty(const PaneNodePtr& root) {
  for (const auto& g : WorkbenchLayout::groupsIn(root))
    if (!g->items.isEmpty()) return false;
  return true;
}

// Visits a split before its children, and reads the child list only after `f` has run on that
// split.
void forEachSplit(const PaneNodePtr& node, const std::function<void(PaneSplit&)>& f) {
  if (auto s = std::dynamic_pointer_cast<PaneSplit>(node)) {
    f(*s);
    for (const auto& c : s->children) forEachSplit(c, f);
  }
}

}  // namespace

QString dockSideName(DockSide side) {
  switch (side) {
    case DockSide::left: return QStringLiteral("left");
    case DockSide::right: return QStringLiteral("right");
    case DockSide::bottom: return QStringLiteral("bottom");
  }
  return {};
}

// The counter keeps ids apart when several groups are made within one microsecond or the clock
// steps back.
QString newGroupId() {
  static qint64 counter = 0;
  return QStringLiteral("g") + base36(nowMicros()) + QString::number(counter++);
}

QString newWindowId() {
  // Two windows made within one microsecond must still differ.
  static qint64 last = 0;
  qint64 t = nowMicros();
  // Also covers a clock that was set back: ids keep rising from the last one given out.
  if (t <= last) t = last + 1;
  last = t;
  return QStringLiteral("w") + base36(t);
}

// ---- nodes ----

PaneGroupPtr PaneGroup::make(QStringList items, std::optional<QString> active, std::optional<QString> id,
                             bool collapsed) {
  // Takes items and active as given, even if active is not among the items; repair settles that
  // for a saved layout.
  auto g = std::make_shared<PaneGroup>();
  g->id = id ? *id : newGroupId();
  g->items = std::move(items);
  g->active = std::move(active);
  g->collapsed = collapsed;
  return g;
}

JsonNode PaneGroup::toJson() const {
  QList<JsonNode> list;
  for (const auto& i : items) list.append(JsonNode(i));
  JsonNode o = JsonNode::object({{QStringLiteral("id"), JsonNode(id)},
                                 {QStringLiteral("items"), JsonNode::array(list)},
                                 {QStringLiteral("active"), active ? JsonNode(*active) : JsonNode()}});
  // Written only when true; fromJson reads its absence as not collapsed.
  if (collapsed) o.set(QStringLiteral("collapsed"), JsonNode(true));
  return o;
}

PaneSplitPtr PaneSplit::make(SplitAxis axis, QList<PaneNodePtr> children, QList<double> weights) {
  auto s = std::make_shared<PaneSplit>();
  s->axis = axis;
  s->children = std::move(children);
  // Without weights the children share equally: four children get 0.25 each. Given weights are
  // kept as they are, without a check of their count or sum.
  if (weights.isEmpty() && !s->children.isEmpty()) {
    for (int i = 0; i < s->children.size(); ++i) weights.append(1.0 / double(s->children.size()));
  }
  s->weights = std::move(weights);
  return s;
}

// Scales the weights to a sum of 1: 2, 1, 1 become 0.5, 0.25, 0.25. If the sum is not positive,
// all get equal shares. With no weights the loop does not run, so nothing is divided by zero.
void PaneSplit::normalise() {
  double sum = 0;
  for (double w : weights) sum += w;
  const int n = int(weights.size());
  for (double& w : weights) w = sum > 0 ? w / sum : 1.0 / double(n);
}

JsonNode PaneSplit::toJson() const {
  QList<JsonNode> kids, ws;
  for (const auto& c : children) kids.append(c->toJson());
  for (double w : weights) ws.append(JsonNode(w));
  return JsonNode::object({{QStringLiteral("split"), JsonNode(axis == SplitAxis::column ? "column" : "row")},
                           {QStringLiteral("children"), JsonNode::array(kids)},
                           {QStringLiteral("weights"), JsonNode::array(ws)}});
}

// Reads a node and, by recursion, all below it. Absent fields get defaults, while most wrong types
// throw and so discard the whole saved layout.
PaneNodePtr PaneNode::fromJson(const JsonNode& j) {
  if (!j.isObject()) typeError(QStringLiteral("a pane node"));
  const JsonNode& split = j[QStringLiteral("split")];
  // The "split" key alone tells the two kinds apart; PaneGroup::toJson never writes it.
  if (split.isNull()) {
    QStringList list;
    const JsonNode& items = j[QStringLiteral("items")];
    if (!items.isNull()) {
      if (!items.isArray()) typeError(QStringLiteral("\"items\""));
      // An id that is not a string is turned into text instead of failing the read.
      for (const auto& i : items.items()) list.append(textForm(i));
    }
    auto id = optionalString(j[QStringLiteral("id")], "\"id\"");
    auto active = optionalString(j[QStringLiteral("active")], "\"active\"");
    const JsonNode& collapsed = j[QStringLiteral("collapsed")];
    // Unlike the id and active, a "collapsed" of the wrong type is simply read as false.
    return PaneGroup::make(list, active, id, collapsed.isBool() && collapsed.toBool());
  }
  QList<PaneNodePtr> children;
  const JsonNode& kids = j[QStringLiteral("children")];
  if (!kids.isNull()) {
    if (!kids.isArray()) typeError(QStringLiteral("\"children\""));
    for (const auto& c : kids.items()) children.append(fromJson(c));
  }
  QList<double> weights;
  const JsonNode& ws = j[QStringLiteral("weights")];
  if (!ws.isNull()) {
    if (!ws.isArray()) typeError(QStringLiteral("\"weights\""));
    for (const auto& w : ws.items()) {
      if (!w.isNumber()) typeError(QStringLiteral("a weight"));
      weights.append(w.toDouble());
    }
  }
  // With differing counts there is no telling which weight belongs to which child, so all are
  // dropped and make deals out equal shares.
  if (weights.size() != children.size()) weights.clear();
  // Any value other than "column" reads as a row.
  const SplitAxis axis = split.isString() && split.toString() == QLatin1String("column") ? SplitAxis::column
                                                                                          : SplitAxis::row;
  return PaneSplit::make(axis, std::move(children), std::move(weights));
}

bool Dock::isEmpty() const { return allEmpty(root); }

std::shared_ptr<PopOutWindow> PopOutWindow::make(PaneNodePtr root, double width, double height,
                                                 std::optional<QString> id) {
  auto w = std::make_shared<PopOutWindow>();
  w->id = id ? *id : newWindowId();
  w->root = std::move(root);
  w->width = width;
  w->height = height;
  return w;
}

JsonNode PopOutWindow::toJson() const {
  return JsonNode::object({{QStringLiteral("id"), JsonNode(id)},
                           {QStringLiteral("root"), root->toJson()},
                           {QStringLiteral("width"), JsonNode(width)},
                           {QStringLiteral("height"), JsonNode(height)}});
}

bool PopOutWindow::isEmpty() const { return allEmpty(root); }

// ---- views ----

const QStringList& ViewIds::all() {
  // The order matters: defaults fills the bottom dock in it, and decode adds unmentioned views in
  // it.
  static const QStringList ids{explorer, search, git, run, extensions, vscode, output, problems, logs, terminal, agents};
  return ids;
}

bool ViewIds::isView(const QString& id) { return id.startsWith(QLatin1String("view:")); }

// An id not named here, known or not, belongs on the left.
DockSide ViewIds::home(const QString& id) {
  if (id == output || id == problems || id == logs || id == terminal) return DockSide::bottom;
  if (id == agents) return DockSide::right;
  return DockSide::left;
}

// ---- layout ----

WorkbenchLayout::WorkbenchLayout(QMap<DockSide, Dock> d, PaneNodePtr e, QList<PopOutWindowPtr> w)
    : editor(std::move(e)), docks(std::move(d)), windows(std::move(w)) {
  // The focus starts in the editor's first group; decode replaces it when the saved focus names an
  // existing group.
  const auto groups = editorGroups();
  if (!groups.isEmpty()) focused = groups.first()->id;
}

QList<PaneGroupPtr> WorkbenchLayout::groupsIn(const PaneNodePtr& node) {
  QList<PaneGroupPtr> out;
  collectGroups(node, out);
  return out;
}

bool WorkbenchLayout::isEditorGroup(const PaneGroupPtr& group) const { return editorGroups().contains(group); }

// The order is editor, docks by side, then windows. group and groupOf return the first match in
// it, and repair keeps the first copy of an item by it.
QList<PaneGroupPtr> WorkbenchLayout::allGroups() const {
  QList<PaneGroupPtr> out;
  collectGroups(editor, out);
  for (const auto& d : docks) collectGroups(d.root, out);
  for (const auto& w : windows) collectGroups(w->root, out);
  return out;
}

PaneGroupPtr WorkbenchLayout::group(const QString& id) const {
  for (const auto& g : allGroups())
    if (g->id == id) return g;
  return nullptr;
}

PaneGroupPtr WorkbenchLayout::groupOf(const QString& item) const {
  for (const auto& g : allGroups())
    if (g->items.contains(item)) return g;
  return nullptr;
}

PopOutWindowPtr WorkbenchLayout::window(const QString& id) const {
  for (const auto& w : windows)
    if (w->id == id) return w;
  return nullptr;
}

PopOutWindowPtr WorkbenchLayout::windowOf(const PaneGroupPtr& group) const {
  for (const auto& w : windows)
    if (groupsIn(w->root).contains(group)) return w;
  return nullptr;
}

// Answers for groups only; a split gives nullopt even when it sits in a dock.
std::optional<DockSide> WorkbenchLayout::sideOf(const PaneNodePtr& node) const {
  auto g = std::dynamic_pointer_cast<PaneGroup>(node);
  if (!g) return std::nullopt;
  for (auto it = docks.begin(); it != docks.end(); ++it)
    if (groupsIn(it->root).contains(g)) return it.key();
  return std::nullopt;
}

// Prefers the focused group if it is in the editor, then the last editor group if it still exists,
// then the first. Callers here use the result without a null check, so the editor tree must hold a
// group.
PaneGroupPtr WorkbenchLayout::editorTarget() const {
  const auto groups = editorGroups();
  for (const auto& g : groups)
    if (g->id == focused) return g;
  if (lastEditorGroup) {
    for (const auto& g : groups)
      if (g->id == *lastEditorGroup) return g;
  }
  return groups.isEmpty() ? nullptr : groups.first();
}

// Null means the node is the root of its tree or is in none of them; replaceNode and dropGroup go
// on to tell these cases apart.
PaneSplitPtr WorkbenchLayout::parentOf(const PaneNodePtr& node) const {
  if (auto p = findParent(editor, node)) return p;
  for (const auto& d : docks)
    if (auto p = findParent(d.root, node)) return p;
  for (const auto& w : windows)
    if (auto p = findParent(w->root, node)) return p;
  return nullptr;
}

// Puts the result of `f` in the node's place, be it a child slot or the root of the editor, a dock
// or a window. For a node in no tree, `f` is not called.
void WorkbenchLayout::replaceNode(const PaneNodePtr& node, const std::function<PaneNodePtr(const PaneNodePtr&)>& f) {
  if (auto parent = parentOf(node)) {
    const auto i = parent->children.indexOf(node);
    auto replacement = f(node);
    if (replacement != node) parent->children[i] = replacement;
    return;
  }
  if (editor == node) {
    editor = f(node);
    return;
  }
  for (auto& d : docks) {
    if (d.root == node) {
      d.root = f(node);
      return;
    }
  }
  for (auto& w : windows) {
    if (w->root == node) {
      w->root = f(node);
      return;
    }
  }
}

// A split left with one child gives its place to that child; a child split of
// the same axis as its new parent melts into it.
void WorkbenchLayout::collapseSingle(const PaneSplitPtr& split) {
  const PaneNodePtr child = split->children.first();
  // This must come first: only then does parentOf(child) find the split that used to be the
  // grandparent.
  replaceNode(split, [&](const PaneNodePtr&) { return child; });
  auto inner = std::dynamic_pointer_cast<PaneSplit>(child);
  if (!inner) return;
  auto parent = parentOf(child);
  if (!parent || parent->axis != inner->axis) return;
  const int k = int(parent->children.indexOf(child));
  // The inner shares are scaled by the slot they replace, so the other panes keep their size. With
  // 0.5, 0.5 outside and 0.6, 0.4 inside the second slot, the result is 0.5, 0.3, 0.2.
  const double w = parent->weights.value(k, 1.0);
  parent->children.removeAt(k);
  parent->weights.removeAt(k);
  for (int j = 0; j < inner->children.size(); ++j) {
    parent->children.insert(k + j, inner->children[j]);
    parent->weights.insert(k + j, inner->weights.value(j, 1.0 / double(inner->children.size())) * w);
  }
}

// Removes a child and its weight together, since the two lists are matched by index, then tidies
// up what is left, going upwards as far as needed.
void WorkbenchLayout::dropChild(const PaneSplitPtr& parent, int index) {
  parent->children.removeAt(index);
  if (index < parent->weights.size()) parent->weights.removeAt(index);
  // The freed room goes to the others in proportion: dropping the first of 0.5, 0.3, 0.2 leaves
  // 0.6 and 0.4.
  parent->normalise();
  if (parent->children.size() == 1) {
    collapseSingle(parent);
  } else if (parent->children.isEmpty()) {
    // Only a saved form can hold a split with one child; its emptied remains go
    // too, so that no tree is left without a group.
    if (auto grand = parentOf(parent)) {
      dropChild(grand, int(grand->children.indexOf(parent)));
    } else {
      // The emptied split is a root: a window goes away with it, while the editor or a dock gets a
      // new empty group.
      for (int i = 0; i < windows.size(); ++i) {
        if (windows[i]->root == parent) {
          windows.removeAt(i);
          return;
        }
      }
      replaceNode(parent, [](const PaneNodePtr&) { return PaneGroup::make(); });
    }
  }
}

void WorkbenchLayout::dropGroup(const PaneGroupPtr& dropped) {
  const PaneGroupPtr& group = dropped;
  auto parent = parentOf(group);
  // A group without a parent is a root. A window closes with its root group, but the editor's or a
  // dock's root group stays, even when empty.
  if (!parent) {
    for (int i = 0; i < windows.size(); ++i) {
      if (windows[i]->root == group) {
        windows.removeAt(i);
        if (focused == group->id) focused = editorTarget()->id;
        return;
      }
    }
    return;
  }
  const int i = int(parent->children.indexOf(group));
  // The next focus is picked before dropChild, while the neighbours can still be found by index.
  if (focused == group->id && parent->children.size() > 1) {
    // Picks the child before the dropped one, or the one after if it was first. Of three children,
    // dropping the last (i = 2) gives j = 1, the middle one; dropping the first gives j = 0 in
    // `rest`, the former second.
    const int j = clampIndex(i - 1, 0, int(parent->children.size()) - 2);
    const auto rest = [&] {
      auto kids = parent->children;
      kids.removeAt(i);
      return kids;
    }();
    const auto groups = groupsIn(rest[j]);
    if (!groups.isEmpty()) focused = groups.first()->id;
  }
  if (lastEditorGroup == group->id) lastEditorGroup.reset();
  dropChild(parent, i);
  // Catches a focus that still names no group, for example when the dropped group was its parent's
  // only child.
  if (!this->group(focused)) focused = editorTarget()->id;
}

// Moves the item into `g` from wherever it is, so that it is in one group at a time; if it is
// already there, only an index changes its place.
void WorkbenchLayout::add(const PaneGroupPtr& g, const QString& item, bool activate, std::optional<int> index) {
  if (!g->items.contains(item)) {
    // Taken out of its old group first, which may drop that group and reshape the tree around `g`;
    // `g` itself is untouched, as it does not hold the item.
    remove(item);
    const int n = int(g->items.size());
    g->items.insert(index ? clampIndex(*index, 0, n) : n, item);
  } else if (index) {
    const int p = int(g->items.indexOf(item));
    g->items.removeAt(p);
    // The index counts places before the item is taken out, so a move to the right is one less
    // afterwards. In a, b, c, moving a to 2 gives b, a, c; moving c to 0 gives c, a, b.
    const int to = p < *index ? *index - 1 : *index;
    g->items.insert(clampIndex(to, 0, int(g->items.size())), item);
  }
  // A group without an active item takes this one even when activation was not asked for.
  if (activate || !g->active) g->active = item;
}

void WorkbenchLayout::remove(const QString& item) {
  auto g = groupOf(item);
  if (!g) return;
  const int p = int(g->items.indexOf(item));
  g->items.removeAt(p);
  if (g->active == item) {
    // The left neighbour becomes active, or the new first item if the first was removed: in a, b,
    // c, removing b activates a, and removing a activates b.
    if (g->items.isEmpty()) g->active.reset();
    else g->active = g->items[clampIndex(p - 1, 0, int(g->items.size()) - 1)];
  }
  if (g->items.isEmpty()) dropGroup(g);
}

PaneGroupPtr WorkbenchLayout::dock(const QString& item, DockSide side) {
  Dock& d = docks[side];
  const auto groups = groupsIn(d.root);
  // Needs at least one group in the dock. An empty one is used only if no group there has items.
  PaneGroupPtr target = groups.first();
  for (const auto& g : groups) {
    if (!g->items.isEmpty()) {
      target = g;
      break;
    }
  }
  add(target, item);
  // Opens the side even if it was closed; decode sets the state again after calling this.
  docks[side].open = true;
  return target;
}

// ---- saved form ----

WorkbenchLayout WorkbenchLayout::defaults() {
  QMap<DockSide, Dock> d;
  // The vscode view is in none of these docks, so toJson lists it under "closed".
  d[DockSide::left] = Dock{PaneGroup::make({ViewIds::explorer, ViewIds::search, ViewIds::git, ViewIds::run,
                                            ViewIds::extensions},
                                           ViewIds::explorer),
                           true, 280};
  d[DockSide::right] = Dock{PaneGroup::make({ViewIds::agents}, ViewIds::agents), true, 380};
  QStringList bottom;
  for (const auto& v : ViewIds::all())
    if (ViewIds::home(v) == DockSide::bottom) bottom.append(v);
  d[DockSide::bottom] = Dock{PaneGroup::make(bottom, ViewIds::output), false, 240};
  return WorkbenchLayout(std::move(d), PaneGroup::make());
}

JsonNode WorkbenchLayout::toJson() const {
  JsonNode dockObj = JsonNode::object();
  for (auto it = docks.begin(); it != docks.end(); ++it) {
    dockObj.set(dockSideName(it.key()), JsonNode::object({{QStringLiteral("root"), it->root->toJson()},
                                                          {QStringLiteral("open"), JsonNode(it->open)},
                                                          {QStringLiteral("size"), JsonNode(it->size)}}));
  }
  QList<JsonNode> wins, closed;
  for (const auto& w : windows) wins.append(w->toJson());
  // Listing the views that are in no group lets decode tell a closed view, which stays away, from
  // one the saved form does not know, which it adds.
  for (const auto& v : ViewIds::all())
    if (!contains(v)) closed.append(JsonNode(v));
  JsonNode o = JsonNode::object({{QStringLiteral("v"), JsonNode(1)},
                                 {QStringLiteral("editor"), editor->toJson()},
                                 {QStringLiteral("docks"), dockObj},
                                 {QStringLiteral("focused"), JsonNode(focused)},
                                 {QStringLiteral("windows"), JsonNode::array(wins)},
                                 {QStringLiteral("closed"), JsonNode::array(closed)}});
  if (!terminals.isEmpty()) o.set(QStringLiteral("terminals"), JsonNode::array(terminals));
  return o;
}

QString WorkbenchLayout::encode() const {
  const JsonNode j = toJson();
  QString out = QStringLiteral("{");
  bool first = true;
  // The top level is written by hand because its members differ in number form: a dock size of 280
  // becomes 280.0, while "v" stays 1.
  for (const auto& m : j.members()) {
    if (!first) out += u',';
    first = false;
    out += jsonQuote(m.first);
    out += u':';
    // The format version and the terminals' own records keep their numbers as given.
    if (m.first == QLatin1String("v") || m.first == QLatin1String("terminals")) out += writeJson(m.second);
    else writeFloaty(m.second, out);
  }
  out += u'}';
  return out;
}

// Mends a tree from the leaves up: childless splits vanish and a split with one child gives way to
// it. Splits are changed in place, but the caller must store the result, which may be another
// node, or null if nothing is left.
PaneNodePtr WorkbenchLayout::repairNode(const PaneNodePtr& node) {
  auto s = std::dynamic_pointer_cast<PaneSplit>(node);
  if (!s) return node;
  QList<PaneNodePtr> kids;
  QList<double> ws;
  for (int i = 0; i < s->children.size(); ++i) {
    const PaneNodePtr original = s->children[i];
    PaneNodePtr r = repairNode(original);
    if (!r) continue;
    const double w = s->weights.value(i, 1.0 / double(s->children.size()));
    auto inner = std::dynamic_pointer_cast<PaneSplit>(r);
    // `r` differs from `original` only where a split gave way to its one child, so a split saved
    // directly under one of the same axis stays nested.
    if (r != original && inner && inner->axis == s->axis) {
      // A one-child split gave way to a split of our own axis: melt it in.
      for (int j = 0; j < inner->children.size(); ++j) {
        kids.append(inner->children[j]);
        ws.append(inner->weights.value(j, 1.0 / double(inner->children.size())) * w);
      }
    } else {
      kids.append(r);
      ws.append(w);
    }
  }
  // After a dropped child the weights may no longer add up to 1; repair normalises them later.
  s->children = kids;
  s->weights = ws;
  if (kids.isEmpty()) return nullptr;
  if (kids.size() == 1) return kids.first();
  return s;
}

// A root that comes back null is replaced by an empty group, so each tree keeps at least one.
void WorkbenchLayout::repairShape() {
  const auto fix = [this](PaneNodePtr& root) {
    root = repairNode(root);
    if (!root) root = PaneGroup::make();
  };
  fix(editor);
  for (auto& d : docks) fix(d.root);
  for (auto& w : windows) fix(w->root);
}

// The order of steps counts: removing repeated items can empty groups, dropping those changes the
// splits, and only then are weights and focus settled. The trees must already hold a group each.
void WorkbenchLayout::repair() {
  // Repeated group ids would make group(id) and the focus address the wrong group.
  QSet<QString> ids;
  for (const auto& g : allGroups()) {
    if (ids.contains(g->id)) g->id = newGroupId();
    ids.insert(g->id);
  }
  // Each item stays only where it first appears: editor, then docks, then windows.
  QSet<QString> seen;
  for (const auto& g : allGroups()) {
    QStringList kept;
    // An id repeated within one group is dropped here as well.
    for (const auto& i : g->items) {
      if (seen.contains(i)) continue;
      seen.insert(i);
      kept.append(i);
    }
    g->items = kept;
    if (!g->active || !g->items.contains(*g->active))
      g->active = g->items.isEmpty() ? std::nullopt : std::optional<QString>(g->items.first());
  }
  // The loop runs over its own list of groups, so dropGroup may reshape the trees meanwhile.
  for (const auto& g : allGroups())
    if (g->items.isEmpty()) dropGroup(g);
  // Evens out the count first, then the values, then the sum. For two children with weights 2 and
  // -1, the second becomes 0.5, and normalising gives 0.8 and 0.2.
  const auto fixWeights = [](PaneSplit& s) {
    const int n = int(s.children.size());
    while (s.weights.size() < n) s.weights.append(1.0 / double(n));
    while (s.weights.size() > n) s.weights.removeLast();
    // A weight that is not a positive number would give a pane no or negative room.
    for (double& w : s.weights)
      if (!usable(w)) w = 1.0 / double(n);
    s.normalise();
  };
  forEachSplit(editor, fixWeights);
  for (const auto& d : docks) forEachSplit(d.root, fixWeights);
  for (const auto& w : windows) forEachSplit(w->root, fixWeights);
  windows.removeIf([](const PopOutWindowPtr& w) { return w->isEmpty(); });
  // Checked last, when the set of groups is final; a focus naming none of them goes to the editor.
  if (!group(focused)) focused = editorTarget()->id;
}

// Returns a usable layout for bad input too: absent or empty text gives the defaults silently,
// while a bad form also sets `problem`, if given. One wrong type discards the whole saved layout,
// not just its part.
WorkbenchLayout WorkbenchLayout::decode(const std::optional<QString>& text, QString* problem) {
  if (!text || text->isEmpty()) return defaults();
  try {
    const auto parsed = parseJsonOrdered(*text);
    if (!parsed || !parsed->isObject()) {
      if (problem) *problem = QStringLiteral("not a JSON object");
      return defaults();
    }
    const JsonNode& j = *parsed;
    WorkbenchLayout base = defaults();

    const JsonNode& savedDocks = j[QStringLiteral("docks")];
    if (!savedDocks.isNull() && !savedDocks.isObject()) typeError(QStringLiteral("\"docks\""));
    QMap<DockSide, Dock> docks;
    for (DockSide side : kDockSides) {
      const JsonNode& d = savedDocks[dockSideName(side)];
      // A side that is missing or not an object takes its default dock, views included.
      if (!d.isObject()) {
        docks[side] = base.docks[side];
        continue;
      }
      Dock dock;
      dock.root = PaneNode::fromJson(d[QStringLiteral("root")]);
      const JsonNode& open = d[QStringLiteral("open")];
      if (!open.isNull() && !open.isBool()) typeError(QStringLiteral("\"open\""));
      // A saved dock that does not say is taken as open.
      dock.open = open.isNull() ? true : open.toBool();
      const auto size = optionalNumber(d[QStringLiteral("size")], "\"size\"");
      dock.size = size && usable(*size) ? *size : base.docks[side].size;
      docks[side] = dock;
    }

    QList<PopOutWindowPtr> windows;
    const JsonNode& savedWindows = j[QStringLiteral("windows")];
    if (!savedWindows.isNull()) {
      if (!savedWindows.isArray()) typeError(QStringLiteral("\"windows\""));
      for (const auto& w : savedWindows.items()) {
        if (!w.isObject()) typeError(QStringLiteral("a window"));
        const auto id = optionalString(w[QStringLiteral("id")], "a window's \"id\"");
        auto root = PaneNode::fromJson(w[QStringLiteral("root")]);
        const auto width = optionalNumber(w[QStringLiteral("width")], "\"width\"");
        const auto height = optionalNumber(w[QStringLiteral("height")], "\"height\"");
        // A missing or unusable width or height falls back to 900 by 640.
        windows.append(PopOutWindow::make(root, width && usable(*width) ? *width : 900.0,
                                          height && usable(*height) ? *height : 640.0, id));
      }
    }

    // The editor is required: without it fromJson gets no object and throws, so the defaults are
    // returned.
    PaneNodePtr editor = PaneNode::fromJson(j[QStringLiteral("editor")]);
    // A split without children would leave a tree without any group.
    editor = base.repairNode(editor);
    if (!editor) editor = PaneGroup::make();
    for (auto& d : docks) {
      d.root = base.repairNode(d.root);
      if (!d.root) d.root = PaneGroup::make();
    }
    for (auto& w : windows) {
      w->root = base.repairNode(w->root);
      if (!w->root) w->root = PaneGroup::make();
    }

    // The shapes are mended before this, since the constructor takes its focus from the editor's
    // first group.
    WorkbenchLayout layout(std::move(docks), std::move(editor), std::move(windows));
    const JsonNode& focused = j[QStringLiteral("focused")];
    // Set before repair renames repeated ids. Both group and repair go by the first group with an
    // id, so the focus stays on the same one.
    if (focused.isString() && layout.group(focused.toString())) layout.focused = focused.toString();

    const JsonNode& terms = j[QStringLiteral("terminals")];
    if (!terms.isNull()) {
      if (!terms.isArray()) typeError(QStringLiteral("\"terminals\""));
      for (const auto& t : terms.items())
        if (t.isObject()) layout.terminals.append(t);
    }

    // Must run before the views are placed, as dock puts them into the groups that remain.
    layout.repair();

    QSet<QString> closed;
    const JsonNode& savedClosed = j[QStringLiteral("closed")];
    if (!savedClosed.isNull()) {
      if (!savedClosed.isArray()) typeError(QStringLiteral("\"closed\""));
      for (const auto& c : savedClosed.items()) {
        if (!c.isString()) typeError(QStringLiteral("a closed view"));
        closed.insert(c.toString());
      }
    }
    for (const auto& view : ViewIds::all()) {
      // A view neither placed nor listed as closed is unknown to the saved form, so it is added on
      // its home side.
      if (layout.contains(view) || closed.contains(view)) continue;
      const DockSide side = ViewIds::home(view);
      auto g = layout.dock(view, side);
      // The added view must not come to the front; the group's first item does.
      g->active = g->items.first();
      const JsonNode& open = savedDocks[dockSideName(side)][QStringLiteral("open")];
      // Undoes the opening done by dock: only a saved "open" of true leaves the side open.
      layout.docks[side].open = open.isBool() && open.toBool();
    }
    return layout;
  } catch (const std::exception& e) {
    // typeError builds its text with toStdString, which is UTF-8, so it is read back as such.
    if (problem) *problem = QString::fromUtf8(e.what());
    return defaults();
  }
}
