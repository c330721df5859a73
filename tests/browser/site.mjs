// Browser-test fixture: a real brisel server in a temp directory of its own,
// seeded through its HTTP interface, and a headless chromium to look at it.
//
// startSite() writes a .env, starts `$BRISEL_BIN -embed` with a clean
// environment, waits until it answers, logs in over JSON and adds the
// content it is given. stop() kills the server and removes the directory.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const sourceDir = process.env.BRISEL_SOURCE_DIR
  || path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');

export function seedFile(...parts) {
  return path.join(sourceDir, 'seed', ...parts);
}

// The server's session cookie carries Domain=<DOMAIN_NAME>, "localhost"
// unless the build says otherwise, so the browser must reach the site by
// that name for the cookie to stick. Chromium only resolves it when the
// resolver rule leaves it alone.
const SITE_HOST = 'localhost';
const RESOLVER_RULES = '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost';

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* keep looking */ }
  }
  return null;
}

export async function launchBrowser() {
  const executablePath = process.env.BRISEL_CHROMIUM || findOnPath('chromium');
  if (!executablePath) throw new Error('chromium not found: set BRISEL_CHROMIUM or put chromium on PATH');
  return chromium.launch({ executablePath, headless: true, args: [RESOLVER_RULES] });
}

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

// The text of an HTML-escaped value, as the templates print it.
export function unescapeHtml(text) {
  return text.replace(/&(lt|gt|quot|#39|#x27|amp);/g, (_, name) => (
    { lt: '<', gt: '>', quot: '"', '#39': "'", '#x27': "'", amp: '&' }[name]));
}

// Polls the home page until the server answers; fails at once if the
// server exits first, and after `limitMs` if it never answers.
async function waitUntilServing(site, limitMs = 15000) {
  const deadline = Date.now() + limitMs;
  let exited = false;
  site.running.then(() => { exited = true; });
  for (let delay = 10; ; delay = Math.min(delay * 2, 200)) {
    if (exited) throw new Error(`brisel exited during start-up:\n${site.output}`);
    try {
      const res = await fetch(`${site.apiURL}/`);
      await res.arrayBuffer();
      return;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`brisel did not answer at ${site.apiURL}:\n${site.output}`);
    await new Promise((resolve) => setTimeout(resolve, delay));
  }
}

// A running server and what was stored in it. Requests made by the test
// itself go to 127.0.0.1 and carry the session cookie by hand; the browser
// uses baseURL.
class Site {
  constructor({ dir, port, username, password, child }) {
    this.dir = dir;
    this.port = port;
    this.username = username;
    this.password = password;
    this.baseURL = `http://${SITE_HOST}:${port}`;
    this.apiURL = `http://127.0.0.1:${port}`;
    this.cookie = '';
    this.posts = new Map();   // title -> identifier
    this.images = new Map();  // title -> identifier
    this.child = child;
    this.output = '';
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-8000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    this.running = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', (e) => { keep(`${e.message}\n`); resolve(); });
    });
  }

  fetch(pathname, options = {}) {
    const headers = { ...(options.headers || {}) };
    if (this.cookie) headers.Cookie = `X-Server-Auth=${this.cookie}`;
    return fetch(this.apiURL + pathname, { ...options, headers, redirect: 'manual' });
  }

  async postJSON(pathname, value) {
    const res = await this.fetch(pathname, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(value),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`POST ${pathname}: ${res.status} ${text}`);
    return text;
  }

  async login() {
    const res = await this.fetch('/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: this.username, password: this.password }),
    });
    await res.arrayBuffer();
    if (res.status !== 200) throw new Error(`login: status ${res.status}`);
    const cookie = res.headers.getSetCookie()
      .map((line) => /^X-Server-Auth=([^;]*)/.exec(line))
      .find(Boolean);
    if (!cookie) throw new Error('login: no X-Server-Auth cookie');
    this.cookie = decodeURIComponent(cookie[1]);
  }

  async upload({ file, title, description }) {
    const form = new FormData();
    form.append('file', new Blob([fs.readFileSync(file)], { type: 'image/png' }), path.basename(file));
    form.append('title', title);
    form.append('description', description);
    const res = await this.fetch('/admin/images/upload', { method: 'POST', body: form });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`upload ${title}: ${res.status} ${text}`);
  }

  // Post identifiers by title, read from the admin directory.
  async refreshPosts() {
    const html = await this.page('/admin/posts/all');
    this.posts.clear();
    for (const m of html.matchAll(/hx-get="\/admin\/options\/([^"]+)"[^>]*>([^<]*)<\/button>/g)) {
      this.posts.set(unescapeHtml(m[2]), unescapeHtml(m[1]));
    }
  }

  // Image identifiers by title, read from the gallery.
  async refreshImages() {
    const html = await this.page('/digital');
    this.images.clear();
    for (const m of html.matchAll(/\/api\/v1\/images\/([^"\s]+)[\s"][\s\S]*?'([^<]*)'<\/p>/g)) {
      this.images.set(unescapeHtml(m[2]), decodeURIComponent(unescapeHtml(m[1])));
    }
  }

  async page(pathname) {
    const res = await this.fetch(pathname);
    const html = await res.text();
    if (res.status !== 200) throw new Error(`GET ${pathname}: ${res.status}`);
    return html;
  }

  async seed({ menu, navbar, panel, posts, images }) {
    await this.postJSON('/admin/asset', {
      Name: 'menu.png',
      Data: fs.readFileSync(seedFile('menu.png')).toString('base64'),
    });
    for (const item of menu) await this.postJSON('/admin/menu', item);
    for (const item of navbar) {
      await this.postJSON('/admin/navbar', {
        png: fs.readFileSync(item.file).toString('base64'),
        link: item.link,
        redirect: item.redirect,
      });
    }
    if (panel) await this.postJSON('/admin/panel', { tables: panel });
    for (const post of posts) await this.postJSON('/admin/posts', post);
    for (const image of images) await this.upload(image);
    if (posts.length) await this.refreshPosts();
    if (images.length) await this.refreshImages();
  }

  async stop() {
    this.child.kill('SIGKILL');
    await this.running;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * Starts a seeded site. Content, all optional:
 *   menu:   [{ link, text }]                   side-menu buttons, in order
 *   navbar: [{ file, link, redirect }]         navigation-bar icons (file: a PNG path)
 *   panel:  { category: [{ display_name, link }] }  admin-panel buttons
 *   posts:  [{ title, created, body, category }]
 *   images: [{ file, title, description }]
 *   env:    { NAME: value }                    more of the server's environment
 * The menu icon (seed/menu.png) is always stored as the asset menu.png.
 */
// The side menu of a seeded public site, one button per public page.
export const publicMenu = [
  { link: '/blog', text: 'Blog' },
  { link: '/creative', text: 'Creative' },
  { link: '/digital', text: 'Digital art' },
  { link: '/login', text: 'Login' },
];

export async function startSite({ menu = [], navbar = [], panel = null, posts = [], images = [], env = {} } = {}) {
  const bin = process.env.BRISEL_BIN;
  if (!bin) throw new Error('BRISEL_BIN is not set (CTest sets it)');

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-browser-'));
  const port = await freePort();
  const username = 'admin';
  const password = randomBytes(12).toString('hex');
  fs.mkdirSync(path.join(dir, 'images'));
  fs.writeFileSync(path.join(dir, '.env'), [
    'HOST_ADDR=127.0.0.1',
    `HOST_PORT=${port}`,
    'SSL_MODE=OFF',
    `IMAGE_STORE=${path.join(dir, 'images')}`,
    `CHAIN=${path.join(dir, 'chain.pem')}`,
    `KEY=${path.join(dir, 'key.pem')}`,
    `USERNAME=${username}`,
    `PASSWORD=${password}`,
    '',
  ].join('\n'));

  const child = spawn(bin, ['-embed'], {
    cwd: dir,
    env: { PATH: process.env.PATH, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const site = new Site({ dir, port, username, password, child });
  try {
    await waitUntilServing(site);
    await site.login();
    await site.seed({ menu, navbar, panel, posts, images });
  } catch (e) {
    await site.stop();
    throw e;
  }
  return site;
}

// --- Page helpers -------------------------------------------------------

// Opens the side menu with the icon, unless it is open already.
export async function openMenu(page) {
  const width = await page.locator('#mySidenav').evaluate((el) => el.style.width);
  if (width !== '400px') await page.locator('#dropdownMenuButton > span').click();
}

// Opens the side menu and presses the button labelled `text`.
export async function pressMenuButton(page, text) {
  await openMenu(page);
  await page.locator('#mySidenav button', { hasText: text }).click();
}

// Records uncaught page errors and failed requests of one page.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  return problems;
}
