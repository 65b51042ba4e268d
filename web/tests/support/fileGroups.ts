// Groups of bare files for the tests of the drawn rows: only ids and the grouping matter there.
import { blankNode } from '../../src/api/fake'
import { ROLE } from '../../src/api/constants'
import type { FileFacts, FileGroup } from '../../src/lib/fileList'

const facts = (id: string) => ({ file: blankNode({ id, name: id, role: ROLE.resource }) }) as FileFacts

/** `count` files with the ids `${key}0`, `${key}1`, …; an empty label is the group without a heading. */
export const fileGroup = (key: string, label: string, count: number): FileGroup => ({
  key,
  label,
  items: Array.from({ length: count }, (_, i) => facts(`${key}${i}`)),
  size: 0,
  kind: null,
})
