// Runs the WebAssembly module of the core directly (no browser) on every file given and
// compares each output, byte for byte, with what the native command-line tool writes for the
// same file and options: the X document (with and without templates and animation, with the
// standard separators), the .glb, and the textures --copy-textures places beside the output.
// The image files in an input's folder are staged beside it, as the page stages the textures
// a user picks. Also the tree against `vorrel --tree`, and each failure's text.
//   node wasm_corpus.mjs VORREL MODULE_DIR WORK_DIR FILE...
// Prints one line per file and option set; the exit status is 1 if anything differs.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(import.meta.url);
const [vorrel, moduleDir, work, ...files] = process.argv.slice(2);
const createVorrel = require(path.resolve(moduleDir, "vorrel.js"));
const { runJob, outlineText } = require(path.resolve(moduleDir, "job.js"));
const core = await createVorrel({ wasmBinary: readFileSync(path.join(moduleDir, "vorrel.wasm")) });

const optionSets = [
  { label: "x", args: [], options: { format: "x" }, ext: ".x" },
  { label: "x templates, no animation", args: ["--templates", "--no-animation"], options: { format: "x-templates", animation: false }, ext: ".x" },
  { label: "x standard separators, copy textures", args: ["--standard-separators", "--copy-textures"], options: { format: "x", standardSeparators: true, copyTextures: true }, ext: ".x" },
  { label: "glb", args: ["--format", "gltf"], options: { format: "glb" }, ext: ".glb" },
  { label: "glb 24 fps, no animation", args: ["--format", "gltf", "--fps", "24", "--no-animation"], options: { format: "glb", fps: 24, animation: false }, ext: ".glb" },
];
const images = /\.(jpe?g|png|bmp|tga|gif|ppm)$/i;

let faults = 0;
const fail = (what) => {
  faults++;
  console.log("FAILED: " + what);
};

rmSync(work, { recursive: true, force: true });
for (const file of files) {
  const name = path.basename(file);
  const stem = name.replace(/\.[^.]*$/, "");
  const folder = path.dirname(file);
  const input = { name, bytes: readFileSync(file) };
  const extras = readdirSync(folder).filter((n) => images.test(n)).map((n) => ({ name: n, bytes: readFileSync(path.join(folder, n)) }));

  // The tree.
  const tree = spawnSync(vorrel, ["--tree", file], { encoding: "utf8" });
  for (const [i, set] of optionSets.entries()) {
    const native = path.join(work, stem + "-" + i);
    mkdirSync(native, { recursive: true });
    const run = spawnSync(vorrel, [...set.args, "-o", path.join(native, stem + set.ext), file], { encoding: "utf8" });
    const started = performance.now();
    const result = runJob(core, input, extras, set.options);
    const seconds = (performance.now() - started) / 1000;
    const what = `${name} (${set.label})`;
    if ((run.status === 0) !== result.ok) {
      fail(`${what}: the tool exits ${run.status}, the module says ok=${result.ok} ${result.failureText}`);
      continue;
    }
    if (!result.ok) {
      const said = result.failureText.replace(/^line (\d+): /, ":$1: ");  // the tool puts FILE:LINE first
      if (!run.stderr.includes(said)) fail(`${what}: the tool says ${run.stderr.trim()}, the module ${result.failureText}`);
      else console.log(`ok ${what}: fails as the tool does: ${result.failureText}`);
      continue;
    }
    const written = readdirSync(native).sort();
    const produced = result.outputs.map((o) => o.name).sort();
    if (written.join(" ") !== produced.join(" ")) {
      fail(`${what}: the tool writes ${written.join(" ")}, the module ${produced.join(" ")}`);
      continue;
    }
    for (const o of result.outputs) {
      if (!Buffer.from(o.bytes).equals(readFileSync(path.join(native, o.name)))) fail(`${what}: ${o.name} differs`);
    }
    if (i === 0 && outlineText(result.outline) !== tree.stdout) fail(`${name}: the tree differs from vorrel --tree`);
    console.log(`ok ${what}: ${produced.join(", ")} identical (${seconds.toFixed(3)} s)`);
  }
}
console.log(faults ? `${faults} differences` : "every output identical");
process.exit(faults ? 1 : 0);
