// Builds the page's files for embedding: scripts bundled with esbuild (npm packages included), everything
// else copied as it is, and the Poppins faces taken from the npm package into assets/fonts.
// Beside the output it also leaves web-preview/, the same page as classic scripts: a browser refuses module
// scripts on file:// addresses, so that folder is the one a designer opens from the files (preview mode).
// Usage: node scripts/bundle-web.mjs <web source folder> <output folder>
import { build } from 'esbuild';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative } from 'node:path';

const [src, out] = process.argv.slice(2);
if (!src || !out) {
  console.error('usage: bundle-web.mjs <web folder> <output folder>');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const fonts = join(dirname(require.resolve('@fontsource/poppins/package.json')), 'files');

// Entry scripts are the .js files at the top of the web folder; modules below web/lib are bundled into them.
const entries = readdirSync(src).filter((f) => f.endsWith('.js') && statSync(join(src, f)).isFile());

// Everything that is not a script or a source module is copied as it is.
function copyRest(dir, to) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    const rel = relative(src, full);
    if (name.startsWith('.')) continue;
    if (statSync(full).isDirectory()) {
      if (rel === 'lib') continue;
      copyRest(full, to);
    } else if (!(dir === src && name.endsWith('.js'))) {
      mkdirSync(dirname(join(to, rel)), { recursive: true });
      cpSync(full, join(to, rel));
    }
  }
}

// One finished folder: `format` "esm" for the launcher, "iife" for opening from files.
async function bundle(folder, format) {
  const staging = `${folder}.staging`;
  rmSync(staging, { recursive: true, force: true });
  mkdirSync(staging, { recursive: true });
  if (entries.length) {
    await build({
      entryPoints: entries.map((f) => join(src, f)),
      outdir: staging,
      bundle: true,
      format,
      target: 'chrome110',
      minify: true,
      legalComments: 'none',
      logLevel: 'warning',
    });
  }
  copyRest(src, staging);
  if (format === 'iife') {
    // Deferred classic scripts run in the same order, after the document is parsed, as modules do.
    const page = join(staging, 'index.html');
    writeFileSync(page, readFileSync(page, 'utf8').replace(/<script type="module" src=/g, '<script defer src='));
  }
  mkdirSync(join(staging, 'assets', 'fonts'), { recursive: true });
  for (const weight of [400, 500, 600, 700]) {
    const file = `poppins-latin-${weight}-normal.woff2`;
    if (existsSync(join(fonts, file))) cpSync(join(fonts, file), join(staging, 'assets', 'fonts', file));
  }
  rmSync(folder, { recursive: true, force: true });
  cpSync(staging, folder, { recursive: true });
  rmSync(staging, { recursive: true, force: true });
}

await bundle(out, 'esm');
await bundle(join(dirname(out), 'web-preview'), 'iife');
writeFileSync(`${out}.stamp`, new Date().toISOString());
