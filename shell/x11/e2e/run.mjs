// Runs the X11 shell's end-to-end tests, or skips them (exit 77) when there
// is no Chromium or no Xvfb to run them with.
import { spawnSync } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const executable = (file) => {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
};
const whereOnPath = (name) => (process.env.PATH || '').split(':').filter(Boolean)
  .map((dir) => path.join(dir, name)).find(executable);
const onPath = (name) => whereOnPath(name) !== undefined;

// What the stand-in browsers of browsers.test.mjs run.
const chromium = ['/usr/lib/chromium/chromium'].find(executable) ??
  ['chromium', 'chromium-browser', 'chrome'].map(whereOnPath).find(Boolean);
if (!chromium) {
  console.log('Chromium not found: the X11 end-to-end tests are skipped');
  process.exit(77);
}
for (const tool of ['Xvfb', 'xdotool', 'import']) {
  if (!onPath(tool)) {
    console.log(`${tool} not found: the X11 end-to-end tests are skipped`);
    process.exit(77);
  }
}
const here = path.dirname(fileURLToPath(import.meta.url));
const result = spawnSync(process.execPath,
                         ['--test', '--test-concurrency=1', path.join(here, 'x11.test.mjs'),
                          path.join(here, 'browsers.test.mjs'), path.join(here, 'webview.test.mjs')],
                         { stdio: 'inherit', env: { ...process.env, QUILMAR_REAL_CHROMIUM: chromium } });
process.exit(result.status ?? 1);
