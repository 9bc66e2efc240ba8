// The page in headless Chromium, as a user drives it: files set on its file input, the format
// and options chosen, Convert, the download read back and compared byte for byte with what the
// native command-line tool writes for the same files and options. Also the tree against
// `vorrel --tree`, the warnings and errors in words, Cancel during a long conversion (the page
// stays usable), and screenshots with the preview in English and Japanese.
//   node page.mjs VORREL SITE_DIR WORK_DIR SCREENSHOTS FIXTURES_DIR [CORPUS_DIR]
// Without CORPUS_DIR (or when it is missing) only the fixtures are used and the exit status
// is 77 (skipped) when they pass.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { unzipSync } from "fflate";
import { chromium } from "playwright-core";
import { serveSite } from "./serve_site.mjs";

const [vorrel, site, work, screenshots, fixtures, corpusArg] = process.argv.slice(2);
const corpus = corpusArg && existsSync(path.join(corpusArg, "dwarf.cob")) ? corpusArg : null;
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
mkdirSync(screenshots, { recursive: true });

let faults = 0;
function check(what, ok, detail = "") {
  if (ok) console.log("ok " + what);
  else {
    faults++;
    console.log("FAILED: " + what + (detail ? ": " + detail : ""));
  }
}

// ---- the site, served as any static host serves it ----
const server = await serveSite(site);
const url = server.url;

// ---- the native tool's output for the same inputs and options ----
let nativeRuns = 0;
function native(args, inputs) {
  const folder = path.join(work, "native-" + nativeRuns++);
  mkdirSync(folder);
  const outputs = {};
  for (const input of inputs) {
    const stem = path.basename(input).replace(/\.[^.]*$/, "");
    const ext = args.includes("gltf") ? ".glb" : ".x";
    const run = spawnSync(vorrel, [...args, "-o", path.join(folder, stem + ext), input], { encoding: "utf8" });
    if (run.status !== 0) throw new Error(`vorrel ${args.join(" ")} ${input}: ${run.stderr}`);
  }
  for (const name of spawnSync("ls", [folder], { encoding: "utf8" }).stdout.split("\n").filter(Boolean))
    outputs[name] = readFileSync(path.join(folder, name));
  return outputs;
}

// What the page's download holds: {name: bytes}; a .zip is opened.
async function downloaded(page) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const bytes = readFileSync(await download.path());
  const name = download.suggestedFilename();
  if (!name.endsWith(".zip")) return { name, files: { [name]: bytes } };
  const files = {};
  for (const [entry, content] of Object.entries(unzipSync(new Uint8Array(bytes)))) files[entry] = Buffer.from(content);
  return { name, files };
}

function sameFiles(what, got, expected) {
  const names = Object.keys(got).sort().join(" "), wanted = Object.keys(expected).sort().join(" ");
  if (names !== wanted) return check(what, false, `the page gives ${names}, the tool ${wanted}`);
  const differing = Object.keys(expected).filter((n) => !Buffer.from(got[n]).equals(expected[n]));
  check(what, differing.length === 0, "differ: " + differing.join(" "));
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-sandbox"],
});

async function openPage(locale = "en-US") {
  const context = await browser.newContext({ locale, acceptDownloads: true, viewport: { width: 1100, height: 1100 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => check("no page error", false, String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === "true", null, { timeout: 30000 });
  return page;
}

async function choose(page, inputs, { format = "x", animation = true, copyTextures = false, separators = false } = {}) {
  await page.setInputFiles("#files", inputs);
  await page.selectOption("#format", format);
  await page.setChecked("#animation", animation);
  await page.setChecked("#copy-textures", copyTextures);
  if (format !== "glb") await page.setChecked("#separators", separators);
}

async function convert(page, timeout = 60000) {
  await page.click("#convert");
  await page.waitForFunction(() => document.body.dataset.state === "done", null, { timeout });
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

try {
  const truncated = path.join(work, "truncated.cob");
  const notTrueSpace = path.join(work, "notes.cob");
  writeFileSync(notTrueSpace, "These are my notes, not a model.\n");
  const dwarf = corpus && path.join(corpus, "dwarf.cob");
  writeFileSync(truncated, readFileSync(dwarf ?? path.join(fixtures, "example.scn")).subarray(0, corpus ? 400000 : 1500));

  // Each real file (or each fixture) alone, as X: the bytes and the tree of the tool.
  const singles = corpus
    ? ["dwarf.cob", "dwarf_ascii.cob", "molecule.cob", "molecule_ascii.cob", "spider_4_3.cob", "spider_4_3_ascii.cob",
       "spider_6_6.cob", "spider_6_6_ascii.cob"].map((n) => path.join(corpus, n))
    : [];
  singles.push(path.join(fixtures, "example.scn"), path.join(fixtures, "triangle.cob"), path.join(fixtures, "channels012.cob"));
  for (const [i, file] of singles.entries()) {
    const page = await openPage();
    const name = path.basename(file);
    // Every other option set on one file each, so each option is seen in the page.
    const sets = [
      [{ format: "x" }, []],
      [{ format: "x-templates", animation: false }, ["--templates", "--no-animation"]],
      [{ format: "x", separators: true }, ["--standard-separators"]],
      [{ format: "glb" }, ["--format", "gltf"]],
    ];
    const [options, args] = sets[i % sets.length];
    await choose(page, [file], options);
    await page.waitForFunction(() => document.getElementById("tree").textContent !== "");
    check(`${name}: the tree is that of vorrel --tree`, (await text(page, "#tree")) === spawnSync(vorrel, ["--tree", file], { encoding: "utf8" }).stdout);
    await convert(page);
    const got = await downloaded(page);
    sameFiles(`${name} (${args.join(" ") || "X"}): the download is the tool's output`, got.files, native(args, [file]));
    await page.context().close();
  }

  // A file with its textures: the .glb embeds them; X with --copy-textures gives a .zip of the
  // document and the textures; without the textures the page says they were not found.
  if (corpus) {
    const textures = [path.join(corpus, "dwarf.jpg"), path.join(corpus, "axe.jpg")];
    let page = await openPage();
    await choose(page, [dwarf, ...textures], { format: "glb" });
    await convert(page);
    sameFiles("dwarf.cob with its textures as .glb: the tool's bytes", (await downloaded(page)).files, native(["--format", "gltf"], [dwarf]));
    await page.context().close();

    page = await openPage();
    await choose(page, [dwarf, ...textures], { format: "x", copyTextures: true });
    await convert(page);
    const got = await downloaded(page);
    check("dwarf.cob with --copy-textures downloads as dwarf.zip", got.name === "dwarf.zip", got.name);
    sameFiles("dwarf.zip holds the tool's dwarf.x, dwarf.jpg and axe.jpg", got.files, native(["--copy-textures"], [dwarf]));
    await page.context().close();

    page = await openPage();
    await choose(page, [dwarf], { format: "glb" });
    await convert(page);
    const warnings = await text(page, "#results .warnings");
    check("without its textures the page names each one not found",
          warnings.includes("the texture dwarf.jpg was not found") && warnings.includes("the texture axe.jpg was not found"), warnings);
    sameFiles("dwarf.cob without textures: the tool's bytes without them too", (await downloaded(page)).files,
              native(["--format", "gltf"], [copyFileSync(dwarf, path.join(work, "dwarf.cob")) ?? path.join(work, "dwarf.cob")]));
    await page.context().close();
  }

  // Several files at once: one .zip with each output.
  {
    const several = [path.join(fixtures, "example.scn"), path.join(fixtures, "triangle.cob"), path.join(fixtures, "wood.bmp")];
    if (corpus) several.push(path.join(corpus, "molecule.cob"), path.join(corpus, "spider_4_3.cob"));
    const page = await openPage();
    await choose(page, several, { format: "glb" });
    await convert(page);
    const got = await downloaded(page);
    check("several files download as vorrel.zip", got.name === "vorrel.zip", got.name);
    sameFiles("vorrel.zip holds the tool's output of each", got.files, native(["--format", "gltf"], several.filter((f) => /\.(cob|scn)$/.test(f))));
    await page.context().close();
  }

  // A file that is no trueSpace file and one cut short, together: the first is an error in
  // words, the second converts with a warning, and its bytes are the tool's.
  {
    const page = await openPage();
    await choose(page, [notTrueSpace, truncated], { format: "x" });
    await page.waitForFunction(() => document.getElementById("tree-note").textContent !== "");
    const note = await text(page, "#tree-note");
    check("the tree box says notes.cob is not a trueSpace file", note.includes("notes.cob is not a trueSpace file"), note);
    await convert(page);
    const problems = await text(page, "#problems");
    check("the page says notes.cob is not a trueSpace file", problems.includes("notes.cob is not a trueSpace file"), problems);
    check("the page says truncated.cob is cut short and was converted", problems.includes("truncated.cob is cut short"), problems);
    await page.screenshot({ path: path.join(screenshots, "page-problems-en.png"), fullPage: true });
    sameFiles("truncated.cob: the tool's bytes", (await downloaded(page)).files, native([], [truncated]));
    await page.context().close();
  }

  // A file past what the browser's memory can convert (sparse: it takes no room on disk) is
  // refused before it is read, with the cause.
  {
    const huge = path.join(work, "huge.cob");
    spawnSync("truncate", ["-s", "1600M", huge]);
    const page = await openPage();
    await choose(page, [huge, path.join(fixtures, "triangle.cob")], { format: "x" });
    await convert(page);
    const problems = await text(page, "#problems");
    check("the page says huge.cob is too large for the browser's memory", problems.includes("huge.cob (1678 MB) is too large for this browser's memory"), problems);
    sameFiles("the other file still converts", (await downloaded(page)).files, native([], [path.join(fixtures, "triangle.cob")]));
    rmSync(huge);
    await page.context().close();
  }

  // Cancel during a long conversion (1.4 GB of X from a chunk that claims more than the file
  // holds): the page says so, and converts the next file.
  {
    const page = await openPage();
    await choose(page, [path.join(fixtures, "big_claimed.cob")], { format: "x" });
    await page.click("#convert");
    await page.waitForFunction(() => Number(document.getElementById("progress").value) > 0.1, null, { timeout: 30000 });
    const responsive = await page.evaluate(() => new Promise((resolve) => { const t = performance.now(); setTimeout(() => resolve(performance.now() - t), 10); }));
    check("the page stays live during the conversion", responsive < 500, `a 10 ms timer took ${responsive} ms`);
    await page.click("#cancel");
    await page.waitForFunction(() => document.body.dataset.state === "cancelled", null, { timeout: 10000 });
    check("Cancel stops the conversion and says so", (await text(page, "#status")) === "Cancelled.");
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    await choose(page, [path.join(fixtures, "triangle.cob")]);
    await convert(page);
    sameFiles("after Cancel the next file converts", (await downloaded(page)).files, native([], [path.join(fixtures, "triangle.cob")]));
    await page.context().close();
  }

  // Screenshots with the preview, in English and in Japanese: the textured, animated dwarf.
  for (const [locale, shot] of [["en-US", "page-en.png"], ["ja-JP", "page-ja.png"]]) {
    const page = await openPage(locale);
    const inputs = corpus ? [dwarf, path.join(corpus, "dwarf.jpg"), path.join(corpus, "axe.jpg")] : [path.join(fixtures, "example.scn"), path.join(fixtures, "wood.bmp")];
    await choose(page, inputs, { format: "x", copyTextures: true });
    await convert(page);
    await page.waitForFunction(() => window.vorrelPage.preview !== null);
    const summary = await page.evaluate(() => window.vorrelPage.preview);
    check(`${locale}: the preview (of the X result, through glTF) is textured and animated${corpus ? ", with morph targets" : ""}`,
          summary.textured > 0 && summary.animations > 0 && (!corpus || summary.morphTargets > 0), JSON.stringify(summary));
    if (locale === "en-US") {
      // Pause holds the pose; Play moves it on.
      await page.click("#play");
      const paused = await text(page, "#clock");
      await page.waitForTimeout(400);
      check("Pause holds the animation", (await text(page, "#clock")) === paused && (await text(page, "#play")) === "Play");
      await page.click("#play");
      await page.waitForTimeout(400);
      check("Play moves it on", (await text(page, "#clock")) !== paused && (await text(page, "#play")) === "Pause");
    }
    await page.evaluate(() => window.vorrelPage.pose(0.5));
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(screenshots, shot), fullPage: true });
    const lang = await page.evaluate(() => document.documentElement.lang);
    check(`${locale}: the page is in ${lang === "ja" ? "Japanese" : "English"}`, lang === locale.slice(0, 2));
    await page.context().close();
  }
} finally {
  await browser.close();
  server.close();
}
console.log(faults ? `${faults} failed` : "every check passed");
process.exit(faults ? 1 : corpus ? 0 : 77);
