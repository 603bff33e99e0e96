// The site as a person uses it, in headless Chromium: home page, options panel, import, searches,
// link views, page listing, crawl and reset. The tests run in order and share one index: the
// import fills it, the searches read it, the crawl adds to it and the reset empties it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { chromium } from 'playwright-core';

const home = requiredEnv('VORNIK_E2E_URL');
const siteDir = requiredEnv('VORNIK_E2E_SITE_DIR');
const screenshotDir = requiredEnv('VORNIK_E2E_SCREENSHOTS');
const dbConfig = requiredEnv('VORNIK_E2E_DB_CONFIG');
const siteOrigin = new URL(home).origin;

// Storing the last page of the small import list waits for a database lock that the test holds
// (through a trigger on pages), so the import is still running while the test looks at the
// earlier progress lines in the browser.
const heldImportUrl = 'http://zoo.example/animals/zebra.html';
const holdLock = 'vornik e2e hold';

const chromiumArgs = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function requiredEnv(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the browser tests with tests/e2e/run.sh`);
    return value;
}

// A small web site for the crawl on a loopback port. The answer for heron.html waits until
// release() (or 20 seconds), so the crawl is still running while the test looks at the page.
function startPondSite() {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const server = http.createServer(async (request, response) => {
        const name = path.basename(new URL(request.url, siteOrigin).pathname) || 'index.html';
        const file = path.join(siteDir, name);
        if (!fs.existsSync(file)) {
            response.writeHead(404, { 'Content-Type': 'text/plain' });
            response.end('not found\n');
            return;
        }
        if (name === 'heron.html') await Promise.race([released, sleep(20000)]);
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(fs.readFileSync(file));
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            resolve({ server, release, host: `127.0.0.1:${server.address().port}` });
        });
    });
}

// The site's database as its config file names it, reached with Debian's mariadb client through
// an option file of mode 0600, so the password appears on no command line.
function openDatabaseClient(dir) {
    const settings = {};
    for (const line of fs.readFileSync(dbConfig, 'utf8').split('\n')) {
        const match = /^\s*([a-z_]+)\s*=\s*(.*?)\s*$/.exec(line.replace(/#.*/, ''));
        if (match) settings[match[1]] = match[2];
    }
    const optionFile = path.join(dir, 'client.cnf');
    fs.writeFileSync(optionFile, `[client]\nuser=${settings.user}\npassword=${settings.password}\n` +
        `socket=${settings.host}\n`, { mode: 0o600 });
    const args = [`--defaults-extra-file=${optionFile}`, '-N', '-B', '--unbuffered', settings.database];
    return {
        run: (sql) => execFileSync('mariadb', [...args, '-e', sql], { encoding: 'utf8' }),
        // A client session that holds the lock until release() ends it.
        hold: () => new Promise((resolve, reject) => {
            const client = spawn('mariadb', args, { stdio: ['pipe', 'pipe', 'inherit'] });
            let out = '';
            client.on('error', reject);
            client.stdout.on('data', (data) => {
                out += data;
                if (out.trim() === '1') resolve({ release: () => client.stdin.end() });
                else if (out.trim() !== '') reject(new Error(`the hold lock was not taken: ${out}`));
            });
            client.stdin.write(`select get_lock('${holdLock}', 0);\n`);
        }),
    };
}

describe('Vornik site in the browser', () => {
    let context;
    let page;
    let userDataDir;
    let pond;
    let database;
    let databaseDir;
    let importHold;
    let screenshotCount = 0;
    const failedResponses = [];
    const dialogs = [];

    async function screenshot(label) {
        screenshotCount += 1;
        const file = path.join(screenshotDir,
            `${String(screenshotCount).padStart(2, '0')}-${label}.png`);
        await page.screenshot({ path: file, fullPage: true });
    }

    // A page still arriving never reports its fonts loaded, which page.screenshot waits for:
    // Chromium's own capture of the viewport takes it as it stands.
    async function screenshotWhileLoading(label) {
        screenshotCount += 1;
        const file = path.join(screenshotDir,
            `${String(screenshotCount).padStart(2, '0')}-${label}.png`);
        const session = await page.context().newCDPSession(page);
        const { data } = await session.send('Page.captureScreenshot', { format: 'png' });
        await session.detach();
        fs.writeFileSync(file, Buffer.from(data, 'base64'));
    }

    const bodyText = () => page.evaluate(() => (document.body ? document.body.innerText : ''));
    const waitForText = (text, timeout = 15000) => page.waitForFunction(
        (wanted) => document.body !== null && document.body.innerText.includes(wanted), text,
        { timeout });

    // Waits for a progress line while the server still holds back the rest of the work.
    async function waitForLiveLine(text, work) {
        try {
            await waitForText(text, 10000);
        } catch {
            assert.fail(`"${text}" did not reach the browser while the ${work} was still running`);
        }
    }

    async function countLine() {
        return page.locator('p', { hasText: /^Searching -?\d+ pages$/ }).innerText();
    }

    async function openOptions() {
        const link = page.locator('#showOptionsLink');
        if (!(await page.locator('#showoptions').isVisible())) await link.click();
        assert.equal(await link.innerText(), 'Hide Options');
    }

    async function searchFromHome(text) {
        await page.goto(home);
        await page.locator('input[name="T1"]').fill(text);
        await page.getByRole('button', { name: 'Search' }).click();
        await page.waitForLoadState('load');
    }

    const summary = () => page.locator('font', { hasText: 'You searched for:' }).innerText();
    const resultTitles = () => page.locator('table#result b > a').allInnerTexts();

    before(async () => {
        // A known start: the index emptied through the program itself.
        const reset = await fetch(`${home}?mode=dbreset`);
        assert.match(await reset.text(), /Db Reset Complete/);

        databaseDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vornik-e2e-db-'));
        database = openDatabaseClient(databaseDir);
        // The reset above made the table, so the trigger goes with the test's own reset later.
        database.run("create trigger e2e_hold before insert on pages for each row do " +
            `if(new.url = '${heldImportUrl}', get_lock('${holdLock}', 60) + ` +
            `release_lock('${holdLock}'), 0)`);

        pond = await startPondSite();
        userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vornik-e2e-chromium-'));
        context = await chromium.launchPersistentContext(userDataDir, {
            executablePath: '/usr/bin/chromium',
            headless: true,
            args: chromiumArgs,
            viewport: { width: 1000, height: 700 },
        });
        context.setDefaultTimeout(15000);
        page = context.pages()[0] ?? await context.newPage();
        page.on('response', (response) => {
            if (response.url().startsWith(siteOrigin) && response.status() >= 400) {
                failedResponses.push(`${response.status()} ${response.url()}`);
            }
        });
        page.on('dialog', async (dialog) => {
            dialogs.push(dialog.message());
            await dialog.dismiss();
        });
    });

    after(async () => {
        // An import that is still waiting for the lock must not outlive the tests.
        if (importHold) importHold.release();
        if (databaseDir) fs.rmSync(databaseDir, { recursive: true, force: true });
        if (pond) {
            pond.release();
            pond.server.close();
        }
        if (context) await context.close();
        if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
    });

    test('the home page shows the logo, the search box and the page count', async () => {
        await page.goto(home);
        assert.equal(await page.title(), 'Vornik');
        const logoSize = await page.locator('img[src="vornikLogo.png"]').evaluate(
            (img) => (img.complete ? [img.naturalWidth, img.naturalHeight] : null));
        assert.deepEqual(logoSize, [255, 158]);
        assert.ok(await page.locator('input[name="T1"]').isVisible());
        assert.equal(await countLine(), 'Searching 0 pages');
        await screenshot('home');
    });

    test('the Options link shows and hides the panel and changes its label', async () => {
        await page.goto(home);
        const link = page.locator('#showOptionsLink');
        const panel = page.locator('#showoptions');
        assert.equal(await panel.isVisible(), false);
        assert.equal(await link.innerText(), 'Options');

        await link.click();
        assert.equal(await panel.isVisible(), true);
        assert.equal(await link.innerText(), 'Hide Options');
        assert.match(await panel.innerText(), /About Vornik\s+Vornik is a small web search engine/);
        await screenshot('options-shown');

        // The two guides behind the panel's links are served as PDFs.
        for (const name of ['Usage Guide (PDF)', 'Read Me (PDF)']) {
            const href = await panel.getByRole('link', { name }).evaluate((a) => a.href);
            const response = await page.request.get(href);
            assert.equal(response.status(), 200, href);
            assert.equal(response.headers()['content-type'], 'application/pdf', href);
            assert.equal((await response.body()).subarray(0, 5).toString(), '%PDF-', href);
        }

        await link.click();
        assert.equal(await panel.isVisible(), false);
        assert.equal(await link.innerText(), 'Options');
    });

    test('the small import shows each page while it runs, then the time and the count', async () => {
        await page.goto(home);
        await openOptions();
        importHold = await database.hold();
        // No waiting for the page to arrive: it arrives only as the import runs.
        await page.getByRole('link', { name: /^Perform Bulk Import \(Small/ })
            .click({ noWaitAfter: true });

        // The import now waits on the last page: the lines before it must already be shown.
        try {
            await waitForLiveLine('Adding page zoo.example/animals/yak.html', 'import');
            const whileRunning = await bodyText();
            assert.match(whileRunning, /Adding page zoo\.example\/\n/);
            assert.doesNotMatch(whileRunning, /Added \d+ Pages/);
            await screenshotWhileLoading('import-running');
        } finally {
            importHold.release();
        }
        await waitForText('Added 12 Pages in');
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik Import');
        const lines = (await bodyText()).split('\n');
        assert.equal(lines.filter((line) => line.startsWith('Adding page zoo.example/')).length, 12);
        assert.ok(lines.includes('Adding page zoo.example/animals/zebra.html'));
        assert.equal(await countLine(), 'Searching 12 pages');
        await screenshot('import-done');

        await page.locator('a[href="vornik.exe"] img').click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik');
        assert.equal(await countLine(), 'Searching 12 pages');
    });

    test('a search from the home page lists the pages by the count of the word', async () => {
        await searchFromHome('zoo');
        assert.equal(await page.title(), 'Vornik Search Results for zoo');
        assert.match(await summary(),
            /^You searched for: zoo displaying results 0-9 of 12 search took: [\d.e+-]+ seconds\s*$/);
        assert.deepEqual(await resultTitles(), [
            'the zebra', 'the yak', 'the horse', 'the panda', 'the parrot', 'the otter', 'the camel',
            'the tiger', 'the lion',
        ]);
        assert.equal(await page.locator('table#result td', { hasText: 'occurrences of' }).first()
            .innerText(), '14 occurrences of zoo');
        await screenshot('search-zoo');
    });

    test('a paging link shows the next results of the same search', async () => {
        await searchFromHome('zoo');
        const paging = page.locator('p', { hasText: 'More Results:' });
        assert.equal(await paging.locator('b > a').innerText(), '0');
        await paging.getByRole('link', { name: '1', exact: true }).click();
        await page.waitForLoadState('load');
        assert.match(await summary(), /^You searched for: zoo displaying results 10-12 of 12 /);
        assert.deepEqual(await resultTitles(), ['the cat', 'zoo home']);
        assert.equal(await page.locator('p', { hasText: 'More Results:' }).locator('b > a')
            .innerText(), '1');
        await screenshot('search-zoo-page-1');
    });

    test('several-word, phrase, wildcard and common-word searches', async (t) => {
        const cases = [
            {
                text: '"big cat"', total: 2, titles: ['the lion', 'the tiger'],
                why: 'a phrase finds the pages with the words side by side',
            },
            {
                text: 'ca%', total: 8,
                titles: ['the cat', 'the cat', 'the camel', 'the lion', 'the tiger', 'the dog',
                    'zoo home', 'zoo home'],
                why: 'a wildcard lists every matching word of a page as a result of its own',
            },
            {
                text: 'big stripes', total: 1, titles: ['the tiger'],
                why: 'several words keep only the pages that hold all of them',
            },
        ];
        for (const c of cases) {
            await t.test(c.text, async () => {
                await searchFromHome(c.text);
                assert.match(await summary(), new RegExp(
                    `^You searched for: ${c.text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} ` +
                    `displaying results 0-${Math.min(c.total, 9)} of ${c.total} `), c.why);
                assert.deepEqual((await resultTitles()).sort(), [...c.titles].sort(), c.why);
            });
        }
        await screenshot('search-wildcard');

        await searchFromHome('the');
        assert.match(await bodyText(), /This word is a common word therefore it can be searched/);
    });

    test('the Links to and Links from links of a result lead to the link views', async () => {
        await searchFromHome('whiskers');
        await page.getByRole('link', { name: 'Links to' }).click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik Display Indexed Pages that link to the cat');
        assert.match(await bodyText(), /The Database Currently Holds 2 Pages that link to the cat/);
        assert.deepEqual((await page.locator('table#result b > a').allInnerTexts()).sort(),
            ['the dog', 'zoo home']);
        await screenshot('links-to');

        await page.goBack();
        await page.getByRole('link', { name: 'Links from' }).click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik Display Pages linked on the cat');
        assert.deepEqual(await page.locator('b > a[href^="http://zoo.example/"]').allInnerTexts(), [
            'http://zoo.example/animals/dog.html', 'http://zoo.example/animals/lion.html',
        ]);
        await screenshot('links-from');
    });

    test('Show All Pages lists every stored page', async () => {
        await page.goto(home);
        await openOptions();
        await page.getByRole('link', { name: 'Show All Pages' }).click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik Display Indexed Pages');
        assert.match(await bodyText(), /The Database Currently Holds 12 Pages/);
        const titles = await page.locator('table#result b > a').allInnerTexts();
        assert.equal(titles.length, 12);
        assert.ok(titles.includes('zoo home') && titles.includes('the zebra'), titles.join(', '));
        await screenshot('all-pages');
    });

    test('a search text with markup and quotes shows as text and its paging keeps it', async () => {
        // The quotes make it a phrase search, whose pattern "i%i" matches all twelve pages.
        const text = '<i>"%"</i>';
        await searchFromHome(text);
        assert.equal(await page.title(), `Vornik Search Results for ${text}`);
        assert.match(await summary(),
            /^You searched for: <i>"%"<\/i> displaying results 0-9 of 12 /);
        assert.equal(await page.locator('font i').count(), 0, 'the markup became an element');
        await screenshot('search-markup');

        await page.locator('p', { hasText: 'More Results:' })
            .getByRole('link', { name: '1', exact: true }).click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), `Vornik Search Results for ${text}`);
        assert.match(await summary(),
            /^You searched for: <i>"%"<\/i> displaying results 10-12 of 12 /);
        await screenshot('search-markup-page-1');
    });

    test('a crawl from the Add/Update Page form shows each page while it runs', async () => {
        await page.goto(home);
        await openOptions();
        await page.getByRole('link', { name: 'Add/Update Page' }).click();
        await page.waitForLoadState('load');
        assert.equal(await page.title(), 'Vornik Version->Add Page');
        await screenshot('add-page-form');

        const baseUrl = `http://${pond.host}/index.html`;
        await page.locator('input[name="urltopage"]').fill(baseUrl);
        await page.locator('input[name="pages"]').fill('5');
        await page.getByRole('button', { name: 'Search' }).click({ noWaitAfter: true });

        // The site holds back heron.html, the fourth page: the first three must be shown.
        try {
            await waitForLiveLine(`Adding page ${pond.host}/markup.html`, 'crawl');
            const whileRunning = await bodyText();
            assert.ok(whileRunning.includes(
                `Crawling from ${baseUrl} and looking for 5 other pages`), whileRunning);
            assert.ok(whileRunning.includes(`Adding page ${pond.host}/frog.html`), whileRunning);
            assert.doesNotMatch(whileRunning, /Added \d+ Pages/);
            await screenshotWhileLoading('crawl-running');
        } finally {
            pond.release();
        }
        await waitForText('Added 4 Pages in');
        await page.waitForLoadState('load');
        assert.equal(await page.title(), `Vornik Version->Adding Page : ${baseUrl}`);
        const done = await bodyText();
        assert.ok(done.includes(`Adding page ${pond.host}/heron.html`), done);
        assert.match(done, /Not enough pages found so I stopped after adding 4 pages!/);
        assert.equal(await countLine(), 'Searching 16 pages');
        await screenshot('crawl-done');

        await searchFromHome('lily');
        assert.deepEqual(await resultTitles(), ['green frog']);
    });

    test('a crawled title that holds markup shows as text', async () => {
        const title = 'pond <b>markup</b> page';
        await searchFromHome('tadpole');
        assert.deepEqual(await resultTitles(), [title]);
        assert.equal(await page.locator('table#result a b').count(), 0);
        await screenshot('search-markup-title');

        await page.goto(`${home}?mode=showpages`);
        assert.ok((await resultTitles()).includes(title));
        assert.equal(await page.locator('table#result a b').count(), 0);
    });

    test('Clear Database shows Db Reset Complete and a count of 0', async () => {
        await page.goto(home);
        await openOptions();
        await page.getByRole('link', { name: 'Clear Database' }).click();
        await page.waitForLoadState('load');
        assert.match(await bodyText(), /Db Reset Complete/);
        assert.equal(await countLine(), 'Searching 0 pages');
        await screenshot('database-cleared');

        await searchFromHome('zoo');
        assert.match(await bodyText(), /Sorry No Results were found/);
    });

    test('no page asked for a missing file or opened a dialog', () => {
        assert.deepEqual(failedResponses, []);
        assert.deepEqual(dialogs, []);
    });
});
