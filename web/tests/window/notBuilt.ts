// Router commands that still answer "command … is not built yet"; empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = []
