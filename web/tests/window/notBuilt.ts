// Router commands that still answer "command … is not built yet" in the host's current build;
// the real-window run checks that exactly these do. Empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = []
