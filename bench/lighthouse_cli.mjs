// Runs the lighthouse CLI from node_modules (mobile defaults) with Debian's
// chromium ($BRISEL_CHROMIUM or chromium on PATH) and returns its JSON
// report. Shared by bench/lighthouse.mjs and bench/lighthouse_perf.mjs.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const cli = path.join(root, 'node_modules', 'lighthouse', 'cli', 'index.js');

export function chromium() {
  if (process.env.BRISEL_CHROMIUM) return process.env.BRISEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found: set BRISEL_CHROMIUM or put chromium on PATH');
}

export function lighthouseVersion() {
  return JSON.parse(fs.readFileSync(path.join(root, 'node_modules', 'lighthouse', 'package.json'))).version;
}

// The report of one run on `url`, limited to `categories`. The browser may
// resolve only the loopback names, so nothing leaves the machine.
export async function lighthouse(url, categories) {
  const { stdout } = await run(process.execPath, [
    cli, url, '--quiet', '--output=json', '--output-path=stdout',
    `--only-categories=${categories.join(',')}`,
    '--chrome-flags=--headless=new --no-sandbox --host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
  ], { env: { ...process.env, CHROME_PATH: chromium() }, maxBuffer: 256 << 20 });
  return JSON.parse(stdout);
}

// Ids of the weighted audits of `category` that did not pass.
export function auditsNotPassed(report, category) {
  const below = [];
  for (const ref of report.categories[category].auditRefs) {
    const audit = report.audits[ref.id];
    if (ref.weight > 0 && audit.score !== null && audit.score < 1) below.push(ref.id);
  }
  return below;
}
