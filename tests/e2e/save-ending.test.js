// A save asked for in the merge view and the program's end: a close of the window waits for the
// save to land, and a signal that ends the program mid-write leaves the file as it was and no
// temporary beside it.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeWindow,
  dismissOnboarding,
  launch,
  pageWait,
  sandbox,
} from "./harness.js";

// One conflict, then lines enough (about 6 MB) that the page takes a while to put the saved
// file together and the host a while to write it.
const FILLER = Array.from(
  { length: 150000 },
  (_, k) => `line ${k} of the long common tail`,
)
  .join("\n")
  .concat("\n");
const CONFLICTED = `<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> topic\n${FILLER}`;
const RESOLVED = `mine\n${FILLER}`;

async function openResolved(box, merged) {
  fs.writeFileSync(merged, CONFLICTED);
  const sides = ["LOCAL", "REMOTE"].map((n) =>
    box.write(`repo/side_${n}.txt`, `${n}\n`),
  );
  const app = await launch(box, {
    args: ["--local", sides[0], "--remote", sides[1], "--merged", merged],
  });
  await dismissOnboarding(app.browser);
  await pageWait(
    app.browser,
    () => document.querySelector('[data-conflict="0"] button'),
    30000,
  );
  for (const button of await app.browser.$$('[data-conflict="0"] button')) {
    if ((await button.getText()).trim() === "Use Mine") {
      await button.click();
      break;
    }
  }
  await pageWait(
    app.browser,
    () => !document.querySelector(".save-btn")?.disabled,
  );
  return app;
}

/** Resolves once a temporary of `merged` (".name.XXXXXX" beside it) has been made. */
function temporaryMade(merged) {
  const folder = path.dirname(merged);
  const prefix = `.${path.basename(merged)}.`;
  return new Promise((resolve) => {
    const watcher = fs.watch(folder, (_, name) => {
      if (name?.startsWith(prefix)) {
        watcher.close();
        resolve(name);
      }
    });
  });
}

const temporaries = (merged) =>
  fs
    .readdirSync(path.dirname(merged))
    .filter((n) => n.startsWith(`.${path.basename(merged)}.`));

describe("a save and the program's end", { timeout: 240000 }, () => {
  let box;
  let app;

  before(() => {
    box = sandbox("save-ending");
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  for (const when of ["at the click", "as the write begins"]) {
    it(`a close of the window ${when} waits for the save`, async () => {
      const merged = box.path(`repo/close-${when.replace(/ /g, "-")}.txt`);
      fs.mkdirSync(path.dirname(merged), { recursive: true });
      app = await openResolved(box, merged);
      const { browser } = app;
      const made = temporaryMade(merged);
      const button = await browser.$(".save-btn");
      await button.click();
      if (when !== "at the click") await made;
      // As the close button does (the window's delete event).
      const closing = closeWindow(browser);
      assert.equal(await app.exited(30000), 0);
      await closing;
      await app.end();
      app = null;
      assert.ok(
        fs.readFileSync(merged, "utf8") === RESOLVED,
        "the file holds the saved text",
      );
      assert.deepEqual(temporaries(merged), []);
    });
  }

  for (const signal of ["SIGTERM", "SIGHUP", "SIGINT"]) {
    it(`${signal} during a write leaves the file whole and no temporary`, async () => {
      const merged = box.path(`repo/${signal}.txt`);
      fs.mkdirSync(path.dirname(merged), { recursive: true });
      app = await openResolved(box, merged);
      const pid = app.pid();
      const made = temporaryMade(merged);
      await (await app.browser.$(".save-btn")).click();
      await made;
      // Held still while the temporary is there, so that the signal comes mid-write.
      process.kill(pid, "SIGSTOP");
      const caught = temporaries(merged).length > 0;
      process.kill(pid, signal);
      process.kill(pid, "SIGCONT");
      await app.exited(30000).catch(() => {});
      for (let k = 0; k < 100 && fs.existsSync(`/proc/${pid}`); k++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      await app.end();
      app = null;
      const held = fs.readFileSync(merged, "utf8");
      assert.ok(held === CONFLICTED || held === RESOLVED, "the file is whole");
      assert.deepEqual(temporaries(merged), []);
      // The write had not yet replaced the file when the signal came.
      if (caught) assert.ok(held === CONFLICTED, "the file stays as it was");
    });
  }
});
