// Runs the end-to-end tests, or skips them (exit 77) when there is no
// Chromium to run them with.
import { spawnSync } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const candidates = [];
if (process.env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) {
  for (const name of ['chromium', 'chromium-browser', 'chrome']) {
    candidates.push(path.join(process.env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, name));
  }
} else {
  candidates.push('/usr/lib/chromium/chromium');
  for (const dir of (process.env.PATH || '').split(':').filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser', 'chrome']) candidates.push(path.join(dir, name));
  }
}
const found = candidates.find((file) => {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
});
if (!found) {
  console.log('Chromium not found: the end-to-end tests are skipped');
  process.exit(77);
}
// Both routes the program hosts can take: our loopback server (the default)
// and Fetch-domain interception.
const here = path.dirname(fileURLToPath(import.meta.url));
for (const route of ['loopback', 'fetch']) {
  console.log(`# program hosts through the ${route} route`);
  const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1',
                                              path.join(here, 'engine.test.mjs')],
                           { stdio: 'inherit',
                             env: { ...process.env, QUILMAR_ROUTE: route, QUILMAR_REAL_CHROMIUM: found } });
  if (result.status !== 0) process.exit(result.status ?? 1);
}
