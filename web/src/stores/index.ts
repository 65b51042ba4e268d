// Every store module is imported here. The entry imports this module after the key copy and before
// the root component, so the stores read the storage in the order the page start needs.
import * as account from './account'
import * as app from './app'
import { appStore } from './app'
import { lockState } from './lock'
import * as settings from './settings'
import { uiSettings } from './settings'
import * as texts from '../lib/time'
import * as crop from '../lib/crop'
import * as settingsSync from './settingsSync'
import * as settingsFile from '../lib/settingsFile'
import * as appearance from './appearance'
import * as updater from './updater'
import * as dockIcon from '../lib/dockIcon'

/** The scenario build hands these to its scenarios; the modules travel with their operations. */
export const stores: Record<string, unknown> = {
  appStore,
  lockState,
  uiSettings,
  app,
  account,
  settings,
  texts,
  crop,
  settingsSync,
  settingsFile,
  appearance,
  updater,
  dockIcon,
}
