// One conversion through the WebAssembly module: the input and its extra files (textures) are
// staged in the module's in-memory file system, converted by the core exactly as the
// command-line tool converts them on disk, and read back. Used by the page's worker and by the
// Node.js test; no file leaves the machine.
"use strict";

// A file name as a picker or a drop gives it: no folders, nothing that leaves /job.
function safeFileName(name) {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !name.includes("/") &&
    !name.includes("\0");
}

function clearFolder(FS, folder) {
  for (const name of FS.readdir(folder)) {
    if (name === "." || name === "..") continue;
    const path = folder + "/" + name;
    if (FS.isDir(FS.stat(path).mode)) {
      clearFolder(FS, path);
      FS.rmdir(path);
    } else {
      FS.unlink(path);
    }
  }
}

// The in-memory file system grows a file by an eighth at a time past 1 MiB, copying it every
// time: a 100 MB document would be copied some forty times. Doubling copies it about once.
function growFilesByDoubling(FS) {
  const memfs = FS.filesystems && FS.filesystems.MEMFS;
  if (!memfs || memfs.growsByDoubling) return;
  memfs.growsByDoubling = true;
  memfs.expandFileStorage = function (node, wanted) {
    const capacity = node.contents ? node.contents.length : 0;
    if (capacity >= wanted) return;
    const contents = new Uint8Array(Math.max(wanted, capacity * 2, 256));
    if (node.usedBytes > 0) contents.set(node.contents.subarray(0, node.usedBytes), 0);
    node.contents = contents;
  };
}

// A file's bytes as the file system holds them, without a copy (the file is removed after).
function takeFile(FS, path) {
  const node = FS.lookupPath(path).node;
  const contents = node.contents;
  if (!contents || !node.usedBytes) return new Uint8Array(0);
  return new Uint8Array(contents.buffer, contents.byteOffset, node.usedBytes);
}

function freshJobFolder(FS) {
  growFilesByDoubling(FS);
  if (!FS.analyzePath("/job").exists) FS.mkdir("/job");
  clearFolder(FS, "/job");
  FS.mkdir("/job/out");
}

// The node tree of one file: [{depth, kind, label}], as `vorrel --tree` prints it.
function outlineOf(module, input) {
  const FS = module.FS;
  if (!safeFileName(input.name)) return { ok: false, items: [] };
  freshJobFolder(FS);
  FS.writeFile("/job/" + input.name, input.bytes);
  const outline = module.outline(input.name);
  clearFolder(FS, "/job");
  return outline;
}

// The outline as text, one line a node, as `vorrel --tree` prints it.
function outlineText(outline) {
  return outline.items.map((item) => "  ".repeat(item.depth) + item.kind + " " + item.label + "\n").join("");
}

// Converts `input` ({name, bytes}) with `extras` ([{name, bytes}]: textures beside it) and the
// options ({format: "x" | "x-templates" | "glb", animation, standardSeparators, copyTextures,
// report, fps}). Returns the core's result with `outputs` ([{name, bytes}]: the document
// first, then the textures copied beside it and, when asked, the report) and `reportText`.
function runJob(module, input, extras, options, progress) {
  const FS = module.FS;
  if (!safeFileName(input.name)) throw new Error("bad file name: " + input.name);
  freshJobFolder(FS);
  // The input's bytes become the file's without a copy (the caller does not use them again).
  FS.writeFile("/job/" + input.name, input.bytes, { canOwn: true });
  for (const extra of extras || []) {
    if (safeFileName(extra.name) && extra.name !== input.name) FS.writeFile("/job/" + extra.name, extra.bytes);
  }
  const result = module.convert(input.name, options || {}, progress || null);
  if (result.outOfMemory) {
    clearFolder(FS, "/job");
    const error = new Error("out of memory");
    error.outOfMemory = true;
    throw error;
  }
  const documentName = result.output.slice("out/".length);
  const reportName = result.report.slice("out/".length);
  const outputs = [];
  const present = FS.readdir("/job/out").filter((n) => n !== "." && n !== ".." && !n.startsWith(".vorrel-"));
  if (result.ok && present.includes(documentName)) outputs.push({ name: documentName, bytes: takeFile(FS, "/job/out/" + documentName) });
  for (const name of present.sort()) {
    if (name === documentName || name === reportName) continue;
    if (result.ok) outputs.push({ name, bytes: takeFile(FS, "/job/out/" + name) });
  }
  result.reportText = present.includes(reportName) ? FS.readFile("/job/out/" + reportName, { encoding: "utf8" }) : "";
  if (options && options.report && result.reportText) outputs.push({ name: reportName, bytes: new TextEncoder().encode(result.reportText) });
  result.outputs = outputs;
  result.outline = module.outline(input.name);
  clearFolder(FS, "/job");
  return result;
}

if (typeof module !== "undefined") module.exports = { runJob, outlineOf, outlineText, safeFileName };
