// The in-memory host for tests and the scenario build.
import { useBridge } from '../bridge'
import { FakeHost } from './host'

export { EMPTY_REPORT, FakeHost, syncReport } from './host'
export type { CallRecord, FakeAccount, Handler, HandlerContext } from './host'
export { NodeDb, blankNode, effectiveMime, newLocalId } from './nodes'
export { FakeShell, UPDATER_MISSING } from './shell'
export type { ScriptedUpdate } from './shell'
export { ROUTER_KEYS, refusal } from './schema'
export { percentDecode, readableHeader } from './decode'

/** Marks the fake in built files, so that a check can tell it was left out of the release. */
export const FAKE_HOST_MARK = 'velmar-fake-host'

/** A fresh fake, put in place of the host's bridge. */
export function installFakeHost(): FakeHost {
  const fake = new FakeHost()
  useBridge(fake)
  return fake
}
