// Renders glTF files with three.js's GLTFLoader in headless Chromium and saves screenshots.
//   node render.mjs OUT_FOLDER FILES_FOLDER NAME[@FRAME][:SHOT][?QUERY] ...
// Each NAME (a file in FILES_FOLDER) is posed at FRAME (0) and saved as OUT_FOLDER/SHOT.png;
// QUERY adds parameters of the page (view=angle: seen from the front, right and above;
// view=back: from behind, right and above);
// prints one JSON line per view with what the page saw (bounds of the posed vertices).
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const [out, files, ...views] = process.argv.slice(2);
const types = { ".html": "text/html", ".js": "text/javascript", ".glb": "model/gltf-binary",
                ".gltf": "model/gltf+json", ".bin": "application/octet-stream", ".png": "image/png",
                ".jpg": "image/jpeg" };

// Serves the page, three.js and the files; nothing outside those three roots.
const server = http.createServer(async (request, response) => {
  const url = new URL(request.url, "http://localhost");
  const name = decodeURIComponent(url.pathname);
  let root, rest;
  if (name === "/view.html") [root, rest] = [here, "view.html"];
  else if (name.startsWith("/three/")) [root, rest] = [path.join(here, "node_modules/three"), name.slice(7)];
  else if (name.startsWith("/files/")) [root, rest] = [path.resolve(files), name.slice(7)];
  const file = root && path.resolve(root, rest);
  if (!file || !file.startsWith(root + path.sep)) return response.writeHead(404).end();
  try {
    const body = await readFile(file);
    response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const port = server.address().port;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-sandbox"],
});
let failed = 0;
try {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  page.on("pageerror", (e) => console.error(`page error: ${e}`));
  for (const view of views) {
    const m = /^([^@:?]+)(?:@(\d+))?(?::([^?]+))?(?:\?(.*))?$/.exec(view);
    const [, name, frame = "0", shot = name.replace(/\.[^.]+$/, ""), query] = m;
    const extra = query ? "&" + query : "";
    await page.goto(`http://127.0.0.1:${port}/view.html?file=${encodeURIComponent(name)}&frame=${frame}${extra}`);
    await page.waitForFunction(() => window.result !== undefined, null, { timeout: 60000 });
    const result = await page.evaluate(() => window.result);
    if (result.error) failed++;
    else await page.screenshot({ path: path.join(out, shot + ".png") });
    console.log(JSON.stringify({ view: name, frame: Number(frame), shot: shot + ".png", ...result }));
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
