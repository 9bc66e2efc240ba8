// The page's worker: the WebAssembly core runs here, so the page stays live while a file
// converts. Messages in: {type: "outline", file} and {type: "convert", file, extras, options}
// (files as {name, bytes}); out: {type: "ready"}, {type: "outline", ...}, {type: "progress",
// stage, written, expected}, {type: "result", ...} with the outputs' buffers transferred, and
// {type: "error", kind, message} when the core could not run (kind "memory": the browser gave
// it no more memory). Cancel is the page ending this worker and starting a new one.
"use strict";
importScripts("vorrel.js", "job.js");

let core = null;
const ready = createVorrel().then((module) => {
  core = module;
  postMessage({ type: "ready" });
});

function failure(error) {
  const text = String(error && error.message ? error.message : error);
  const memory = (error && error.outOfMemory) || error instanceof RangeError || /memory|OOM|Cannot enlarge|alloc/i.test(text);
  return { type: "error", kind: memory ? "memory" : "internal", message: text };
}

onmessage = async (event) => {
  const job = event.data;
  await ready;
  try {
    if (job.type === "outline") {
      postMessage({ type: "outline", id: job.id, name: job.file.name, outline: outlineOf(core, job.file) });
    } else if (job.type === "convert") {
      let last = 0;
      const progress = (stage, written, expected) => {
        const now = performance.now();
        if (stage !== 2 || now - last > 50) {
          last = now;
          postMessage({ type: "progress", id: job.id, stage, written, expected });
        }
      };
      const started = performance.now();
      const result = runJob(core, job.file, job.extras, job.options, progress);
      result.seconds = (performance.now() - started) / 1000;
      result.type = "result";
      result.id = job.id;
      result.name = job.file.name;
      postMessage(result, result.outputs.map((o) => o.bytes.buffer));
    }
  } catch (error) {
    postMessage({ ...failure(error), id: job.id, name: job.file && job.file.name });
    close();  // a module that ran out of memory cannot be trusted again: the page starts a new worker
  }
};
