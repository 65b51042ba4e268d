// The note pane in Chromium on the scenario build. Opening a 1 MB note, from the choice to the
// first frame with its text. Typing at the end of a line, one character at a time, from the input
// to the end of the next painted frame, and cursor moves a line down: in a 5,000-line note of
// every construct (100 code blocks, 50 tables, 200 formulas, 10 diagrams) with live preview on and
// off, then in the middle of 5,000-line notes of one kind (prose, one list, tables, formulas). The
// save of the typed text runs while the cursor moves. The save's render alone is
// render.chromium.ts's; editor.window.ts is the same in the real window. All of it in an empty
// library, then in libraries of 5,000, 20,000 and 50,000 notes (VELMAR_BENCH_SIZES=0,5000 picks
// others; VELMAR_BENCH_KINDS=list times only the notes of those kinds); VELMAR_BENCH_OPEN_ONLY=1
// stops after the opening. Prints one table; asserts nothing. With VELMAR_BENCH_PROFILE=1 each
// kind's typing writes a CPU profile.
import { it } from "vitest";
import type { Page } from "playwright-core";
import { openNote, openSignedIn } from "../../web/tests/e2e/notePage";
import {
  bigNote,
  kindNotes,
  megabyteNote,
  openRow,
  row,
  timeInPage,
  timeOpen,
  type Timings,
} from "./editorNote";
import { profiled, traced } from "./profile";
import { chromiumForFile } from "./start";

const browser = chromiumForFile();
const SIZES = (process.env.VELMAR_BENCH_SIZES ?? "0,5000,20000,50000")
  .split(",")
  .map(Number);
const KINDS = process.env.VELMAR_BENCH_KINDS?.split(",");

async function setLive(page: Page, live: boolean): Promise<void> {
  const toggle = page.getByRole("button", { name: "Живой просмотр" });
  if (((await toggle.getAttribute("aria-pressed")) === "true") !== live)
    await toggle.click();
}

/** Waits until the editor holds `text`: the pane saves the note it leaves before it loads the next. */
async function shows(page: Page, text: string): Promise<void> {
  await page.waitForFunction(
    (length) =>
      (
        document.querySelector(".cm-content") as {
          cmTile?: { root?: { view?: { state: { doc: { length: number } } } } };
        } | null
      )?.cmTile?.root?.view?.state.doc.length === length,
    text.length,
    { timeout: 120_000 },
  );
}

/** Puts `notes` small notes in 20 workspaces × 10 categories of the signed-in library, as synced. */
async function fill(page: Page, notes: number): Promise<void> {
  await page.evaluate(async (notes) => {
    const v = window.__velmar!;
    const db = v.fake!.db;
    const cats: string[] = [];
    for (let w = 0; w < 20; w++) {
      const ws = db.create({
        name: `Воркспейс ${w}`,
        parent_id: null,
        role: 1,
      });
      for (let c = 0; c < 10; c++)
        cats.push(
          db.create({ name: `Категория ${w}.${c}`, parent_id: ws.id, role: 2 })
            .id,
        );
    }
    for (let i = 0; i < notes; i++)
      db.create({
        name: `Заметка ${i}`,
        parent_id: cats[i % cats.length],
        role: 3,
        content: `# Заметка ${i}\n\nтекст заметки номер ${i}`,
      });
    db.markSynced();
    await (v.stores.app as { loadNodes(): Promise<void> }).loadNodes();
  }, notes);
}

async function measure(notes: number): Promise<string[]> {
  const { page } = await openSignedIn(browser());
  const rows: string[] = [
    `Chromium, ${notes} notes in the library, page ${await page.evaluate(() => `${innerWidth}×${innerHeight}`)}`,
  ];
  if (notes > 0) await fill(page, notes);

  // A small note first, so that the editor's code is loaded before the large one opens.
  await openNote(page, { name: "Малая", content: "Начало" });
  await page.locator(".cm-content").waitFor();
  await setLive(page, true);
  if (!KINDS) rows.push(...(await mixed(page, notes)));
  if (process.env.VELMAR_BENCH_OPEN_ONLY) {
    await page.close();
    return rows;
  }
  await setLive(page, true);
  for (const note of kindNotes().filter(
    (n) => !KINDS || KINDS.includes(n.kind),
  )) {
    await openNote(page, { name: note.kind, content: note.text });
    await shows(page, note.text);
    await page.waitForTimeout(1500);
    const timings = await traced(page, `editor-${note.kind}-${notes}`, () =>
      profiled(
        page,
        `editor-${note.kind}-${notes}`,
        () =>
          page.evaluate(
            `(${timeInPage.toString()})(60, ${note.line})`,
          ) as Promise<Timings>,
      ),
    );
    rows.push(row("Chromium", true, timings, note.kind));
  }
  await page.close();
  return rows;
}

/** The 1 MB note's opening, then typing in the note of every construct, live on and off. */
async function mixed(page: Page, notes: number): Promise<string[]> {
  const rows: string[] = [];
  const big = `Мегабайт\n\n${megabyteNote()}`;
  const id = await page.evaluate(
    async (content) =>
      (
        await window.__velmar!.api.createNode({
          name: "Мегабайт",
          parent_id: null,
          role: 3,
          content,
          content_compiled: "",
        })
      ).id,
    big,
  );
  await page.evaluate(async () => {
    const v = window.__velmar!;
    (v.stores.appStore as { nodes: unknown[] }).nodes = await v.api.listNodes();
  });
  // Three openings, each from the small note, for a median.
  const small = await openNote(page, { name: "Малая 2", content: "Начало" });
  const opens: { open: number; longest: number }[] = [];
  for (let i = 0; i < 3; i++) {
    await page.evaluate((id) => {
      (window.__velmar!.stores.appStore as { selectedId: string }).selectedId = id;
    }, small);
    await shows(page, "Начало");
    await page.waitForTimeout(1000);
    opens.push(
      (await traced(page, `open-1mb-${notes}-${i}`, () =>
        profiled(page, `open-1mb-${notes}-${i}`, () =>
          page.evaluate(
            `(${timeOpen.toString()})('Мегабайт', () => { window.__velmar.stores.appStore.selectedId = ${JSON.stringify(id)} })`,
          ),
        ),
      )) as { open: number; longest: number },
    );
  }
  rows.push(
    `  each opening: ${opens.map((o) => `${o.open.toFixed(0)} ms (longest task ${o.longest.toFixed(0)} ms)`).join(", ")}`,
  );
  const opened = [...opens].sort((a, b) => a.open - b.open)[1];
  rows.push(openRow("Chromium", big.length, opened));
  if (process.env.VELMAR_BENCH_OPEN_ONLY) return rows;

  await openNote(page, { name: "Большая", content: bigNote() });
  await shows(page, bigNote());
  await page.waitForTimeout(2000);
  for (const live of [true, false]) {
    await setLive(page, live);
    await page.waitForTimeout(1000);
    await page.locator(".cm-line").nth(20).click();
    await page.keyboard.press("End");
    rows.push(row("Chromium", live, await page.evaluate(timeInPage, 60)));
  }
  return rows;
}

it("measures", async () => {
  const rows: string[] = [];
  for (const notes of SIZES) rows.push(...(await measure(notes)));
  console.log(rows.join("\n"));
});
