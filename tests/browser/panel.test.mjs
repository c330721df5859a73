// The owner's first hour: the first run's panel, writing a post with its
// preview and its required category, logging out; and a session that ends
// while a post is being written, which loses nothing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, sourceDir, startSite } from './site.mjs';

const SESSION_ENDED = 'Your session has ended. Log in again in another tab, then send again.';

async function logInThroughTheForm(page, username, password) {
  await pressMenuButton(page, 'Login');
  const form = page.locator('#main form[hx-post="/login"]');
  await form.waitFor();
  await form.locator('input[name="username"]').fill(username);
  await form.locator('input[name="password"]').fill(password);
  await form.locator('button[type="submit"]').click();
}

// scripts/run.sh in a copy of the tree of its own, as a fresh clone would
// run it, with the programs of this build.
class FirstRun {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-first-run-'));
    fs.mkdirSync(path.join(this.root, 'scripts'));
    fs.copyFileSync(path.join(sourceDir, 'scripts', 'run.sh'), path.join(this.root, 'scripts', 'run.sh'));
    fs.cpSync(path.join(sourceDir, 'seed'), path.join(this.root, 'seed'), { recursive: true });
    fs.mkdirSync(path.join(this.root, 'build'));
    fs.symlinkSync(process.env.BRISEL_BIN, path.join(this.root, 'build', 'brisel'));
    fs.symlinkSync(process.env.BRISEL_CTL_BIN, path.join(this.root, 'build', 'brisel-ctl'));
    this.output = '';
  }

  async start(port) {
    this.child = spawn('bash', [path.join(this.root, 'scripts', 'run.sh'), path.join(this.root, 'build')], {
      env: { PATH: process.env.PATH, BRISEL_RUN_PORT: String(port) },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,  // its own process group, so the server goes with it
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    const keep = (chunk) => { this.output += chunk; };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    const deadline = Date.now() + 30000;
    while (!this.output.includes('brisel: serving')) {
      if (Date.now() > deadline || this.child.exitCode !== null) throw new Error(`run.sh did not serve:\n${this.output}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const password = /password:\s+(\S+)/.exec(this.output);
    if (!password) throw new Error(`no password in the banner:\n${this.output}`);
    return password[1];
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      process.kill(-this.child.pid, 'SIGTERM');
      await this.exited;
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

async function freePort() {
  const net = await import('node:net');
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

describe('first run', () => {
  let run;
  let browser;
  let context;
  let page;
  let baseURL;
  let password;

  before(async () => {
    run = new FirstRun();
    const port = await freePort();
    password = await run.start(port);
    baseURL = `http://localhost:${port}`;
    browser = await launchBrowser();
    context = await browser.newContext();
    page = await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`${baseURL}/`);
  });

  after(async () => {
    await browser?.close();
    await run?.stop();
  });

  const panelButton = (text) => page.locator('#main button', { hasText: text });

  it('logs in to a panel that has its buttons', async () => {
    await logInThroughTheForm(page, 'admin', password);
    for (const text of ['New post', 'All posts', 'Upload image', 'Log out']) {
      await panelButton(text).waitFor();
    }
  });

  it('opens a new post that cannot be sent without a category', async () => {
    await panelButton('New post').click();
    const form = page.locator('#main form[hx-post="/admin/posts"]');
    await form.waitFor();
    assert.equal((await page.locator('#main p', { hasText: 'New post' }).first().textContent()).trim(), 'New post');
    assert.equal(await form.locator('[name="id"]').count(), 0, 'a new post has no identifier to show yet');

    await form.locator('textarea[name="title"]').fill('First words');
    await form.locator('textarea[name="body"]').fill('Tide *high* & <b>raw</b>');
    const sent = [];
    const watch = (r) => { if (r.method() === 'POST' && r.url().endsWith('/admin/posts')) sent.push(r); };
    page.on('request', watch);
    await form.locator('button[type="submit"]').click();
    assert.equal(await form.locator('select[name="category"]').evaluate((el) => el.validity.valueMissing), true);
    assert.equal(await form.locator('#response').innerText(), '');
    page.off('request', watch);
    assert.equal(sent.length, 0, 'the form was sent without a category');
  });

  it('previews the body as the post page renders it, storing nothing', async () => {
    const form = page.locator('#main form[hx-post="/admin/posts"]');
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/admin/preview')),
      form.locator('button', { hasText: 'Preview' }).click(),
    ]);
    assert.equal(response.status(), 200);
    const preview = page.locator('#preview');
    await preview.locator('em', { hasText: 'high' }).waitFor();
    assert.equal(await preview.locator('b', { hasText: 'raw' }).count(), 1);
    assert.ok((await preview.innerText()).includes('First words'));
    assert.equal(await form.locator('textarea[name="body"]').inputValue(), 'Tide *high* & <b>raw</b>',
      'the editor keeps its text');
    const home = await (await fetch(`${baseURL.replace('localhost', '127.0.0.1')}/blog`)).text();
    assert.ok(!home.includes('First words'), 'a preview is not a post');
  });

  it('sends the post once a category is chosen', async () => {
    const form = page.locator('#main form[hx-post="/admin/posts"]');
    await form.locator('select[name="category"]').selectOption('blog');
    await form.locator('button[type="submit"]').click();
    await form.locator('#response', { hasText: 'Update Successful!' }).waitFor();
    const blog = await (await fetch(`${baseURL.replace('localhost', '127.0.0.1')}/blog`)).text();
    assert.ok(blog.includes('First words'));
  });

  it('logs out, which ends the session', async () => {
    const token = (await context.cookies()).find((c) => c.name === 'X-Server-Auth')?.value;
    assert.ok(token, 'logged in');
    await pressMenuButton(page, 'Login');  // a live session gets the panel
    await Promise.all([
      page.waitForURL(`${baseURL}/login`),
      panelButton('Log out').click(),
    ]);
    assert.equal((await context.cookies()).find((c) => c.name === 'X-Server-Auth'), undefined,
      'the browser forgot the cookie');
    const res = await fetch(`${baseURL.replace('localhost', '127.0.0.1')}/admin/panel`, {
      headers: { Cookie: `X-Server-Auth=${token}` },
      redirect: 'manual',
    });
    assert.equal(res.status, 302, 'the server still took the old token');
  });
});

// Where Debian's libfaketime lives, or null.
function fakeTimeLibrary() {
  for (const dir of ['/usr/lib/x86_64-linux-gnu', '/usr/lib/aarch64-linux-gnu', '/usr/lib']) {
    const file = path.join(dir, 'faketime', 'libfaketimeMT.so.1');
    if (fs.existsSync(file)) return file;
  }
  return null;
}

describe('a session that ends while writing', { skip: !fakeTimeLibrary() && 'libfaketime is not installed' }, () => {
  let site;
  let clockDir;
  let browser;
  let context;

  // Moves the server's clocks ahead by `offset` ("+21m"); written whole.
  const setClockAhead = (offset) => {
    fs.writeFileSync(path.join(clockDir, 'offset.new'), `${offset}\n`);
    fs.renameSync(path.join(clockDir, 'offset.new'), path.join(clockDir, 'offset'));
  };

  before(async () => {
    clockDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-clock-'));
    setClockAhead('+0');
    site = await startSite({
      menu: [{ link: '/login', text: 'Login' }],
      panel: { posts: [{ display_name: 'New post', link: '/admin/posts' }] },
      env: {
        LD_PRELOAD: fakeTimeLibrary(),
        FAKETIME_TIMESTAMP_FILE: path.join(clockDir, 'offset'),
        FAKETIME_NO_CACHE: '1',
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext();
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
    if (clockDir) fs.rmSync(clockDir, { recursive: true, force: true });
  });

  it('keeps the text, says so, and sends it after logging in again in another tab', async () => {
    const writing = await context.newPage();
    writing.setDefaultTimeout(10000);
    await writing.goto(`${site.baseURL}/`);
    await logInThroughTheForm(writing, site.username, site.password);
    await writing.locator('#main button', { hasText: 'New post' }).click();
    const form = writing.locator('#main form[hx-post="/admin/posts"]');
    await form.waitFor();
    const body = 'A long evening of writing\n\nthat must not be lost.';
    await form.locator('textarea[name="title"]').fill('Written late');
    await form.locator('textarea[name="body"]').fill(body);
    await form.locator('select[name="category"]').selectOption('blog');

    setClockAhead('+21m');
    const [refused] = await Promise.all([
      writing.waitForResponse((r) => r.url().endsWith('/admin/posts') && r.request().method() === 'POST'),
      form.locator('button[type="submit"]').click(),
    ]);
    assert.equal(refused.status(), 401);
    await writing.locator('.session-ended', { hasText: SESSION_ENDED }).waitFor();
    assert.equal(await form.locator('textarea[name="body"]').inputValue(), body, 'the text is where it was');
    assert.equal(await form.locator('textarea[name="title"]').inputValue(), 'Written late');
    assert.equal(await writing.locator('form[hx-post="/login"]').count(), 0, 'no login form over the editor');

    const other = await context.newPage();
    other.setDefaultTimeout(10000);
    await other.goto(`${site.baseURL}/`);
    await logInThroughTheForm(other, site.username, site.password);
    await other.locator('#main button', { hasText: 'New post' }).waitFor();
    await other.close();

    await writing.bringToFront();
    await form.locator('button[type="submit"]').click();
    await form.locator('#response', { hasText: 'Update Successful!' }).waitFor();
    assert.equal(await writing.locator('.session-ended').count(), 0, 'the notice goes once sending works');

    await site.login();  // the fixture's own session ended with the clock
    await site.refreshPosts();
    assert.ok(site.posts.has('Written late'), 'the post was stored');
    setClockAhead('+0');
  });
});
