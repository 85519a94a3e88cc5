// Writes a gzip and a Brotli copy beside each text file of the build, at
// their best levels, so that web mode sends them as they are and never
// compresses a file per request (Brotli at its best level takes seconds on
// the main script). A copy that would not be smaller is not written.
import { readdir, readFile, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import type { Plugin } from "vite";

const kCompressible = /\.(html|js|mjs|css|svg|json|txt|xml|map)$/i;

async function* filesUnder(dir: string): AsyncGenerator<string> {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* filesUnder(path);
    else if (entry.isFile()) yield path;
  }
}

export async function precompressDir(dir: string): Promise<void> {
  for await (const path of filesUnder(dir)) {
    if (!kCompressible.test(path)) continue;
    const bytes = await readFile(path);
    const gzip = gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION });
    const brotli = brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    if (gzip.length < bytes.length) await writeFile(`${path}.gz`, gzip);
    if (brotli.length < bytes.length) await writeFile(`${path}.br`, brotli);
  }
}

export function precompress(): Plugin {
  let outDir = "dist";
  return {
    name: "morvane-precompress",
    apply: "build",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    async closeBundle() {
      await precompressDir(outDir);
    },
  };
}
