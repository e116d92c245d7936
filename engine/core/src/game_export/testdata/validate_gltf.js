// Runs the Khronos glTF validator on one .glb or .gltf file and prints a
// one-line JSON summary: node validate_gltf.js <file> <folder holding node_modules>
const fs = require('fs');
const path = require('path');

const [file, validatorFolder] = process.argv.slice(2);
const validator = require(path.join(validatorFolder, 'node_modules', 'gltf-validator'));
const folder = path.dirname(file);

validator
  .validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        try {
          resolve(new Uint8Array(fs.readFileSync(path.join(folder, decodeURIComponent(uri)))));
        } catch (error) {
          reject(String(error));
        }
      }),
  })
  .then((report) => {
    const issues = report.issues;
    console.log(JSON.stringify({
      errors: issues.numErrors,
      warnings: issues.numWarnings,
      messages: issues.messages.slice(0, 20).map((m) => `${m.severity} ${m.code} ${m.pointer || ''}: ${m.message}`),
    }));
  })
  .catch((error) => {
    console.log(JSON.stringify({ failed: String(error) }));
    process.exit(2);
  });
