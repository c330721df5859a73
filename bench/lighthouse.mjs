// Lighthouse (mobile defaults) on the site's main pages: accessibility,
// best practices and SEO, each wanted at 95 or more.
//
//   node bench/lighthouse.mjs          # uses build/brisel, or $BRISEL_BIN
//
// Starts a seeded site of its own on a loopback port (the browser tests'
// fixture), runs the lighthouse CLI from node_modules with Debian's
// chromium (bench/lighthouse_cli.mjs) once per page, prints a
// Markdown table and writes it into bench/RESULTS.md between the
// "lighthouse" markers. Exits 1 when a score is under 95.
import fs from 'node:fs';
import path from 'node:path';
import { publicMenu, seedFile, sourceDir, startSite } from '../tests/browser/site.mjs';
import { auditsNotPassed, lighthouse, lighthouseVersion } from './lighthouse_cli.mjs';

const WANT = 95;
const CATEGORIES = ['accessibility', 'best-practices', 'seo'];

process.env.BRISEL_BIN ||= path.join(sourceDir, 'build', 'brisel');

const POST = {
  title: 'Notes on tides',
  created: '2024-06-01 09:05:03 +0000 UTC',
  category: 'blog',
  body: [
    '## Low water',
    '',
    'The sea goes out -- and comes back. Read [the tables](https://example.org/tides) or go [home](/).',
    '',
    '| hour | height |',
    '|---|---|',
    '| 06:00 | 0.4 m |',
    '',
    '```',
    'height = mean + amplitude * cos(phase)',
    '```',
    '',
    '> Time and tide wait for no one.',
  ].join('\n'),
};

const site = await startSite({
  menu: publicMenu,
  navbar: [{ file: seedFile('icons', 'mail.png'), link: 'mail.png', redirect: 'mailto:me@example.org' }],
  posts: [
    { title: 'Welcome', created: '2024-01-01', category: 'homepage', body: 'A small site.\nWriting, poems and pictures.' },
    POST,
  ],
  images: [{ file: seedFile('icons', 'art.png'), title: 'Dusk', description: 'Harbour lights at dusk' }],
});

const pages = ['/', '/blog', `/writing/${site.posts.get(POST.title)}`, '/digital', '/login'];
const rows = [];
let failed = false;
try {
  for (const page of pages) {
    const report = await lighthouse(site.baseURL + page, CATEGORIES);
    const scores = CATEGORIES.map((c) => Math.round(report.categories[c].score * 100));
    const below = CATEGORIES.flatMap((c) => auditsNotPassed(report, c));
    if (scores.some((s) => s < WANT)) failed = true;
    rows.push(`| ${page.startsWith('/writing/') ? '/writing/:id' : page} | ${scores.join(' | ')} | ${below.join(', ') || '-'} |`);
    console.error(rows.at(-1));
  }
} finally {
  await site.stop();
}

const version = lighthouseVersion();
const table = [
  '<!-- lighthouse -->',
  '## Lighthouse',
  '',
  `Run ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC with lighthouse ${version}, mobile defaults, Debian's chromium: \`node bench/lighthouse.mjs\`.`,
  `Wanted: ${WANT} or more in each category.`,
  '',
  '| page | accessibility | best practices | SEO | weighted audits not passed |',
  '|---|---:|---:|---:|---|',
  ...rows,
  '<!-- /lighthouse -->',
].join('\n');
console.log(table);

const results = path.join(sourceDir, 'bench', 'RESULTS.md');
const old = fs.existsSync(results) ? fs.readFileSync(results, 'utf8') : '# Benchmark results\n';
const marked = /<!-- lighthouse -->[\s\S]*<!-- \/lighthouse -->/;
fs.writeFileSync(results, marked.test(old) ? old.replace(marked, table) : `${old.trimEnd()}\n\n${table}\n`);
process.exitCode = failed ? 1 : 0;
