// Merge mode in the real window: the program opens the --merged file, the test resolves its
// conflicts through the page's own controls, saves, and compares the file on disk byte for byte.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  clipboardText,
  dismissOnboarding,
  invoke,
  launch,
  onScreen,
  pageWait,
  sandbox,
  screenshot,
  sleep,
  text,
  windowId,
  xdotool,
} from "./harness.js";

const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
const lines = (eol, ...list) => list.map((l) => l + eol).join("");
const shots = process.env.KESTROLIN_E2E_SHOTS;

/** Starts the program as git's mergetool would, on `merged`; the other three exist too. */
async function openMerged(box, merged) {
  const [local, remote, base] = ["LOCAL", "REMOTE", "BASE"].map((n) =>
    box.write(`repo/sub/side_${n}.txt`, `${n}\n`),
  );
  const app = await launch(box, {
    args: [
      "--local",
      local,
      "--remote",
      remote,
      "--base",
      base,
      "--merged",
      merged,
    ],
  });
  await dismissOnboarding(app.browser);
  return app;
}

/** Clicks the button named `label` among the drawn rows of the k-th conflict block (from 0). */
async function clickIn(browser, k, label) {
  for (const target of await browser.$$(`[data-conflict="${k}"] button`)) {
    if ((await target.getText()).trim() === label) return target.click();
  }
  throw new Error(`no button "${label}" in conflict ${k}`);
}

/** The drawn rows of the preview, one "number|text" per line of its runs. */
function previewLines() {
  return [...document.querySelectorAll(".preview-row")].flatMap((r) => {
    const numbers = r.querySelector(".preview-gutter").textContent.split("\n");
    return r
      .querySelector(".preview-code")
      .textContent.split("\n")
      .map((line, k) => `${numbers[k] ?? ""}|${line}`);
  });
}

/** Waits for the save outcome and returns it. */
const saved = (browser) =>
  pageWait(browser, () => {
    const ok = document.querySelector(".save-success")?.textContent?.trim();
    const error = document.querySelector(".save-error")?.textContent?.trim();
    // Not named "error": WebdriverIO takes an answer with that member for a failed command.
    return ok || error ? { ok: ok ?? null, failed: error ?? null } : null;
  });

/** A screenshot of the display once the page has painted its latest state. */
async function shot(browser, name) {
  if (!shots) return;
  await browser.executeAsync((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done)),
  );
  await new Promise((r) => setTimeout(r, 500));
  await screenshot(path.join(shots, `${name}.png`));
}

describe("merge mode in the real window", { timeout: 240000 }, () => {
  let box;
  let app;

  before(() => {
    box = sandbox("merge");
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it("resolves a three-way CRLF file with base, all three and a manual edit", async () => {
    const merged = box.write(
      "repo/sub/crlf.txt",
      lines(
        "\r\n",
        "head",
        "<<<<<<< HEAD",
        "mine a",
        "||||||| base",
        "base a",
        "=======",
        "theirs a",
        ">>>>>>> topic",
        "middle",
        "<<<<<<< HEAD",
        "mine b",
        "||||||| base",
        "base b",
        "=======",
        "theirs b",
        ">>>>>>> topic",
        "<<<<<<< HEAD",
        "mine c",
        "||||||| base",
        "base c",
        "=======",
        "theirs c",
        ">>>>>>> topic",
        "tail",
      ),
    );
    app = await openMerged(box, merged);
    const { browser } = app;
    // The view draws its rows a frame after itself.
    await pageWait(browser, () =>
      document.querySelector(".merge-view [data-index], .merge-view .state-view"),
    );
    assert.equal(await text(browser, ".col-header-filename"), "crlf.txt");
    assert.equal(
      await text(browser, ".status-conflicts"),
      "3 conflicts remaining",
    );
    assert.equal(await text(browser, ".nav-label"), "1 of 3");

    await clickIn(browser, 0, "Use Base");
    await clickIn(browser, 1, "Use All");
    await clickIn(browser, 1, "Cycle Order");
    await clickIn(browser, 1, "Cycle Order");
    assert.equal(
      await browser.execute(
        () =>
          document.querySelector('[data-conflict="1"] .resolved-label')
            .textContent,
      ),
      "Using All Three — Base, Mine, Theirs",
    );
    assert.equal(await (await browser.$(".save-btn")).isEnabled(), false);

    await (await browser.$('button[title="Show output preview"]')).click();
    await pageWait(browser, () => document.querySelector(".preview-panel"));
    const preview = await browser.execute(previewLines);
    assert.deepEqual(preview, [
      "1|head\r",
      "2|base a\r",
      "3|middle\r",
      "4|base b\r",
      "5|mine b\r",
      "6|theirs b\r",
      "|  ⚠  Unresolved conflict",
      "8|tail\r",
    ]);
    await shot(browser, "merge-preview-partly-resolved");

    await clickIn(browser, 2, "Edit Manually");
    const field = await browser.$(".modal-textarea");
    assert.equal(await field.getValue(), "mine c\nbase c\ntheirs c");
    await field.clearValue();
    await field.addValue("edited c");
    await browser.keys("Enter");
    await field.addValue("second");
    await (await browser.$("button=Use This")).click();
    assert.equal(await text(browser, ".status-done"), "All resolved");

    await (await browser.$("button=Mark as Resolved")).click();
    assert.deepEqual(await saved(browser), {
      ok: "Saved to crlf.txt",
      failed: null,
    });
    assert.equal(
      fs.readFileSync(merged, "latin1"),
      lines(
        "\r\n",
        "head",
        "base a",
        "middle",
        "base b",
        "mine b",
        "theirs b",
        "edited c",
        "second",
        "tail",
      ),
    );
    await shot(browser, "merge-preview-saved");
    await app.end();
    app = null;
  });

  it("resolves a two-way file with a byte-order mark and no final line feed, saved by Control+S", async () => {
    const merged = box.write(
      "repo/sub/bom.txt",
      Buffer.concat([
        BOM,
        Buffer.from(
          lines(
            "\n",
            "alpha",
            "<<<<<<< HEAD",
            "m1",
            "=======",
            "t1",
            ">>>>>>> x",
            "beta",
            "<<<<<<< HEAD",
            "m2",
            "=======",
            "t2",
            ">>>>>>> x",
            "<<<<<<< HEAD",
            "m3",
            "m3b",
            "=======",
            "t3",
            ">>>>>>> x",
          ) + "ωmega",
        ),
      ]),
    );
    app = await openMerged(box, merged);
    const { browser } = app;
    // The view draws its rows a frame after itself.
    await pageWait(browser, () =>
      document.querySelector(".merge-view [data-index], .merge-view .state-view"),
    );
    assert.equal(
      await (await browser.$("button=Use Base")).isExisting(),
      false,
    );

    await clickIn(browser, 0, "Use Mine");
    await clickIn(browser, 1, "Use Theirs");
    await clickIn(browser, 2, "Use Both");
    await clickIn(browser, 2, "Mine then Theirs");
    assert.equal(await text(browser, ".status-done"), "All resolved");

    await browser.keys(["Control", "s"]);
    assert.deepEqual(await saved(browser), {
      ok: "Saved to bom.txt",
      failed: null,
    });
    assert.deepEqual(
      fs.readFileSync(merged),
      Buffer.concat([
        BOM,
        Buffer.from("alpha\nm1\nbeta\nt2\nt3\nm3\nm3b\nωmega"),
      ]),
    );
    await app.end();
    app = null;
  });

  it("names the line of a conflict never closed, keeps its lines and does not mark the file resolved", async () => {
    const content = lines(
      "\n",
      "keep",
      "<<<<<<< HEAD",
      "x",
      "=======",
      "y",
      ">>>>>>> t",
      "between",
      "<<<<<<< HEAD",
      "open mine",
      "=======",
      "open theirs",
    );
    const merged = box.write("repo/sub/open.txt", content);
    app = await openMerged(box, merged);
    const { browser } = app;
    await pageWait(browser, () => document.querySelector(".merge-view [data-index]"));
    // The preview shows the lines a save would write.
    const toggle = await browser.$(".preview-toggle");
    if ((await toggle.getAttribute("aria-pressed")) !== "true") await toggle.click();
    await pageWait(browser, () => document.querySelector(".preview-row"));
    assert.equal(await text(browser, ".nav-label"), "1 of 1");
    await clickIn(browser, 0, "Use Theirs");
    assert.equal(
      await text(browser, ".unclosed-note"),
      "The conflict opened at line 8 is never closed: its lines stay in the file as they are, " +
        "and the file cannot be marked as resolved.",
    );
    assert.equal(await text(browser, ".status-left"), "");
    assert.deepEqual((await browser.execute(previewLines)).slice(-4), [
      "4|<<<<<<< HEAD",
      "5|open mine",
      "6|=======",
      "7|open theirs",
    ]);
    assert.equal(await (await browser.$(".save-btn")).isEnabled(), false);
    await browser.keys(["Control", "s"]);
    // A save would have begun in the key's own task; a few tasks and a frame later it would
    // have said so.
    await browser.executeAsync((done) =>
      setTimeout(() => requestAnimationFrame(() => setTimeout(done, 50)), 0),
    );
    assert.equal(
      await browser.execute(() => document.querySelector(".save-success, .save-error")),
      null,
    );
    assert.equal(fs.readFileSync(merged, "utf8"), content);
    await app.end();
    app = null;
  });

  it("keeps the focus in a block resolved from the keyboard, so that Tab goes on to the next", async () => {
    const merged = box.write(
      "repo/sub/keys.txt",
      lines(
        "\n",
        "a",
        "<<<<<<< HEAD",
        "m1",
        "=======",
        "t1",
        ">>>>>>> t",
        "b",
        "<<<<<<< HEAD",
        "m2",
        "=======",
        "t2",
        ">>>>>>> t",
      ),
    );
    app = await openMerged(box, merged);
    const { browser } = app;
    await pageWait(browser, () => document.querySelector('[data-conflict="1"] .action-btn'));
    const focused = () => {
      const el = document.activeElement;
      const block = el?.closest("[data-conflict]");
      return block ? `${block.dataset.conflict}:${el.textContent.trim()}` : el?.tagName;
    };
    await browser.execute(() => document.querySelector('[data-conflict="0"] .action-btn').focus());
    await browser.keys(["Enter"]);
    await pageWait(browser, () => document.querySelector(".resolved-label"));
    assert.equal(await browser.execute(focused), "0:Change");
    await browser.keys(["Tab"]);
    assert.equal(await browser.execute(focused), "1:Use Mine");
    await app.end();
    app = null;
  });

  it("writes a file without markers back unchanged with Control+S", async () => {
    const content = "just\ntext\n";
    const merged = box.write("repo/sub/plain.txt", content);
    const old = new Date("2001-01-01T00:00:00Z");
    fs.utimesSync(merged, old, old);
    app = await openMerged(box, merged);
    const { browser } = app;
    await pageWait(browser, () => document.querySelector(".state-view"));
    assert.equal(
      await text(browser, ".state-view"),
      "No conflict markers found.",
    );
    const button = await browser.$(".save-btn");
    assert.equal(await button.isEnabled(), false);
    assert.equal(await button.getAttribute("title"), "Mark as Resolved (⌘S)");
    await browser.keys(["Control", "s"]);
    assert.deepEqual(await saved(browser), {
      ok: "Saved to plain.txt",
      failed: null,
    });
    assert.equal(fs.readFileSync(merged, "utf8"), content);
    assert.ok(fs.statSync(merged).mtimeMs > old.getTime());
    await app.end();
    app = null;
  });

  it("draws a long file near the visible area, navigates, resolves and saves it", async () => {
    // 20,100 lines: ten conflicts, each after 1,995 lines "line N" (N its number in the file),
    // and 100 lines after the last.
    const blocks = [];
    const expected = [];
    for (let k = 0; k < 10; k++) {
      const first = k * 2000 + 1;
      const context = Array.from(
        { length: 1995 },
        (_, j) => `line ${first + j}`,
      );
      blocks.push(
        ...context,
        "<<<<<<< HEAD",
        `mine ${k + 1}`,
        "=======",
        `theirs ${k + 1}`,
      );
      blocks.push(">>>>>>> topic");
      expected.push(...context, k % 2 ? `theirs ${k + 1}` : `mine ${k + 1}`);
    }
    const tail = Array.from({ length: 100 }, (_, j) => `line ${20001 + j}`);
    blocks.push(...tail);
    expected.push(...tail);
    const merged = box.write("repo/sub/long.txt", lines("\n", ...blocks));
    app = await openMerged(box, merged);
    const { browser } = app;
    await pageWait(browser, () => document.querySelector(".context-section"));
    assert.equal(await text(browser, ".nav-label"), "1 of 10");
    // The lines drawn: those of the runs of context lines in the document.
    const drawn = () =>
      browser.execute(
        () =>
          [...document.querySelectorAll(".ctx-code")]
            .map((e) => e.textContent)
            .join("\n")
            .split("\n").length,
      );
    assert.ok((await drawn()) < 400, `${await drawn()} lines drawn`);

    /** After the list has come to rest: where the current block's head is, and what moved. */
    const settled = () =>
      browser.executeAsync((done) => {
        const list = document.querySelector(".sections-scroll");
        let last = -1;
        let still = 0;
        const look = () => {
          still = list.scrollTop === last ? still + 1 : 0;
          last = list.scrollTop;
          if (still < 5) return setTimeout(look, 50);
          const k = document
            .querySelector(".nav-label")
            .textContent.split(" ")[0];
          const label = [...document.querySelectorAll(".conflict-label")].find(
            (e) => e.textContent.startsWith(`Conflict ${k} of`),
          );
          const head = label?.closest(".conflict-section");
          const gutters = [...document.querySelectorAll(".ctx-gutter")]
            .flatMap((e) => e.textContent.split("\n"))
            .map(Number);
          done({
            offset: head
              ? head.getBoundingClientRect().top -
                list.getBoundingClientRect().top
              : null,
            others: [
              document.scrollingElement,
              ...document.querySelectorAll(
                ".app-content, .merge-view, .content-row",
              ),
            ]
              .map((e) => e.scrollTop)
              .filter((top) => top !== 0),
            gutters: gutters.every((n, j) => j === 0 || n > gutters[j - 1])
              ? gutters
              : null,
          });
        };
        look();
      });

    // From the first conflict round to the last and on to each.
    await browser.keys(["Control", "ArrowUp"]);
    for (let k = 0; k < 10; k++) {
      await browser.keys(["Control", "ArrowDown"]);
      const at = await settled();
      assert.equal(at.offset, 0, `conflict ${k + 1}`);
      assert.deepEqual(at.others, []);
      // Numbered as in the file: the line before the block's opening marker is 2000k - 5.
      assert.ok(
        at.gutters.includes((k + 1) * 2000 - 5),
        JSON.stringify(at.gutters),
      );
      assert.ok((await drawn()) < 400);
      await clickIn(browser, k, k % 2 ? "Use Theirs" : "Use Mine");
    }
    assert.equal(await text(browser, ".status-done"), "All resolved");
    await browser.keys(["Control", "ArrowDown"]);
    assert.equal(await text(browser, ".nav-label"), "1 of 10");

    // The panel opens as the last view left it.
    if (!(await (await browser.$(".preview-panel")).isExisting())) {
      await (await browser.$(".preview-toggle")).click();
    }
    await pageWait(browser, () => document.querySelector(".preview-row"));
    await browser.execute(() => {
      const list = document.querySelector(".preview-scroll");
      list.scrollTop = list.scrollHeight;
    });
    await sleep(300);
    const preview = await browser.execute(previewLines);
    assert.deepEqual(preview.slice(-2), [
      "20059|line 20099",
      "20060|line 20100",
    ]);

    await browser.keys(["Control", "s"]);
    assert.deepEqual(await saved(browser), {
      ok: "Saved to long.txt",
      failed: null,
    });
    assert.equal(fs.readFileSync(merged, "utf8"), lines("\n", ...expected));
    await app.end();
    app = null;
  });

  it("selects across rows drawn apart and copies the lines from the file", async () => {
    // 200 lines, a conflict, 50 lines.
    const before = Array.from({ length: 200 }, (_, k) => `line ${k + 1}`);
    const after = Array.from({ length: 50 }, (_, k) => `after ${k + 1}`);
    const merged = box.write(
      "repo/sub/select.txt",
      lines(
        "\n",
        ...before,
        "<<<<<<< HEAD",
        "mine A",
        "=======",
        "theirs A",
        ">>>>>>> t",
        ...after,
      ),
    );
    app = await openMerged(box, merged);
    const { browser } = app;
    await pageWait(browser, () => document.querySelector(".context-section"));
    await browser.keys(["Control", "ArrowDown"]);
    await pageWait(browser, () =>
      document.querySelector('[data-conflict="0"] .resolution-bar'),
    );
    await clickIn(browser, 0, "Use Mine");
    await pageWait(browser, () => document.querySelector(".resolved-code"));

    /** The screen point of a place in a drawn element found by `selector`. */
    const point = async (selector, place) => {
      const box = await browser.execute((s) => {
        const { left, top, right, bottom } = document
          .querySelector(s)
          .getBoundingClientRect();
        return { left, top, right, bottom };
      }, selector);
      const [x, y] = place(box);
      return onScreen(browser, x, y);
    };
    const scrollTo = async (top) => {
      await browser.execute(
        (t) => (document.querySelector(".sections-scroll").scrollTop = t),
        top,
      );
      await sleep(400);
    };
    // A press at the start of line 3, in the first run of lines (20 pixels a line).
    await xdotool("windowfocus", await windowId());
    await scrollTo(0);
    const [x1, y1] = await point('[data-index="0"] .ctx-code', (b) => [
      b.left + 1,
      b.top + 50,
    ]);
    await xdotool("mousemove", String(x1), String(y1), "click", "1");
    await sleep(200);
    // Down at the block (line 196 at the top), the first run is no longer drawn; Shift and a
    // press at the resolved line's end.
    await scrollTo(3900);
    assert.equal(
      await browser.execute(() =>
        document.querySelector('.sections-scroll [data-index="0"]'),
      ),
      null,
    );
    // Past the text's end, clear of the list's scroll bar.
    const [x2, y2] = await point(".resolved-code", (b) => [
      b.right - 40,
      (b.top + b.bottom) / 2,
    ]);
    await xdotool("mousemove", String(x2), String(y2));
    await xdotool("keydown", "shift");
    await xdotool("click", "1");
    await xdotool("keyup", "shift");
    await sleep(200);
    const painted = await browser.execute(
      () => [...(CSS.highlights.get("list-selection") ?? [])].length,
    );
    assert.ok(painted > 0, "the selection is painted");
    await xdotool("key", "ctrl+c");
    await sleep(300);
    assert.equal(
      await clipboardText(),
      [...before.slice(2), "mine A"].join("\n"),
    );
    await app.end();
    app = null;
  });

  it("refuses to save over a file another program changed, replaced or deleted", async () => {
    const conflicted = lines(
      "\n",
      "a",
      "<<<<<<< HEAD",
      "m",
      "=======",
      "t",
      ">>>>>>> x",
      "z",
    );
    const cases = [
      [
        "changed",
        (f) => fs.appendFileSync(f, "their line\n"),
        "Not saved: another program changed changed.txt since it was opened. Nothing was written.",
      ],
      [
        "replaced",
        (f) => {
          fs.writeFileSync(`${f}.new`, "another file\n");
          fs.renameSync(`${f}.new`, f);
        },
        "Not saved: another program changed replaced.txt since it was opened. Nothing was written.",
      ],
      [
        "deleted",
        (f) => fs.unlinkSync(f),
        "Not saved: deleted.txt is no longer there; another program deleted or moved it. " +
          "Nothing was written.",
      ],
    ];
    for (const [name, act, error] of cases) {
      const merged = box.write(`repo/sub/${name}.txt`, conflicted);
      app = await openMerged(box, merged);
      const { browser } = app;
      await pageWait(browser, () => document.querySelector(".conflict-part"));
      await clickIn(browser, 0, "Use Theirs");
      act(merged);
      const left = fs.existsSync(merged) ? fs.readFileSync(merged) : null;
      await (await browser.$("button=Mark as Resolved")).click();
      assert.deepEqual(await saved(browser), { ok: null, failed: error });
      assert.deepEqual(
        fs.existsSync(merged) ? fs.readFileSync(merged) : null,
        left,
        name,
      );
      assert.equal(await text(browser, ".status-done"), "All resolved");
      assert.equal(await text(browser, ".resolved-label"), "Using Theirs");
      await app.end();
      app = null;
    }
  });

  it("a long save error is shown whole inside the status bar", async () => {
    const conflicted = lines("\n", "<<<<<<< HEAD", "m", "=======", "t", ">>>>>>> x");
    // Names with break opportunities and without any.
    for (const name of ["long-name-".repeat(22) + ".txt", "x".repeat(220) + ".txt"]) {
      const merged = box.write(`repo/sub/${name}`, conflicted);
      app = await openMerged(box, merged);
      const { browser } = app;
      await pageWait(browser, () => document.querySelector(".conflict-part"));
      const barHeight = () =>
        browser.execute(
          () => document.querySelector(".status-bar").getBoundingClientRect().height,
        );
      assert.equal(await barHeight(), 44);
      await clickIn(browser, 0, "Use Theirs");
      fs.appendFileSync(merged, "their line\n");
      await (await browser.$("button=Mark as Resolved")).click();
      const { failed } = await saved(browser);
      assert.equal(
        failed,
        `Not saved: another program changed ${name} since it was opened. Nothing was written.`,
      );
      // Every line of the text lies inside the bar, left of its controls, and the bar inside
      // the window.
      const layout = await browser.execute(() => {
        const bar = document.querySelector(".status-bar").getBoundingClientRect();
        const controls = document.querySelector(".status-right").getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(document.querySelector(".save-error"));
        const boxes = [...range.getClientRects()];
        return {
          lines: boxes.length,
          outside: boxes.filter(
            (r) =>
              r.top < bar.top ||
              r.bottom > bar.bottom ||
              r.left < bar.left ||
              r.right > controls.left,
          ).length,
          barInWindow: bar.bottom <= innerHeight && bar.top >= 0,
        };
      });
      assert.ok(layout.lines > 1, `${name}: ${JSON.stringify(layout)}`);
      assert.deepEqual(
        { outside: layout.outside, barInWindow: layout.barInWindow },
        { outside: 0, barInWindow: true },
        `${name}: ${JSON.stringify(layout)}`,
      );
      await app.end();
      app = null;
    }
  });

  it("refuses a file that is not UTF-8, and a file it was not given", async () => {
    const bad = Buffer.concat([
      Buffer.from("ok\n<<<<<<< HEAD\n"),
      Buffer.from([0xff]),
      Buffer.from("\n=======\nb\n>>>>>>> t\n"),
    ]);
    const merged = box.write("repo/sub/latin.txt", bad);
    const other = box.write(
      "repo/sub/other.txt",
      "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> t\n",
    );
    app = await openMerged(box, merged);
    const { browser } = app;
    const error = () =>
      pageWait(browser, () =>
        document.querySelector(".error")?.textContent?.trim(),
      );
    assert.equal(
      await error(),
      "Could not read file: the file is not valid UTF-8 text (invalid byte at offset 16)",
    );
    assert.equal(await text(browser, ".dz-path"), merged);
    assert.deepEqual(fs.readFileSync(merged), bad);

    // A drop report sent by the page itself admits nothing: the zone takes the path, the
    // file service refuses it.
    const box2 = await browser.execute(() => {
      const r = document.querySelector(".drop-zone").getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const sent = await invoke(browser, "plugin:event|emit", {
      event: "kestrolin://drag-drop",
      payload: { paths: [other], position: box2 },
    });
    assert.ok(sent.ok, JSON.stringify(sent));
    await pageWait(
      browser,
      () => document.querySelector(".dz-filename")?.textContent === "other.txt",
    );
    await (await browser.$("button=Open File →")).click();
    await pageWait(browser, () =>
      document.querySelector(".error")?.textContent?.includes("forbidden"),
    );
    assert.equal(
      await error(),
      `Could not read file: forbidden path: ${other}`,
    );
  });
});
