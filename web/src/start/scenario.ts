// Imported by the entry right after the key copy.
import { prepareScenarioHost } from './scenarioHost'

prepareScenarioHost()
