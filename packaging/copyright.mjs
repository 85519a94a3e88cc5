// Writes the package's copyright file (Debian's machine-readable format):
// Morvane's own licence, then each package whose code the program carries
// inside it, with its copyright lines and licence as its own files state
// them:
//
//   node packaging/copyright.mjs OUT
//
// What the program carries: the interface's packages that its sources
// import (tests aside), with everything they depend on, found in
// frontend/node_modules; and the C++ libraries compiled into it from
// headers (header-only ones, listed below). Libraries it links against are
// other packages' and are named by the package's dependencies.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const frontend = join(repo, "frontend");
const modules = join(frontend, "node_modules");
const out = process.argv[2];
if (!out) {
  console.error("usage: node packaging/copyright.mjs OUT");
  process.exit(2);
}

// Compiled into the program from their headers.
const headerOnly = [
  {
    files: "/usr/include/nlohmann/*",
    name: "nlohmann-json (JSON for Modern C++)",
    copyright: "2013-2022 Niels Lohmann <https://nlohmann.me>",
    license: "Expat",
  },
];

function sourcesOf(dir) {
  const found = [];
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) {
      found.push(...sourcesOf(path));
    } else if (/\.(ts|js|svelte|css)$/.test(entry) && !/(\.test\.|test-helpers)/.test(entry)) {
      found.push(path);
    }
  }
  return found;
}

// Bare package names that the interface's own sources import.
function importedPackages() {
  const names = new Set();
  // Only what a package specifier can be: the word "import" closing a text
  // ("to import", "import">("")) is no import.
  const pattern = /\b(?:from|import)\s*\(?\s*["']([@a-z0-9][\w.@~/-]*)["']|@import\s+["']([@a-z0-9][\w.@~/-]*)["']/g;
  for (const file of sourcesOf(join(frontend, "src"))) {
    for (const m of readFileSync(file, "utf8").matchAll(pattern)) {
      const spec = m[1] ?? m[2];
      const parts = spec.split("/");
      names.add(spec.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0]);
    }
  }
  return names;
}

// The package's folder as Node finds it from `from` (a package folder).
function resolvePackage(name, from) {
  for (let dir = from; dir.startsWith(frontend); dir = dirname(dir)) {
    const candidate = join(dir, "node_modules", name);
    if (existsSync(join(candidate, "package.json"))) return candidate;
    if (dir === frontend) break;
  }
  return null;
}

function licenseText(dir) {
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  return file ? readFileSync(join(dir, file), "utf8") : "";
}

// "Copyright (c) 2019 Someone" lines of the licence, else the author.
function copyrightOf(pkg, text) {
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => /^copyright\b/i.test(l) && !/notice|holders?\b.*(be|are) liable|^copyright \(c\) <year>/i.test(l))
    .map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, "").trim())
    .filter(Boolean);
  if (lines.length > 0) return [...new Set(lines)];
  const author = typeof pkg.author === "string" ? pkg.author : pkg.author?.name;
  return [author ? author : `the authors of ${pkg.name}`];
}

// SPDX names in Debian's spelling.
function debianLicense(spdx) {
  const map = { MIT: "Expat", "Apache-2.0": "Apache-2.0", ISC: "ISC", "BSD-2-Clause": "BSD-2-clause", "BSD-3-Clause": "BSD-3-clause", "0BSD": "0BSD" };
  return String(spdx)
    .replace(/[()]/g, "")
    .split(/\s+OR\s+/)
    .map((part) => map[part.trim()] ?? part.trim())
    .join(" or ");
}

const bundled = new Map(); // folder -> package.json
function walk(dir) {
  if (bundled.has(dir)) return;
  const pkg = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  bundled.set(dir, pkg);
  for (const dep of Object.keys(pkg.dependencies ?? {})) {
    const found = resolvePackage(dep, dir);
    if (found) walk(found);
  }
}
for (const name of [...importedPackages()].sort()) {
  const dir = resolvePackage(name, frontend);
  if (!dir) {
    console.error(`copyright: ${name} is imported but not installed (npm ci first)`);
    process.exit(1);
  }
  walk(dir);
}

const licenses = new Set(["Expat"]);
let text = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Morvane
Upstream-Contact: The Morvane developers
Comment: The interface's packages below are compiled into /usr/bin/morvane.
 The sample databases in testing/data are test data and are not installed.

Files: *
Copyright: 2025-2026 The Morvane developers
License: Expat
`;
for (const lib of headerOnly) {
  text += `\nFiles: ${lib.files}\nCopyright: ${lib.copyright}\nLicense: ${lib.license}\nComment: ${lib.name}, compiled into the program from its headers.\n`;
  licenses.add(lib.license);
}
const entries = [...bundled.entries()].sort(([, a], [, b]) => a.name.localeCompare(b.name));
// A package.json without a licence field: the licence file tells.
function licenseFromText(text) {
  if (/Permission is hereby granted, free of charge/.test(text)) return "MIT";
  if (/Permission to use, copy, modify, and\/or distribute this software for any\s+purpose with or without fee is hereby granted, provided/.test(text)) return "ISC";
  if (/Apache License,?\s+Version 2\.0/.test(text)) return "Apache-2.0";
  return "UNKNOWN";
}

for (const [dir, pkg] of entries) {
  const license = debianLicense(pkg.license ?? licenseFromText(licenseText(dir)));
  if (license === "UNKNOWN") {
    console.error(`copyright: ${pkg.name} states no licence`);
    process.exit(1);
  }
  for (const l of license.split(" or ")) licenses.add(l);
  const holders = copyrightOf(pkg, licenseText(dir));
  text += `\nFiles: ${relative(repo, dir)}/*\nCopyright: ${holders.join("\n ")}\nLicense: ${license}\nComment: ${pkg.name} ${pkg.version}\n`;
}

// The licences' texts, once each.
const texts = {
  Expat: `Permission is hereby granted, free of charge, to any person obtaining a
 copy of this software and associated documentation files (the "Software"),
 to deal in the Software without restriction, including without limitation
 the rights to use, copy, modify, merge, publish, distribute, sublicense,
 and/or sell copies of the Software, and to permit persons to whom the
 Software is furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in
 all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
 FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
 DEALINGS IN THE SOFTWARE.`,
  ISC: `Permission to use, copy, modify, and/or distribute this software for any
 purpose with or without fee is hereby granted, provided that the above
 copyright notice and this permission notice appear in all copies.
 .
 THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
 WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
 MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY
 SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
 WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
 ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR
 IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
  "0BSD": `Permission to use, copy, modify, and/or distribute this software for any
 purpose with or without fee is hereby granted.
 .
 THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
 WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
 MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY
 SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
 WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
 ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR
 IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
  "Apache-2.0": `On Debian systems, the full text of the Apache License, Version 2.0 can
 be found in the file /usr/share/common-licenses/Apache-2.0.`,
  "BSD-2-clause": `Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
 .
 1. Redistributions of source code must retain the above copyright notice,
 this list of conditions and the following disclaimer.
 .
 2. Redistributions in binary form must reproduce the above copyright notice,
 this list of conditions and the following disclaimer in the documentation
 and/or other materials provided with the distribution.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
 AND ANY EXPRESS OR IMPLIED WARRANTIES ARE DISCLAIMED. IN NO EVENT SHALL THE
 COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT,
 INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES ARISING IN ANY WAY
 OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH
 DAMAGE.`,
  "BSD-3-clause": `On Debian systems, the full text of the BSD 3-clause license can be
 found in the file /usr/share/common-licenses/BSD.`,
};
for (const license of [...licenses].sort()) {
  const body = texts[license];
  if (!body) {
    console.error(`copyright: no text for the licence ${license}: add it to packaging/copyright.mjs`);
    process.exit(1);
  }
  text += `\nLicense: ${license}\n ${body}\n`;
}
writeFileSync(out, text);
