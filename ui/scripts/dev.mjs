// Development server on http://127.0.0.1:1420 (override with --port N). Every request of a page
// file rebuilds the bundle from the sources, so a reload shows the latest edit.
import { createServer } from 'node:http';
import { buildBundle } from './build.mjs';
import { contentType } from './static-server.mjs';

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 1420;

createServer(async (req, res) => {
  const path = new URL(req.url ?? '/', 'http://localhost').pathname.replace(/^\/+/, '') || 'index.html';
  try {
    const files = await buildBundle({ minify: false });
    const body = files.get(path) ?? files.get('index.html');
    const name = files.has(path) ? path : 'index.html';
    res.writeHead(200, { 'content-type': contentType(name), 'cache-control': 'no-store' });
    res.end(body);
  } catch (error) {
    res.writeHead(500, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(String(error.message ?? error));
  }
}).listen(port, '127.0.0.1', () => {
  console.log(`Qelmar page: http://127.0.0.1:${port}/`);
});
