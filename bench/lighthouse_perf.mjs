// Lighthouse performance (mobile defaults, simulated throttling) on the
// four public pages of a grown site, with the other categories beside it.
//
//   node bench/lighthouse_perf.mjs [--json FILE] [--runs N] [--reports DIR] [--site DIR] [--page /blog]
//
// Builds a site of its own through the admin interface (bench/build_site.py:
// the long post bench/post.md and 200 decodable 1600x1067 pictures, so the
// gallery shows thumbnails), then runs lighthouse N times (3) on /, /blog,
// the post and /digital and keeps, per page, the run with the median
// performance score, after asking once for every page and what it links
// (as any site in use is). Prints the scores, the main metrics and the top
// opportunities; --json writes them for bench/report.py, --reports keeps
// every run's whole lighthouse report in DIR. --site keeps the site in DIR
// and uses it again on the next run (when trying changes to the pages: the
// templates are part of the binary); --page measures one page only. Uses build/brisel
// or $BRISEL_BIN. Exits 1 when a score is under 95.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { auditsNotPassed, lighthouse, lighthouseVersion } from './lighthouse_cli.mjs';

const WANT = 95;
const CATEGORIES = ['performance', 'accessibility', 'best-practices', 'seo'];
const METRICS = [
  ['fcp', 'first-contentful-paint'],
  ['lcp', 'largest-contentful-paint'],
  ['tbt', 'total-blocking-time'],
  ['cls', 'cumulative-layout-shift'],
  ['si', 'speed-index'],
];
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const jsonPath = option('--json', null);
const runs = Number(option('--runs', '3'));
const reportsDir = option('--reports', null);
const siteDir = option('--site', null);
const onlyPage = option('--page', null);
if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs wants a whole number of at least 1');
const bin = process.env.BRISEL_BIN || path.join(root, 'build', 'brisel');

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitUntilServing(port, child, limitMs = 15000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`brisel exited during start-up (status ${child.exitCode})`);
    try {
      await (await fetch(`http://127.0.0.1:${port}/`)).arrayBuffer();
      return;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error('brisel did not answer');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Asks once for each page and everything it links under /api/v1/ (styles,
// scripts, pictures), in each encoding a browser takes, so that the runs
// measure a site in use: a file compressed at its first request and a
// thumbnail made at its first request are ready, as after any visitor.
async function warmUp(base, paths) {
  for (const page of paths) {
    const html = await (await fetch(base + page)).text();
    const linked = new Set(html.match(/\/api\/v1\/[^"'\s,]+/g) || []);
    for (const encoding of ['gzip, deflate, br', 'gzip, deflate']) {
      for (const url of [page, ...linked]) {
        await (await fetch(base + url.replaceAll('&amp;', '&'), { headers: { 'Accept-Encoding': encoding } })).arrayBuffer();
      }
    }
  }
}

// The run of one page: scores, metrics and the opportunities with savings.
function summarize(report) {
  const score = (c) => Math.round(report.categories[c].score * 100);
  const metrics = {};
  for (const [key, id] of METRICS) {
    metrics[key] = { value: report.audits[id].numericValue, display: report.audits[id].displayValue };
  }
  const opportunities = Object.values(report.audits)
    .filter((a) => a.details && a.details.type === 'opportunity' && a.score !== null && a.score < 1)
    .map((a) => ({
      id: a.id,
      title: a.title,
      savings_ms: Math.round(a.details.overallSavingsMs || 0),
      savings_bytes: Math.round(a.details.overallSavingsBytes || 0),
    }))
    .sort((a, b) => b.savings_ms - a.savings_ms || b.savings_bytes - a.savings_bytes);
  return {
    performance: score('performance'),
    accessibility: score('accessibility'),
    best_practices: score('best-practices'),
    seo: score('seo'),
    metrics,
    opportunities,
    not_passed: Object.fromEntries(CATEGORIES.map((c) => [c, auditsNotPassed(report, c)])),
  };
}

const dir = siteDir ? path.resolve(siteDir) : fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-lighthouse-'));
const builtFile = path.join(dir, 'site.json');
const reuse = fs.existsSync(builtFile);
const port = await freePort();
const password = 'lighthouse-bench-password';
fs.mkdirSync(path.join(dir, 'images'), { recursive: true });
fs.writeFileSync(path.join(dir, '.env'), [
  'HOST_ADDR=127.0.0.1', `HOST_PORT=${port}`, 'SSL_MODE=OFF',
  `IMAGE_STORE=${path.join(dir, 'images')}`,
  `CHAIN=${path.join(dir, 'chain.pem')}`, `KEY=${path.join(dir, 'key.pem')}`,
  'USERNAME=bench', `PASSWORD=${password}`, '',
].join('\n'));
const child = spawn(bin, ['-embed'], { cwd: dir, env: { PATH: process.env.PATH }, stdio: ['ignore', 'ignore', 'inherit'] });
const stopped = new Promise((resolve) => child.once('exit', resolve));

const pages = [];
try {
  await waitUntilServing(port, child);
  if (!reuse) {
    console.error('lighthouse_perf: building the site (200 pictures)');
    const { stdout } = await promisify(execFile)('python3', [
      path.join(root, 'bench', 'build_site.py'), '--port', String(port), '--user', 'bench', '--password', password,
      '--post', path.join(root, 'bench', 'post.md'), '--menu-png', path.join(root, 'seed', 'menu.png'),
      '--images', '200', '--pictures', 'png', '--assets', '0',
    ], { maxBuffer: 16 << 20 });
    fs.writeFileSync(builtFile, stdout);
  }
  const built = JSON.parse(fs.readFileSync(builtFile, 'utf8'));
  const targets = [['/', '/'], ['/blog', '/blog'], ['/writing/:id', `/writing/${built.post_id}`], ['/digital', '/digital']];
  await warmUp(`http://127.0.0.1:${port}`, targets.map(([, page]) => page));
  for (const [label, page] of targets.filter(([label]) => !onlyPage || label === onlyPage)) {
    const tries = [];
    for (let i = 0; i < runs; i++) {
      const report = await lighthouse(`http://localhost:${port}${page}`, CATEGORIES);
      if (reportsDir) {
        fs.mkdirSync(reportsDir, { recursive: true });
        fs.writeFileSync(path.join(reportsDir, `${label.replace(/[^a-z]+/g, '_')}-${i + 1}.json`), JSON.stringify(report));
      }
      tries.push(summarize(report));
      console.error(`lighthouse_perf: ${label} run ${i + 1}: performance ${tries.at(-1).performance}`);
    }
    const sorted = [...tries].sort((a, b) => a.performance - b.performance);
    pages.push({ page: label, path: page, performance_runs: tries.map((t) => t.performance),
                 ...sorted[Math.floor((sorted.length - 1) / 2)] });
  }
} finally {
  child.kill('SIGKILL');
  await stopped;
  if (!siteDir) fs.rmSync(dir, { recursive: true, force: true });
}

const version = lighthouseVersion();
const date = new Date().toISOString().slice(0, 16).replace('T', ' ') + ' UTC';
const ms = (m) => (m.value >= 1000 ? `${(m.value / 1000).toFixed(1)} s` : `${Math.round(m.value)} ms`);
const lines = [
  `Lighthouse ${version}, mobile defaults (simulated throttling), ${date}; median of ${runs} run(s) per page.`,
  '',
  '| page | performance (runs) | FCP | LCP | TBT | CLS | Speed Index | accessibility | best practices | SEO |',
  '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|',
  ...pages.map((p) => `| ${p.page} | ${p.performance} (${p.performance_runs.join(', ')}) | ${ms(p.metrics.fcp)} | ` +
    `${ms(p.metrics.lcp)} | ${ms(p.metrics.tbt)} | ${p.metrics.cls.value.toFixed(3)} | ${ms(p.metrics.si)} | ` +
    `${p.accessibility} | ${p.best_practices} | ${p.seo} |`),
  '',
  'Top opportunities (estimated savings) and weighted audits not passed:',
  '',
  ...pages.map((p) => {
    const top = p.opportunities.slice(0, 4)
      .map((o) => `${o.id} ${o.savings_ms} ms${o.savings_bytes ? ` / ${Math.round(o.savings_bytes / 1024)} KiB` : ''}`);
    const below = Object.entries(p.not_passed).filter(([, ids]) => ids.length)
      .map(([c, ids]) => `${c}: ${ids.join(', ')}`);
    return `- ${p.page}: ${top.join('; ') || 'none'}${below.length ? ` — ${below.join('; ')}` : ''}`;
  }),
];
console.log(lines.join('\n'));
if (jsonPath) {
  fs.writeFileSync(jsonPath, JSON.stringify({ date, lighthouse: version, runs, want: WANT, pages }, null, 1) + '\n');
}
process.exitCode = pages.some((p) => CATEGORIES.some((c) => p[c.replace('-', '_')] < WANT)) ? 1 : 0;
