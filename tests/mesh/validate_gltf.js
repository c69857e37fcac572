// Validates glTF files with the Khronos glTF validator (npm gltf-validator)
// and prints one JSON line per file: its name, the counts of errors and
// warnings, and the first messages of each.
//
//     node validate_gltf.js MODULE_DIR FILE...
//
// MODULE_DIR is the node_modules folder that holds gltf-validator.
'use strict';
const fs = require('fs');
const path = require('path');

const validator = require(path.join(process.argv[2], 'gltf-validator'));

// A GLB holds everything; a .gltf file may name its buffer, a file beside
// it, by a relative URI and by nothing else.
function external(file, uri) {
  const name = decodeURIComponent(uri);
  if (!file.endsWith('.gltf') || /^[a-z][a-z0-9+.-]*:/i.test(uri) || name.includes('/') || name.includes('\\')) {
    return Promise.reject(new Error('no external resource expected: ' + uri));
  }
  return Promise.resolve(new Uint8Array(fs.readFileSync(path.join(path.dirname(file), name))));
}

async function main() {
  let failed = false;
  for (const file of process.argv.slice(3)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      uri: file,
      maxIssues: 0,
      externalResourceFunction: (uri) => external(file, uri),
    });
    const issues = report.issues;
    const shown = issues.messages.filter((m) => m.severity <= 1).slice(0, 10);
    console.log(JSON.stringify({
      file,
      errors: issues.numErrors,
      warnings: issues.numWarnings,
      messages: shown.map((m) => `${m.code} ${m.pointer || ''} ${m.message}`),
    }));
    failed = failed || issues.numErrors > 0;
  }
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(2);
});
