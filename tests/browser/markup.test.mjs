// The Nu HTML checker on every page that a visitor or the administrator
// can open: each is fetched as a browser opens a link (the full page) and
// checked as one batch. Only messages about htmx's hx-* attributes, which
// the checker does not know, are allowed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import vnuJar from 'vnu-jar';
import { seedFile, startSite } from './site.mjs';

const run = promisify(execFile);

const POST = {
  title: 'Tables and code',
  created: '2024-06-01 09:05:03 +0000 UTC',
  category: 'blog',
  body: [
    '# A post',
    '',
    '| a | b |',
    '|---|---|',
    '| 1 | 2 |',
    '',
    '```',
    'int main() {}',
    '```',
    '',
    '> quoted',
    '',
    '- one',
    '- two',
    '',
    'Term',
    ': its definition',
    '',
    'Inline $x$ and https://example.org.',
  ].join('\n'),
};

describe('markup', () => {
  let site;
  let dir;

  before(async () => {
    site = await startSite({
      menu: [{ link: '/blog', text: 'Blog' }, { link: '/login', text: 'Login' }],
      navbar: [{ file: seedFile('icons', 'mail.png'), link: 'mail.png', redirect: 'mailto:me@example.org' }],
      panel: { blog: [{ display_name: 'All posts', link: '/admin/posts/all' }] },
      posts: [
        { title: 'Home', created: 'c', category: 'homepage', body: 'Hello\nthere' },
        POST,
        { title: 'A poem', created: 'c', category: 'creative', body: 'roses' },
      ],
      images: [{ file: seedFile('icons', 'art.png'), title: 'Dusk', description: 'Harbour lights' }],
    });
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-markup-'));
  });

  after(async () => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
    await site?.stop();
  });

  it('has no markup errors but those about hx-* attributes', async () => {
    const id = site.posts.get(POST.title);
    assert.ok(id, 'the post was stored');
    const pages = [
      '/', '/blog', '/creative', '/digital', `/writing/${id}`, '/login', '/no/such/page',
      '/admin/panel', '/admin/posts/all', '/admin/posts', `/admin/posts/${id}`,
      `/admin/options/${id}`, '/admin/upload',
    ];
    const files = [];
    for (const [i, pathname] of pages.entries()) {
      // Public pages as a visitor sees them; with a session, /login
      // would send the administrator on to the panel.
      const visitor = !pathname.startsWith('/admin/');
      const options = { headers: { Accept: 'text/html' }, redirect: 'manual' };
      const res = visitor ? await fetch(site.apiURL + pathname, options) : await site.fetch(pathname, options);
      const html = await res.text();
      const want = pathname === '/no/such/page' ? 404 : 200;
      assert.equal(res.status, want, `GET ${pathname}`);
      assert.match(html, /^<!DOCTYPE html>/, `${pathname} is a full page`);
      const file = path.join(dir, `page-${i}.html`);
      fs.writeFileSync(file, html);
      files.push([file, pathname]);
    }

    const { stdout, stderr } = await run('java', [
      '-jar', vnuJar, '--format', 'json', '--exit-zero-always', ...files.map(([f]) => f),
    ], { maxBuffer: 16 << 20 });
    const report = JSON.parse(stderr || stdout);
    const byFile = new Map(files.map(([f, p]) => [`file:${f}`, p]));
    const errors = report.messages
      .filter((m) => m.type === 'error' || m.subType === 'fatal')
      .filter((m) => !/\u201chx-[a-z:-]+\u201d/.test(m.message))
      .map((m) => `${byFile.get(m.url) ?? m.url}:${m.lastLine}: ${m.message}`);
    assert.deepEqual(errors, []);
    // The checker did read the pages: the hx-* attributes are there to find.
    assert.ok(report.messages.some((m) => /\u201chx-get\u201d/.test(m.message)), 'no message at all about hx-get');
  });
});
