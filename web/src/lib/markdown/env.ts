/** Gives the display name of a node, or nothing when it is unknown. */
export type ResolveNode = (id: string) => string | null | undefined

/** The environment every render of a note gets. */
export interface RenderEnv {
  html: true
  resolveNode?: ResolveNode
  forServer: boolean
  [key: string | symbol]: unknown
}
