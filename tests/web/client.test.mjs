// Unit tests of the shared client functions (web/client.js).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { api, esc, fmtNum, fmtSize, keyTaken } from '../../web/client.js';

test('keyTaken: text fields keep every key, sliders and lists their moving keys, other controls none', () => {
  const input = (type) => ({ tagName: 'INPUT', type });
  // columns: focused element, key, whether the element keeps it from the page's shortcuts
  const cases = [
    [input('text'), 'b', true], [input('search'), '/', true], [input('number'), 'ArrowUp', true],
    [{ tagName: 'TEXTAREA' }, 'Delete', true], [{ tagName: 'DIV', isContentEditable: true }, 'v', true],
    [input('range'), 'ArrowRight', true], [input('range'), 'Home', true], [input('range'), 'b', false], [input('range'), 'z', false],
    [{ tagName: 'SELECT' }, 'ArrowDown', true], [{ tagName: 'SELECT' }, 'Enter', true], [{ tagName: 'SELECT' }, 'e', false],
    [input('checkbox'), 'e', false], [input('checkbox'), 'ArrowDown', false], [input('color'), 'v', false],
    [input('file'), 'Delete', false], [{ tagName: 'BUTTON' }, 'ArrowRight', false], [{ tagName: 'BODY' }, '/', false],
    [input(''), 'x', true], [null, 'x', false],
  ];
  for (const [el, key, want] of cases) assert.equal(keyTaken(el, key), want, `${JSON.stringify(el)} ${key}`);
});

describe('formatting', () => {
  test('fmtSize: kilobytes rounded (at least 1) below one megabyte, megabytes with a decimal comma above', () => {
    // columns: bytes, text
    const cases = [
      [0, '1 KB'], [1, '1 KB'], [511, '1 KB'], [1536, '2 KB'], [10 * 1024, '10 KB'],
      [1048575, '1.024 KB'], [1048576, '1,0 MB'], [1572864, '1,5 MB'], [1500 * 1048576, '1.500,0 MB'],
    ];
    for (const [bytes, want] of cases) assert.equal(fmtSize(bytes), want, `${bytes} bytes`);
  });

  test('esc escapes the five markup characters and nothing else', () => {
    assert.equal(esc(`<a href="x">Tom's & Co</a>`), '&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Co&lt;/a&gt;');
    assert.equal(esc('Hüte & Helme'), 'Hüte &amp; Helme');
    assert.equal(esc(null), '');
    assert.equal(fmtNum(1234567), '1.234.567');
  });
});

describe('api', () => {
  // A loopback server that answers by path and records what it received.
  let server;
  let base;
  const seen = [];
  before(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, type: req.headers['content-type'] || '', body });
        const reply = {
          '/ok': [200, 'application/json', '{"ok":true,"n":3}'],
          '/text': [200, 'text/plain', 'kein JSON'],
          '/conflict': [409, 'application/json', '{"error":"Schon belegt","plan":{"rows":null}}'],
          '/bare': [502, 'text/plain', 'Bad Gateway'],
        }[req.url] || [404, 'application/json', '{"error":"Eintrag nicht gefunden"}'];
        res.writeHead(reply[0], { 'Content-Type': reply[1] });
        res.end(reply[2]);
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => new Promise((r) => server.close(r)));

  test('GET without a body, POST of JSON with one; non-JSON success replies give null', async () => {
    assert.deepEqual(await api(`${base}/ok`), { ok: true, n: 3 });
    assert.deepEqual(await api(`${base}/ok`, { a: 'ä', ids: [] }), { ok: true, n: 3 });
    assert.equal(await api(`${base}/text`), null);
    assert.deepEqual(seen.slice(0, 2).map((x) => [x.method, x.type, x.body]),
      [['GET', '', ''], ['POST', 'application/json', '{"a":"ä","ids":[]}']]);
  });

  test('failed replies throw the server\'s error text, or "Fehler" and the status, with the status and body', async () => {
    // columns: path, message, status
    const cases = [['/conflict', 'Schon belegt', 409], ['/missing', 'Eintrag nicht gefunden', 404], ['/bare', 'Fehler 502', 502]];
    for (const [p, message, status] of cases) {
      await assert.rejects(api(`${base}${p}`, {}), (e) => e.message === message && e.status === status, p);
    }
    await assert.rejects(api(`${base}/conflict`), (e) => e.data && 'plan' in e.data);
  });
});
