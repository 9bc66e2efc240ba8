// Validates glTF files with Khronos's glTF-Validator: every file must give no error and no
// warning. Prints one line per file (and each message found); exit status 1 when any fails.
import { readFile } from "node:fs/promises";
import path from "node:path";
import validator from "gltf-validator";

let failed = 0;
for (const file of process.argv.slice(2)) {
  const bytes = new Uint8Array(await readFile(file));
  const folder = path.dirname(file);
  let report;
  try {
    report = await validator.validateBytes(bytes, {
      uri: path.basename(file),
      maxIssues: 100,
      externalResourceFunction: (uri) =>
        readFile(path.join(folder, decodeURIComponent(uri))).then((b) => new Uint8Array(b)),
    });
  } catch (error) {
    console.log(`${file}: the validator failed: ${error}`);
    failed++;
    continue;
  }
  const i = report.issues;
  const bad = i.numErrors + i.numWarnings;
  console.log(`${file}: ${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ${i.numHints} hints`);
  for (const m of i.messages)
    if (m.severity <= 1 || process.env.VERBOSE) console.log(`  ${m.code} (${m.severity}) ${m.pointer ?? ""}: ${m.message}`);
  if (bad) failed++;
}
process.exit(failed ? 1 : 0);
