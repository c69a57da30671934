// A small HTTP server for the page tests: serves desktop/page on 127.0.0.1 (ephemeral port) with the
// production content security policy, and fills the style nonce placeholder of index.html per load,
// as the desktop host does.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '../../../page');
export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";
export const NONCE_PLACEHOLDER = '__TAVRA_STYLE_NONCE__';

const TYPES = {
  '/index.html': 'text/html; charset=utf-8',
  '/app.js': 'text/javascript; charset=utf-8',
  '/icons.svg': 'image/svg+xml',
};

// Starts the server, on desktop/page unless another folder holding the three files is given (the
// benchmark compares against an older copy of the page). Answers { url, requests, close() }: url
// ends with "/index.html"; requests lists every request path in order (a test can check which
// assets the page asked for).
export async function startPageServer(dir = PAGE_DIR) {
  const requests = [];
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(path);
    const type = TYPES[path];
    if (!type || req.method !== 'GET') {
      res.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    let body = await readFile(join(dir, path.slice(1)));
    if (path === '/index.html') {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').split(NONCE_PLACEHOLDER).join(nonce));
    }
    res.writeHead(200, { 'Content-Security-Policy': CSP, 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
