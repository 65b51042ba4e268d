// Tests compare scans with whole parses: on a loaded machine the page's short parse budget would
// stop a parse at a different point from one run to the next.
import { parseBudget } from './tableRule'

parseBudget.ms = 60_000
