// Draws a capture of what appgen sent a terminal in the web page's own
// terminal (xterm.js of deploy/web, its font, palette and WebGL renderer) in
// Debian's Chromium, headless, and saves the terminal as a PNG. The page is a
// file of its own that loads only files on this machine; Chromium is driven
// over a pipe (no debugging port). tools/pack_screenshot.sh runs it.
//
//   node tools/pack_screenshot.mjs SOURCE_DIR CAPTURE OUT.png
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const [,, source, capture, out] = process.argv;
if (!source || !capture || !out) {
  console.error('usage: node tools/pack_screenshot.mjs SOURCE_DIR CAPTURE OUT.png');
  process.exit(2);
}
// puppeteer-core is the web load test's (npm ci --prefix tests/load/web).
const puppeteer = createRequire(path.join(source, 'tests/load/web/package.json'))('puppeteer-core');
const modules = path.join(source, 'deploy/web/node_modules');
const index = fs.readFileSync(path.join(source, 'deploy/web/index.html'), 'utf8');
// The terminal's options as the page has them (font, size, glyphs, palette).
const options = /new Terminal\((\{[\s\S]*?\n  \})\);/.exec(index);
if (!options) throw new Error('pack_screenshot: the terminal options of deploy/web/index.html were not found');

const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://${modules}/@xterm/xterm/css/xterm.css">
<link rel="stylesheet" href="file://${modules}/@fontsource/dejavu-mono/400.css">
<style>html, body { margin: 0; background: #000; } #terminal { display: inline-block; padding: 4px; background: #000; }</style>
</head><body><div id="terminal"></div>
<script src="file://${modules}/@xterm/xterm/lib/xterm.js"></script>
<script src="file://${modules}/@xterm/addon-webgl/lib/addon-webgl.js"></script>
<script>
window.capture = "${fs.readFileSync(capture).toString('base64')}";
(async () => {
  try { await document.fonts.load("16px 'DejaVu Mono'"); } catch (e) { /* a fallback font then */ }
  const term = new Terminal(${options[1]});
  term.open(document.getElementById('terminal'));
  let renderer = 'DOM';
  try { term.loadAddon(new WebglAddon.WebglAddon()); renderer = 'WebGL'; } catch (e) { /* DOM renderer */ }
  const bytes = Uint8Array.from(atob(window.capture), (c) => c.charCodeAt(0));
  // Written, then two frames for the renderer to draw it.
  term.write(bytes, () => requestAnimationFrame(() => requestAnimationFrame(() => { window.drawn = renderer; })));
})();
</script></body></html>
`;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'appgen-pack-shot-'));
const file = path.join(dir, 'page.html');
fs.writeFileSync(file, page);
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true, pipe: true,
  // WebGL in software, so that xterm.js draws the block characters itself.
  args: ['--no-sandbox', '--allow-file-access-from-files', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 900, height: 600 });
  await tab.goto('file://' + file);
  const drawn = await tab.waitForFunction(() => window.drawn, { timeout: 20000 });
  await (await tab.$('#terminal')).screenshot({ path: out });
  console.log(`pack_screenshot: ${out} (${fs.statSync(out).size} bytes, the ${await drawn.jsonValue()} renderer)`);
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
