// The page: files in, the node tree, the format and options, the conversion in a worker with
// progress and Cancel, the result (size, warnings, download) and the preview.
import { zipSync } from "fflate";
import { strings, chooseLanguage } from "./strings.js";
import { Preview } from "./preview.js";

const language = chooseLanguage();
const t = strings[language];
document.documentElement.lang = language;
document.title = t.title;
for (const element of document.querySelectorAll("[data-text]")) element.textContent = t[element.dataset.text];

const $ = (id) => document.getElementById(id);
const modelPattern = /\.(cob|scn)$/i;
// Past this the module's memory (4 GiB at most, the input, its scene and the output inside it)
// cannot hold a conversion: such a file is refused before it is read.
const largestInput = 1536 * 1024 * 1024;

const files = new Map();  // name -> File, in the order given
let chosen = null;        // the model whose tree and preview are shown
let outputs = [];         // [{name, bytes, model}] of the last conversion
let preview = null;

// ---- the worker: requests by id; Cancel ends it and starts a new one ----
let worker = null;
let ready = null;
let nextId = 1;
const pending = new Map();

function startWorker() {
  worker = new Worker("worker.js");
  let markReady;
  ready = new Promise((resolve) => (markReady = resolve));
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === "ready") return markReady();
    const request = pending.get(message.id);
    if (!request) return;
    if (message.type === "progress") return request.progress && request.progress(message);
    pending.delete(message.id);
    if (message.type === "error") {
      // The worker closes itself after an error: a new one takes the next request.
      startWorker();
      request.resolve(message);
    } else {
      request.resolve(message);
    }
  };
  worker.onerror = (event) => {
    for (const request of pending.values()) request.resolve({ type: "error", kind: "internal", message: event.message });
    pending.clear();
  };
}

async function ask(message, transfer, progress) {
  await ready;
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, { resolve, progress });
    worker.postMessage({ ...message, id }, transfer || []);
  });
}

function cancelWork() {
  worker.terminate();
  for (const request of pending.values()) request.resolve({ type: "cancelled" });
  pending.clear();
  startWorker();
}

startWorker();
$("status").textContent = t.loading;
ready.then(() => {
  if (!files.size) $("status").textContent = t.readyText;
  document.body.dataset.ready = "true";
});

// ---- files ----
async function bytesOf(file) {
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
}

function models() {
  return [...files.keys()].filter((name) => modelPattern.test(name));
}

function kindOf(name) {
  if (modelPattern.test(name)) return t.model;
  if (/\.(jpe?g|png|bmp|tga|gif|ppm)$/i.test(name)) return t.texture;
  return t.other;
}

function addFiles(list) {
  for (const file of list) files.set(file.name, file);
  if (!chosen || !files.has(chosen)) chosen = models()[0] || null;
  showFiles();
  if (chosen) showTree(chosen);
}

function showFiles() {
  const list = $("file-list");
  list.replaceChildren();
  for (const [name, file] of files) {
    const item = document.createElement("li");
    item.textContent = `${name} (${t.size(file.size)})`;
    const kind = document.createElement("span");
    kind.className = "kind";
    kind.textContent = kindOf(name);
    item.append(kind);
    if (modelPattern.test(name)) {
      item.classList.add("model");
      item.classList.toggle("chosen", name === chosen);
      item.tabIndex = 0;
      item.onclick = item.onkeydown = (event) => {
        if (event.type === "keydown" && event.key !== "Enter") return;
        chosen = name;
        showFiles();
        showTree(name);
      };
    }
    list.append(item);
  }
  const n = models().length;
  $("convert").disabled = n === 0;
  if (files.size) $("status").textContent = n ? t.readyToConvert(n) : t.noModels;
}

async function showTree(name) {
  const file = files.get(name);
  $("tree-box").hidden = false;
  $("tree-name").textContent = name;
  $("tree").textContent = "";
  $("tree-note").textContent = "";
  if (file.size > largestInput) return;
  const answer = await ask({ type: "outline", file: await bytesOf(file) });
  if (chosen !== name || answer.type !== "outline") return;
  const outline = answer.outline;
  $("tree").textContent = outline.items.map((item) => "  ".repeat(item.depth) + item.kind + " " + item.label + "\n").join("");
  $("tree-note").textContent = outline.notTrueSpace ? t.notTrueSpace(name) : outline.ok ? "" : t.noTree;
  $("tree").dataset.ok = String(outline.ok);
}

$("files").addEventListener("change", (event) => addFiles(event.target.files));
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  addFiles(event.dataTransfer.files);
});

// ---- options ----
function options() {
  return {
    format: $("format").value,
    animation: $("animation").checked,
    copyTextures: $("copy-textures").checked,
    standardSeparators: $("separators").checked,
    report: $("report").checked,
    fps: Number($("fps").value) > 0 ? Number($("fps").value) : 30,
  };
}
function showOptions() {
  const x = $("format").value !== "glb";
  $("separators").disabled = !x;
  $("fps-label").hidden = x;
}
$("format").addEventListener("change", showOptions);
showOptions();

// ---- messages in plain words ----
function failureWords(name, result) {
  switch (result.failure) {
    case 2: return t.unknownExtension(name);
    case 5: return t.notTrueSpace(name);
    case 6: return t.tooLarge(name, (files.get(name).size / 1e6).toFixed(0));
    case 7: return t.badText(name, result.failureText);
    case 8: return t.asciiScene(name);
    case 9: return t.noScene(name);
    case 10: return t.tooDeep(name);
    case 11: return t.tooManyFrames(name);
    default: return t.failed(name, result.failureText);
  }
}

// The warnings of a converted file for a person: the cut-short file and the missing textures
// in the page's words, anything else as the converter says it.
function warningWords(name, result) {
  const words = [];
  if (result.truncated) words.push(t.truncated(name));
  for (const texture of result.textures) if (!texture.found) words.push(t.textureMissing(name, texture.name));
  for (const warning of result.warnings) {
    if (warning.startsWith(name + " is truncated") || /^texture ".*" not found/.test(warning)) continue;
    words.push(warning);
  }
  return words;
}

function problem(kind, text) {
  const item = document.createElement("li");
  item.className = kind;
  item.textContent = text;
  $("problems").append(item);
  $("problems-section").hidden = false;
}

// ---- the conversion ----
let busy = false;
let timings = [];

async function convertAll() {
  if (busy) return;
  busy = true;
  const chosenOptions = options();
  const names = models();
  const extras = [];
  for (const [name, file] of files) if (!modelPattern.test(name) && file.size <= largestInput) extras.push(await bytesOf(file));
  outputs = [];
  timings = [];
  $("problems").replaceChildren();
  $("problems-section").hidden = true;
  $("results").replaceChildren();
  $("result-section").hidden = true;
  $("convert").disabled = true;
  $("cancel").hidden = false;
  $("progress-box").hidden = false;
  document.body.dataset.state = "converting";
  const started = performance.now();
  let converted = 0;
  let previewBytes = null;
  let previewName = null;
  let cancelled = false;
  for (const [index, name] of names.entries()) {
    const file = files.get(name);
    const label = t.converting(index + 1, names.length, name);
    $("progress-text").textContent = label;
    $("progress").value = 0;
    if (file.size > largestInput) {
      problem("error", t.tooLarge(name, (file.size / 1e6).toFixed(0)));
      continue;
    }
    const fileStarted = performance.now();
    const input = await bytesOf(file);
    const readSeconds = (performance.now() - fileStarted) / 1000;
    const result = await ask({ type: "convert", file: input, extras, options: chosenOptions }, [input.bytes.buffer], (p) => {
      $("progress").value = p.stage < 2 ? 0.05 * (p.stage + 1) : p.expected ? 0.1 + 0.9 * Math.min(1, p.written / p.expected) : 0.1;
      $("progress-text").textContent = `${label} — ${t.stages[p.stage]}`;
    });
    if (result.type === "cancelled") {
      cancelled = true;
      break;
    }
    if (result.type === "error") {
      problem("error", result.kind === "memory" ? t.tooLarge(name, (file.size / 1e6).toFixed(0)) : t.internal(name, result.message));
      continue;
    }
    if (!result.ok) {
      problem("error", failureWords(name, result));
      continue;
    }
    converted++;
    // From reading the file to the outputs back in the page: what the user waits for.
    timings.push({ name, read: readSeconds, worker: result.seconds, page: (performance.now() - fileStarted) / 1000 });
    const words = warningWords(name, result);
    if (result.truncated) problem("warning", t.truncated(name));
    showResult(name, result, words);
    for (const output of result.outputs) outputs.push({ ...output, model: name });
    if (name === chosen || previewName === null) {
      previewName = name;
      previewBytes = chosenOptions.format === "glb" ? result.outputs[0].bytes : null;
    }
  }
  // The preview of X output: the same file through the same conversion to glTF.
  if (!cancelled && previewName && !previewBytes) {
    $("progress-text").textContent = t.previewing;
    const input = await bytesOf(files.get(previewName));
    const result = await ask({ type: "convert", file: input, extras, options: { ...chosenOptions, format: "glb", report: false, copyTextures: false } }, [input.bytes.buffer]);
    if (result.type === "cancelled") cancelled = true;
    else if (result.type === "result" && result.ok) previewBytes = result.outputs[0].bytes;
  }
  $("cancel").hidden = true;
  $("progress-box").hidden = true;
  $("convert").disabled = models().length === 0;
  busy = false;
  if (cancelled) {
    $("status").textContent = t.cancelled;
    document.body.dataset.state = "cancelled";
    return;
  }
  $("status").textContent = t.done(converted, ((performance.now() - started) / 1000).toFixed(2));
  $("result-section").hidden = outputs.length === 0;
  $("download").textContent = outputs.length > 1 ? t.downloadZip : t.download;
  if (previewBytes) await showPreview(previewName, previewBytes);
  document.body.dataset.state = "done";
}

function showResult(name, result, words) {
  const item = document.createElement("li");
  const head = document.createElement("div");
  const main = result.outputs[0];
  head.textContent = `${name} → ${main.name}: ${t.size(main.bytes.length)} (${t.seconds(result.seconds)})` +
    (result.outputs.length > 1 ? ` + ${result.outputs.slice(1).map((o) => o.name).join(", ")}` : "");
  item.append(head);
  if (words.length) {
    const list = document.createElement("ul");
    list.className = "warnings";
    for (const w of words) {
      const line = document.createElement("li");
      line.textContent = w;
      list.append(line);
    }
    item.append(list);
  }
  if (result.diagnostics.length) {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = `${t.details} (${result.diagnostics.length})`;
    const text = document.createElement("pre");
    text.textContent = result.diagnostics.map((d) => `${d.module}:${d.line}: ${language === "ja" ? d.message.trimEnd() : d.english}`).join("\n");
    details.append(summary, text);
    item.append(details);
  }
  if (result.reportText && options().report) {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = t.reportTitle;
    const text = document.createElement("pre");
    text.textContent = result.reportText;
    details.append(summary, text);
    item.append(details);
  }
  $("results").append(item);
  $("result-section").hidden = false;
}

// ---- download: one output as itself, several as one .zip ----
function download() {
  if (!outputs.length) return;
  let name, blob;
  if (outputs.length === 1) {
    name = outputs[0].name;
    blob = new Blob([outputs[0].bytes]);
  } else {
    const entries = {};
    for (const output of outputs) {
      let entry = output.name;
      const same = entries[entry];
      if (same && same.length === output.bytes.length && same.every((b, i) => b === output.bytes[i])) continue;
      if (same) entry = output.model.replace(/\.[^.]*$/, "") + "/" + output.name;  // another file of that name
      entries[entry] = output.bytes;
    }
    const single = new Set(outputs.map((o) => o.model)).size === 1;
    name = single ? outputs[0].model.replace(/\.[^.]*$/, "") + ".zip" : "vorrel.zip";
    blob = new Blob([zipSync(entries, { level: 6 })], { type: "application/zip" });
  }
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---- preview ----
async function showPreview(name, bytes) {
  $("preview-section").hidden = false;
  $("preview-name").textContent = name;
  if (!preview) preview = new Preview($("viewer"), $("play"), $("clock"), $("morphs"), t);
  try {
    await preview.show(bytes);
  } catch (error) {
    problem("warning", t.previewFailed(String(error && error.message ? error.message : error)));
  }
}

$("convert").addEventListener("click", convertAll);
$("cancel").addEventListener("click", () => {
  cancelWork();
});
$("download").addEventListener("click", download);

// What the tests read.
window.vorrelPage = {
  get outputs() { return outputs.map((o) => ({ name: o.name, size: o.bytes.length, model: o.model })); },
  get preview() { return preview && preview.summary; },
  get timings() { return timings; },
  pose(seconds) { if (preview) preview.pose(seconds); },
};
