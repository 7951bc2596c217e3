"use strict";
// Runs assets/vscode/host.js as the window does and plays the window's side.
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL } = require("url");

const root = path.resolve(__dirname, "../../../..");
const hostScript = path.join(root, "assets/vscode/host.js");
const fixtures = path.join(root, "tests/fixtures/vscode");
const { frameReader } = require(hostScript);

class Host {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "vshost-"));
    this.workspace = path.join(this.dir, "workspace");
    fs.mkdirSync(this.workspace);
    this.child = spawn(process.execPath, [hostScript], { cwd: this.workspace, stdio: ["pipe", "pipe", "pipe"] });
    this.messages = [];
    this.waiters = [];
    this.answers = {}; // method -> function(params) giving the window's answer
    this.nextId = 1;
    this.pending = new Map();
    this.stdoutJunk = "";
    this.stderr = "";
    this.child.stderr.on("data", (c) => (this.stderr += c));
    this.child.stdout.on("data", (chunk) => {
      // Anything outside a frame would break the channel.
      if (!/^Content-Length: /.test(chunk.toString("latin1")) && !this._inFrame) this.stdoutJunk += chunk;
      this._read(chunk);
    });
    this._read = frameReader((m) => this._onMessage(m));
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
  }
  file(name, text) {
    const p = path.join(this.workspace, name);
    fs.writeFileSync(p, text);
    return p;
  }
  uri(name) {
    return pathToFileURL(path.join(this.workspace, name)).href;
  }
  send(message) {
    const body = Buffer.from(JSON.stringify(message));
    this.child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    this.child.stdin.write(body);
  }
  notify(method, params) {
    this.send({ jsonrpc: "2.0", method, params });
  }
  request(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ jsonrpc: "2.0", id, method, params });
    });
  }
  _onMessage(m) {
    if (m.method === undefined) {
      const p = this.pending.get(m.id);
      this.pending.delete(m.id);
      if (m.error) p.reject(new Error(m.error.message));
      else p.resolve(m.result);
      return;
    }
    this.messages.push(m);
    if (m.id !== undefined) {
      const answer = this.answers[m.method];
      Promise.resolve(answer ? answer(m.params) : null).then((result) =>
        this.send({ jsonrpc: "2.0", id: m.id, result: result === undefined ? null : result }),
      );
    }
    for (const w of this.waiters.slice()) if (w.test()) w.resolve();
  }
  of(method) {
    return this.messages.filter((m) => m.method === method).map((m) => m.params);
  }
  // Waits until `count` messages of the method came; gives their params.
  waitFor(method, count = 1, test = () => true) {
    const done = () => this.of(method).filter(test).length >= count;
    return new Promise((resolve, reject) => {
      if (done()) return resolve(this.of(method).filter(test));
      const waiter = { test: done, resolve: () => resolve(this.of(method).filter(test)) };
      this.waiters.push(waiter);
      setTimeout(() => reject(new Error(`no ${method} (${this.stderr})`)), 15000).unref();
    });
  }
  async start(extensions, settings = {}) {
    const options = {
      extensions: Object.fromEntries(extensions.map(([id, folder]) => [id, folder])),
      storage: path.join(this.dir, "storage"),
      languages: [{ id: "plaintext", extensions: [".txt"], filenames: [] }],
      settings,
      theme: "dark",
    };
    const answer = await this.request("initialize", {
      processId: null,
      rootUri: pathToFileURL(this.workspace).href,
      workspaceFolders: [{ uri: pathToFileURL(this.workspace).href, name: "workspace" }],
      initializationOptions: options,
      capabilities: {},
    });
    this.notify("initialized", {});
    return answer;
  }
  open(name, text, languageId = "plaintext") {
    this.file(name, text);
    this.notify("textDocument/didOpen", { textDocument: { uri: this.uri(name), languageId, version: 1, text } });
  }
  editor(name, line = 0, character = 0) {
    const at = { line, character };
    return { uri: this.uri(name), selections: [{ anchor: at, active: at }], tabSize: 4, insertSpaces: true };
  }
  run(command, args = [], editor) {
    return this.request("workspace/executeCommand", { command, arguments: args, velmoraEditor: editor });
  }
  async close() {
    this.child.stdin.end();
    await this.exited;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A folder holding package.json and main.js written from the given texts.
function extension(dir, name, manifest, code) {
  const folder = path.join(dir, name);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "package.json"), JSON.stringify({ name, main: "./main.js", ...manifest }));
  fs.writeFileSync(path.join(folder, "main.js"), code);
  return folder;
}

// Applies LSP text edits to a text, as the window would.
function applyEdits(text, edits) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === "\n") starts.push(i + 1);
  const offset = (p) => starts[p.line] + p.character;
  const spans = edits.map((e) => [offset(e.range.start), offset(e.range.end), e.newText]).sort((a, b) => b[0] - a[0]);
  for (const [s, e, t] of spans) text = text.slice(0, s) + t + text.slice(e);
  return text;
}

module.exports = { Host, extension, applyEdits, fixtures };
