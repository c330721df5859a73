// Bootstrap's own script and stylesheet on the site's pages: a stored post
// that uses a Bootstrap collapse opens and closes it, whether the post was
// opened at its own address or swapped into the home page by htmx, with
// no console error (so no file the page loads is refused by the site's
// Content-Security-Policy).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, publicMenu, startSite, watchPage } from './site.mjs';

const POST = {
  title: 'Folded notes',
  created: '2024-06-01',
  category: 'blog',
  body: [
    'A note with more to it.',
    '',
    '<button class="btn btn-primary" type="button" data-bs-toggle="collapse" data-bs-target="#more" '
      + 'aria-expanded="false" aria-controls="more">More</button>',
    '',
    '<div class="collapse" id="more"><div class="card card-body text-dark">The rest, shown when asked.</div></div>',
    '',
  ].join('\n'),
};

// Screenshots for a person to look at, kept after the run.
const SHOTS = process.env.BRISEL_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-shots-'));

// Everything that would show in the console as an error, the site's CSP
// refusals included, and failed requests.
function watchConsole(page) {
  const problems = watchPage(page);
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  return problems;
}

async function expectToggles(page, label) {
  const button = page.locator('#main button[data-bs-toggle="collapse"]');
  const more = page.locator('#more');
  assert.equal(await more.isVisible(), false, `${label}: folded at first`);
  await button.click();
  await page.waitForFunction(() => document.querySelector('#more').classList.contains('show'));
  await more.waitFor({ state: 'visible' });
  assert.equal(await button.getAttribute('aria-expanded'), 'true', `${label}: Bootstrap marks it open`);
  await page.screenshot({ path: path.join(SHOTS, `collapse-${label}-open.png`), fullPage: true });
  await button.click();
  await more.waitFor({ state: 'hidden' });
  assert.equal(await button.getAttribute('aria-expanded'), 'false', `${label}: and closed again`);
  await page.screenshot({ path: path.join(SHOTS, `collapse-${label}-closed.png`), fullPage: true });
}

describe('bootstrap', () => {
  let site;
  let browser;

  before(async () => {
    site = await startSite({ menu: publicMenu, posts: [POST] });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  it('opens and closes a collapse in a post opened at its own address', async () => {
    const page = await browser.newPage();
    const problems = watchConsole(page);
    const loaded = [];
    page.on('response', (r) => loaded.push([new URL(r.url()).pathname, r.status()]));
    try {
      await page.goto(`${site.baseURL}/writing/${site.posts.get(POST.title)}`);
      await page.waitForFunction(() => typeof window.bootstrap?.Collapse === 'function');
      for (const file of ['bootstrap.min.css', 'bootstrap.bundle.min.js']) {
        assert.deepEqual(loaded.find(([p]) => p === `/api/v1/cdn/${file}`), [`/api/v1/cdn/${file}`, 200], file);
      }
      // Bootstrap's stylesheet is in force: its .collapse hides the fold.
      assert.equal(await page.locator('#more').evaluate((el) => getComputedStyle(el).display), 'none');
      await expectToggles(page, 'direct');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  it('opens and closes it in a post that htmx swapped into the home page', async () => {
    const page = await browser.newPage();
    const problems = watchConsole(page);
    try {
      await page.goto(site.baseURL + '/');
      await pressMenuButton(page, 'Blog');
      await page.locator('#main a.stretched-link', { hasText: POST.title }).click();
      await page.locator('#main button[data-bs-toggle="collapse"]').waitFor();
      await expectToggles(page, 'swapped');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
