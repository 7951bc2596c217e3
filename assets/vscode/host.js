"use strict";
// Velmora's VS Code extension host. It speaks JSON-RPC in the language
// server framing on stdin and stdout, loads the extensions named in the
// initialize options and answers their require("vscode") with the part of the
// API this program carries. A member it does not carry throws an Error that
// names it, so an extension fails loudly instead of on an undefined later.
// stdout carries framed messages only: console output becomes "velmora/output".

const fs = require("fs");
const path = require("path");
const util = require("util");
const http = require("http");
const crypto = require("crypto");
const Module = require("module");
const { pathToFileURL, fileURLToPath } = require("url");

// ---- The channel ----

const rawWrite = process.stdout.write.bind(process.stdout);
let nextId = 1;
const pending = new Map();

function send(message) {
  const body = Buffer.from(JSON.stringify(message), "utf8");
  rawWrite(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`, "ascii"), body]));
}
function notify(method, params) {
  send({ jsonrpc: "2.0", method, params: params === undefined ? {} : params });
}
function request(method, params) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    send({ jsonrpc: "2.0", id, method, params });
  });
}
function output(channel, text) {
  notify("velmora/output", { channel, text: String(text) });
}

// One console.log on stdout would break the channel.
function redirectConsole() {
  for (const level of ["log", "info", "warn", "error", "debug", "trace"])
    console[level] = (...args) => output("console", util.format(...args));
  process.stdout.write = (chunk, encoding, done) => {
    output("stdout", Buffer.isBuffer(chunk) ? chunk.toString("utf8") : String(chunk));
    if (typeof encoding === "function") encoding();
    else if (typeof done === "function") done();
    return true;
  };
}

// Splits the byte stream into messages; gives each parsed body.
function frameReader(onMessage) {
  let buffer = Buffer.alloc(0);
  return (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const header = buffer.slice(0, end).toString("ascii");
      const match = /Content-Length:\s*(\d+)/i.exec(header);
      if (!match) {
        buffer = buffer.slice(end + 4);
        continue;
      }
      const length = Number(match[1]);
      if (buffer.length < end + 4 + length) return;
      const body = buffer.slice(end + 4, end + 4 + length).toString("utf8");
      buffer = buffer.slice(end + 4 + length);
      let message;
      try {
        message = JSON.parse(body);
      } catch (e) {
        continue;
      }
      onMessage(message);
    }
  };
}

// ---- Small value types ----

class Disposable {
  constructor(fn) {
    this._fn = fn;
  }
  static from(...items) {
    return new Disposable(() => items.forEach((d) => d && typeof d.dispose === "function" && d.dispose()));
  }
  dispose() {
    if (this._fn) this._fn();
    this._fn = undefined;
  }
}

class EventEmitter {
  constructor() {
    this._listeners = [];
    this.event = (listener, thisArg, disposables) => {
      const entry = { listener, thisArg };
      this._listeners.push(entry);
      const d = new Disposable(() => (this._listeners = this._listeners.filter((e) => e !== entry)));
      if (Array.isArray(disposables)) disposables.push(d);
      return d;
    };
  }
  fire(value) {
    for (const { listener, thisArg } of this._listeners.slice()) {
      try {
        listener.call(thisArg, value);
      } catch (e) {
        output("host", `A listener failed: ${e && e.stack ? e.stack : e}`);
      }
    }
  }
  dispose() {
    this._listeners = [];
  }
}

class Position {
  constructor(line, character) {
    this.line = line;
    this.character = character;
  }
  compareTo(o) {
    return this.line - o.line || this.character - o.character;
  }
  isBefore(o) {
    return this.compareTo(o) < 0;
  }
  isBeforeOrEqual(o) {
    return this.compareTo(o) <= 0;
  }
  isAfter(o) {
    return this.compareTo(o) > 0;
  }
  isAfterOrEqual(o) {
    return this.compareTo(o) >= 0;
  }
  isEqual(o) {
    return this.compareTo(o) === 0;
  }
  translate(lineDelta = 0, characterDelta = 0) {
    if (typeof lineDelta === "object") ({ lineDelta = 0, characterDelta = 0 } = lineDelta);
    return new Position(this.line + lineDelta, this.character + characterDelta);
  }
  with(line = this.line, character = this.character) {
    if (typeof line === "object") ({ line = this.line, character = this.character } = line);
    return new Position(line, character);
  }
}

class Range {
  constructor(a, b, c, d) {
    if (typeof a === "number") {
      a = new Position(a, b);
      b = new Position(c, d);
    }
    [this.start, this.end] = a.isAfter(b) ? [b, a] : [a, b];
  }
  get isEmpty() {
    return this.start.isEqual(this.end);
  }
  get isSingleLine() {
    return this.start.line === this.end.line;
  }
  contains(x) {
    if (x instanceof Range) return this.contains(x.start) && this.contains(x.end);
    return x.isAfterOrEqual(this.start) && x.isBeforeOrEqual(this.end);
  }
  isEqual(o) {
    return this.start.isEqual(o.start) && this.end.isEqual(o.end);
  }
  intersection(o) {
    const start = this.start.isAfter(o.start) ? this.start : o.start;
    const end = this.end.isBefore(o.end) ? this.end : o.end;
    return start.isAfter(end) ? undefined : new Range(start, end);
  }
  union(o) {
    return new Range(this.start.isBefore(o.start) ? this.start : o.start, this.end.isAfter(o.end) ? this.end : o.end);
  }
  with(start = this.start, end = this.end) {
    if (start && !(start instanceof Position)) ({ start = this.start, end = this.end } = start);
    return new Range(start, end);
  }
}

class Selection extends Range {
  constructor(a, b, c, d) {
    if (typeof a === "number") {
      a = new Position(a, b);
      b = new Position(c, d);
    }
    super(a, b);
    this.anchor = a;
    this.active = b;
  }
  get isReversed() {
    return this.anchor.isAfter(this.active);
  }
}

class Uri {
  constructor(scheme, authority, p, query, fragment) {
    this.scheme = scheme;
    this.authority = authority || "";
    this.path = p || "/";
    this.query = query || "";
    this.fragment = fragment || "";
  }
  static file(p) {
    return new Uri("file", "", path.resolve(p));
  }
  static parse(text) {
    const m = /^([a-zA-Z][\w+.-]*):(?:\/\/([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?$/.exec(text);
    if (!m) throw new Error(`Not a URI: ${text}`);
    return new Uri(m[1], m[2], decodeURIComponent(m[3]), m[4], m[5]);
  }
  static joinPath(base, ...parts) {
    return base.with({ path: path.posix.join(base.path, ...parts) });
  }
  static from(c) {
    return new Uri(c.scheme, c.authority, c.path, c.query, c.fragment);
  }
  get fsPath() {
    return this.path;
  }
  with(c) {
    return new Uri(
      c.scheme !== undefined ? c.scheme : this.scheme,
      c.authority !== undefined ? c.authority : this.authority,
      c.path !== undefined ? c.path : this.path,
      c.query !== undefined ? c.query : this.query,
      c.fragment !== undefined ? c.fragment : this.fragment,
    );
  }
  toString() {
    if (this.scheme === "file") return pathToFileURL(this.path).href;
    let text = `${this.scheme}:`;
    if (this.authority || this.scheme === "http" || this.scheme === "https") text += `//${this.authority}`;
    text += encodeURI(this.path);
    if (this.query) text += `?${this.query}`;
    if (this.fragment) text += `#${this.fragment}`;
    return text;
  }
  toJSON() {
    return this.toString();
  }
}

// Arguments come as JSON; a URI in them is marshalled as VS Code's own window does
// ({$mid: 1, scheme, path, ...}) and reaches the command as a Uri.
function reviveUris(value) {
  if (Array.isArray(value)) return value.map(reviveUris);
  if (!value || typeof value !== "object") return value;
  if (value.$mid === 1 && typeof value.scheme === "string" && typeof value.path === "string") return Uri.from(value);
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = reviveUris(v);
  return out;
}

class Location {
  constructor(uri, rangeOrPosition) {
    this.uri = uri;
    this.range = rangeOrPosition instanceof Position ? new Range(rangeOrPosition, rangeOrPosition) : rangeOrPosition;
  }
}

class TextEdit {
  constructor(range, newText) {
    this.range = range;
    this.newText = newText;
  }
  static replace(range, text) {
    return new TextEdit(range, text);
  }
  static insert(position, text) {
    return new TextEdit(new Range(position, position), text);
  }
  static delete(range) {
    return new TextEdit(range, "");
  }
}

class WorkspaceEdit {
  constructor() {
    this._edits = new Map();
  }
  _list(uri) {
    const key = uri.toString();
    if (!this._edits.has(key)) this._edits.set(key, { uri, edits: [] });
    return this._edits.get(key).edits;
  }
  replace(uri, range, text) {
    this._list(uri).push(new TextEdit(range, text));
  }
  insert(uri, position, text) {
    this._list(uri).push(TextEdit.insert(position, text));
  }
  delete(uri, range) {
    this._list(uri).push(TextEdit.delete(range));
  }
  set(uri, edits) {
    const list = this._list(uri);
    list.length = 0;
    for (const e of edits || []) list.push(Array.isArray(e) ? e[0] : e);
  }
  has(uri) {
    return this._edits.has(uri.toString());
  }
  get size() {
    return this._edits.size;
  }
  entries() {
    return [...this._edits.values()].map((e) => [e.uri, e.edits.slice()]);
  }
}

class TreeItem {
  constructor(labelOrUri, collapsibleState) {
    if (labelOrUri instanceof Uri) this.resourceUri = labelOrUri;
    else this.label = labelOrUri;
    this.collapsibleState = collapsibleState || 0;
  }
}
class ThemeIcon {
  constructor(id, color) {
    this.id = id;
    this.color = color;
  }
}
ThemeIcon.File = new ThemeIcon("file");
ThemeIcon.Folder = new ThemeIcon("folder");
class ThemeColor {
  constructor(id) {
    this.id = id;
  }
}
class MarkdownString {
  constructor(value = "", supportThemeIcons = false) {
    this.value = value;
    this.supportThemeIcons = supportThemeIcons;
  }
  appendText(t) {
    this.value += t.replace(/[\\`*_{}[\]()#+\-.!]/g, "\\$&");
    return this;
  }
  appendMarkdown(t) {
    this.value += t;
    return this;
  }
  appendCodeblock(code, language = "") {
    this.value += `\n\`\`\`${language}\n${code}\n\`\`\`\n`;
    return this;
  }
}
class CodeLens {
  constructor(range, command) {
    this.range = range;
    this.command = command;
  }
  get isResolved() {
    return !!this.command;
  }
}
class CompletionItem {
  constructor(label, kind) {
    this.label = label;
    this.kind = kind;
  }
}
class CompletionList {
  constructor(items = [], isIncomplete = false) {
    this.items = items;
    this.isIncomplete = isIncomplete;
  }
}
class Hover {
  constructor(contents, range) {
    this.contents = Array.isArray(contents) ? contents : [contents];
    this.range = range;
  }
}
class ParameterInformation {
  constructor(label, documentation) {
    this.label = label;
    this.documentation = documentation;
  }
}
class SignatureInformation {
  constructor(label, documentation) {
    this.label = label;
    this.documentation = documentation;
    this.parameters = [];
    this.activeParameter = undefined;
  }
}
class SignatureHelp {
  constructor() {
    this.signatures = [];
    this.activeSignature = 0;
    this.activeParameter = 0;
  }
}
class Diagnostic {
  constructor(range, message, severity = 0) {
    this.range = range;
    this.message = message;
    this.severity = severity;
  }
}
class DataTransferItem {
  constructor(value) {
    this.value = value;
  }
  asString() {
    return Promise.resolve(typeof this.value === "string" ? this.value : JSON.stringify(this.value));
  }
  asFile() {
    return undefined;
  }
}
class DataTransfer {
  constructor() {
    this._items = new Map();
  }
  get(mime) {
    return this._items.get(mime.toLowerCase());
  }
  set(mime, item) {
    this._items.set(mime.toLowerCase(), item);
  }
  forEach(fn, thisArg) {
    for (const [mime, item] of this._items) fn.call(thisArg, item, mime, this);
  }
  [Symbol.iterator]() {
    return this._items[Symbol.iterator]();
  }
}
class CancellationTokenSource {
  constructor() {
    const emitter = new EventEmitter();
    this._emitter = emitter;
    this.token = { isCancellationRequested: false, onCancellationRequested: emitter.event };
  }
  cancel() {
    if (this.token.isCancellationRequested) return;
    this.token.isCancellationRequested = true;
    this._emitter.fire();
  }
  dispose() {
    this._emitter.dispose();
  }
}
const noToken = new CancellationTokenSource().token;

const enums = {
  TreeItemCollapsibleState: { None: 0, Collapsed: 1, Expanded: 2 },
  StatusBarAlignment: { Left: 1, Right: 2 },
  ViewColumn: { Active: -1, Beside: -2, One: 1, Two: 2, Three: 3 },
  TextEditorRevealType: { Default: 0, InCenter: 1, InCenterIfOutsideViewport: 2, AtTop: 3 },
  OverviewRulerLane: { Left: 1, Center: 2, Right: 4, Full: 7 },
  DecorationRangeBehavior: { OpenOpen: 0, ClosedClosed: 1, OpenClosed: 2, ClosedOpen: 3 },
  ConfigurationTarget: { Global: 1, Workspace: 2, WorkspaceFolder: 3 },
  ProgressLocation: { SourceControl: 1, Window: 10, Notification: 15 },
  EndOfLine: { LF: 1, CRLF: 2 },
  QuickPickItemKind: { Separator: -1, Default: 0 },
  DiagnosticSeverity: { Error: 0, Warning: 1, Information: 2, Hint: 3 },
  ExtensionMode: { Production: 1, Development: 2, Test: 3 },
  ColorThemeKind: { Light: 1, Dark: 2, HighContrast: 3, HighContrastLight: 4 },
  CompletionItemKind: { Text: 0, Method: 1, Function: 2, Variable: 5, Keyword: 13, Snippet: 14 },
  TextEditorSelectionChangeKind: { Keyboard: 1, Mouse: 2, Command: 3 },
  SignatureHelpTriggerKind: { Invoke: 1, TriggerCharacter: 2, ContentChange: 3 },
};

// ---- Documents and editors ----

const documents = new Map(); // uri text -> TextDocument
const docEvents = {
  open: new EventEmitter(),
  change: new EventEmitter(),
  close: new EventEmitter(),
  save: new EventEmitter(),
};

function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\n") starts.push(i + 1);
  }
  return starts;
}

class TextDocument {
  constructor(uri, languageId, version, text) {
    this.uri = uri;
    this.languageId = languageId;
    this.isUntitled = false;
    this.isClosed = false;
    this.isDirty = false;
    this.eol = enums.EndOfLine.LF;
    this._set(text, version);
  }
  _set(text, version) {
    this._text = text;
    this.version = version;
    this._starts = lineStarts(text);
  }
  get fileName() {
    return this.uri.fsPath;
  }
  get lineCount() {
    return this._starts.length;
  }
  getText(range) {
    if (!range) return this._text;
    return this._text.slice(this.offsetAt(range.start), this.offsetAt(range.end));
  }
  lineAt(lineOrPosition) {
    const line = typeof lineOrPosition === "number" ? lineOrPosition : lineOrPosition.line;
    if (line < 0 || line >= this.lineCount) throw new Error(`Illegal line ${line}`);
    const start = this._starts[line];
    const next = line + 1 < this.lineCount ? this._starts[line + 1] : this._text.length;
    let end = next;
    if (end > start && this._text[end - 1] === "\n") end--;
    if (end > start && this._text[end - 1] === "\r") end--;
    const text = this._text.slice(start, end);
    const firstNonWhitespaceCharacterIndex = /^\s*/.exec(text)[0].length;
    return {
      lineNumber: line,
      text,
      range: new Range(line, 0, line, text.length),
      rangeIncludingLineBreak: new Range(new Position(line, 0), this.positionAt(next)),
      firstNonWhitespaceCharacterIndex,
      isEmptyOrWhitespace: firstNonWhitespaceCharacterIndex === text.length,
    };
  }
  offsetAt(position) {
    const p = this.validatePosition(position);
    return this._starts[p.line] + p.character;
  }
  positionAt(offset) {
    offset = Math.max(0, Math.min(offset, this._text.length));
    let low = 0;
    let high = this._starts.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this._starts[mid] <= offset) low = mid;
      else high = mid - 1;
    }
    return new Position(low, offset - this._starts[low]);
  }
  validatePosition(position) {
    const line = Math.max(0, Math.min(position.line, this.lineCount - 1));
    const length = this.lineAt(line).text.length;
    return new Position(line, Math.max(0, Math.min(position.character, length)));
  }
  validateRange(range) {
    return new Range(this.validatePosition(range.start), this.validatePosition(range.end));
  }
  getWordRangeAtPosition(position, pattern) {
    const p = this.validatePosition(position);
    const text = this.lineAt(p.line).text;
    const re = new RegExp((pattern || /[\w$]+/).source, "g");
    let m;
    while ((m = re.exec(text))) {
      if (m.index <= p.character && p.character <= m.index + m[0].length)
        return new Range(p.line, m.index, p.line, m.index + m[0].length);
      if (m[0].length === 0) re.lastIndex++;
    }
    return undefined;
  }
  save() {
    return request("velmora/save", { uri: this.uri.toString() }).then((ok) => ok === true);
  }
}

function uriOf(text) {
  return Uri.parse(text);
}

function languageForPath(p) {
  const base = path.basename(p);
  let best;
  for (const l of state.languages) {
    if ((l.filenames || []).includes(base)) return l.id;
    for (const suffix of l.extensions || [])
      if (base.endsWith(suffix) && (!best || suffix.length > best[1])) best = [l.id, suffix.length];
  }
  return best ? best[0] : "plaintext";
}

// Applies LSP-style edits to a text, last first.
function applyTextEdits(doc, edits) {
  const spans = edits
    .map((e) => [doc.offsetAt(e.range.start), doc.offsetAt(e.range.end), e.newText])
    .sort((a, b) => b[0] - a[0] || b[1] - a[1]);
  let text = doc.getText();
  for (const [start, end, t] of spans) text = text.slice(0, start) + t + text.slice(end);
  return text;
}

function rangeJson(r) {
  return {
    start: { line: r.start.line, character: r.start.character },
    end: { line: r.end.line, character: r.end.character },
  };
}

async function sendEdit(workspaceEdit) {
  const changes = {};
  for (const [uri, edits] of workspaceEdit.entries())
    changes[uri.toString()] = edits.map((e) => ({ range: rangeJson(e.range), newText: e.newText }));
  const answer = await request("workspace/applyEdit", { edit: { changes } });
  const applied = !!(answer && answer.applied === true);
  if (applied) {
    // The window sends the new text later; the extension reads it at once.
    for (const [uri, edits] of workspaceEdit.entries()) {
      const doc = documents.get(uri.toString());
      if (!doc) continue;
      doc._set(applyTextEdits(doc, edits), doc.version + 1);
      doc.isDirty = true;
      docEvents.change.fire({ document: doc, contentChanges: [], reason: undefined });
    }
  }
  return applied;
}

const editorEvents = {
  active: new EventEmitter(),
  visible: new EventEmitter(),
  selection: new EventEmitter(),
};

class TextEditor {
  constructor(document, selections, options) {
    this.document = document;
    this._selections = selections;
    this.options = options;
    this.viewColumn = 1;
    this.visibleRanges = [new Range(0, 0, document.lineCount, 0)];
  }
  get selection() {
    return this._selections[0];
  }
  set selection(s) {
    this.selections = [s];
  }
  get selections() {
    return this._selections;
  }
  set selections(list) {
    this._selections = list;
    notify("velmora/setSelections", {
      uri: this.document.uri.toString(),
      selections: list.map((s) => ({
        anchor: { line: s.anchor.line, character: s.anchor.character },
        active: { line: s.active.line, character: s.active.character },
      })),
    });
  }
  edit(build) {
    const edit = new WorkspaceEdit();
    const uri = this.document.uri;
    build({
      replace: (where, text) => edit.replace(uri, where instanceof Position ? new Range(where, where) : where, text),
      insert: (position, text) => edit.insert(uri, position, text),
      delete: (range) => edit.delete(uri, range),
      setEndOfLine: () => {},
    });
    return sendEdit(edit);
  }
  insertSnippet(snippet, where) {
    const at = where instanceof Position ? new Range(where, where) : where || this.selection;
    return this.edit((b) => b.replace(at, typeof snippet === "string" ? snippet : snippet.value));
  }
  revealRange(range) {
    notify("velmora/reveal", { uri: this.document.uri.toString(), range: rangeJson(range) });
  }
  setDecorations() {}
  show() {}
  hide() {}
}

let activeEditor;

function editorFrom(params) {
  if (!params || typeof params.uri !== "string") return undefined;
  const doc = documents.get(params.uri);
  if (!doc) return undefined;
  const selections = (params.selections || []).map(
    (s) => new Selection(s.anchor.line, s.anchor.character, s.active.line, s.active.character),
  );
  if (!selections.length) selections.push(new Selection(0, 0, 0, 0));
  const options = { tabSize: params.tabSize || 4, insertSpaces: params.insertSpaces !== false };
  return new TextEditor(doc, selections, options);
}

function setActiveEditor(params) {
  const editor = editorFrom(params);
  const changed =
    (editor && editor.document) !== (activeEditor && activeEditor.document);
  activeEditor = editor;
  if (changed) {
    editorEvents.active.fire(activeEditor);
    editorEvents.visible.fire(activeEditor ? [activeEditor] : []);
  }
}

// ---- Settings ----

const state = {
  extensions: [],
  storage: null,
  languages: [],
  settings: {},
  theme: "light",
  root: null,
  workspaceName: "",
  defaults: {},
};
const configEvents = new EventEmitter();

function settingValue(key) {
  if (Object.prototype.hasOwnProperty.call(state.settings, key)) return state.settings[key];
  return state.defaults[key];
}

function getConfiguration(section) {
  const prefix = section ? `${section}.` : "";
  const read = (key) => {
    const full = prefix + key;
    let value = settingValue(full);
    if (value === undefined) {
      // A section asked for whole: the keys below it as one object.
      const object = {};
      let found = false;
      for (const source of [state.defaults, state.settings])
        for (const k of Object.keys(source))
          if (k.startsWith(`${full}.`)) {
            object[k.slice(full.length + 1)] = source[k];
            found = true;
          }
      if (found) value = object;
    }
    return value;
  };
  return {
    get(key, fallback) {
      const value = read(key);
      return value === undefined ? fallback : value;
    },
    has(key) {
      return read(key) !== undefined;
    },
    inspect(key) {
      const full = prefix + key;
      return { key: full, defaultValue: state.defaults[full], globalValue: state.settings[full] };
    },
    update(key, value) {
      const full = prefix + key;
      if (value === undefined || value === null) delete state.settings[full];
      else state.settings[full] = value;
      notify("velmora/updateSetting", { key: full, value: value === undefined ? null : value });
      return Promise.resolve();
    },
  };
}

function configurationChange(before) {
  const keys = new Set([...Object.keys(before), ...Object.keys(state.settings)]);
  const changed = [...keys].filter((k) => JSON.stringify(before[k]) !== JSON.stringify(state.settings[k]));
  return {
    affectsConfiguration: (section) => changed.some((k) => k === section || k.startsWith(`${section}.`)),
  };
}

// ---- Commands ----

const commands = new Map();
const contextKeys = new Map();

async function executeCommand(id, ...args) {
  if (id === "setContext") {
    contextKeys.set(args[0], args[1]);
    notify("velmora/context", { key: String(args[0]), value: args[1] === undefined ? null : args[1] });
    return undefined;
  }
  if (!commands.has(id)) await activateFor((events, ext) => events.includes(`onCommand:${id}`) || ext.commands.includes(id));
  const entry = commands.get(id);
  if (entry) return entry.fn.apply(entry.thisArg, args);
  if (id === "vscode.executeReferenceProvider") return executeReferenceProvider(args[0], args[1]);
  if (id === "vscode.open" && args[0]) {
    const selection = args[1] && args[1].selection;
    notify("velmora/openFile", { uri: String(args[0]), selection: selection ? rangeJson(selection) : undefined });
    return undefined;
  }
  const handled = await request("velmora/executeCommand", { command: id, arguments: [] });
  if (handled !== true) throw new Error(`Command '${id}' not found`);
  return undefined;
}

function registerCommand(id, fn, thisArg) {
  if (commands.has(id)) throw new Error(`Command '${id}' already exists`);
  commands.set(id, { fn, thisArg });
  return new Disposable(() => commands.delete(id));
}

// ---- Messages, pickers, status items, progress, output ----

function showMessage(type) {
  return async (message, ...rest) => {
    let options = {};
    if (rest.length && rest[0] && typeof rest[0] === "object" && !("title" in rest[0])) options = rest.shift();
    const items = rest.flat();
    if (!items.length && !options.modal) {
      notify("window/showMessage", { type, message: String(message) });
      return undefined;
    }
    const actions = items.map((i) => ({ title: typeof i === "string" ? i : i.title }));
    const answer = await request("window/showMessageRequest", {
      type,
      message: String(message),
      actions,
      velmoraModal: options.modal === true,
    });
    if (!answer || typeof answer.title !== "string") return undefined;
    return items.find((i) => (typeof i === "string" ? i : i.title) === answer.title);
  };
}

async function showQuickPick(itemsOrPromise, options = {}) {
  const items = await itemsOrPromise;
  const list = (items || []).map((i) =>
    typeof i === "string"
      ? { label: i }
      : {
          label: i.label,
          description: i.description,
          detail: i.detail,
          picked: i.picked === true,
          separator: i.kind === enums.QuickPickItemKind.Separator,
        },
  );
  const answer = await request("velmora/quickPick", {
    items: list,
    placeHolder: options.placeHolder,
    canPickMany: options.canPickMany === true,
  });
  if (answer === null || answer === undefined) return undefined;
  if (Array.isArray(answer)) return answer.map((i) => items[i]).filter((i) => i !== undefined);
  return items[answer];
}

async function showInputBox(options = {}) {
  const answer = await request("velmora/inputBox", {
    title: options.title,
    prompt: options.prompt,
    placeHolder: options.placeHolder,
    value: options.value,
    password: options.password === true,
  });
  return typeof answer === "string" ? answer : undefined;
}

let statusCounter = 0;
function createStatusBarItem(a, b, c) {
  let id;
  let alignment;
  let priority;
  if (typeof a === "string") [id, alignment, priority] = [a, b, c];
  else [alignment, priority] = [a, b];
  id = id || `status.${++statusCounter}`;
  const fields = { text: "", tooltip: undefined, command: undefined, backgroundColor: undefined, name: undefined };
  let visible = false;
  const push = () => {
    const command = fields.command;
    const commandId = typeof command === "string" ? command : command && command.command;
    const bg = fields.backgroundColor && fields.backgroundColor.id;
    notify("velmora/statusBar", {
      id,
      text: fields.text,
      tooltip: typeof fields.tooltip === "string" ? fields.tooltip : fields.tooltip && fields.tooltip.value,
      command: commandId,
      arguments: command && typeof command === "object" ? command.arguments || [] : undefined,
      alignment: alignment === enums.StatusBarAlignment.Right ? "right" : "left",
      priority: priority || 0,
      severity: bg === "statusBarItem.errorBackground" ? "error" : bg === "statusBarItem.warningBackground" ? "warning" : undefined,
      visible,
    });
  };
  const item = {
    id,
    alignment: alignment || enums.StatusBarAlignment.Left,
    priority,
    show() {
      visible = true;
      push();
    },
    hide() {
      visible = false;
      push();
    },
    dispose() {
      this.hide();
    },
  };
  for (const key of Object.keys(fields))
    Object.defineProperty(item, key, {
      get: () => fields[key],
      set: (v) => {
        fields[key] = v;
        if (visible) push();
      },
    });
  return item;
}

let progressCounter = 0;
async function withProgress(options, task) {
  const id = `progress.${++progressCounter}`;
  let title = options.title || "";
  notify("velmora/progress", { id, title });
  const source = new CancellationTokenSource();
  try {
    return await task(
      {
        report: (value) => {
          if (value && value.message) notify("velmora/progress", { id, title: `${title}: ${value.message}` });
        },
      },
      source.token,
    );
  } finally {
    notify("velmora/progress", { id, done: true });
  }
}

function createOutputChannel(name) {
  const write = (text) => output(name, text);
  const level = (tag) => (message, ...args) => write(`[${tag}] ${util.format(message, ...args)}\n`);
  return {
    name,
    append: write,
    appendLine: (text) => write(`${text}\n`),
    replace: write,
    clear() {},
    show() {
      notify("velmora/showOutput", {});
    },
    hide() {},
    dispose() {},
    trace: level("trace"),
    debug: level("debug"),
    info: level("info"),
    warn: level("warning"),
    error: level("error"),
    logLevel: 3,
    onDidChangeLogLevel: new EventEmitter().event,
  };
}

// ---- Tree views ----

const trees = new Map(); // view id -> {provider, handles: Map, byElement: Map, view}

function treeFor(id, provider) {
  const tree = { provider, handles: new Map(), byElement: new Map(), counter: 0 };
  const selectionEvents = new EventEmitter();
  const expandEvents = new EventEmitter();
  const collapseEvents = new EventEmitter();
  const texts = { message: undefined, title: undefined, description: undefined };
  const view = {
    selection: [],
    visible: true,
    onDidChangeSelection: selectionEvents.event,
    onDidExpandElement: expandEvents.event,
    onDidCollapseElement: collapseEvents.event,
    onDidChangeVisibility: new EventEmitter().event,
    onDidChangeCheckboxState: new EventEmitter().event,
    reveal: () => Promise.resolve(),
    dispose: () => trees.delete(id),
  };
  for (const key of Object.keys(texts))
    Object.defineProperty(view, key, {
      get: () => texts[key],
      set: (v) => {
        texts[key] = v;
        notify("velmora/treeView", { view: id, [key]: v === undefined ? null : typeof v === "string" ? v : v.value || String(v) });
      },
    });
  tree.view = view;
  tree.events = { selection: selectionEvents, expand: expandEvents, collapse: collapseEvents };
  if (provider && typeof provider.onDidChangeTreeData === "function")
    provider.onDidChangeTreeData(() => {
      notify("velmora/treeChanged", { view: id });
    });
  trees.set(id, tree);
  return tree;
}

function handleOf(tree, element) {
  if (tree.byElement.has(element)) return tree.byElement.get(element);
  const handle = `${++tree.counter}`;
  tree.byElement.set(element, handle);
  tree.handles.set(handle, element);
  return handle;
}

function labelText(label) {
  if (label === undefined || label === null) return undefined;
  return typeof label === "string" ? label : label.label;
}

async function treeChildren(params) {
  const id = String(params.view);
  if (!trees.has(id)) await activateFor((events) => events.includes(`onView:${id}`));
  const tree = trees.get(id);
  if (!tree) return { items: [] };
  const parent = params.handle === undefined ? undefined : tree.handles.get(String(params.handle));
  const children = (await tree.provider.getChildren(parent)) || [];
  const items = [];
  for (const element of children) {
    const item = await tree.provider.getTreeItem(element);
    const handle = handleOf(tree, element);
    const icon = item.iconPath;
    const resource = item.resourceUri;
    let label = labelText(item.label);
    if (label === undefined && resource) label = path.basename(resource.path);
    const tooltip = item.tooltip;
    items.push({
      handle,
      label: label || "",
      description: typeof item.description === "string" ? item.description : undefined,
      tooltip: typeof tooltip === "string" ? tooltip : tooltip && tooltip.value,
      collapsible: item.collapsibleState || 0,
      icon:
        icon instanceof ThemeIcon
          ? { codicon: icon.id }
          : icon instanceof Uri
            ? { path: icon.fsPath }
            : typeof icon === "string"
              ? { path: icon }
              : undefined,
      command: item.command ? { command: item.command.command, arguments: item.command.arguments || [] } : undefined,
      contextValue: item.contextValue,
      resource: resource ? resource.toString() : undefined,
    });
  }
  return { items };
}

// ---- Webviews on the loopback address ----

const webviews = new Map(); // id -> page
let webviewServer;
let webviewPort = 0;

function webviewHost() {
  if (webviewServer) return Promise.resolve(webviewPort);
  return new Promise((resolve, reject) => {
    webviewServer = http.createServer(serveWebview);
    webviewServer.on("error", reject);
    webviewServer.listen(0, "127.0.0.1", () => {
      webviewPort = webviewServer.address().port;
      webviewServer.unref();
      resolve(webviewPort);
    });
  });
}

// Any page of the user's browser can reach a loopback port: each webview has
// an unguessable path, and the Host (and a post's Origin) must be ours.
function serveWebview(req, res) {
  const deny = () => {
    res.writeHead(404);
    res.end();
  };
  const own = `127.0.0.1:${webviewPort}`;
  if (req.headers.host !== own) return deny();
  const m = /^\/([0-9a-f]{64})(\/[a-z]*)?$/.exec(req.url.split("?")[0]);
  const page = m && [...webviews.values()].find((p) => p.token === m[1]);
  if (!page) return deny();
  const action = m[2] || "/";
  if (req.method === "POST" && action === "/message") {
    if (req.headers.origin !== `http://${own}`) return deny();
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      res.writeHead(204);
      res.end();
      try {
        page.messages.fire(JSON.parse(body));
      } catch (e) {
        output("host", `A webview message was not JSON: ${e}`);
      }
    });
    return undefined;
  }
  if (req.method === "GET" && action === "/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
    page.streams.add(res);
    req.on("close", () => page.streams.delete(res));
    return undefined;
  }
  if (req.method === "GET" && action === "/") {
    const bridge = `<script>(function(){var base=location.pathname;var s=new EventSource(base+"/events");` +
      `s.onmessage=function(e){window.dispatchEvent(new MessageEvent("message",{data:JSON.parse(e.data)}));};` +
      `var st;window.acquireVsCodeApi=function(){return{postMessage:function(m){fetch(base+"/message",{method:"POST",body:JSON.stringify(m)});},` +
      `getState:function(){return st;},setState:function(v){st=v;}};};})();</script>`;
    res.writeHead(200, {
      "Content-Type": "text/html; charset=utf-8",
      "Cache-Control": "no-store",
      "X-Frame-Options": "DENY",
      "Referrer-Policy": "no-referrer",
    });
    res.end(bridge + page.html);
    return undefined;
  }
  return deny();
}

let webviewCounter = 0;
function makeWebview(title, viewId) {
  const id = `webview.${++webviewCounter}`;
  const page = {
    id,
    token: crypto.randomBytes(32).toString("hex"),
    html: "",
    title,
    view: viewId,
    messages: new EventEmitter(),
    disposed: new EventEmitter(),
    streams: new Set(),
    announced: false,
  };
  webviews.set(id, page);
  const announce = async (update) => {
    const port = await webviewHost();
    notify("velmora/webview", {
      id,
      title: page.title,
      url: `http://127.0.0.1:${port}/${page.token}`,
      view: viewId,
      update: update === true,
    });
    page.announced = true;
  };
  const webview = {
    options: {},
    cspSource: "'self'",
    onDidReceiveMessage: page.messages.event,
    postMessage(message) {
      for (const res of page.streams) res.write(`data: ${JSON.stringify(message)}\n\n`);
      return Promise.resolve(page.streams.size > 0);
    },
    asWebviewUri: (uri) => uri,
  };
  Object.defineProperty(webview, "html", {
    get: () => page.html,
    set: (v) => {
      page.html = String(v);
      announce(page.announced);
    },
  });
  page.webview = webview;
  page.announce = announce;
  return page;
}

function createWebviewPanel(viewType, title, column, options) {
  const page = makeWebview(title, undefined);
  const panel = {
    viewType,
    webview: page.webview,
    options: options || {},
    visible: true,
    active: true,
    viewColumn: 1,
    onDidDispose: page.disposed.event,
    onDidChangeViewState: new EventEmitter().event,
    reveal: () => page.announce(false),
    dispose() {
      if (!webviews.delete(page.id)) return;
      notify("velmora/webviewClosed", { id: page.id });
      page.disposed.fire();
    },
  };
  Object.defineProperty(panel, "title", {
    get: () => page.title,
    set: (v) => {
      page.title = v;
      if (page.announced) page.announce(true);
    },
  });
  return panel;
}

const webviewViewProviders = new Map();

function announceViews() {
  notify("velmora/viewsChanged", { webviewViews: [...webviewViewProviders.keys()] });
}

async function openWebviewView(params) {
  const id = String(params.view);
  if (!webviewViewProviders.has(id)) await activateFor((events) => events.includes(`onView:${id}`));
  const provider = webviewViewProviders.get(id);
  if (!provider) return false;
  const page = makeWebview(id, id);
  const view = {
    viewType: id,
    webview: page.webview,
    visible: true,
    title: undefined,
    description: undefined,
    onDidDispose: page.disposed.event,
    onDidChangeVisibility: new EventEmitter().event,
    show() {},
  };
  await provider.resolveWebviewView(view, { state: undefined }, noToken);
  if (!page.announced) await page.announce(false);
  return true;
}

// ---- Language features ----

const providers = { completion: [], hover: [], formatting: [], codeLens: [], signatureHelp: [], definition: [], references: [] };

// The built-in command over the host's own reference providers.
async function executeReferenceProvider(uri, position) {
  const doc = await openTextDocument(uri);
  const out = [];
  for (const e of providers.references) {
    if (!selectorMatches(e.selector, doc)) continue;
    const found = await e.provider.provideReferences(doc, position, { includeDeclaration: true }, noToken);
    for (const l of found || []) out.push(l);
  }
  return out;
}
const diagnostics = new Map(); // collection name -> Map(uri -> list)

function selectorMatches(selector, doc) {
  if (!selector) return false;
  if (Array.isArray(selector)) return selector.some((s) => selectorMatches(s, doc));
  if (typeof selector === "string") return selector === "*" || selector === doc.languageId;
  if (selector.language && selector.language !== "*" && selector.language !== doc.languageId) return false;
  if (selector.scheme && selector.scheme !== "*" && selector.scheme !== doc.uri.scheme) return false;
  return true;
}

function register(kind, selector, provider, extra) {
  const entry = { selector, provider, extra };
  providers[kind].push(entry);
  reportCapabilities();
  return new Disposable(() => {
    providers[kind] = providers[kind].filter((e) => e !== entry);
  });
}

let capabilitiesTimer;
function reportCapabilities() {
  if (capabilitiesTimer) return;
  capabilitiesTimer = setImmediate(() => {
    capabilitiesTimer = undefined;
    const triggers = new Set();
    for (const e of providers.completion) for (const c of e.extra || []) triggers.add(c);
    const signature = new Set();
    for (const e of providers.signatureHelp) {
      const meta = e.extra || [];
      for (const c of Array.isArray(meta) ? meta : meta.triggerCharacters || []) signature.add(c);
    }
    notify("velmora/capabilities", {
      completionTriggerCharacters: [...triggers],
      signatureHelpTriggerCharacters: [...signature],
      signatureHelpRetriggerCharacters: [],
      formatting: providers.formatting.length > 0,
      codeActions: false,
      rename: false,
      references: false,
      highlights: false,
      symbols: false,
    });
  });
}

function docOf(params) {
  return params && params.textDocument ? documents.get(params.textDocument.uri) : undefined;
}
function positionOf(p) {
  return new Position(p.line, p.character);
}

async function complete(params) {
  const doc = docOf(params);
  const items = [];
  let incomplete = false;
  if (!doc) return { isIncomplete: false, items };
  for (const e of providers.completion) {
    if (!selectorMatches(e.selector, doc)) continue;
    const answer = await e.provider.provideCompletionItems(doc, positionOf(params.position), noToken, {
      triggerKind: 0,
      triggerCharacter: params.context && params.context.triggerCharacter,
    });
    if (!answer) continue;
    const list = Array.isArray(answer) ? answer : answer.items || [];
    if (!Array.isArray(answer) && answer.isIncomplete) incomplete = true;
    for (const item of list) {
      const label = labelText(item.label);
      const insert = item.insertText === undefined ? label : typeof item.insertText === "string" ? item.insertText : item.insertText.value;
      items.push({ label, kind: (item.kind || 0) + 1, detail: item.detail, insertText: insert });
    }
  }
  return { isIncomplete: incomplete, items };
}

async function hover(params) {
  const doc = docOf(params);
  if (!doc) return null;
  const parts = [];
  for (const e of providers.hover) {
    if (!selectorMatches(e.selector, doc)) continue;
    const answer = await e.provider.provideHover(doc, positionOf(params.position), noToken);
    if (!answer) continue;
    for (const c of answer.contents) parts.push(typeof c === "string" ? c : c.value);
  }
  return parts.length ? { contents: { kind: "markdown", value: parts.join("\n\n") } } : null;
}

function docText(d) {
  if (d === undefined || d === null) return undefined;
  return typeof d === "string" ? d : { kind: "markdown", value: d.value };
}

// The first provider that answers holds, as in VS Code's own merge of these.
async function signatureHelp(params) {
  const doc = docOf(params);
  if (!doc) return null;
  const context = params.context || {};
  for (const e of providers.signatureHelp) {
    if (!selectorMatches(e.selector, doc)) continue;
    const answer = await e.provider.provideSignatureHelp(doc, positionOf(params.position), noToken, {
      triggerKind: context.triggerKind || 1,
      triggerCharacter: context.triggerCharacter,
      isRetrigger: Boolean(context.isRetrigger),
      activeSignatureHelp: undefined,
    });
    if (!answer || !answer.signatures || !answer.signatures.length) continue;
    return {
      signatures: answer.signatures.map((sig) => ({
        label: sig.label,
        documentation: docText(sig.documentation),
        parameters: (sig.parameters || []).map((p) => ({ label: p.label, documentation: docText(p.documentation) })),
        activeParameter: sig.activeParameter,
      })),
      activeSignature: answer.activeSignature || 0,
      activeParameter: answer.activeParameter || 0,
    };
  }
  return null;
}

async function formatting(params) {
  const doc = docOf(params);
  if (!doc) return null;
  for (const e of providers.formatting) {
    if (!selectorMatches(e.selector, doc)) continue;
    const edits = await e.provider.provideDocumentFormattingEdits(doc, params.options || {}, noToken);
    if (edits) return edits.map((t) => ({ range: rangeJson(t.range), newText: t.newText }));
  }
  return null;
}

function createDiagnosticCollection(name) {
  name = name || `diagnostics.${diagnostics.size + 1}`;
  const entries = new Map();
  diagnostics.set(name, entries);
  const publish = (uriText) => {
    const all = [];
    for (const collection of diagnostics.values()) for (const d of collection.get(uriText) || []) all.push(d);
    notify("textDocument/publishDiagnostics", {
      uri: uriText,
      diagnostics: all.map((d) => ({
        range: rangeJson(d.range),
        message: d.message,
        severity: (d.severity || 0) + 1,
        source: d.source,
        code: d.code === undefined ? undefined : typeof d.code === "object" ? String(d.code.value) : d.code,
      })),
    });
  };
  return {
    name,
    set(uri, list) {
      if (Array.isArray(uri)) {
        for (const [u, l] of uri) this.set(u, l);
        return;
      }
      entries.set(uri.toString(), list || []);
      publish(uri.toString());
    },
    delete(uri) {
      entries.delete(uri.toString());
      publish(uri.toString());
    },
    clear() {
      const keys = [...entries.keys()];
      entries.clear();
      keys.forEach(publish);
    },
    get: (uri) => entries.get(uri.toString()),
    has: (uri) => entries.has(uri.toString()),
    forEach(fn) {
      for (const [u, l] of entries) fn(uriOf(u), l, this);
    },
    dispose() {
      this.clear();
      diagnostics.delete(name);
    },
  };
}

// ---- The vscode module ----

// Members an object is probed for by module loaders and Promise resolution.
const probed = new Set(["then", "__esModule", "default", "toJSON", "constructor", "inspect", "prototype", "length", "name"]);

function strict(object, name) {
  return new Proxy(object, {
    get(target, prop, receiver) {
      if (typeof prop === "symbol" || prop in target || probed.has(prop)) return Reflect.get(target, prop, receiver);
      throw new Error(`${name}.${prop} is not available in Velmora's VS Code extension host`);
    },
  });
}

const contentProviders = new Map();

async function openTextDocument(what) {
  if (what && typeof what === "object" && !(what instanceof Uri) && !what.scheme) {
    const uri = new Uri("untitled", "", `/Untitled-${documents.size + 1}`);
    const doc = new TextDocument(uri, what.language || "plaintext", 1, what.content || "");
    doc.isUntitled = true;
    return doc;
  }
  const uri = typeof what === "string" ? Uri.file(what) : what;
  const known = documents.get(uri.toString());
  if (known) return known;
  let text;
  if (uri.scheme === "file") text = await fs.promises.readFile(uri.fsPath, "utf8");
  else if (contentProviders.has(uri.scheme))
    text = (await contentProviders.get(uri.scheme).provideTextDocumentContent(uri, noToken)) || "";
  else throw new Error(`cannot open ${uri.toString()}`);
  return new TextDocument(uri, languageForPath(uri.path), 0, text);
}

function workspaceFolders() {
  if (!state.root) return undefined;
  return [{ uri: Uri.file(state.root), name: state.workspaceName || path.basename(state.root), index: 0 }];
}

function asRelativePath(what) {
  const p = typeof what === "string" ? what : what.fsPath;
  if (!state.root) return p;
  const rel = path.relative(state.root, p);
  return rel.startsWith("..") || path.isAbsolute(rel) ? p : rel;
}

async function findFiles(include, exclude, max) {
  if (!state.root) return [];
  const pattern = typeof include === "string" ? include : include && include.pattern;
  const source = (pattern || "**/*")
    .replace(/[.+^$()|[\]\\]/g, "\\$&")
    .replace(/\{([^}]*)\}/g, (m, alts) => `(${alts.split(",").join("|")})`)
    .replace(/\*\*\//g, "(.*/)?")
    .replace(/\*\*/g, ".*")
    .replace(/\*/g, "[^/]*")
    .replace(/\?/g, "[^/]");
  const re = new RegExp(`^${source}$`);
  const out = [];
  const walk = async (dir) => {
    let entries = [];
    try {
      entries = await fs.promises.readdir(dir, { withFileTypes: true });
    } catch (e) {
      return;
    }
    for (const entry of entries) {
      if (max && out.length >= max) return;
      if (entry.name === ".git" || entry.name === "node_modules") continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (entry.isFile() && re.test(path.relative(state.root, full).split(path.sep).join("/"))) out.push(Uri.file(full));
    }
  };
  await walk(state.root);
  return out;
}

const fileSystem = {
  readFile: (uri) => fs.promises.readFile(uri.fsPath).then((b) => new Uint8Array(b)),
  writeFile: (uri, bytes) => fs.promises.writeFile(uri.fsPath, bytes),
  stat: async (uri) => {
    const s = await fs.promises.stat(uri.fsPath);
    return { type: s.isDirectory() ? 2 : 1, ctime: s.ctimeMs, mtime: s.mtimeMs, size: s.size };
  },
  readDirectory: async (uri) =>
    (await fs.promises.readdir(uri.fsPath, { withFileTypes: true })).map((e) => [e.name, e.isDirectory() ? 2 : 1]),
  createDirectory: (uri) => fs.promises.mkdir(uri.fsPath, { recursive: true }),
  delete: (uri) => fs.promises.rm(uri.fsPath, { recursive: true, force: true }),
};

const themeEvents = new EventEmitter();
const folderEvents = new EventEmitter();

const window = strict(
  {
    showInformationMessage: showMessage(3),
    showWarningMessage: showMessage(2),
    showErrorMessage: showMessage(1),
    showQuickPick,
    showInputBox,
    createStatusBarItem,
    setStatusBarMessage(text, hideAfter) {
      const item = createStatusBarItem();
      item.text = text;
      item.show();
      if (typeof hideAfter === "number") setTimeout(() => item.dispose(), hideAfter);
      else if (hideAfter && typeof hideAfter.then === "function") hideAfter.then(() => item.dispose());
      return new Disposable(() => item.dispose());
    },
    withProgress,
    createOutputChannel,
    get activeTextEditor() {
      return activeEditor;
    },
    get visibleTextEditors() {
      return activeEditor ? [activeEditor] : [];
    },
    onDidChangeActiveTextEditor: editorEvents.active.event,
    onDidChangeVisibleTextEditors: editorEvents.visible.event,
    onDidChangeTextEditorSelection: editorEvents.selection.event,
    onDidChangeTextEditorVisibleRanges: new EventEmitter().event,
    onDidChangeWindowState: new EventEmitter().event,
    state: { focused: true, active: true },
    async showTextDocument(what, options) {
      const doc = what instanceof Uri ? await openTextDocument(what) : what;
      const selection = options && options.selection;
      notify("velmora/openFile", {
        uri: doc.uri.toString(),
        selection: selection ? rangeJson(selection) : undefined,
      });
      if (activeEditor && activeEditor.document === doc) return activeEditor;
      return new TextEditor(doc, [new Selection(0, 0, 0, 0)], { tabSize: 4, insertSpaces: true });
    },
    createTextEditorDecorationType: () => ({ key: `decoration.${crypto.randomUUID()}`, dispose() {} }),
    createTreeView(id, options) {
      return treeFor(id, options.treeDataProvider).view;
    },
    registerTreeDataProvider(id, provider) {
      const tree = treeFor(id, provider);
      return new Disposable(() => tree.view.dispose());
    },
    registerWebviewViewProvider(id, provider) {
      webviewViewProviders.set(id, provider);
      announceViews();
      return new Disposable(() => {
        webviewViewProviders.delete(id);
        announceViews();
      });
    },
    createWebviewPanel,
    get activeColorTheme() {
      return { kind: state.theme === "dark" ? enums.ColorThemeKind.Dark : enums.ColorThemeKind.Light };
    },
    onDidChangeActiveColorTheme: themeEvents.event,
  },
  "vscode.window",
);

const workspace = strict(
  {
    get workspaceFolders() {
      return workspaceFolders();
    },
    get rootPath() {
      return state.root || undefined;
    },
    get name() {
      return state.root ? state.workspaceName || path.basename(state.root) : undefined;
    },
    getWorkspaceFolder(uri) {
      const folders = workspaceFolders();
      return folders && uri.scheme === "file" && !path.relative(state.root, uri.fsPath).startsWith("..") ? folders[0] : undefined;
    },
    onDidChangeWorkspaceFolders: folderEvents.event,
    getConfiguration,
    onDidChangeConfiguration: configEvents.event,
    get textDocuments() {
      return [...documents.values()];
    },
    openTextDocument,
    onDidOpenTextDocument: docEvents.open.event,
    onDidChangeTextDocument: docEvents.change.event,
    onDidCloseTextDocument: docEvents.close.event,
    onDidSaveTextDocument: docEvents.save.event,
    onWillSaveTextDocument: new EventEmitter().event,
    applyEdit: sendEdit,
    asRelativePath,
    findFiles,
    fs: fileSystem,
    isTrusted: true,
    onDidGrantWorkspaceTrust: new EventEmitter().event,
    registerTextDocumentContentProvider(scheme, provider) {
      contentProviders.set(scheme, provider);
      return new Disposable(() => contentProviders.delete(scheme));
    },
    save: (uri) => request("velmora/save", { uri: uri.toString() }).then((ok) => (ok === true ? uri : undefined)),
    async saveAll() {
      return (await request("velmora/executeCommand", { command: "workbench.action.files.saveAll", arguments: [] })) === true;
    },
  },
  "vscode.workspace",
);

const sessionId = crypto.randomUUID();
const env = strict(
  {
    appName: "Velmora",
    appRoot: __dirname,
    appHost: "desktop",
    uriScheme: "velmora",
    language: "en",
    machineId: crypto.createHash("sha256").update(require("os").hostname()).digest("hex"),
    sessionId,
    shell: process.env.SHELL || "/bin/sh",
    remoteName: undefined,
    uiKind: 1,
    isTelemetryEnabled: false,
    onDidChangeTelemetryEnabled: new EventEmitter().event,
    clipboard: {
      readText: () => request("velmora/clipboard", {}).then((t) => (typeof t === "string" ? t : "")),
      writeText: (text) => request("velmora/clipboard", { text: String(text) }).then(() => undefined),
    },
    openExternal(uri) {
      notify("velmora/openExternal", { uri: uri.toString() });
      return Promise.resolve(true);
    },
    asExternalUri: (uri) => Promise.resolve(uri),
    // Nothing is ever sent: the sender is never called.
    createTelemetryLogger: () => ({
      isUsageEnabled: false,
      isErrorsEnabled: false,
      onDidChangeEnableStates: new EventEmitter().event,
      logUsage() {},
      logError() {},
      dispose() {},
    }),
  },
  "vscode.env",
);

const languages = strict(
  {
    registerCompletionItemProvider: (selector, provider, ...triggers) => register("completion", selector, provider, triggers),
    registerHoverProvider: (selector, provider) => register("hover", selector, provider),
    registerDocumentFormattingEditProvider: (selector, provider) => register("formatting", selector, provider),
    registerCodeLensProvider: (selector, provider) => register("codeLens", selector, provider),
    registerSignatureHelpProvider: (selector, provider, ...meta) =>
      register("signatureHelp", selector, provider, meta.length === 1 && !Array.isArray(meta[0]) && typeof meta[0] === "object" ? meta[0] : meta),
    registerDefinitionProvider: (selector, provider) => register("definition", selector, provider),
    registerReferenceProvider: (selector, provider) => register("references", selector, provider),
    createDiagnosticCollection,
    getLanguages: () => Promise.resolve(state.languages.map((l) => l.id)),
    match: (selector, doc) => (selectorMatches(selector, doc) ? 10 : 0),
    setTextDocumentLanguage: (doc, id) => {
      doc.languageId = id;
      return Promise.resolve(doc);
    },
  },
  "vscode.languages",
);

const extensionRecords = [];
const extensions = strict(
  {
    getExtension: (id) => extensionRecords.find((e) => e.id.toLowerCase() === String(id).toLowerCase()),
    get all() {
      return extensionRecords.slice();
    },
    onDidChange: new EventEmitter().event,
  },
  "vscode.extensions",
);

const vscode = strict(
  Object.assign(
    {
      version: "1.90.0",
      Disposable,
      EventEmitter,
      Position,
      Range,
      Selection,
      Uri,
      Location,
      TextEdit,
      WorkspaceEdit,
      TreeItem,
      ThemeIcon,
      ThemeColor,
      MarkdownString,
      CodeLens,
      CompletionItem,
      CompletionList,
      Hover,
      SignatureHelp,
      SignatureInformation,
      ParameterInformation,
      Diagnostic,
      DataTransfer,
      DataTransferItem,
      CancellationTokenSource,
      commands: strict(
        {
          registerCommand,
          registerTextEditorCommand(id, fn, thisArg) {
            return registerCommand(id, (...args) => {
              if (!activeEditor) return undefined;
              const edits = [];
              const builder = {
                replace: (r, t) => edits.push(["replace", r, t]),
                insert: (p, t) => edits.push(["insert", p, t]),
                delete: (r) => edits.push(["delete", r]),
                setEndOfLine: () => {},
              };
              const result = fn.call(thisArg, activeEditor, builder, ...args);
              if (!edits.length) return result;
              return activeEditor.edit((b) => edits.forEach(([kind, ...rest]) => b[kind](...rest)));
            });
          },
          executeCommand,
          getCommands: () => Promise.resolve([...commands.keys()]),
        },
        "vscode.commands",
      ),
      window,
      workspace,
      env,
      languages,
      extensions,
      l10n: strict(
        {
          bundle: undefined,
          uri: undefined,
          // Messages stay in English; {0} and {name} take their arguments.
          t(first, ...rest) {
            const message = typeof first === "object" ? first.message : first;
            const args = typeof first === "object" ? first.args || [] : rest.length === 1 && typeof rest[0] === "object" ? rest[0] : rest;
            return String(message).replace(/\{([^}]+)\}/g, (m, key) => (args[key] === undefined ? m : String(args[key])));
          },
        },
        "vscode.l10n",
      ),
    },
    enums,
  ),
  "vscode",
);

function answerVsCodeRequires() {
  const originalRequire = Module.prototype.require;
  Module.prototype.require = function requireWithVsCode(id) {
    if (id === "vscode") return vscode;
    return originalRequire.apply(this, arguments);
  };
  // Node.js 21 has it; bundles written for both sides read it (telemetry).
  if (typeof globalThis.navigator === "undefined")
    globalThis.navigator = { userAgent: `Node.js/${process.version.slice(1)}`, language: "en", platform: process.platform };
}

// ---- Extensions ----

function memento(file) {
  let values = {};
  try {
    values = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    values = {};
  }
  return {
    keys: () => Object.keys(values),
    get: (key, fallback) => (key in values ? values[key] : fallback),
    update(key, value) {
      if (value === undefined) delete values[key];
      else values[key] = value;
      try {
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, JSON.stringify(values));
      } catch (e) {
        output("host", `Couldn't store ${file}: ${e.message}`);
      }
      return Promise.resolve();
    },
    setKeysForSync() {},
  };
}

function loadExtension(id, folder) {
  let manifest = {};
  try {
    manifest = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
  } catch (e) {
    manifest = {};
  }
  const contributes = manifest.contributes || {};
  const properties = [];
  const configuration = contributes.configuration;
  for (const c of Array.isArray(configuration) ? configuration : configuration ? [configuration] : [])
    properties.push(c.properties || {});
  for (const props of properties)
    for (const [key, value] of Object.entries(props))
      if (value && "default" in value && !(key in state.defaults)) state.defaults[key] = value.default;
  const record = {
    id,
    folder,
    manifest,
    events: manifest.activationEvents || [],
    commands: (contributes.commands || []).map((c) => c.command),
    activated: undefined,
  };
  extensionRecords.push({
    id,
    extensionPath: folder,
    extensionUri: Uri.file(folder),
    packageJSON: manifest,
    extensionKind: 2,
    get isActive() {
      return record.done === true;
    },
    exports: undefined,
    activate: () => activate(record),
  });
  return record;
}

function activate(record) {
  if (record.activated) return record.activated;
  record.activated = (async () => {
    try {
      if (!record.manifest.main) {
        record.done = true;
        notify("velmora/activated", { id: record.id });
        return undefined;
      }
      const main = require.resolve(path.resolve(record.folder, record.manifest.main));
      const module = require(main);
      const storage = state.storage ? path.join(state.storage, record.id) : path.join(record.folder, ".storage");
      const context = {
        subscriptions: [],
        extensionPath: record.folder,
        extensionUri: Uri.file(record.folder),
        extension: extensionRecords.find((e) => e.id === record.id),
        extensionMode: enums.ExtensionMode.Production,
        asAbsolutePath: (p) => path.join(record.folder, p),
        globalState: memento(path.join(storage, "global.json")),
        workspaceState: memento(path.join(storage, "workspace.json")),
        storageUri: Uri.file(path.join(storage, "workspace")),
        storagePath: path.join(storage, "workspace"),
        globalStorageUri: Uri.file(path.join(storage, "global")),
        globalStoragePath: path.join(storage, "global"),
        logUri: Uri.file(path.join(storage, "log")),
        logPath: path.join(storage, "log"),
        secrets: {
          get: () => Promise.resolve(undefined),
          store: () => Promise.resolve(),
          delete: () => Promise.resolve(),
          onDidChange: new EventEmitter().event,
        },
        environmentVariableCollection: { replace() {}, append() {}, prepend() {}, get() {}, delete() {}, clear() {} },
      };
      const exports = typeof module.activate === "function" ? await module.activate(context) : undefined;
      const entry = extensionRecords.find((e) => e.id === record.id);
      if (entry) entry.exports = exports;
      record.done = true;
      notify("velmora/activated", { id: record.id });
      return exports;
    } catch (e) {
      notify("velmora/activated", { id: record.id, error: e && e.message ? e.message : String(e) });
      output("host", `${record.id}: ${e && e.stack ? e.stack : e}\n`);
      return undefined;
    }
  })();
  return record.activated;
}

async function activateFor(wanted) {
  await Promise.all(state.extensions.filter((r) => wanted(r.events, r)).map(activate));
}

// ---- Messages from the window ----

const requests = {
  async initialize(params) {
    const options = params.initializationOptions || {};
    state.storage = options.storage || null;
    state.languages = Array.isArray(options.languages) ? options.languages : [];
    state.settings = options.settings && typeof options.settings === "object" ? options.settings : {};
    state.theme = options.theme === "dark" ? "dark" : "light";
    const folder = (params.workspaceFolders || [])[0];
    if (folder && typeof folder.uri === "string" && folder.uri.startsWith("file:")) {
      state.root = fileURLToPath(folder.uri);
      state.workspaceName = folder.name || "";
    }
    for (const [id, extensionFolder] of Object.entries(options.extensions || {}))
      state.extensions.push(loadExtension(id, extensionFolder));
    return {
      capabilities: { textDocumentSync: 1, executeCommandProvider: { commands: [] } },
      serverInfo: { name: "Velmora VS Code extension host", version: process.version },
    };
  },
  shutdown: () => null,
  async "workspace/executeCommand"(params) {
    if (params.velmoraEditor) setActiveEditor(params.velmoraEditor);
    const result = await executeCommand(params.command, ...reviveUris(params.arguments || []));
    return result === undefined ? null : JSON.parse(JSON.stringify(result, (k, v) => (v instanceof Uri ? v.toString() : v)) || "null");
  },
  "velmora/treeChildren": treeChildren,
  async "velmora/treeCommand"(params) {
    const tree = trees.get(String(params.view));
    const element = tree && params.handle !== undefined ? tree.handles.get(String(params.handle)) : undefined;
    await executeCommand(params.command, ...(element === undefined ? [] : [element]));
    return null;
  },
  "velmora/openWebviewView": openWebviewView,
  "textDocument/completion": complete,
  "textDocument/hover": hover,
  "textDocument/formatting": formatting,
  "textDocument/signatureHelp": signatureHelp,
};

const notifications = {
  async initialized() {
    await activateFor((events) =>
      events.some((e) => e === "*" || e === "onStartupFinished" || e.startsWith("workspaceContains:")),
    );
    reportCapabilities();
  },
  exit: () => process.exit(0),
  "textDocument/didOpen"({ textDocument: t }) {
    const doc = new TextDocument(uriOf(t.uri), t.languageId, t.version, t.text);
    documents.set(t.uri, doc);
    docEvents.open.fire(doc);
    activateFor((events) => events.includes(`onLanguage:${t.languageId}`));
  },
  "textDocument/didChange"({ textDocument: t, contentChanges }) {
    const doc = documents.get(t.uri);
    if (!doc || !contentChanges.length) return;
    const last = contentChanges[contentChanges.length - 1];
    if (last.text === doc.getText()) {
      doc.version = t.version;
      return;
    }
    doc._set(last.text, t.version);
    doc.isDirty = true;
    docEvents.change.fire({ document: doc, contentChanges: [{ text: last.text }], reason: undefined });
  },
  "textDocument/didSave"({ textDocument: t }) {
    const doc = documents.get(t.uri);
    if (!doc) return;
    doc.isDirty = false;
    docEvents.save.fire(doc);
  },
  "textDocument/didClose"({ textDocument: t }) {
    const doc = documents.get(t.uri);
    if (!doc) return;
    documents.delete(t.uri);
    doc.isClosed = true;
    if (activeEditor && activeEditor.document === doc) setActiveEditor(undefined);
    docEvents.close.fire(doc);
  },
  "velmora/editor": (params) => setActiveEditor(params),
  "velmora/theme"(params) {
    state.theme = params.kind === "dark" ? "dark" : "light";
    themeEvents.fire(window.activeColorTheme);
  },
  "workspace/didChangeConfiguration"(params) {
    const before = state.settings;
    state.settings = params.settings && typeof params.settings === "object" ? params.settings : {};
    configEvents.fire(configurationChange(before));
  },
  "velmora/treeSelected"(params) {
    const tree = trees.get(String(params.view));
    const element = tree && tree.handles.get(String(params.handle));
    if (!tree || element === undefined) return;
    tree.view.selection = [element];
    tree.events.selection.fire({ selection: [element] });
  },
  "velmora/treeExpanded"(params) {
    const tree = trees.get(String(params.view));
    const element = tree && tree.handles.get(String(params.handle));
    if (!tree || element === undefined) return;
    (params.expanded ? tree.events.expand : tree.events.collapse).fire({ element });
  },
  "velmora/webviewClosed"(params) {
    const page = webviews.get(String(params.id));
    if (!page) return;
    webviews.delete(page.id);
    for (const res of page.streams) res.end();
    page.disposed.fire();
  },
};

async function onMessage(message) {
  if (message.method === undefined) {
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.error) waiter.reject(new Error(message.error.message));
    else waiter.resolve(message.result === undefined ? null : message.result);
    return;
  }
  const params = message.params || {};
  if (message.id === undefined) {
    const handler = notifications[message.method];
    if (!handler) return;
    try {
      await handler(params);
    } catch (e) {
      output("host", `${message.method} failed: ${e && e.stack ? e.stack : e}\n`);
    }
    return;
  }
  const handler = requests[message.method];
  if (!handler) {
    send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: `Unhandled method ${message.method}` } });
    return;
  }
  try {
    const result = await handler(params);
    send({ jsonrpc: "2.0", id: message.id, result: result === undefined ? null : result });
  } catch (e) {
    send({ jsonrpc: "2.0", id: message.id, error: { code: -32603, message: e && e.message ? e.message : String(e) } });
  }
}

// What the extensions start ends with the host: every child process is
// followed and killed when the host exits, however it exits.
function followChildren() {
  const { ChildProcess } = require("child_process");
  const children = new Set();
  const spawn = ChildProcess.prototype.spawn;
  ChildProcess.prototype.spawn = function followedSpawn(...args) {
    const result = spawn.apply(this, args);
    children.add(this);
    this.once("exit", () => children.delete(this));
    return result;
  };
  process.on("exit", () => {
    for (const child of children) {
      try {
        child.kill("SIGKILL");
      } catch (e) {
        // gone already
      }
    }
  });
}

if (require.main === module) {
  redirectConsole();
  answerVsCodeRequires();
  followChildren();
  process.on("uncaughtException", (e) => output("host", `Uncaught: ${e && e.stack ? e.stack : e}\n`));
  process.on("unhandledRejection", (e) => output("host", `Unhandled rejection: ${e && e.stack ? e.stack : e}\n`));
  process.stdin.on("data", frameReader(onMessage));
  // The window is gone: so is the host.
  process.stdin.on("end", () => process.exit(0));
}

module.exports = { frameReader, TextDocument, Position, Range, Uri, strict, applyTextEdits };
