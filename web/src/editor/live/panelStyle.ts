// The stylesheet of the formula and diagram panels and of the language lists, added to the page once.
export const PANEL_CSS = `
.mp { position: fixed; z-index: 1000; box-sizing: border-box; background: var(--panel); color: var(--text);
  border: 1px solid var(--line); border-radius: 12px; box-shadow: 0 16px 40px rgb(0 0 0 / 0.22); font: 13px/1.4 system-ui, sans-serif; }
.mp-head { display: flex; justify-content: space-between; align-items: baseline; padding: 10px 14px 6px; }
.mp-title { font-weight: 650; font-size: 14px; }
.mp-keys, .mp-hint { color: var(--muted); font-size: 12px; }
.mp-body { padding: 4px 14px 8px; display: flex; flex-direction: column; gap: 8px; }
.mp-field { width: 100%; box-sizing: border-box; resize: vertical; font: 13px/1.5 var(--mono, ui-monospace, monospace);
  background: var(--field); color: var(--text); border: 1px solid var(--line); border-radius: 8px; padding: 8px; }
.mp-field:focus { outline: 2px solid color-mix(in srgb, var(--accent) 45%, transparent); border-color: var(--accent); }
.mp-buttons { display: flex; flex-wrap: wrap; gap: 4px; }
.mp-sym, .mp-tpl { border: 1px solid var(--line); background: var(--field); color: var(--text); border-radius: 6px;
  padding: 3px 8px; cursor: pointer; font: inherit; min-width: 30px; }
.mp-sym:hover, .mp-tpl:hover { border-color: var(--accent); }
.mp-preview { min-height: 48px; padding: 10px; border-radius: 8px; background: color-mix(in srgb, var(--accent) 6%, var(--panel));
  display: flex; align-items: center; justify-content: center; overflow: auto; color: var(--text); }
.mp-preview.bad { color: var(--danger); justify-content: flex-start; font-family: var(--mono, ui-monospace, monospace); font-size: 12px; }
.mp-cols { display: grid; grid-template-columns: 1fr 1fr; gap: 8px; }
.mp-cols .mp-field { min-height: 240px; }
.mp-diagram { min-height: 240px; max-height: 420px; }
.mp-diagram svg { max-width: 100%; height: auto; }
.mp-foot { display: flex; align-items: center; gap: 6px; padding: 8px 14px 12px; border-top: 1px solid var(--line); }
.mp-hint { margin-right: auto; }
.mp-btn { border: 1px solid var(--line); background: var(--field); color: var(--text); border-radius: 7px; padding: 5px 12px; cursor: pointer; font: inherit; }
.mp-primary { background: var(--accent); color: var(--on-accent); border-color: var(--accent); }
.mp-btn:disabled { opacity: 0.45; cursor: default; }
.lang-pop { position: fixed; z-index: 1000; width: 210px; max-height: 300px; overflow: auto; box-sizing: border-box; padding: 4px;
  background: var(--panel); color: var(--text); border: 1px solid var(--line); border-radius: 9px; box-shadow: 0 10px 28px rgb(0 0 0 / 0.2);
  font: 13px/1.35 system-ui, sans-serif; }
.lang-pop input { width: 100%; box-sizing: border-box; margin-bottom: 4px; padding: 5px 7px; border: 1px solid var(--line);
  border-radius: 6px; background: var(--field); color: var(--text); font: inherit; }
.lang-pop [role=option] { display: flex; justify-content: space-between; gap: 8px; padding: 4px 8px; border-radius: 5px; cursor: pointer; }
.lang-pop [role=option] .id { color: var(--muted); font-family: var(--mono, ui-monospace, monospace); font-size: 12px; }
.lang-pop [role=option].sel { background: color-mix(in srgb, var(--accent) 18%, transparent); }
.lang-pop [role=option].cur { font-weight: 650; }
`

/** Adds the stylesheet once. */
export function ensurePanelStyle(): void {
  if (document.getElementById('mp-css')) return
  const style = document.createElement('style')
  style.id = 'mp-css'
  style.textContent = PANEL_CSS
  document.head.append(style)
}
