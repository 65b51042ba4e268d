// A save's render of long notes (the 5,000-item list, the 1 MB note) as the note pane runs it, in
// slices: the longest task while it runs, and the whole time. "first" is the first save of the
// text, "resave" the next one after a character typed in the middle. Prints one table; asserts
// nothing.
import { it } from "vitest";
import { kindNotes, megabyteNote } from "./editorNote";
import { gridPageForFile } from "./start";

const grid = gridPageForFile();

/** Runs in the page: one sliced render of `text`, its time and the longest task meanwhile. */
async function timeSave(
  text: string,
): Promise<{ total: number; longest: number }> {
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  observer.observe({ type: "longtask" });
  const t = performance.now();
  await window.__grid.renderSliced(text);
  const total = performance.now() - t;
  // The observer hears of the last task after it ended.
  await new Promise<void>((done) => setTimeout(done, 0));
  await new Promise<void>((done) =>
    requestAnimationFrame(() => setTimeout(done, 0)),
  );
  observer
    .takeRecords()
    .forEach((e) => (longest = Math.max(longest, e.duration)));
  observer.disconnect();
  return { total, longest };
}

it("measures", async () => {
  const page = await grid().context.newPage();
  await page.goto(grid().url);
  await page.waitForFunction(() => window.__grid !== undefined);
  const notes = [
    {
      name: "5,000-item list",
      text: kindNotes().find((n) => n.kind === "list")!.text,
    },
    { name: "1 MB note", text: megabyteNote() },
  ];
  const rows: string[] = [];
  for (const note of notes) {
    const middle = note.text.indexOf("\n", note.text.length >> 1);
    const typed = note.text.slice(0, middle) + "ж" + note.text.slice(middle);
    await page.evaluate(
      `(${timeSave.toString()})(${JSON.stringify("warm " + note.text)})`,
    );
    const first = (await page.evaluate(
      `(${timeSave.toString()})(${JSON.stringify(note.text)})`,
    )) as { total: number; longest: number };
    const again = (await page.evaluate(
      `(${timeSave.toString()})(${JSON.stringify(typed)})`,
    )) as { total: number; longest: number };
    rows.push(
      `${note.name.padEnd(16)} first: longest task ${first.longest.toFixed(0)} ms of ${first.total.toFixed(0)} ms; ` +
        `resave: longest task ${again.longest.toFixed(0)} ms of ${again.total.toFixed(0)} ms`,
    );
  }
  console.log(rows.join("\n"));
  await page.close();
});
