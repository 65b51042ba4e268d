// Every store module is imported here. The entry imports this module after the key copy and before
// the root component, so the stores read the storage in the order the page start needs.
import { appStore } from './app'
import { lockState } from './lock'
import { uiSettings } from './settings'

export const stores: Record<string, unknown> = { appStore, lockState, uiSettings }
