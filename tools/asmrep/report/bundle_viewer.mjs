// Bundles viewer.js with the parts of three it imports into one script
// that the report page holds inline, minified: run at build time with the
// npm folder that holds three and esbuild.
//
//   node bundle_viewer.mjs NODE_MODULES viewer.js OUT.js
//
// The page holds the script in a <script> element, which ends at the first
// "</script" and must hold no "<!--" either; esbuild escapes both in
// strings, and this says so if any is left.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [modules, entry, out] = process.argv.slice(2);
if (out === undefined) {
  console.error("usage: node bundle_viewer.mjs NODE_MODULES viewer.js OUT.js");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), "noop.js"));
const esbuild = require("esbuild");
await esbuild.build({
  entryPoints: [entry],
  outfile: out,
  bundle: true,
  minify: true,
  format: "iife",
  target: "es2020",
  legalComments: "none",
  nodePaths: [path.resolve(modules)],
  logLevel: "warning",
});
const text = readFileSync(out, "utf8");
for (const bad of [/<\/script/i, /<!--/]) {
  if (bad.test(text)) {
    console.error(`${out}: the bundle holds ${bad}, which would end or break the page's script element`);
    process.exit(1);
  }
}
