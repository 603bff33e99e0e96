// Excerpts in the browser, on the second site that run.sh starts with excerpts on: each result's
// line of text with the searched words in bold, markup in a page's text shown as text, and the
// JSON results of a search against its page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

const home = requiredEnv('VORNIK_E2E_EXCERPTS_URL');

function requiredEnv(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the browser tests with tests/e2e/run.sh`);
    return value;
}

describe('Vornik with excerpts in the browser', () => {
    let context;
    let page;
    let userDataDir;

    // What a results page shows of each result: title, address and excerpt (the cell's text, and
    // the texts of the elements inside it).
    const shownResults = () => page.locator('table#result').evaluateAll((tables) => tables.map((t) => {
        const cell = t.querySelector('td.excerpt');
        return {
            title: t.querySelector('b > a').innerText,
            href: t.querySelector('b > a').getAttribute('href'),
            id: /linksto=(\d+)/.exec(t.innerHTML)[1],
            excerpt: cell ? cell.innerText : null,
            marked: cell ? [...cell.querySelectorAll('*')].map((e) => `${e.tagName}:${e.innerText}`) : [],
        };
    }));

    before(async () => {
        const reset = await fetch(`${home}?mode=dbreset`);
        assert.match(await reset.text(), /Db Reset Complete/);
        const imported = await fetch(`${home}?mode=import`);
        assert.match(await imported.text(), /Added 13 Pages in /);
        userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vornik-e2e-excerpts-'));
        context = await chromium.launchPersistentContext(userDataDir, {
            executablePath: '/usr/bin/chromium',
            headless: true,
            args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        });
        context.setDefaultTimeout(15000);
        page = context.pages()[0] ?? await context.newPage();
    });

    after(async () => {
        if (context) await context.close();
        if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
    });

    test('each result has a line of its text with the searched words in bold', async () => {
        await page.goto(`${home}?mode=search&find=cat&start=0&end=10`);
        const results = await shownResults();
        assert.ok(results.length >= 2, JSON.stringify(results));
        for (const result of results) {
            assert.ok(result.excerpt, `${result.title} has no excerpt`);
            assert.ok(result.marked.length > 0, `${result.title}: nothing marked`);
            for (const marked of result.marked) assert.match(marked, /^B:cat$/i);
        }
        const cat = results.find((r) => r.href.endsWith('/animals/cat.html'));
        assert.match(cat.excerpt, /A small cat with soft whiskers\./);
        // The style element's text is not part of what a reader sees.
        assert.doesNotMatch(cat.excerpt, /font-family/);
    });

    test('a page whose text holds markup shows it as text', async () => {
        await page.goto(`${home}?mode=search&find=tiger&start=0&end=10`);
        const results = await shownResults();
        const notes = results.find((r) => r.href.endsWith('/markup.html'));
        assert.ok(notes, JSON.stringify(results));
        assert.match(notes.excerpt, /Write <b>tiger<\/b> or <script>alert\("tiger"\)<\/script> to see/);
        // The script element of the page's head is not part of its text.
        assert.deepEqual(notes.marked, ['B:tiger', 'B:tiger']);
        assert.equal(await page.locator('td.excerpt script').count(), 0);
    });

    test('a phrase is marked where it occurs', async () => {
        await page.goto(`${home}?mode=search&find=%22soft%20whiskers%22`);
        const results = await shownResults();
        assert.equal(results.length, 1);
        assert.deepEqual(results[0].marked, ['B:soft whiskers']);
    });

    test('the JSON results of a search list what its page lists', async () => {
        for (const find of ['cat', 'zoo', '%22soft%20whiskers%22', 'zoo&start=10&end=20', 'nothinglike']) {
            await page.goto(`${home}?mode=search&find=${find}`);
            const results = await shownResults();
            const summary = await page.locator('font', { hasText: 'You searched for:' }).innerText();
            const answer = await page.evaluate(async (url) => {
                const response = await fetch(url);
                return { status: response.status, type: response.headers.get('content-type'),
                    body: await response.json() };
            }, `${home}?mode=search&find=${find}&format=json`);
            assert.equal(answer.status, 200);
            assert.equal(answer.type, 'application/json; charset=utf-8');
            const json = answer.body;
            assert.ok(summary.includes(`displaying results ${json.start}-${json.end} of ${json.total} `),
                `${find}: ${summary}`);
            assert.deepEqual(json.results.map((r) => ({ title: r.name, href: r.url, id: String(r.id) })),
                results.map((r) => ({ title: r.title, href: r.href, id: r.id })), find);
            // The excerpt carried as HTML is the one the page shows.
            for (let i = 0; i < results.length; i += 1) {
                const shown = await page.evaluate((html) => {
                    const cell = document.createElement('td');
                    cell.innerHTML = html;
                    document.body.appendChild(cell);
                    const text = cell.innerText;
                    cell.remove();
                    return text;
                }, json.results[i].excerpt_html ?? '');
                assert.equal(shown, results[i].excerpt ?? '', `${find} row ${i}`);
            }
        }
    });
});
