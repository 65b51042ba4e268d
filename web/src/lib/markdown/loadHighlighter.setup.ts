// Tests render as a page does once highlight.js has come; the test of the first render before it
// resets the modules.
import { loadHighlighter } from './highlight'

await loadHighlighter()
