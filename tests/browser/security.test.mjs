// The browser's side of the site's defences: a page on another port of the
// same host (same site, another origin) can't make the administrator's
// browser change anything, nor frame the site; and no page of the site
// breaks its own content security policy, while a post's script is kept
// from running.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, publicMenu, seedFile, startSite } from './site.mjs';

const RAW = {
  title: 'Raw markup',
  created: '2024-01-02',
  category: 'blog',
  body: 'Before\n\n<script>window.postScriptRan = true;</script>\n\n<img src="/nowhere.png" onerror="window.postScriptRan = true">\n\nAfter',
};
const PLAIN = { title: 'Harbour log', created: '2024-01-01', category: 'blog', body: 'Tide *high*' };
const POEM = { title: 'Sea poem', created: '2024-01-03', category: 'creative', body: 'Waves.' };

// A server of the attacker's on another port of localhost: its pages post
// to the site, and frame it.
function startAttacker(sitePort) {
  const target = `http://localhost:${sitePort}`;
  const pages = {
    '/csrf': `<!DOCTYPE html><html><body>
      <form id="f" method="POST" action="${target}/admin/menu">
        <input name="link" value="/evil"><input name="text" value="planted by another site">
      </form>
      <script>document.getElementById('f').submit();</script></body></html>`,
    '/frame': `<!DOCTYPE html><html><body><iframe id="site" src="${target}/admin/panel"></iframe></body></html>`,
  };
  const server = http.createServer((req, res) => {
    const page = pages[req.url];
    res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html' });
    res.end(page || 'none');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://localhost:${server.address().port}` }));
  });
}

// Every report of the content security policy on the pages of `context`,
// from the page itself and from the console.
async function watchPolicy(context, page) {
  const reports = [];
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      (window.policyReports ||= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) reports.push(`console: ${m.text()}`);
  });
  return {
    async all() {
      const own = await page.evaluate(() => window.policyReports || []);
      return [...own.map((r) => `page: ${r}`), ...reports];
    },
    async clear() {
      reports.length = 0;
      await page.evaluate(() => { window.policyReports = []; });
    },
  };
}

describe('security', () => {
  let site;
  let attacker;
  let browser;

  before(async () => {
    site = await startSite({
      menu: [
        ...publicMenu,
        { link: '/admin/posts/all', text: 'Posts' },
        { link: '/admin/upload', text: 'Upload' },
      ],
      navbar: [{ file: seedFile('icons', 'home.png'), link: 'home.png', redirect: 'https://example.org/' }],
      panel: { posts: [{ display_name: 'All posts', link: '/admin/posts/all' }] },
      posts: [PLAIN, POEM, RAW],
      images: [{ file: seedFile('icons', 'home.png'), title: 'Lighthouse', description: 'A beam' }],
    });
    attacker = await startAttacker(site.port);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    attacker?.server.close();
    await site?.stop();
  });

  // A browser context where the administrator is logged in.
  async function adminContext() {
    const context = await browser.newContext();
    await context.addCookies([{ name: 'X-Server-Auth', value: site.cookie, domain: 'localhost', path: '/' }]);
    return context;
  }

  it('refuses a form that a page of another origin on the same host posts, and stores nothing', async () => {
    const context = await adminContext();
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    const before = await site.page('/');
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url() === `${site.baseURL}/admin/menu`),
      page.goto(`${attacker.url}/csrf`),
    ]);
    const sent = await response.request().allHeaders();
    assert.match(sent.cookie || '', /X-Server-Auth=/, 'the browser did send the session cookie');
    assert.equal(sent['sec-fetch-site'], 'same-site');
    assert.equal(response.status(), 403);
    const after = await site.page('/');
    assert.ok(!after.includes('planted by another site'), 'no menu item was stored');
    assert.equal(after, before);
    await context.close();
  });

  it('does not let another origin frame the site', async () => {
    const context = await adminContext();
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url() === `${site.baseURL}/admin/panel`),
      page.goto(`${attacker.url}/frame`),
    ]);
    assert.equal(response.status(), 200, 'the panel was asked for and answered');
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, 'the frame exists');
    const shown = await frame.evaluate(() => document.body?.innerText || '').catch(() => '');
    assert.ok(!shown.includes('All posts'), 'the panel does not show inside the frame');
    await context.close();
  });

  it('shows every page without breaking its own policy, and keeps a post\'s script from running', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    const policy = await watchPolicy(context, page);
    const visited = [];
    const expectClean = async (what) => {
      visited.push(what);
      assert.deepEqual(await policy.all(), [], `${what} breaks the policy`);
    };

    await page.goto(`${site.baseURL}/`);
    await page.locator('#mySidenav').waitFor({ state: 'attached' });
    await expectClean('home');
    for (const [button, marker] of [['Blog', PLAIN.title], ['Creative', POEM.title], ['Digital art', 'Lighthouse']]) {
      await pressMenuButton(page, button);
      await page.locator('#main').getByText(marker).first().waitFor();
      await expectClean(button);
    }
    await pressMenuButton(page, 'Blog');
    await page.locator(`#main a[hx-get="/writing/${site.posts.get(PLAIN.title)}"]`).click();
    await page.locator('#main').getByText('Tide').first().waitFor();
    await expectClean('a post');

    // The login form, then the administrator's pages.
    await pressMenuButton(page, 'Login');
    const form = page.locator('#main form[hx-post="/login"]');
    await form.locator('input[name="username"]').fill(site.username);
    await form.locator('input[name="password"]').fill(site.password);
    await form.locator('button[type="submit"]').click();
    await page.locator('#main button', { hasText: 'All posts' }).waitFor();
    await expectClean('login and panel');
    await page.locator('#main button', { hasText: 'All posts' }).click();
    await page.locator('#main button', { hasText: PLAIN.title }).click();
    await page.locator(`#main button[hx-get="/admin/posts/${site.posts.get(PLAIN.title)}"]`).click();
    await page.locator('#main form[hx-patch="/admin/posts"]').waitFor();
    await expectClean('post directory, options and editor');
    await pressMenuButton(page, 'Upload');
    await page.locator('#main form[hx-post="/admin/images/upload"]').waitFor();
    await expectClean('upload form');
    await page.goto(`${site.baseURL}/digital`);
    await page.locator('img').first().waitFor();
    await expectClean('gallery page');

    // A post may carry raw HTML: shown, but its script never runs.
    await page.goto(`${site.baseURL}/`);
    await pressMenuButton(page, 'Blog');
    await page.locator(`#main a[hx-get="/writing/${site.posts.get(RAW.title)}"]`).click();
    await page.locator('#main').getByText('After').first().waitFor();
    await page.waitForFunction(() => (window.policyReports || []).length > 0);
    assert.equal(await page.evaluate(() => window.postScriptRan), undefined, 'the post\'s script ran');
    const reports = await policy.all();
    assert.ok(reports.some((r) => r.includes('script-src')), `the blocked script is reported: ${reports}`);
    assert.ok(visited.length >= 9);
    await context.close();
  });
});
