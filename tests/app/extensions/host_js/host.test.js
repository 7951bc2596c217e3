"use strict";
// host.js under real Node.js, with the window's side played by the harness.
const test = require("node:test");
const assert = require("node:assert");
const path = require("path");
const { Host, extension, applyEdits, fixtures } = require("./harness");
const { frameReader, TextDocument, Uri, strict, applyTextEdits, Range } = require("../../../../assets/vscode/host.js");

const conflict = "top\n<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> feature\nbottom\n";

test("frames split anywhere, or two in one chunk, each arrive once", () => {
  const got = [];
  const read = frameReader((m) => got.push(m));
  const frame = (o) => {
    const body = Buffer.from(JSON.stringify(o));
    return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
  };
  const both = Buffer.concat([frame({ a: "ü" }), frame({ b: 2 })]);
  for (const cut of [1, 10, 23, both.length - 1]) {
    got.length = 0;
    read(both.slice(0, cut));
    read(both.slice(cut));
    assert.deepStrictEqual(got, [{ a: "ü" }, { b: 2 }], `cut at ${cut}`);
  }
});

test("documents: lines, offsets and edits, CRLF included", () => {
  const cases = [
    { what: "last line without break", text: "ab\ncd", line: 1, lineText: "cd", offset: [1, 1, 4] },
    { what: "CRLF", text: "ab\r\ncd\r\n", line: 0, lineText: "ab", offset: [1, 0, 4] },
    { what: "empty", text: "", line: 0, lineText: "", offset: [0, 5, 0] },
  ];
  for (const c of cases) {
    const doc = new TextDocument(Uri.file("/w/a.txt"), "plaintext", 1, c.text);
    assert.strictEqual(doc.lineAt(c.line).text, c.lineText, c.what);
    const [line, character, offset] = c.offset;
    assert.strictEqual(doc.offsetAt({ line, character }), offset, c.what);
  }
  const doc = new TextDocument(Uri.file("/w/a.txt"), "plaintext", 1, "one two three");
  const edited = applyTextEdits(doc, [
    { range: new Range(0, 0, 0, 3), newText: "1" },
    { range: new Range(0, 8, 0, 13), newText: "3" },
  ]);
  assert.strictEqual(edited, "1 two 3");
});

test("a member the host does not carry throws an error naming it", () => {
  const api = strict({ known: 1 }, "vscode.window");
  assert.strictEqual(api.known, 1);
  assert.strictEqual(api.then, undefined);
  assert.throws(() => api.createTerminal, /vscode\.window\.createTerminal is not available/);
});

test("merge-conflict starts with the workspace and accepts all current changes as one edit", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  let text = conflict;
  host.answers["workspace/applyEdit"] = (p) => {
    const [uri, edits] = Object.entries(p.edit.changes)[0];
    assert.strictEqual(uri, host.uri("a.txt"));
    text = applyEdits(text, edits);
    return { applied: true };
  };
  await host.start([["vscode.merge-conflict", path.join(fixtures, "merge-conflict")]]);
  const [activated] = await host.waitFor("velmora/activated");
  assert.deepStrictEqual(activated, { id: "vscode.merge-conflict" });
  host.open("a.txt", conflict);
  await host.run("merge-conflict.accept.all-current", [], host.editor("a.txt", 2));
  assert.strictEqual(host.of("workspace/applyEdit").length, 1);
  assert.strictEqual(text, "top\nmine\nbottom\n");
});

test("merge-conflict warns when there is no conflict, and reads its settings", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  await host.start([["vscode.merge-conflict", path.join(fixtures, "merge-conflict")]], {
    "merge-conflict.codeLens.enabled": false,
  });
  await host.waitFor("velmora/activated");
  host.open("plain.txt", "nothing to merge\n");
  await host.run("merge-conflict.next", [], host.editor("plain.txt"));
  const [warning] = await host.waitFor("window/showMessage");
  assert.strictEqual(warning.type, 2);
  assert.match(warning.message, /No merge conflicts/);
  assert.strictEqual(host.of("workspace/applyEdit").length, 0);
});

test("references-view: a find fills its tree, sets its context keys, and copies to the clipboard", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  // The references come from a provider of another extension.
  const provider = extension(
    host.dir,
    "refs",
    { activationEvents: ["*"] },
    `const vscode = require("vscode");
     exports.activate = (context) => {
       context.subscriptions.push(vscode.languages.registerReferenceProvider("plaintext", {
         provideReferences: (doc) => [new vscode.Location(doc.uri, new vscode.Range(0, 0, 0, 5)),
                                      new vscode.Location(doc.uri, new vscode.Range(2, 0, 2, 5))],
       }));
     };`,
  );
  let clipboard;
  host.answers["velmora/clipboard"] = (p) => {
    clipboard = p.text;
    return null;
  };
  await host.start([
    ["test.refs", provider],
    ["vscode.references-view", path.join(fixtures, "references-view")],
  ]);
  await host.waitFor("velmora/activated");
  host.open("a.txt", "hello\nworld\nhello again\n");
  await host.run("references-view.findReferences", [], host.editor("a.txt"));
  const keys = () => Object.fromEntries(host.of("velmora/context").map((c) => [c.key, c.value]));
  await host.waitFor("velmora/context", 1, (c) => c.key === "reference-list.hasResult" && c.value === true);
  assert.strictEqual(keys()["reference-list.isActive"], true);
  const root = await host.request("velmora/treeChildren", { view: "references-view.tree" });
  assert.strictEqual(root.items.length, 1);
  assert.strictEqual(root.items[0].label, "a.txt");
  assert.strictEqual(root.items[0].collapsible, 1);
  const lines = await host.request("velmora/treeChildren", { view: "references-view.tree", handle: root.items[0].handle });
  assert.deepStrictEqual(lines.items.map((i) => i.command && i.command.command), ["vscode.open", "vscode.open"]);
  const [message] = await host.waitFor("velmora/treeView", 1, (v) => typeof v.message === "string" && /result/.test(v.message));
  assert.strictEqual(message.message, "2 results in 1 file");
  await host.request("velmora/treeCommand", { view: "references-view.tree", command: "references-view.copyAll", handle: lines.items[0].handle });
  await host.waitFor("velmora/clipboard");
  assert.match(clipboard, /1, 1: hello/);
  assert.match(clipboard, /3, 1: hello again/);
});

test("references-view: its history is offered in a quick pick", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  host.answers["velmora/quickPick"] = () => null;
  await host.start([["vscode.references-view", path.join(fixtures, "references-view")]]);
  await host.run("references-view.pickFromHistory");
  const [pick] = host.of("velmora/quickPick");
  assert.deepStrictEqual(pick, { items: [], placeHolder: "Select previous reference search", canPickMany: false });
});

test("an extension whose activate throws is reported once, the others still start", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  const broken = extension(host.dir, "broken", { activationEvents: ["*"] }, `exports.activate = () => { throw new Error("boom"); };`);
  const missing = extension(host.dir, "missing", { activationEvents: ["*"] },
    `exports.activate = () => { require("vscode").window.createTerminal("x"); };`);
  const fine = extension(host.dir, "fine", { activationEvents: ["onStartupFinished"] }, `exports.activate = () => {};`);
  await host.start([["t.broken", broken], ["t.missing", missing], ["t.fine", fine]]);
  const activated = await host.waitFor("velmora/activated", 3);
  const byId = Object.fromEntries(activated.map((a) => [a.id, a.error]));
  assert.deepStrictEqual(Object.keys(byId).sort(), ["t.broken", "t.fine", "t.missing"]);
  assert.strictEqual(byId["t.broken"], "boom");
  assert.match(byId["t.missing"], /vscode\.window\.createTerminal is not available/);
  assert.strictEqual(byId["t.fine"], undefined);
});

test("console output of an extension becomes output notifications, never bytes on stdout", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  const noisy = extension(host.dir, "noisy", { activationEvents: ["*"] },
    `console.log("loaded %d", 1); process.stdout.write("raw\\n"); exports.activate = () => console.error("active");`);
  await host.start([["t.noisy", noisy]]);
  await host.waitFor("velmora/activated");
  const texts = host.of("velmora/output").map((o) => `${o.channel}:${o.text}`);
  assert.deepStrictEqual(texts, ["console:loaded 1", "stdout:raw\n", "console:active"]);
  assert.strictEqual(host.stdoutJunk, "");
});

test("every method of the protocol, from the extension API", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  const all = extension(host.dir, "all", { activationEvents: ["*"], contributes: { configuration: { properties: { "all.size": { default: 3 } } } } },
    `const vscode = require("vscode");
     exports.activate = (context) => {
       const item = vscode.window.createStatusBarItem(vscode.StatusBarAlignment.Right, 7);
       item.text = "$(sync~spin) Busy"; item.command = "all.run"; item.show();
       context.subscriptions.push(vscode.commands.registerCommand("all.run", async (arg) => {
         const out = {};
         out.message = await vscode.window.showWarningMessage("Pick", { modal: true }, "Yes", "No");
         out.pick = await vscode.window.showQuickPick(["a", "b"], { placeHolder: "which" });
         out.input = await vscode.window.showInputBox({ prompt: "name", value: "x", password: true });
         const edit = new vscode.WorkspaceEdit();
         edit.insert(vscode.window.activeTextEditor.document.uri, new vscode.Position(0, 0), ">");
         out.applied = await vscode.workspace.applyEdit(edit);
         out.saved = await vscode.window.activeTextEditor.document.save();
         await vscode.commands.executeCommand("workbench.action.files.saveAll");
         await vscode.env.clipboard.writeText("copied");
         out.clipboard = await vscode.env.clipboard.readText();
         out.size = vscode.workspace.getConfiguration("all").get("size");
         vscode.window.showInformationMessage("Done");
         await vscode.window.withProgress({ title: "Working" }, async () => {});
         const channel = vscode.window.createOutputChannel("All"); channel.appendLine("line"); channel.show();
         await vscode.window.showTextDocument(vscode.window.activeTextEditor.document, { selection: new vscode.Range(1, 2, 1, 2) });
         vscode.window.activeTextEditor.revealRange(new vscode.Range(2, 0, 2, 0));
         vscode.window.activeTextEditor.selection = new vscode.Selection(0, 1, 0, 2);
         vscode.env.openExternal(vscode.Uri.parse("https://example.com/x"));
         await vscode.commands.executeCommand("setContext", "all.ready", true);
         const emitter = new vscode.EventEmitter();
         const tree = vscode.window.createTreeView("all.tree", { treeDataProvider: { onDidChangeTreeData: emitter.event,
           getChildren: () => ["leaf"], getTreeItem: (e) => new vscode.TreeItem(e) } });
         tree.message = "Nothing"; emitter.fire();
         vscode.window.registerWebviewViewProvider("all.view", { resolveWebviewView: (v) => { v.webview.html = "<p>hi</p>"; } });
         const panel = vscode.window.createWebviewPanel("all.page", "Page", 1, {}); panel.webview.html = "<b>page</b>";
         await vscode.workspace.getConfiguration("all").update("size", 4);
         return { ...out, arg };
       }));
     };`);
  host.answers["window/showMessageRequest"] = () => ({ title: "No" });
  host.answers["velmora/quickPick"] = () => 1;
  host.answers["velmora/inputBox"] = () => "typed";
  host.answers["workspace/applyEdit"] = () => ({ applied: true });
  host.answers["velmora/save"] = () => true;
  host.answers["velmora/executeCommand"] = () => true;
  host.answers["velmora/clipboard"] = (p) => (p.text === undefined ? "from window" : null);
  await host.start([["t.all", all]]);
  await host.waitFor("velmora/activated");
  host.open("a.txt", "abc\ndef\nghi\n");
  const result = await host.run("all.run", [5], host.editor("a.txt"));
  assert.deepStrictEqual(result, {
    message: "No", pick: "b", input: "typed", applied: true, saved: true, clipboard: "from window", size: 3, arg: 5,
  });
  const [status] = host.of("velmora/statusBar");
  assert.deepStrictEqual(status, { id: "status.1", text: "$(sync~spin) Busy", command: "all.run", alignment: "right", priority: 7, visible: true });
  assert.deepStrictEqual(host.of("window/showMessageRequest")[0], { type: 2, message: "Pick", actions: [{ title: "Yes" }, { title: "No" }], velmoraModal: true });
  assert.deepStrictEqual(host.of("velmora/inputBox")[0], { prompt: "name", value: "x", password: true });
  assert.deepStrictEqual(host.of("velmora/executeCommand")[0], { command: "workbench.action.files.saveAll", arguments: [] });
  assert.deepStrictEqual(host.of("velmora/clipboard"), [{ text: "copied" }, {}]);
  assert.deepStrictEqual(host.of("window/showMessage")[0], { type: 3, message: "Done" });
  assert.deepStrictEqual(host.of("velmora/progress"), [{ id: "progress.1", title: "Working" }, { id: "progress.1", done: true }]);
  assert.ok(host.of("velmora/output").some((o) => o.channel === "All" && o.text === "line\n"));
  assert.strictEqual(host.of("velmora/showOutput").length, 1);
  assert.deepStrictEqual(host.of("velmora/openFile")[0].selection.start, { line: 1, character: 2 });
  assert.deepStrictEqual(host.of("velmora/reveal")[0].range.start, { line: 2, character: 0 });
  assert.deepStrictEqual(host.of("velmora/setSelections")[0].selections, [{ anchor: { line: 0, character: 1 }, active: { line: 0, character: 2 } }]);
  assert.deepStrictEqual(host.of("velmora/openExternal")[0], { uri: "https://example.com/x" });
  assert.deepStrictEqual(host.of("velmora/context").at(-1), { key: "all.ready", value: true });
  assert.deepStrictEqual(host.of("velmora/treeView")[0], { view: "all.tree", message: "Nothing" });
  assert.deepStrictEqual(host.of("velmora/treeChanged")[0], { view: "all.tree" });
  assert.deepStrictEqual(host.of("velmora/viewsChanged")[0], { webviewViews: ["all.view"] });
  assert.deepStrictEqual(host.of("velmora/updateSetting")[0], { key: "all.size", value: 4 });
  const [page] = await host.waitFor("velmora/webview");
  assert.match(page.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
  assert.strictEqual(await host.request("velmora/openWebviewView", { view: "all.view" }), true);
  const root = await host.request("velmora/treeChildren", { view: "all.tree" });
  assert.strictEqual(root.items[0].label, "leaf");
  host.notify("velmora/webviewClosed", { id: "webview.1" });
  host.notify("velmora/treeSelected", { view: "all.tree", handle: root.items[0].handle });
  host.notify("velmora/treeExpanded", { view: "all.tree", handle: root.items[0].handle, expanded: true });
  host.notify("velmora/theme", { kind: "light" });
  host.notify("velmora/editor", {});
  host.notify("workspace/didChangeConfiguration", { settings: { "all.size": 9 } });
  assert.strictEqual(await host.request("shutdown", null), null);
});

test("signature help comes from the first provider with an answer, documentation as markdown", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  const sig = extension(host.dir, "sig", { activationEvents: ["*"] },
    `const vscode = require("vscode");
     exports.activate = (context) => {
       context.subscriptions.push(vscode.languages.registerSignatureHelpProvider("plaintext", {
         provideSignatureHelp: () => undefined }, "("));
       context.subscriptions.push(vscode.languages.registerSignatureHelpProvider("plaintext", {
         provideSignatureHelp: (doc, position, token, context) => {
           const help = new vscode.SignatureHelp();
           const info = new vscode.SignatureInformation("add(a, b)", new vscode.MarkdownString("Adds *two*"));
           info.parameters = [new vscode.ParameterInformation("a", "first"), new vscode.ParameterInformation([7, 8])];
           help.signatures = [info];
           help.activeParameter = position.character > 4 ? 1 : 0;
           help.activeSignature = context.triggerKind === vscode.SignatureHelpTriggerKind.TriggerCharacter ? 0 : 9;
           return help;
         } }, { triggerCharacters: [","] }));
     };`);
  await host.start([["t.sig", sig]]);
  await host.waitFor("velmora/activated");
  const [caps] = await host.waitFor("velmora/capabilities");
  assert.deepStrictEqual(caps.signatureHelpTriggerCharacters.sort(), ["(", ","]);
  host.open("a.txt", "add(1, 2)\n");
  const help = await host.request("textDocument/signatureHelp", {
    textDocument: { uri: host.uri("a.txt") }, position: { line: 0, character: 6 },
    context: { triggerKind: 2, triggerCharacter: ",", isRetrigger: false },
  });
  assert.deepStrictEqual(help, {
    signatures: [{ label: "add(a, b)", documentation: { kind: "markdown", value: "Adds *two*" },
                   parameters: [{ label: "a", documentation: "first" }, { label: [7, 8] }] }],
    activeSignature: 0, activeParameter: 1,
  });
  const none = await host.request("textDocument/signatureHelp", {
    textDocument: { uri: host.uri("b.txt") }, position: { line: 0, character: 0 } });
  assert.strictEqual(none, null);
});

test("a webview answers only its own path, with our Host, and posts only from its origin", async (t) => {
  const host = new Host();
  t.after(() => host.close());
  const page = extension(host.dir, "page", { activationEvents: ["*"] },
    `const vscode = require("vscode");
     exports.activate = () => {
       const panel = vscode.window.createWebviewPanel("p", "P", 1, {});
       panel.webview.onDidReceiveMessage((m) => vscode.window.showInformationMessage("got " + m.n));
       panel.webview.html = "<i>page</i>";
     };`);
  await host.start([["t.page", page]]);
  const [shown] = await host.waitFor("velmora/webview");
  const url = new URL(shown.url);
  const http = require("http");
  const call = (p, { method = "GET", headers = {}, body } = {}) =>
    new Promise((resolve) => {
      const req = http.request({ host: "127.0.0.1", port: url.port, path: p, method, headers }, (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      });
      if (body) req.write(body);
      req.end();
    });
  const own = { Host: url.host };
  const cases = [
    { what: "the page", path: url.pathname, headers: own, status: 200 },
    { what: "another path", path: "/" + "0".repeat(64), headers: own, status: 404 },
    { what: "a rebound host name", path: url.pathname, headers: { Host: `evil.example:${url.port}` }, status: 404 },
    { what: "a post from elsewhere", path: url.pathname + "/message", method: "POST", headers: { ...own, Origin: "http://evil.example" }, body: "{}", status: 404 },
    { what: "a post from the page", path: url.pathname + "/message", method: "POST", headers: { ...own, Origin: url.origin }, body: '{"n":1}', status: 204 },
  ];
  for (const c of cases) {
    const answer = await call(c.path, c);
    assert.strictEqual(answer.status, c.status, c.what);
    if (c.status === 200) assert.match(answer.text, /<i>page<\/i>/);
  }
  const [message] = await host.waitFor("window/showMessage");
  assert.strictEqual(message.message, "got 1");
});

test("the host ends when its input ends, and so does what its extensions started", async () => {
  const host = new Host();
  const starter = extension(host.dir, "starter", { activationEvents: ["*"] },
    `const { spawn } = require("child_process");
     exports.activate = () => { const c = spawn("sleep", ["60"]); console.log(String(c.pid)); };`);
  await host.start([["t.starter", starter]]);
  const [line] = await host.waitFor("velmora/output");
  const pid = Number(line.text);
  assert.ok(pid > 0);
  host.child.stdin.end();
  const { code } = await host.exited;
  assert.strictEqual(code, 0);
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (e) {
      return false;
    }
  };
  for (let i = 0; i < 100 && alive(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.strictEqual(alive(), false);
});
