// One in-memory notes database of the fake host: nodes with the store's bookkeeping (local ids,
// dirty marks, server stamps, deletion marks), file bytes, thumbnails and the activity log.
import { LOCAL_ID_PREFIX, LOCAL_UPLOAD_LIMIT, PLACEHOLDER_ORIGIN, ROLE, UPLOAD_LIMIT } from '../constants'
import type { Activity, LocalNode, NewNode, NodePatch, NodeRole, RetagReport, SearchHit, Stats } from '../types'

const PATCH_FIELDS = ['name', 'description', 'tags', 'content', 'content_compiled', 'metadata', 'accessibility', 'access', 'color'] as const

const BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  pdf: 'application/pdf',
  txt: 'text/plain',
  md: 'text/markdown',
  zip: 'application/zip',
}

/** The type the host stores: guessed from the name first, then the given one. */
export function effectiveMime(name: string, given: string): string {
  const ext = /\.([^.]+)$/.exec(name)?.[1]?.toLowerCase() ?? ''
  const type = BY_EXTENSION[ext] ?? given.trim().toLowerCase()
  return type === 'image/jpg' ? 'image/jpeg' : type || 'application/octet-stream'
}

/** The level of a grant to read only, and the host's words when such a node is edited. */
const VIEW_LEVEL = 1
export const VIEW_ONLY_REFUSAL = 'Эта заметка открыта вам только для просмотра: изменения не сохранены'

export function newLocalId(): string {
  return `${LOCAL_ID_PREFIX}${crypto.randomUUID()}`
}

// Keys in the host's order: the page meets the records with their keys as the host writes them.
export function blankNode(fields: Partial<LocalNode> & Pick<LocalNode, 'id' | 'name' | 'role'>): LocalNode {
  const { id, name, role, ...rest } = fields
  return {
    id,
    user_id: '',
    parent_id: null,
    name,
    description: null,
    tags: null,
    role,
    color: null,
    icon: null,
    thumbnail: null,
    theme: null,
    accessibility: null,
    access: 0,
    display: null,
    order: null,
    content: null,
    content_compiled: null,
    size: null,
    metadata: null,
    created_timestamp: 0,
    updated_timestamp: 0,
    base_ts: null,
    dirty: true,
    deleted: false,
    content_loaded: true,
    ...rest,
  }
}

const tagList = (tags: string | null) =>
  (tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean)

/** What the host keeps of a note's text in its indexes, worked out once per text. */
interface TextFacts {
  name: string
  content: string | null
  tags: string | null
  tagList: string[]
  lower: string
  words: number
  tasksOpen: number
  tasksDone: number
  links: string[]
}

function textFacts(node: LocalNode): TextFacts {
  const content = node.content ?? ''
  return {
    name: node.name,
    content: node.content,
    tags: node.tags,
    tagList: tagList(node.tags),
    lower: `${node.name} ${content}`.toLowerCase(),
    words: content.split(/\s+/).filter(Boolean).length,
    tasksOpen: (content.match(/^\s*[-*] \[ \]/gm) ?? []).length,
    tasksDone: (content.match(/^\s*[-*] \[[xX]\]/gm) ?? []).length,
    links: [...new Set([...content.matchAll(/#([\w-]+)/g)].map((m) => m[1]))],
  }
}

const listOrder = (a: LocalNode, b: LocalNode) => a.role - b.role || (b.order ?? 0) - (a.order ?? 0) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)

export class NodeDb {
  readonly nodes = new Map<string, LocalNode>()
  // Nodes change in place, so an entry holds the texts it was made from and is made again when they differ.
  private readonly facts = new Map<string, TextFacts>()
  readonly aliases = new Map<string, string>()
  readonly blobs = new Map<string, Uint8Array>()
  readonly thumbs = new Map<string, Uint8Array>()
  readonly held = new Set<string>()
  readonly activity: Activity[] = []
  storageBase: string | null = null
  webBase: string | null = null
  private clock = 0

  constructor(
    public userId: string,
    /** The user the database remembers. */
    public username = '',
  ) {}

  /** Milliseconds, strictly increasing, so that orders by time are never ties. */
  now(): number {
    this.clock = Math.max(this.clock + 1, Date.now())
    return this.clock
  }

  private log(kind: Activity['kind'], node: LocalNode, count = 1, src: Activity['src'] = 'local') {
    this.activity.push({
      id: this.activity.length + 1,
      ts: this.now(),
      kind,
      node_id: node.id,
      role: node.role,
      name: node.name,
      count,
      src,
    })
  }

  private live(id: string | null | undefined): LocalNode | null {
    if (id == null) return null
    const node = this.nodes.get(id)
    return node && !node.deleted ? node : null
  }

  private need(id: string): LocalNode {
    const node = this.live(id)
    if (!node) throw `not found: ${id}`
    return node
  }

  /** As the host: a node shared for viewing only takes no change, nor anything put into it. */
  private editable(id: string): LocalNode {
    const node = this.need(id)
    if (node.shared_level === VIEW_LEVEL) throw VIEW_ONLY_REFUSAL
    return node
  }

  private touch(node: LocalNode) {
    node.dirty = true
    // As the store: a change always moves the stamp on, also within one millisecond.
    node.updated_timestamp = Math.max(this.now(), (node.updated_timestamp ?? 0) + 1)
  }

  /** Puts a node in as it is (fixtures). */
  put(node: LocalNode): LocalNode {
    this.nodes.set(node.id, node)
    return node
  }

  private factsOf(node: LocalNode): TextFacts {
    let facts = this.facts.get(node.id)
    if (!facts || facts.content !== node.content || facts.name !== node.name || facts.tags !== node.tags) this.facts.set(node.id, (facts = textFacts(node)))
    return facts
  }

  list(): LocalNode[] {
    return [...this.nodes.values()].filter((n) => !n.deleted).sort(listOrder)
  }

  /** The live notes that `keep` lets through, in the list's order: only they are sorted. */
  private notesWhere(keep: (note: LocalNode) => boolean): LocalNode[] {
    const found: LocalNode[] = []
    for (const n of this.nodes.values()) if (!n.deleted && n.role === ROLE.document && keep(n)) found.push(n)
    return found.sort(listOrder)
  }

  get(id: string): LocalNode | null {
    return this.live(id) ?? this.live(this.aliases.get(id))
  }

  create(fields: NewNode): LocalNode {
    if (typeof fields.name !== 'string') throw 'invalid args `new` for command `create_node`: missing field `name`'
    if (this.live(fields.parent_id)?.shared_level === VIEW_LEVEL) throw VIEW_ONLY_REFUSAL
    const ts = this.now()
    const node = blankNode({
      id: newLocalId(),
      user_id: this.userId,
      name: fields.name,
      role: fields.role as NodeRole,
      parent_id: fields.parent_id ?? null,
      description: fields.description ?? null,
      tags: fields.tags ?? null,
      content: fields.content ?? null,
      content_compiled: fields.content_compiled ?? null,
      metadata: fields.metadata ?? null,
      created_timestamp: ts,
      updated_timestamp: ts,
    })
    this.put(node)
    // As the host's indexes: a note's counts are kept when it is written.
    this.factsOf(node)
    this.log('create', node)
    return node
  }

  update(id: string, patch: NodePatch): LocalNode {
    const node = this.editable(id)
    for (const field of PATCH_FIELDS) {
      if (field in patch) (node as unknown as Record<string, unknown>)[field] = (patch as Record<string, unknown>)[field] ?? null
    }
    if (node.access === null) node.access = 0
    this.touch(node)
    this.factsOf(node)
    this.log('edit', node)
    return node
  }

  private below(id: string): string[] {
    const ids = [id]
    for (let i = 0; i < ids.length; i++) {
      for (const n of this.nodes.values()) if (!n.deleted && n.parent_id === ids[i]) ids.push(n.id)
    }
    return ids
  }

  move(id: string, parentId: string | null): LocalNode {
    const node = this.editable(id)
    if (this.live(parentId)?.shared_level === VIEW_LEVEL) throw VIEW_ONLY_REFUSAL
    if (node.role === ROLE.resource) throw 'cannot move: files cannot be moved'
    if (parentId === node.parent_id) return node
    if (parentId !== null) {
      const parent = this.live(parentId)
      if (!parent) throw 'cannot move: the destination no longer exists'
      if (parent.role === ROLE.resource) throw 'cannot move: a file cannot contain notes'
      if (this.below(id).includes(parentId)) throw 'cannot move: a note cannot be moved into itself'
    }
    node.parent_id = parentId
    this.touch(node)
    this.log('move', node)
    return node
  }

  moveFiles(ids: string[], parentId: string | null): number {
    if (parentId !== null && !this.live(parentId)) throw 'cannot move: the destination no longer exists'
    let moved = 0
    for (const id of ids) {
      const node = this.live(id)
      if (!node || node.role !== ROLE.resource || node.parent_id === parentId) continue
      node.parent_id = parentId
      this.touch(node)
      moved++
    }
    return moved
  }

  setOrder(id: string, order: number | null): LocalNode {
    const node = this.editable(id)
    node.order = order
    this.touch(node)
    return node
  }

  reorder(ids: string[]): number {
    let changed = 0
    // As the host: a node shared for viewing only keeps its place among the others.
    const writable = ids.filter((id) => this.live(id)?.shared_level !== VIEW_LEVEL)
    writable.forEach((id, i) => {
      const node = this.live(id)
      if (node && node.order !== i + 1) {
        node.order = i + 1
        this.touch(node)
        changed++
      }
    })
    return changed
  }

  delete(id: string): number {
    const root = this.editable(id)
    const ids = this.below(id)
    for (const each of ids) {
      const node = this.nodes.get(each)!
      // What the server never saw goes at once; the rest waits as a deletion mark for the sync.
      if (node.base_ts === null) {
        this.nodes.delete(each)
        this.blobs.delete(each)
      } else {
        node.deleted = true
        node.dirty = true
      }
    }
    this.log('delete', root, ids.length)
    return ids.length
  }

  /** What a sync does when the server gives a node created here its own id. */
  replaceId(from: string, to: string): void {
    const node = this.need(from)
    this.nodes.delete(from)
    node.id = to
    node.base_ts = node.updated_timestamp
    node.dirty = false
    this.put(node)
    for (const child of this.nodes.values()) if (child.parent_id === from) child.parent_id = to
    this.aliases.set(from, to)
  }

  pending(): number {
    return [...this.nodes.values()].filter((n) => n.dirty || n.base_ts === null).length
  }

  retag(from: string, to: string | null): RetagReport {
    const name = (to ?? '').replace(/,/g, ' ').replace(/^#+/, '').replace(/\s+/g, ' ').trim()
    const report: RetagReport = { changed: 0, too_long: 0, name }
    for (const node of this.list()) {
      const tags = tagList(node.tags)
      const at = tags.findIndex((t) => t.toLowerCase() === from.toLowerCase())
      if (at < 0) continue
      const next = tags.filter((_, i) => i !== at)
      if (name && !next.some((t) => t.toLowerCase() === name.toLowerCase())) next.splice(at, 0, name)
      const text = next.join(', ')
      if (text.length > 200) {
        report.too_long++
        continue
      }
      node.tags = text || null
      this.touch(node)
      report.changed++
    }
    return report
  }

  search(query: string, limit: number): SearchHit[] {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean)
    if (!words.length) return []
    const hits: SearchHit[] = []
    for (const node of this.notesWhere((n) => words.every((w) => this.factsOf(n).lower.includes(w)))) {
      const { lower } = this.factsOf(node)
      const text = `${node.name} ${node.content ?? ''}`
      const at = lower.indexOf(words[0])
      const snippet =
        text.slice(Math.max(0, at - 40), at) +
        '\u0001' +
        text.slice(at, at + words[0].length) +
        '\u0002' +
        text.slice(at + words[0].length, at + words[0].length + 60)
      hits.push({ id: node.id, snippet, score: -words.length })
    }
    return hits.slice(0, Math.min(limit, 500))
  }

  addFile(bytes: Uint8Array, name: string, mime: string, parentId: string | null, local = false) {
    if (local && bytes.length > LOCAL_UPLOAD_LIMIT) throw 'the file is larger than the 100 MB the local storage keeps'
    if (!local && bytes.length > UPLOAD_LIMIT) throw 'the file is larger than the 20 MB the server accepts'
    name = name || 'file'
    const type = effectiveMime(name, mime)
    // The server refuses unknown bytes, except the scripts the host lets through by their extension.
    if (!local && type === 'application/octet-stream' && !/\.(bat|cmd)$/i.test(name)) throw `unsupported file type: ${type}`
    const ts = this.now()
    const node = blankNode({
      id: newLocalId(),
      user_id: this.userId,
      name,
      role: ROLE.resource,
      parent_id: parentId,
      content: name,
      content_compiled: name,
      size: bytes.length,
      metadata: { filetype: type, original_path: name },
      created_timestamp: ts,
      updated_timestamp: ts,
    })
    this.put(node)
    this.blobs.set(node.id, bytes.slice())
    this.log('create', node)
    return { node, url: PLACEHOLDER_ORIGIN + node.id }
  }

  fileData(id: string): Uint8Array {
    const node = this.need(id)
    const bytes = this.blobs.get(node.id)
    if (!bytes) throw `the file ${node.name} is not on this computer`
    return bytes.slice()
  }

  fileUsage(): Record<string, string[]> {
    const usage: Record<string, string[]> = {}
    const files = [...this.nodes.values()].filter((n) => !n.deleted && n.role === ROLE.resource)
    // A library without files reads no text and sorts nothing.
    if (!files.length) return usage
    for (const note of this.notesWhere(() => true)) {
      const text = `${note.content ?? ''}\n${note.content_compiled ?? ''}`
      for (const file of files) {
        if (text.includes(PLACEHOLDER_ORIGIN + file.id)) (usage[file.id] ??= []).push(note.id)
      }
    }
    return usage
  }

  linkGraph(): [string, string][] {
    const pairs: [string, string][] = []
    // In no order, as the host's: a sort of every note cost more than the pairs.
    for (const note of this.nodes.values()) {
      if (note.deleted || note.role !== ROLE.document) continue
      for (const to of this.factsOf(note).links) if (this.live(to)) pairs.push([note.id, to])
    }
    return pairs
  }

  /** The notes that link to `id`, in the list's order. */
  linksTo(id: string): string[] {
    return this.live(id) ? this.notesWhere((n) => this.factsOf(n).links.includes(id)).map((n) => n.id) : []
  }

  // One pass over the rows in no order, as the host's counts: no sort, no copies.
  stats(): Stats {
    const counts = new Map<number, number>()
    const tags = new Map<string, number>()
    let filesBytes = 0
    let words = 0
    let tasksOpen = 0
    let tasksDone = 0
    let untagged = 0
    let pending = 0
    for (const n of this.nodes.values()) {
      if (n.dirty || n.base_ts === null) pending++
      if (n.deleted) continue
      counts.set(n.role, (counts.get(n.role) ?? 0) + 1)
      if (n.role === ROLE.resource) filesBytes += n.size ?? 0
      if (n.role !== ROLE.document) continue
      const facts = this.factsOf(n)
      words += facts.words
      tasksOpen += facts.tasksOpen
      tasksDone += facts.tasksDone
      if (!facts.tagList.length) untagged++
      for (const t of facts.tagList) tags.set(t, (tags.get(t) ?? 0) + 1)
    }
    const count = (role: number) => counts.get(role) ?? 0
    return {
      teams: count(ROLE.team),
      workspaces: count(ROLE.workspace),
      categories: count(ROLE.category),
      notes: count(ROLE.document),
      files: count(ROLE.resource),
      files_bytes: filesBytes,
      words,
      tasks_open: tasksOpen,
      tasks_done: tasksDone,
      untagged,
      pending,
      tags: [...tags]
        .map(([tag, c]) => ({ tag, count: c }))
        .sort((a, b) => b.count - a.count || (a.tag < b.tag ? -1 : 1))
        .slice(0, 12),
    }
  }

  /** The log's newest entries from `since` on, newest first, each its own copy. */
  recentActivity(since: number, limit: number): Activity[] {
    const log = this.activity
    // The log is written in time order; a fixture may have put entries in by hand in another.
    if (!log.every((e, i) => i === 0 || e.ts > log[i - 1].ts || (e.ts === log[i - 1].ts && e.id > log[i - 1].id)))
      return log
        .filter((a) => a.ts >= since)
        .sort((a, b) => b.ts - a.ts || b.id - a.id)
        .slice(0, limit)
        .map((a) => ({ ...a }))
    const found: Activity[] = []
    for (let i = this.activity.length - 1; i >= 0 && found.length < limit; i--) {
      const entry = this.activity[i]
      if (entry.ts < since) break
      found.push({ ...entry })
    }
    return found
  }

  /** What a successful sync does to the bookkeeping: everything is on the server afterwards. */
  markSynced(): void {
    for (const [id, node] of this.nodes) {
      if (node.deleted) this.nodes.delete(id)
      else {
        node.dirty = false
        node.base_ts = node.updated_timestamp
      }
    }
  }
}
