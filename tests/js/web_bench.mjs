// Times whole conversions in the page (headless Chromium) against the native tool: dwarf.cob
// and a 77 MB file from bench/make_large, to X and to .glb. The page's time runs from reading
// the file to its outputs back in the page (the worker's share beside it); the tool's is the
// wall time of a whole run, best of three.
//   node web_bench.mjs VORREL MAKE_LARGE SITE_DIR WORK_DIR [CORPUS_DIR]
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { serveSite } from "./serve_site.mjs";

const [vorrel, makeLarge, site, work, corpus] = process.argv.slice(2);
mkdirSync(work, { recursive: true });
const large = path.join(work, "large-77.cob");
if (!existsSync(large)) spawnSync(makeLarge, ["1100000", large], { stdio: "inherit" });
const inputs = [large];
if (corpus && existsSync(path.join(corpus, "dwarf.cob"))) inputs.unshift(path.join(corpus, "dwarf.cob"));

function nativeSeconds(args, input) {
  let best = Infinity;
  for (let i = 0; i < 3; i++) {
    const started = performance.now();
    spawnSync(vorrel, [...args, "-o", path.join(work, "native.out"), input]);
    best = Math.min(best, (performance.now() - started) / 1000);
  }
  return best;
}

const server = await serveSite(site);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
console.log("| file | MB | format | vorrel s | page s | reading s | worker s | page / vorrel |");
console.log("|---|---|---|---|---|---|---|---|");
try {
  for (const input of inputs) {
    for (const [format, args] of [["x", []], ["glb", ["--format", "gltf"]]]) {
      const page = await browser.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => document.body.dataset.ready === "true");
      await page.setInputFiles("#files", [input]);
      await page.selectOption("#format", format);
      let best = null;
      for (let i = 0; i < 3; i++) {
        await page.click("#convert");
        await page.waitForFunction(() => document.body.dataset.state === "done", null, { timeout: 300000 });
        const [timing] = await page.evaluate(() => window.vorrelPage.timings);
        if (!best || timing.page < best.page) best = timing;
      }
      const native = nativeSeconds(args, input);
      const mb = (readFileSync(input).length / 1e6).toFixed(1);
      console.log(`| ${path.basename(input)} | ${mb} | ${format} | ${native.toFixed(2)} | ${best.page.toFixed(2)} | ${best.read.toFixed(2)} | ${best.worker.toFixed(2)} | ${(best.page / native).toFixed(1)} |`);
      await page.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
