// The link map at 5,000, 20,000 and 50,000 notes (VELMAR_BENCH_NOTES=5000,50000 for others) in
// Chromium on the scenario build: folders of 50 notes, each note linking two others. From opening
// the map to its first drawing with nodes and to the layout at rest (with the main thread's time
// in long tasks and the longest of them), the frame times while it settles, and the frame times of a pan, a wheel
// zoom and a node dragged once it rests. With VELMAR_BENCH_BASE naming another scenario build (dist-e2e of an
// earlier checkout) both are measured in the same run; a build that never rests within the bound
// shows the bound.
// By hand, from web/ after the e2e build: npx vitest run --config ../bench/web/vitest.config.mjs map
import { it } from "vitest";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { SCREENSHOTS, startBrowser } from "../../web/tests/e2e/harness";
import { profiled } from "./profile";

const SIZES = (process.env.VELMAR_BENCH_NOTES ?? "5000,20000,50000")
  .split(",")
  .map(Number);
const REST_BOUND_MS = 60_000;

const builds: Array<[string, string | undefined]> = [["this build", undefined]];
if (process.env.VELMAR_BENCH_BASE)
  builds.unshift(["base build", process.env.VELMAR_BENCH_BASE]);

const at = (xs: number[], q: number) =>
  xs.length
    ? [...xs]
        .sort((a, b) => a - b)
        [Math.min(xs.length - 1, Math.floor(q * xs.length))].toFixed(1)
    : "-";

async function measure(
  outDir: string | undefined,
  notes: number,
  name: string,
) {
  const browser = await startBrowser(outDir);
  try {
    const { page } = await browser.open("/");
    await page.waitForFunction(() => window.__velmar !== undefined);
    await page.evaluate(async (count) => {
      const v = window.__velmar!;
      const app = v.stores.app as typeof import("../../web/src/stores/app");
      const db = v.fake!.signIn("anna", "https://notes.example.org");
      app.startSession(
        { id: "u-anna", username: "anna" },
        "https://notes.example.org",
        false,
      );
      const ids: string[] = [];
      for (let f = 0; ids.length < count; f++) {
        const folder = db.create({
          name: `Папка ${f}`,
          parent_id: null,
          role: 2,
        });
        for (let k = 0; k < 50 && ids.length < count; k++)
          ids.push(
            db.create({
              name: `Заметка ${f}.${k}`,
              parent_id: folder.id,
              role: 3,
            }).id,
          );
      }
      // Links to a neighbour and to a note far off, written once every note has its id.
      for (const [i, id] of ids.entries()) {
        const near = ids[(i + 1) % ids.length];
        const far = ids[(i * 7919 + 13) % ids.length];
        db.update(id, { content: `см. #${near} и #${far}` });
      }
      await app.loadNodes();
      await new Promise((r) => setTimeout(r, 2000));
    }, notes);
    await page.evaluate(() => {
      const w = window as unknown as {
        longTasks: number;
        longest: number;
        frames: number[];
        last: number;
        on: boolean;
      };
      w.longTasks = 0;
      w.longest = 0;
      new PerformanceObserver((list) =>
        list.getEntries().forEach((e) => {
          w.longTasks += e.duration;
          w.longest = Math.max(w.longest, e.duration);
        }),
      ).observe({ type: "longtask" });
      w.frames = [];
      w.on = true;
      w.last = performance.now();
      const tick = (t: number) => {
        w.frames.push(t - w.last);
        w.last = t;
        if (w.on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const takeFrames = () =>
      page.evaluate(() => {
        const w = window as unknown as { frames: number[] };
        const taken = w.frames.slice(1);
        w.frames = [];
        return taken;
      });
    const canvas = page.locator("canvas");
    let started = 0;
    let toShown = 0;
    let rested = true;
    let toRest = 0;
    // Profiled from the view's switch to the layout at rest, when asked for.
    await profiled(page, `map-open-${notes}`, async () => {
      started = Date.now();
      await page.evaluate(
        () =>
          ((window.__velmar!.stores.appStore as { view: string }).view = "map"),
      );
      await canvas.waitFor();
      // Shown: the first frame whose canvas holds more than its background (read at a small size).
      await page.waitForFunction(
        () => {
          const el = document.querySelector("canvas");
          if (!el?.width) return false;
          const small = document.createElement("canvas");
          small.width = 96;
          small.height = 64;
          const ctx = small.getContext("2d", { willReadFrequently: true })!;
          ctx.drawImage(el, 0, 0, 96, 64);
          const px = ctx.getImageData(0, 0, 96, 64).data;
          for (let i = 4; i < px.length; i += 4)
            if (px[i] !== px[0] || px[i + 1] !== px[1] || px[i + 2] !== px[2])
              return true;
          return false;
        },
        undefined,
        { polling: "raf", timeout: REST_BOUND_MS },
      );
      toShown = Date.now() - started;
      try {
        await page
          .locator("canvas[data-settled=true]")
          .waitFor({ state: "attached", timeout: REST_BOUND_MS });
      } catch {
        rested = false;
      }
      toRest = Date.now() - started;
    });
    // The map as it first rests, to look at: build/screenshots/web/map-bench-<notes>-<build>.png.
    await mkdir(SCREENSHOTS, { recursive: true });
    await page.screenshot({
      path: join(
        SCREENSHOTS,
        `map-bench-${notes}-${name.replace(/\s+/g, "-")}.png`,
      ),
    });
    const settling = await takeFrames();
    const { longTasks, longest } = await page.evaluate(() => {
      const w = window as unknown as { longTasks: number; longest: number };
      return { longTasks: w.longTasks, longest: w.longest };
    });

    // A pan from the top left corner (the legend lies over the bottom left one), a wheel zoom at
    // the centre, then a drag of whatever lies under the centre.
    const box = (await canvas.boundingBox())!;
    await page.mouse.move(box.x + 6, box.y + 6);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++)
      await page.mouse.move(box.x + 6 + i * 5, box.y + 6 + i * 3);
    await page.mouse.up();
    const panning = await takeFrames();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, i < 20 ? -40 : 40);
    await page
      .locator("canvas[data-settled=true]")
      .waitFor({ state: "attached" });
    const zooming = await takeFrames();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await profiled(page, `map-drag-${notes}`, async () => {
      await page.mouse.down();
      for (let i = 1; i <= 40; i++)
        await page.mouse.move(
          box.x + box.width / 2 + i * 4,
          box.y + box.height / 2 + i * 2,
        );
      await page.mouse.up();
    });
    const dragging = await takeFrames();
    await page.evaluate(
      () => ((window as unknown as { on: boolean }).on = false),
    );
    return {
      "shown ms": toShown,
      "to rest ms": rested ? toRest : `> ${REST_BOUND_MS}`,
      "long tasks ms": Math.round(longTasks),
      "longest task ms": Math.round(longest),
      "settling frames": settling.length,
      "settling median/p95 ms": `${at(settling, 0.5)} / ${at(settling, 0.95)}`,
      "pan median/p95 ms": `${at(panning, 0.5)} / ${at(panning, 0.95)}`,
      "zoom median/p95 ms": `${at(zooming, 0.5)} / ${at(zooming, 0.95)}`,
      "drag median/p95 ms": `${at(dragging, 0.5)} / ${at(dragging, 0.95)}`,
    };
  } finally {
    await browser.close();
  }
}

it("measures", async () => {
  const rows = [];
  for (const notes of SIZES)
    for (const [build, dir] of builds)
      rows.push({ build, notes, ...(await measure(dir, notes, build)) });
  console.table(rows);
}, 1_800_000);
