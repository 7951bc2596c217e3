#pragma once
// Long TypeScript lines with template strings, arrow functions and type annotations, the text
// that the editor view's and the grammar's benchmarks repeat ("%1" takes a number).
inline constexpr const char* kTypeScriptLines[] = {
    "export async function load%1(path: string, retries = 3): Promise<Item[]> {",
    "  const response = await fetch(`${base}/items/${path}?page=%1`, { method: \"GET\" });",
    "  if (!response.ok) throw new Error(\"request %1 failed: \" + response.status);",
    "  // Items arrive newest first; the view wants them oldest first.",
    "  return (await response.json()).items.reverse().map((it: Item) => ({ ...it, seen: false }));",
    "}",
    "",
};
