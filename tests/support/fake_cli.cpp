/*
 * Holds two Python programs that play an agent's command-line tool in a terminal. Both switch the
 * terminal to raw mode, turn bracketed paste on, print a ready line and then collect input until
 * it ends or a paste contains "quit". A paste is acted on only when its end marker and one more
 * byte have arrived, so text pasted without a following key stays in the buffer. FAKE_CLI_RECORD
 * must be set, or either script stops with an error.
 */
#include "fake_cli.h"

namespace fake_cli {

// The arguments go to the record's name plus .args before the ready line is printed, so a test
// that has seen that line can read them. Input goes unchanged to .raw, and each paste becomes a
// JSON line in the record itself. Markers are six bytes long, so the text starts at start + 6 and
// the byte at end + 6 tells whether Enter followed; raw mode keeps that byte a carriage return.
const char* const kTyping = R"PY(
import os, sys, tty, json
record = os.environ["FAKE_CLI_RECORD"]
with open(record + ".args", "w") as f:
    json.dump({"args": sys.argv[1:], "hookConfig": os.environ.get("VELMORA_HOOK_CONFIG")}, f)
tty.setraw(0)
os.write(1, b"\x1b[?2004hfake tool ready\r\n")
buf = b""
while True:
    chunk = os.read(0, 4096)
    if not chunk:
        break
    with open(record + ".raw", "ab") as f:
        f.write(chunk)
    buf += chunk
    while True:
        start = buf.find(b"\x1b[200~")
        end = buf.find(b"\x1b[201~", start + 1)
        if start < 0 or end < 0 or len(buf) < end + 7:
            break
        text = buf[start + 6:end]
        enter = buf[end + 6:end + 7] == b"\r"
        buf = buf[end + 7:]
        with open(record, "a") as f:
            f.write(json.dumps({"prompt": text.decode(), "enter": enter}) + "\n")
        if b"quit" in text:
            os._exit(3)
)PY";

// Needs a --settings argument, whose folder must hold settings.json and mcp.json. After the start
// report, each paste plays one turn: the prompt, an edit of its own, a write_file call to the
// server between its before and after reports, context figures and the stop. "quit" ends it right
// after the prompt report. The empty ProxyHandler keeps proxy settings in the environment from
// diverting the call.
const char* const kHooks = R"PY(
import os, sys, tty, json, subprocess, urllib.request
record = os.environ["FAKE_CLI_RECORD"]
args = sys.argv[1:]
folder = os.path.dirname(args[args.index("--settings") + 1])
settings = json.load(open(os.path.join(folder, "settings.json")))
command = settings["hooks"]["SessionStart"][0]["hooks"][0]["command"]
server = json.load(open(os.path.join(folder, "mcp.json")))["mcpServers"]["velmora"]

def note(kind, value):
    with open(record, "a") as f:
        f.write(json.dumps({"kind": kind, "reply": value}) + "\n")

def hook(kind, report):
    out = subprocess.run(command, shell=True, input=json.dumps(report).encode(), capture_output=True)
    note(kind, out.stdout.decode())

def tool(name, arguments):
    body = {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": arguments}}
    headers = dict(server["headers"])
    headers["Content-Type"] = "application/json"
    headers["Accept"] = "application/json, text/event-stream"
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(server["url"], data=json.dumps(body).encode(), headers=headers)
    with opener.open(request, timeout=30) as r:
        note("tools/call", json.loads(r.read())["result"]["content"][0]["text"])

tty.setraw(0)
os.write(1, b"\x1b[?2004hfake tool ready\r\n")
hook("SessionStart", {"hook_event_name": "SessionStart", "source": "startup"})
buf = b""
while True:
    chunk = os.read(0, 4096)
    if not chunk:
        break
    buf += chunk
    start = buf.find(b"\x1b[200~")
    end = buf.find(b"\x1b[201~", start + 1)
    if start < 0 or end < 0 or len(buf) < end + 7:
        continue
    text = buf[start + 6:end].decode()
    buf = buf[end + 7:]
    hook("UserPromptSubmit", {"hook_event_name": "UserPromptSubmit", "prompt": text})
    if "quit" in text:
        os._exit(3)
    hook("own edit", {"hook_event_name": "PreToolUse", "tool_name": "Edit", "tool_use_id": "t1",
                      "tool_input": {"file_path": "src/a.txt", "old_string": "old", "new_string": "new"}})
    edit = {"path": "src/a.txt", "content": "new\n"}
    hook("PreToolUse", {"hook_event_name": "PreToolUse", "tool_name": "mcp__velmora__write_file",
                        "tool_use_id": "t2", "tool_input": edit})
    tool("write_file", edit)
    hook("PostToolUse", {"hook_event_name": "PostToolUse", "tool_name": "mcp__velmora__write_file",
                         "tool_use_id": "t2", "tool_input": edit, "tool_response": {}})
    hook("status", {"context_window": {"context_window_size": 200000,
                                       "current_usage": {"input_tokens": 900}}})
    hook("Stop", {"hook_event_name": "Stop", "last_assistant_message": "Fixed it.",
                  "transcript_path": os.environ["FAKE_CLI_TRANSCRIPT"]})
)PY";

}  // namespace fake_cli
